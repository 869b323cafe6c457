// A test module without IniProc.
extern "C" __attribute__((visibility("default"))) int NotTheEntry() { return 1; }
