// What both hosts share: finding and loading screen modules (with the
// run-time package frame: Initialize after loading, Finalize before
// unloading), calling their IniProc so that exceptions are reported, and the
// set-up at start.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/export.h"
#include "rtl/exceptions.h"

namespace host {

/// A module that cannot be found or loaded, has no IniProc, or whose
/// initialization failed; the message names the module and the reason.
class HOST_API EModuleError : public rtl::Exception {
 public:
  using Exception::Exception;
  ~EModuleError() override;
};

struct Module {
  std::string name;  // "PKG_ZMT07720"
  std::string path;  // the file loaded
  void* handle = nullptr;
  void (*ini_proc)() = nullptr;
  void (*finalize)() = nullptr;    // the package's Finalize, when it has the frame
  std::vector<std::string> units;  // its unit table's names, in order
  std::vector<std::string>
  requires;  // the shared libraries it requires
};

/// The modules folder: $DESK_MODULES_DIR, else [Host] ModulesDir of the
/// settings file, else ../modules beside the running program when it is
/// there (the build), else ../lib/desk/modules (an installed tree).
HOST_API std::string ModulesDir();
/// The module files (*.so) in `dir`, sorted; none when it does not exist.
HOST_API std::vector<std::string> FindModules(const std::string& dir);
/// The name of a module file: no folder, no "lib" prefix, no ".so".
HOST_API std::string ModuleName(const std::string& path);
/// The title of a module's screen, from the file beside it with ".title" in
/// place of ".so" (one UTF-8 line, written by the module's build); "" when
/// there is none.
HOST_API std::string ModuleTitle(const std::string& path);
/// True when `name_or_path` names a file (it has a '/' or ends in .so), not
/// a module of the modules folder.
HOST_API bool IsModulePath(const std::string& name_or_path);
/// The file a module stands for: a path as given; a name as NAME.so, else
/// libNAME.so, in `dir`. Empty when a name has neither file there (a path is
/// returned whether its file exists or not).
HOST_API std::string ModuleFile(const std::string& name_or_path, const std::string& dir);

/// Loads modules once each and keeps them until UnloadAll. The platform and
/// the client package are the host's own, so every module shares them.
class HOST_API ModuleLoader {
 public:
  ModuleLoader() = default;
  ~ModuleLoader();
  ModuleLoader(const ModuleLoader&) = delete;
  ModuleLoader& operator=(const ModuleLoader&) = delete;

  /// A path or a name looked up in `dir` (ModuleFile). Returns the loaded module (the same one when loaded before). A
  /// module with the package frame (GetPackageInfoTable, Initialize, Finalize) has its table read and its Initialize
  /// run; when that raises, the module is unloaded again. Raises EModuleError.
  Module& Load(const std::string& name_or_path, const std::string& dir);
  /// Runs each module's Finalize and unloads it, the last loaded first; a
  /// failing Finalize is reported and the unloading goes on. Destroy the
  /// forms (Application->DestroyForms()) first: their code lives in the modules.
  void UnloadAll();
  const std::vector<std::unique_ptr<Module>>& Loaded() const { return modules_; }

 private:
  /// Reads the package table and runs Initialize, when the module has them.
  static void StartPackage(Module& m);
  std::vector<std::unique_ptr<Module>> modules_;
};

/// Calls the module's IniProc through the forms layer's dispatch: an
/// exception from it is reported (an error box) and the host stays up.
/// Returns whether IniProc returned normally.
HOST_API bool RunIniProc(const Module& module);

/// Loads and runs in one go, reporting a load failure the same way.
HOST_API bool OpenModule(ModuleLoader& loader, const std::string& name_or_path, const std::string& dir);

/// The start of a host: the drives of the settings file, the wait hook.
HOST_API void SetUpHost();

}  // namespace host
