/*
 * Turns a module name or path into a running screen. A name is resolved to a file, the file is
 * opened with dlopen and its optional package frame started, and its IniProc is then called
 * through forms::Dispatch, which reports exceptions instead of letting them reach the host. The
 * loader's list holds only modules that started fully, and UnloadAll walks it backwards. Paths are
 * handled as UTF-8 throughout and converted to CP1252 only for messages.
 */
#include "host/modules.h"

#include <dlfcn.h>
#include <unistd.h>

#include <QSettings>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "clientpkg/netconnection.h"
#include "clientpkg/settings.h"
#include "forms/application.h"
#include "host/hostconsts.h"
#include "rtl/cp1252.h"
#include "rtl/package.h"

namespace host {

EModuleError::~EModuleError() = default;

namespace res {

rtl::ResourceModule& Resources() {
  static rtl::ResourceModule module("desk_host");
  return module;
}

std::string Utf8Text(const rtl::ResString& r, std::initializer_list<rtl::FormatArg> args) {
  // The arguments go in after the conversion, so they must already be UTF-8.
  return rtl::Format(rtl::Cp1252ToUtf8(rtl::LoadResString(r)), args);
}

}  // namespace res

namespace fs = std::filesystem;

namespace {

// Paths are UTF-8; messages are CP1252.
std::string Shown(const std::string& utf8) {
  // A path with characters outside CP1252 makes the conversion raise; the raw bytes are shown
  // then, so the real error still gets its message.
  try {
    return rtl::Utf8ToCp1252(utf8);
  } catch (const rtl::Exception&) {
    return utf8;
  }
}

std::string ProgramDir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : exe.parent_path().string();
}

}  // namespace

std::string ModulesDir() {
  // A variable set to an empty string counts as unset and falls through to the settings.
  if (const char* env = std::getenv("DESK_MODULES_DIR"); env && *env) return env;
  QSettings s(QString::fromStdString(SettingsFileToRead(SettingsPath())), QSettings::IniFormat);
  QString dir = s.value("Host/ModulesDir").toString().trimmed();
  if (!dir.isEmpty()) return dir.toStdString();
  // The build's folder beside bin/, else where an installed tree keeps them.
  fs::path build = (fs::path(ProgramDir()) / ".." / "modules").lexically_normal();
  std::error_code ec;
  if (fs::is_directory(build, ec)) return build.string();
  return (fs::path(ProgramDir()) / ".." / DESK_PRIVATE_LIBDIR / "modules").lexically_normal().string();
}

std::vector<std::string> FindModules(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  // With the error_code overloads a missing folder ends the loop before its first pass, and a read
  // error midway keeps the files found so far.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec) && it->path().extension() == ".so") out.push_back(it->path().string());
  // Directory order is unspecified; sorting keeps the menu's order the same from run to run.
  std::sort(out.begin(), out.end());
  return out;
}

std::string ModuleName(const std::string& path) {
  std::string name = fs::path(path).filename().string();
  // "libPKG_ZMT07720.so" loses ".so", then "lib", giving "PKG_ZMT07720". The size checks keep a
  // name from becoming empty: "lib.so" gives "lib".
  if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0) name.resize(name.size() - 3);
  if (name.rfind("lib", 0) == 0 && name.size() > 3) name = name.substr(3);
  return name;
}

