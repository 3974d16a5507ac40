// A scratch directory for the files a fuzz target writes, made once per
// process and removed when it ends.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace vln::fuzz {

inline const std::string& scratchDirectory(const char* prefix) {
  static const std::string* dir = [prefix] {
    auto* d = new std::string((std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string());
    if (::mkdtemp(d->data()) == nullptr) std::abort();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(*dir, ec);
    });
    return d;
  }();
  return *dir;
}

}  // namespace vln::fuzz
