// Shared pieces of the reliability tests: the long-run switch and a helper
// process driven over pipes.
#pragma once

#include <gtest/gtest.h>

#include "support/driver.h"

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace vln::test::rel {

// VLN_LONG_TESTS=1 selects the long versions of the sweeps and runs.
inline bool longRun() {
  const char* v = std::getenv("VLN_LONG_TESTS");
  return v && std::string(v) == "1";
}
// A number from the environment (for the long runs' sizes), else fallback.
inline long envNumber(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atol(v) : fallback;
}

// Short waits and a short time to live, so that sessions of killed helpers
// are declared dead quickly.
inline std::vector<std::string> fastTiming() {
  return {"--timing", "2", "10", "10", "10", "10", "20", "1", "5"};
}

// The helper process tests/helpers/vln_driver, with short timings by
// default; answers may take long (checks of large tables on a busy machine).
class Helper : public vln::test::Driver {
 public:
  explicit Helper(const std::vector<std::string>& args = fastTiming()) : Driver(args) {}
  vln::test::Reply call(const std::string& command) {
    send(command);
    return receive(300000);
  }
  void kill() { killHard(); }
};

}  // namespace vln::test::rel
