#include "support/tempdir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace vln::test {

TempDir::TempDir() {
  char tmpl[] = "/tmp/vln-test-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // VLN_KEEP_FAILED=1 keeps the files of a failed test for a look.
  const char* keep = std::getenv("VLN_KEEP_FAILED");
  if (keep && std::string(keep) == "1" && ::testing::Test::HasFailure()) {
    std::fprintf(stderr, "kept %s\n", path_.c_str());
    return;
  }
  std::error_code ec;
  // Read-only files go with their directory; a directory left read-only by a
  // test is opened up first so its entries can be removed.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

}  // namespace vln::test
