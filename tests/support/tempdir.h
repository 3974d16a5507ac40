// A fresh temporary directory for one test, removed with everything in it
// when the object goes away.
#pragma once

#include <string>

namespace vln::test {

class TempDir {
 public:
  TempDir();  // creates /tmp/vln-test-XXXXXX
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace vln::test
