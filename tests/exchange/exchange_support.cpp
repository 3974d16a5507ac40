/*
 * Helpers for the exchange tests around the engine's C interface. Memos and blobs are written and
 * read in blocks between an init call and a done call. Table rows are filled from UTF-8 texts
 * converted to the ANSI code page, and read back with the reverse conversion. blobOf gives each
 * row a repeatable byte pattern so tests can rebuild the expected blob, and runReader runs
 * readers.py through popen and turns its output into rows.
 */
#include "exchange/exchange_support.h"

#include <sys/wait.h>

#include <array>

#include "common/codepage.h"

namespace vln::test::xchg {

int16_t putMemo(int8_t t, const std::string& column, const std::string& text) {
  int16_t r = VlnTableInitPutMemo(t, column.c_str());
  if (r != 0) return r;
  // Text goes in 1000-byte blocks, so 2500 bytes go as 1000, 1000 and 500. Done is called even
  // after a failed block, and the first error wins over the result of done; a failing init returns
  // at once without done.
  for (size_t at = 0; at < text.size(); at += 1000) {
    const size_t n = std::min<size_t>(1000, text.size() - at);
    if (VlnTablePutMemoBlock(text.data() + at, static_cast<uint16_t>(n)) < 0) r = -1;
  }
  int16_t done = VlnTableDonePutMemo(t, column.c_str());
  return r != 0 ? r : done;
}

std::string readMemo(int8_t t, const std::string& column) {
  std::string s;
  // On failure the placeholder text shows up in the compared rows instead of aborting the test.
  if (VlnTableInitGetMemo(t, column.c_str()) < 0) return "<memo unreadable>";
  char b[512];
  for (int32_t n; (n = VlnTableGetMemoBlock(b, sizeof b)) > 0;) s.append(b, static_cast<size_t>(n));
  VlnTableDoneGetMemo();
  return s;
}

int16_t putBlob(int8_t t, const std::string& column, const std::string& data) {
  int16_t r = VlnTableInitPutBlob(t, column.c_str(), static_cast<int32_t>(data.size()));
  if (r != 0) return r;
  // Pieces of at most 30000 bytes fit the uint16_t length, so 70000 bytes go as 30000, 30000 and
  // 10000; a piece counts as failed unless all its bytes are reported written.
  for (size_t at = 0; at < data.size(); at += 30000) {
    const size_t n = std::min<size_t>(30000, data.size() - at);
    if (VlnTablePutBlobBlock(data.data() + at, static_cast<uint16_t>(n)) != static_cast<int32_t>(n)) r = -1;
  }
  int16_t done = VlnTableDonePutBlob(t, column.c_str());
  return r != 0 ? r : done;
}

std::string readBlob(int8_t t, const std::string& column) {
  std::string s;
  const int32_t total = VlnTableInitGetBlob(t, column.c_str());
  if (total < 0) return "<blob unreadable>";
  std::vector<char> b(static_cast<size_t>(total));
  size_t got = 0;
  // Stops at the first non-positive read and returns only the bytes that arrived.
  while (got < b.size()) {
    const size_t ask = std::min<size_t>(30000, b.size() - got);
    const int32_t n = VlnTableGetBlobBlock(b.data() + got, static_cast<uint16_t>(ask));
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  VlnTableDoneGetBlob();
  return std::string(b.data(), got);
}

std::string blobOf(size_t i, size_t size) {
  std::string s(size, '\0');
  // The seed mixes in i, and each byte is the top 8 bits of a 32-bit multiply-add step, so the
  // same i and size always give the same bytes.
  uint32_t x = static_cast<uint32_t>(i) * 2654435761u + 1;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

void fillRows(int8_t t, const std::vector<Row>& rows, size_t blobSize) {
  // Columns the table lacks are skipped, and Pic is filled only when present, so the same rows fit
  // smaller tables; a failed ASSERT returns from this function and leaves the row unconfirmed.
  const bool hasPic = VlnTableGetFieldNo(t, "Pic") > 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    ASSERT_EQ(0, VlnTableAppend(t)) << lastError();
    for (size_t k = 0; k < kFilled.size() && k < rows[i].size(); ++k) {
      const std::string value = cp::utf8ToAnsi(rows[i][k]);
      if (kFilled[k] == "Notes") {
        ASSERT_EQ(0, putMemo(t, "Notes", value)) << lastError();
      } else if (VlnTableGetFieldNo(t, kFilled[k].c_str()) > 0) {
        ASSERT_EQ(0, VlnTableSetStr(t, kFilled[k].c_str(), value.c_str())) << kFilled[k] << ": " << lastError();
      }
    }
    if (hasPic && blobSize > 0) {
      ASSERT_EQ(0, putBlob(t, "Pic", blobOf(i, blobSize))) << lastError();
    }
    ASSERT_EQ(0, VlnTableAppendConfirm(t)) << lastError();
  }
}

std::vector<Row> readRows(int8_t t, const std::vector<std::string>& columns) {
  std::vector<Row> out;
  // Walks while the move result is 0 or 1; any other result ends the rows.
  for (int16_t r = VlnTableFirst(t); r == 1 || r == 0; r = VlnTableMoveBy(t, 1)) {
    Row row;
    for (const std::string& c : columns) {
      const int n = VlnTableGetFieldNo(t, c.c_str());
      // Memo columns are read whole, and every text is converted back to UTF-8 for comparing with
      // kRows.
      const std::string v = n > 0 && VlnTableGetDataType(t, n) == VLN_FT_MEMO ? readMemo(t, c) : get(t, c);
      row.push_back(cp::ansiToUtf8(v));
    }
    out.push_back(row);
  }
  return out;
}

int runCommand(const std::string& command, std::string* out) {
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return -1;
  std::string text;
  std::array<char, 4096> buf;
  for (size_t n; (n = std::fread(buf.data(), 1, buf.size(), p)) > 0;) text.append(buf.data(), n);
  // Returns -1 when popen fails or the child did not exit normally, and the child's exit code
  // otherwise.
  int status = ::pclose(p);
  if (out) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<Row> runReader(const std::string& args, bool* ok) {
  std::string out;
  const std::string script = std::string(VLN_TEST_SOURCE_DIR) + "/tests/exchange/readers.py";
  // stderr is merged into the output so a failure message reaches the caller in rows[0][0].
  const int status = runCommand("/usr/bin/python3 " + script + " " + args + " 2>&1", &out);
  *ok = status == 0;
  if (!*ok) return {{out}};
  std::vector<Row> rows;
  Row row;
  std::string value;
  for (char c : out) {
    // A 0x1f byte ends a value, and a 0x1e byte ends both a value and a row; text after the last
    // 0x1e is dropped.
    if (c == '\x1f' || c == '\x1e') {
      row.push_back(cp::ansiToUtf8(value));
      value.clear();
      if (c == '\x1e') {
        rows.push_back(row);
        row.clear();
      }
    } else {
      value.push_back(c);
    }
  }
  return rows;
}

}  // namespace vln::test::xchg
