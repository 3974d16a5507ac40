// Every test process gets a user id before its first test, as a client
// does: without one, a table opened for sharing cannot be opened at all.
#include <gtest/gtest.h>

#include "vlneng51.h"

namespace {

class NetParamsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    TVlnNetParams params;
    VlnGetDefaultNetParams(&params);
    VlnSetNetParams(&params);
  }
};

[[maybe_unused]] ::testing::Environment* const kNetParams =
    ::testing::AddGlobalTestEnvironment(new NetParamsEnvironment);

}  // namespace