std::string ModuleTitle(const std::string& path) {
  fs::path file(path);
  if (file.extension() != ".so") return "";
  // Only the extension changes, so a "lib" prefix stays in the title file's name. If the file is
  // missing, getline leaves the line empty.
  std::ifstream in(file.replace_extension(".title"));
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

bool IsModulePath(const std::string& name_or_path) {
  const std::string& m = name_or_path;
  return m.find('/') != std::string::npos || (m.size() > 3 && m.compare(m.size() - 3, 3, ".so") == 0);
}

std::string ModuleFile(const std::string& name_or_path, const std::string& dir) {
  if (IsModulePath(name_or_path)) return name_or_path;
  std::error_code ec;
  for (const std::string& candidate : {name_or_path + ".so", "lib" + name_or_path + ".so"}) {
    fs::path p = fs::path(dir) / candidate;
    if (fs::exists(p, ec)) return p.string();
  }
  return "";
}

ModuleLoader::~ModuleLoader() {
  // Without an explicit UnloadAll the modules stay mapped until exit: forms
  // of theirs may still exist.
}

Module& ModuleLoader::Load(const std::string& name_or_path, const std::string& dir) {
  const std::string path = ModuleFile(name_or_path, dir);
  if (path.empty()) throw EModuleError(rtl::FmtLoadStr(res::SModuleNotFoundIn, {Shown(name_or_path), Shown(dir)}));
  std::error_code ec;
  // Symbolic links and ".." are resolved, so two spellings of one file give one key and the module
  // is not started twice.
  fs::path canonical = fs::weakly_canonical(path, ec);
  std::string key = ec ? path : canonical.string();
  for (auto& m : modules_)
    if (m->path == key) return *m;
  if (!fs::exists(path)) throw EModuleError(rtl::FmtLoadStr(res::SModuleNotFound, {Shown(path)}));

  // RTLD_NOW makes an unresolved symbol fail here rather than in the middle of a screen;
  // RTLD_LOCAL keeps the modules' equally named entry points apart.
  void* handle = dlopen(key.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    throw EModuleError(rtl::FmtLoadStr(res::SCannotLoadModule, {Shown(path), Shown(why ? why : "unknown")}));
  }
  auto ini = reinterpret_cast<void (*)()>(dlsym(handle, "IniProc"));
  if (!ini) {
    dlclose(handle);
    throw EModuleError(rtl::FmtLoadStr(res::SModuleNoIniProc, {Shown(path)}));
  }
  auto m = std::make_unique<Module>();
  m->name = ModuleName(key);
  m->path = key;
  m->handle = handle;
  m->ini_proc = ini;
  // The module joins the list only after this succeeds, so a failed one is never finalized and a
  // later Load tries it afresh.
  try {
    StartPackage(*m);
  } catch (...) {
    dlclose(handle);
    throw;
  }
  modules_.push_back(std::move(m));
  // The list holds pointers, so this reference survives later loads, until UnloadAll.
  return *modules_.back();
}

void ModuleLoader::StartPackage(Module& m) {
  using TableProc = const PackageInfoTable* (*)();
  // All three entry points are optional: dlsym gives null for a missing one, and that step is
  // skipped.
  auto table_proc = reinterpret_cast<TableProc>(dlsym(m.handle, "GetPackageInfoTable"));
  auto initialize = reinterpret_cast<void (*)()>(dlsym(m.handle, "Initialize"));
  m.finalize = reinterpret_cast<void (*)()>(dlsym(m.handle, "Finalize"));
  const std::string shown = Shown(m.path);
  try {
    if (table_proc) {
      const PackageInfoTable* t = table_proc();
      if (!t || t->unit_count < 0 || t->requires_count < 0 || (t->unit_count && !t->units) ||
          (t->requires_count && !t->requires))
        throw EModuleError(rtl::FmtLoadStr(res::SModuleBadTable, {shown}));
      // A null name is kept as "", so positions still match the table.
      for (int i = 0; i < t->unit_count; ++i) m.units.push_back(t->units[i].name ? t->units[i].name : "");
      for (int i = 0; i < t->requires_count; ++i) m.requires.push_back(t->requires[i] ? t->requires[i] : "");
    }
    if (initialize) initialize();
  } catch (const EModuleError&) {
    throw;
  } catch (const rtl::Exception& e) {
    throw EModuleError(rtl::FmtLoadStr(res::SModuleInitFailed, {shown, e.Message()}));
  } catch (const std::exception& e) {
    throw EModuleError(rtl::FmtLoadStr(res::SModuleInitFailed, {shown, Shown(e.what())}));
  } catch (...) {
    throw EModuleError(rtl::FmtLoadStr(res::SModuleInitFailedBare, {shown}));
  }
}

void ModuleLoader::UnloadAll() {
  for (auto it = modules_.rbegin(); it != modules_.rend(); ++it) {
    Module& m = **it;
    // Dispatch keeps a raising Finalize from stopping the loop, so the remaining modules are still
    // unloaded.
    if (m.finalize) forms::Dispatch(nullptr, [&] { m.finalize(); });
    dlclose(m.handle);
  }
  modules_.clear();
}

bool RunIniProc(const Module& module) {
  return forms::Dispatch(nullptr, [&] { module.ini_proc(); });
}

bool OpenModule(ModuleLoader& loader, const std::string& name_or_path, const std::string& dir) {
  const Module* module = nullptr;
  // The pointer is set only when Load returns, hence the early exit before it is dereferenced.
  // Opening a loaded module again skips Initialize but runs IniProc once more.
  if (!forms::Dispatch(nullptr, [&] { module = &loader.Load(name_or_path, dir); })) return false;
  return RunIniProc(*module);
}

void SetUpHost() {
  ApplyDriveSettings();
  ApplyRegionalSettings();
  LoadQtTranslations();
  InstallWaitHook();
}

}  // namespace host
