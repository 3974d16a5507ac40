// Loading and use of the language-driver plug-in.
#include "indexes/landriver.h"

#include <vector>

#include "indexes/collation.h"
#include "platform/os.h"

namespace vln::landriver {
namespace {

using GetVersionFn = int32_t (*)();
using CompareStrFn = int16_t (*)(const uint8_t*, const uint8_t*, int32_t);

// The single active driver; a default-constructed Driver means the built-in collation.
struct Driver {
  void* lib = nullptr;
  CompareStrFn compareStr = nullptr;
  std::string name;
};

// A function-local static, so load, unload, active and compare all share this one object.
Driver& current() {
  static Driver d;
  return d;
}

bool isAsciiAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Loads "VlnLanDr." + name from the engine's directory, else the program's.
// Only absolute directories are used, so neither the current directory nor
// the loader's search path can supply the library.
void* openLibrary(const std::string& name, std::string* error) {
  // validName accepts an empty name, so that case is refused here; only letters and digits can
  // reach the path.
  if (name.empty() || !validName(name)) {
    if (error) *error = "invalid language driver name";
    return nullptr;
  }
  std::vector<std::string> dirs;
  for (const std::string& d : {os::engineDirectory(), os::programDirectory()}) {
    // Relative and empty directories are skipped, and a directory shared by engine and program is
    // tried once.
    if (d.empty() || d[0] != '/') continue;
    bool seen = false;
    for (const std::string& e : dirs) seen = seen || e == d;
    if (!seen) dirs.push_back(d);
  }
  // The reason of the last failed load wins; when neither directory has the file it stays "library
  // not found".
  std::string lastError = "library not found";
  for (const std::string& dir : dirs) {
    const std::string path = dir + "/" + kFilePrefix + name;
    if (!os::fileExists(path)) continue;
    std::string err;
    if (void* lib = os::loadLibrary(path, &err)) return lib;
    lastError = err.empty() ? "library cannot be loaded" : err;
  }
  if (error) *error = kFilePrefix + name + ": " + lastError;
  return nullptr;
}

}  // namespace

bool validName(const std::string& name) {
  for (char c : name)
    if (!isAsciiAlnum(c)) return false;
  // Names over 255 characters fail even when every character is a letter or digit.
  return name.size() <= 255;
}

bool exists(const std::string& name, std::string* error) {
  if (name.empty()) return true;
  void* lib = openLibrary(name, error);
  if (lib == nullptr) return false;
  const bool ok = os::librarySymbol(lib, "GetVersion") != nullptr &&
                  os::librarySymbol(lib, "CompareStr") != nullptr;
  // Unloaded whatever the result, so the active driver is untouched.
  os::unloadLibrary(lib);
  if (!ok && error) *error = kFilePrefix + name + ": GetVersion or CompareStr missing";
  return ok;
}

int load(const std::string& name) {
  Driver& d = current();
  if (name.empty()) {
    unload();
    return 0;
  }
  // Loading the name already active keeps the existing handle.
  if (d.lib != nullptr && d.name == name) return 0;
  void* lib = openLibrary(name, nullptr);
  // The new library is opened before the old one is dropped, so a failed open leaves the previous
  // driver active.
  if (lib == nullptr) return -1;
  // From here a version mismatch returns 1 with the built-in collation in force.
  unload();
  auto getVersion = reinterpret_cast<GetVersionFn>(os::librarySymbol(lib, "GetVersion"));
  auto compareStr = reinterpret_cast<CompareStrFn>(os::librarySymbol(lib, "CompareStr"));
  if (getVersion == nullptr || compareStr == nullptr || getVersion() != kVersion) {
    os::unloadLibrary(lib);
    return 1;
  }
  d.lib = lib;
  d.compareStr = compareStr;
  d.name = name;
  return 0;
}

void unload() {
  Driver& d = current();
  if (d.lib != nullptr) os::unloadLibrary(d.lib);
  // Resetting clears compareStr, so compare falls back to collate::comparePascal.
  d = Driver{};
}

bool active() { return current().lib != nullptr; }

const std::string& activeName() { return current().name; }

int compare(const uint8_t* a, const uint8_t* b, unsigned flags) {
  const Driver& d = current();
  if (d.compareStr == nullptr) return collate::comparePascal(a, b, flags);
  // A null argument is passed to the plug-in as a string of length 0; the built-in path gets it
  // unchanged.
  static const uint8_t kEmpty[1] = {0};
  return d.compareStr(a ? a : kEmpty, b ? b : kEmpty, static_cast<int32_t>(flags));
}

}  // namespace vln::landriver
