// Helpers for tests that use the engine through its C interface.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vlneng51.h"

namespace vln::test {

struct Col {
  std::string name;
  int type;
  int length = 0;
  uint8_t flags = 0;
  std::string detail = "";
  std::string expression = "";
};

// Creates a table; returns the result of VlnRltnCreate.
int16_t createTable(const std::string& path, const std::vector<Col>& cols, int level = 3,
                    const std::string& password = "", int32_t key = 0);
// The last error as "code: message" (clears it).
std::string lastError();
// Text of a column of the table handle's current record.
std::string get(int table, const std::string& column);

// Closes every handle and table when the test ends.
struct EngineReset {
  ~EngineReset() { VlnRltnCloseAll(); }
};

}  // namespace vln::test
