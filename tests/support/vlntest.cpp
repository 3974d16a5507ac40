/*
 * Turns each test's Col list into the column callback that VlnRltnCreate calls, and reads errors
 * and column text back as strings. createTable passes the caller's vector as the callback's user
 * pointer, and fill reads it back from there.
 */
#include "support/vlntest.h"

#include <cstring>

namespace vln::test {

namespace {
void fill(int16_t n, TVlnFieldDesc* d, void* user) {
  const auto& cols = *static_cast<const std::vector<Col>*>(user);
  // Column numbers are one-based: n = 1 reads cols[0].
  const Col& c = cols[static_cast<size_t>(n - 1)];
  // Zeroing first and copying at most size - 1 bytes leaves every text field terminated, even when
  // a name is cut.
  std::memset(d, 0, sizeof *d);
  std::strncpy(d->name, c.name.c_str(), sizeof d->name - 1);
  std::strncpy(d->detail, c.detail.c_str(), sizeof d->detail - 1);
  std::strncpy(d->expression, c.expression.c_str(), sizeof d->expression - 1);
  d->type = static_cast<int16_t>(c.type);
  d->length = static_cast<int16_t>(c.length);
  d->flags = c.flags;
}
}  // namespace

int16_t createTable(const std::string& path, const std::vector<Col>& cols, int level, const std::string& password,
                    int32_t key) {
  return VlnRltnCreate(path.c_str(), "", password.c_str(), key, static_cast<int16_t>(level),
                       static_cast<int16_t>(cols.size()), fill, const_cast<std::vector<Col>*>(&cols), 0);
}

std::string lastError() {
  char buf[256] = {0};
  // Asking for at most 255 characters leaves the last byte of the 256-byte buffer for the
  // terminator.
  int16_t code = VlnGetLastError(buf, 255);
  return std::to_string(code) + ": " + buf;
}

std::string get(int table, const std::string& column) {
  char buf[300] = {0};
  VlnTableGetStr(table, column.c_str(), buf, 255);
  return buf;
}

}  // namespace vln::test
