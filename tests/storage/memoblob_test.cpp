// Memo and blob values: the block interface and its text conventions, the
// file layouts, block reuse, ownership of chains across edits, damaged
// files, enciphered tables and write failures.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "check/consistency.h"
#include "table/engine.h"
#include "platform/fault.h"
#include "storage/crypt.h"
#include "storage/fieldtypes.h"
#include "table/cursor.h"
#include "storage/memoblob.h"
#include "storage/netware.h"
#include "support/tempdir.h"
#include "support/vlntest.h"
#include "vlneng51.h"

using namespace vln::test;
namespace fs = std::filesystem;
namespace memo = vln::memo;
namespace fault = vln::os::fault;

namespace {

// Field numbers follow this order, so the memo is field 2 and the blob field 3, as memoRef and
// blobRef read them.
const std::vector<Col> kNotes = {
    {"Name", VLN_FT_STRING, 10},
    {"Notes", VLN_FT_MEMO},
    {"Pic", VLN_FT_BLOB},
};

using Bytes = std::vector<uint8_t>;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Opening for both input and output keeps the file's length, so only the given bytes change. The
// tests use this to damage headers and links.
void writeAt(const std::string& path, long offset, const void* data, size_t size) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(offset);
  f.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

class MemoBlob : public ::testing::Test {
 protected:
  void SetUp() override { makeTable(0); }
  // Restores the memo-freeing switch and the system settings that some tests change. 512 is the
  // blob block size the other tests expect.
  void TearDown() override {
    fault::disarm();
    memo::setFreeMemos(true);
    VlnSetSystemSettings(4096, 512);
  }

  // Closes every relation first, so the old files can be removed and recreated with a new key. Key
  // 0 gives an unenciphered table.
  void makeTable(int32_t tableKey) {
    VlnRltnCloseAll();
    key = tableKey;
    path = dir.file("notes.dat");
    fs::remove(path);
    ASSERT_EQ(0, createTable(path, kNotes, 3, "", key)) << lastError();
    open();
  }
  // The default access is 0x00FF. The write-failure test reopens with 0x01FF instead.
  void open(uint16_t access = 0x00FF) {
    rel = VlnRltnOpen(path.c_str(), "", key, access);
    ASSERT_GT(rel, 0) << lastError();
    t = VlnTableCreate(rel);
    ASSERT_GT(t, 0);
  }
  void reopen() {
    VlnRltnCloseAll();
    open();
  }
  // Reaches the engine's relation object, for calling the memo functions directly.
  vln::TVlnRelation& relation() { return *vln::engine().relations[static_cast<size_t>(rel)]; }
  std::string memoPath() const { return dir.file("notes.mmo"); }
  std::string blobPath() const { return dir.file("notes.blb"); }

  // Puts a memo through the block interface in pieces of at most `piece` bytes.
  int16_t putMemo(int table, const std::string& text, size_t piece = 4096) {
    int16_t r = VlnTableInitPutMemo(table, "Notes");
    if (r != 0) return r;
    // Every block call must take all n bytes it is given. An empty text makes no block calls at
    // all.
    for (size_t at = 0; at < text.size(); at += piece) {
      size_t n = std::min(piece, text.size() - at);
      EXPECT_EQ(VlnTablePutMemoBlock(text.data() + at, static_cast<uint16_t>(n)), static_cast<int32_t>(n));
    }
    return VlnTableDonePutMemo(table, "Notes");
  }
  std::string getMemo(int table) {
    // total counts the stream as it is read back, with CR LF pairs. The final check compares it
    // with the bytes actually read.
    int32_t total = VlnTableInitGetMemo(table, "Notes");
    EXPECT_GE(total, 0) << lastError();
    std::string out;
    char buf[700];
    // Reads in 700-byte pieces until a block call returns 0 or an error.
    for (int32_t n; (n = VlnTableGetMemoBlock(buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    VlnTableDoneGetMemo();
    EXPECT_EQ(out.size(), static_cast<size_t>(std::max(total, 0)));
    return out;
  }
  int16_t putBlob(int table, const Bytes& data) {
    // A blob announces its size up front and then sends pieces of at most 32767 bytes.
    int16_t r = VlnTableInitPutBlob(table, "Pic", static_cast<int32_t>(data.size()));
    if (r != 0) return r;
    for (size_t at = 0; at < data.size(); at += 32767) {
      size_t n = std::min<size_t>(32767, data.size() - at);
      EXPECT_EQ(VlnTablePutBlobBlock(data.data() + at, static_cast<uint16_t>(n)), static_cast<int32_t>(n));
    }
    return VlnTableDonePutBlob(table, "Pic");
  }
  Bytes getBlob(int table) {
    int32_t total = VlnTableInitGetBlob(table, "Pic");
    EXPECT_GE(total, 0);
    Bytes out(static_cast<size_t>(std::max(total, 0)));
    for (size_t at = 0; at < out.size();) {
      // The buffer is sized from the announced total. An early 0 or error stops the loop and
      // leaves the tail zeroed, so the comparison fails visibly.
      int32_t n = VlnTableGetBlobBlock(out.data() + at, static_cast<uint16_t>(std::min<size_t>(40000, out.size() - at)));
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    VlnTableDoneGetBlob();
    return out;
  }
  // Appends one record with the given memo (and blob).
  void addRecord(const std::string& text, const Bytes& blob = {}) {
    ASSERT_EQ(0, VlnTableAppend(t));
    ASSERT_EQ(0, putMemo(t, text)) << lastError();
    ASSERT_EQ(0, putBlob(t, blob)) << lastError();
    ASSERT_EQ(0, VlnTableAppendConfirm(t)) << lastError();
  }
  // Returns the memo field's stored 4-byte reference, which the tests compare with block numbers
  // in the memo header. 0 means no chain.
  int32_t memoRef(int table) {
    int32_t v = 0;
    VlnTableGetRecordField(table, nullptr, 2, 1, &v, 4, nullptr);
    return v;
  }
  int32_t blobRef(int table) {
    int32_t v = 0;
    VlnTableGetRecordField(table, nullptr, 3, 1, &v, 4, nullptr);
    return v;
  }
  // Header numbers (next block, highest block) of the memo file of an
  // unenciphered table.
  std::pair<int32_t, int32_t> memoHeader() {
    std::string f = readFile(memoPath());
    auto p = reinterpret_cast<const uint8_t*>(f.data());
    // The two leading 32-bit numbers of the file's first block.
    return {vln::getI32(p), vln::getI32(p + 4)};
  }
  std::pair<int32_t, int32_t> blobHeader() {
    std::string f = readFile(blobPath());
    auto p = reinterpret_cast<const uint8_t*>(f.data());
    return {vln::getI32(p), vln::getI32(p + 4)};
  }
  TVlnRelationInfo info() {
    TVlnRelationInfo i;
    VlnRltnGetInfo(rel, &i);
    return i;
  }

  TempDir dir;
  EngineReset reset;
  std::string path;
  int32_t key = 0;
  int rel = 0;
  int t = 0;
};

// The same seed always gives the same bytes, so a test can rebuild the expected blob instead of
// keeping it.
Bytes pattern(size_t n, uint32_t seed) {
  Bytes b(n);
  std::mt19937 g(seed);
  for (auto& c : b) c = static_cast<uint8_t>(g());
  return b;
}

// ---- files and layout ---------------------------------------------------------------------

TEST_F(MemoBlob, NewTablesGetEmptyCompanionFiles) {
  // A new memo file is one 256-byte header with next block 1 and highest block 0. A new blob file
  // is one 512-byte header that stores its block size at offset 8.
  std::string m = readFile(memoPath()), b = readFile(blobPath());
  ASSERT_EQ(m.size(), 256u);
  EXPECT_EQ(memoHeader(), std::make_pair(1, 0));
  ASSERT_EQ(b.size(), 512u);
  EXPECT_EQ(vln::getI32(reinterpret_cast<const uint8_t*>(b.data()) + 8), 512);
  // Both states are 1 for sound files. The damaged-file test sees them drop to 0.
  EXPECT_EQ(info().memoState, 1);
  EXPECT_EQ(info().blobState, 1);
  // A table without the memo file does not open.
  VlnRltnCloseAll();
  fs::remove(memoPath());
  // A table whose memo file is missing does not open at all.
  EXPECT_EQ(VlnRltnOpen(path.c_str(), "", 0, 0xFF), VLN_ERR_OPEN_TABLE);
  EXPECT_EQ(lastError(), "-31: Cannot open memo file");
}

TEST_F(MemoBlob, TableOperationsCarryTheCompanionFiles) {
  addRecord("kept", {1, 2, 3});
  VlnRltnCloseAll();
  // Renaming the table moves its memo and blob files too, so nothing is left under the old name.
  ASSERT_EQ(0, VlnRenameDatFile(path.c_str(), dir.file("moved.dat").c_str(), "", 0)) << lastError();
  EXPECT_FALSE(fs::exists(memoPath()));
  path = dir.file("moved.dat");
  open();
  VlnTableSetRecNo(t, 1);
  EXPECT_EQ(getMemo(t), "kept");
  EXPECT_EQ(getBlob(t), (Bytes{1, 2, 3}));
  // Emptying the table empties its files.
  EXPECT_EQ(0, VlnTableEmpty(t));
  // Emptying shrinks each companion file back to its bare header.
  EXPECT_EQ(fs::file_size(dir.file("moved.mmo")), 256u);
  EXPECT_EQ(fs::file_size(dir.file("moved.blb")), 512u);
  VlnRltnCloseAll();
  ASSERT_EQ(0, VlnDeleteDatFile(path.c_str(), "", 0));
  // Deleting the table removes all three files, leaving the directory empty.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// ---- the memo block interface -----------------------------------------------------------------

TEST_F(MemoBlob, BlockInterfaceTextConventions) {
  std::string words;
  for (int i = 0; i < 20; ++i) words += "word ";
  // The blanks sit at indices 4, 9, ... 69, so the last blank within 70 characters is at index 69.
  // The wrap stores a line feed there, and reading turns it back into a blank.
  words.pop_back();  // 99 characters, blanks every 5
  struct Case {
    const char* what;
    std::string put;
    std::string stored;  // bytes in the file
    std::string read;    // the stream read back
  };
  const Case cases[] = {
      {"CR LF becomes CR", "abc\r\ndef", "abc\rdef", "abc\r\ndef"},
      {"LF alone is dropped", "a\nb", "ab", "ab"},
      {"a zero byte ends the data", std::string("ab\0cd", 5), "ab", "ab"},
      {"long lines wrap at the last blank", words, words.substr(0, 69) + "\n" + words.substr(70), words},
      {"without a blank after 70 characters", std::string(100, 'x'), std::string(100, 'x'), std::string(100, 'x')},
      {"empty", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(0, VlnTableAppend(t));
    ASSERT_EQ(0, putMemo(t, c.put));
    ASSERT_EQ(0, VlnTableAppendConfirm(t));
    std::string stored;
    // readMemoBytes returns the stored bytes, without the conversions that reading the stream
    // applies.
    EXPECT_TRUE(memo::readMemoBytes(relation(), memoRef(t), &stored));
    EXPECT_EQ(stored, c.stored);
    EXPECT_EQ(getMemo(t), c.read);
    if (c.put.empty()) {
      // An empty memo stores no chain, so its reference is 0.
      EXPECT_EQ(memoRef(t), 0);
    }
  }
  // Consecutive blocks join without a separator.
  ASSERT_EQ(0, VlnTableAppend(t));
  // With 2-byte pieces, the carriage return arrives at the end of the piece "c\r". It still reads
  // back as CR LF, with nothing inserted between the pieces.
  ASSERT_EQ(0, putMemo(t, "abc\rdef", 2));
  EXPECT_EQ(getMemo(t), "abc\r\ndef");
  VlnTableAppendCancel(t);
}

TEST_F(MemoBlob, ChainsHoldTheirEndMark) {
  // 252 text bytes fill a block exactly: a second block holds only the end mark.
  addRecord(std::string(252, 'a'));
  std::string f = readFile(memoPath());
  ASSERT_EQ(f.size(), 3u * 256);
  // Next block 3, highest block 2, and block 1's link points to block 2.
  EXPECT_EQ(memoHeader(), std::make_pair(3, 2));
  EXPECT_EQ(vln::getI32(reinterpret_cast<const uint8_t*>(f.data()) + 256), 2);  // link to block 2
  EXPECT_EQ(f.substr(256 + 4, 252), std::string(252, 'a'));
  // Block 2 is filled with end mark bytes after its link.
  EXPECT_EQ(f.substr(512 + 4), std::string(252, '\x1a'));
  addRecord("xy");
  f = readFile(memoPath());
  // The next record starts a fresh chain at block 3, with its end mark right after the text.
  EXPECT_EQ(f.substr(768 + 4, 3), "xy\x1a");
  // A limit of 10 gives 7 text characters plus "...".
  EXPECT_EQ(memo::memoText(relation(), 1, 10, false), "aaaaaaa...");
}

TEST_F(MemoBlob, SetMemoTextDropsLineFeedsAfterReturns) {
  ASSERT_EQ(0, VlnTableAppend(t));
  auto* b = vln::engine().cursors[static_cast<size_t>(t)].get();
  // Written straight through setMemoText: the leading LF is dropped, CR LF keeps only the CR, and
  // a lone LF is kept, unlike in the block interface.
  EXPECT_EQ(memo::setMemoText(relation(), 1, b->editBuffer.data(), "\nline\r\nnext\nsoft"), 0);
  ASSERT_EQ(0, VlnTableAppendConfirm(t));
  std::string stored;
  memo::readMemoBytes(relation(), memoRef(t), &stored);
  EXPECT_EQ(stored, "line\rnext\nsoft");
  // With its last argument true, memoText turns both the CR and the LF into blanks.
  EXPECT_EQ(memo::memoText(relation(), memoRef(t), -1, true), "line next soft");
}

// ---- ownership of chains ----------------------------------------------------------------------

TEST_F(MemoBlob, OldValuesAreFreedOnlyOnceTheRecordIsWritten) {
  // 600 characters plus the end mark need three 252-byte blocks. The 2000-byte blob needs four
  // 512-byte blocks (504 + 3 × 508 ≥ 2000).
  addRecord(std::string(600, 'o'), pattern(2000, 1));  // memo blocks 1..3
  int32_t oldMemo = memoRef(t);
  int other = VlnTableCreate(rel);
  // A second cursor on record 1 shows what other readers see while the edit is open.
  VlnTableSetRecNo(other, 1);

  // A cancelled edit frees the new chain and keeps the old one.
  ASSERT_EQ(0, VlnTableEdit(t));
  ASSERT_EQ(0, putMemo(t, "first try"));
  ASSERT_EQ(0, putMemo(t, "second try"));  // the first try is given back at once
  ASSERT_EQ(0, putBlob(t, pattern(100, 2)));
  // The edit is not visible to other cursors until the record is written.
  EXPECT_EQ(getMemo(other), std::string(600, 'o'));
  ASSERT_EQ(0, VlnTableEditCancel(t));
  EXPECT_EQ(memoRef(t), oldMemo);
  EXPECT_EQ(getMemo(t), std::string(600, 'o'));
  EXPECT_EQ(getBlob(t), pattern(2000, 1));
  EXPECT_EQ(memoHeader(), std::make_pair(5, 5));  // the last freed chain (block 5) comes first

  // A confirmed edit frees the old chains; their blocks are reused, last freed first.
  ASSERT_EQ(0, VlnTableEdit(t));
  ASSERT_EQ(0, putMemo(t, "new"));
  ASSERT_EQ(0, putBlob(t, pattern(10, 3)));
  EXPECT_EQ(getMemo(other), std::string(600, 'o'));
  ASSERT_EQ(0, VlnTableEditConfirm(t));
  // Confirming frees the old memo chain, so its first block heads the free list.
  EXPECT_EQ(memoHeader().first, oldMemo);
  EXPECT_EQ(blobHeader().first, 4);  // the old blob's last block
  addRecord(std::string(300, 'n'));
  // The 300-character record needs two blocks and takes them from the freed chain.
  EXPECT_EQ(memoRef(t), oldMemo);
  EXPECT_EQ(memoHeader().second, 5);  // the file did not grow

  // A cancelled append frees what it wrote; deleting a record frees its values.
  ASSERT_EQ(0, VlnTableAppend(t));
  ASSERT_EQ(0, putMemo(t, "gone"));
  int32_t gone = memoRef(t);
  ASSERT_EQ(0, VlnTableAppendCancel(t));
  // The cancelled append's chain is now the head of the free list.
  EXPECT_EQ(memoHeader().first, gone);
  VlnTableSetRecNo(t, 1);
  int32_t first = memoRef(t);
  ASSERT_GE(VlnTableDeleteRecord(t), 0);
  // Deleting a record frees its memo chain, which becomes the free-list head.
  EXPECT_EQ(memoHeader().first, first);
  VlnTableDelete(other);
}

// Inside a protected operation the replaced chains stay until it ends: a
// rollback brings back records that point at them.
TEST_F(MemoBlob, ProtectedOperationsFreeReplacedChainsOnlyWhenTheyEnd) {
  for (bool rollBack : {true, false}) {
    SCOPED_TRACE(rollBack ? "rolled back" : "ended");
    makeTable(0);
    addRecord(std::string(600, 'o'), pattern(2000, 1));
    const int32_t oldMemo = memoRef(t);
    // Starts a protected operation on the relation. The edit below replaces both chains inside it.
    ASSERT_TRUE(vln::net::journalStart(relation()));
    ASSERT_EQ(0, VlnTableEdit(t));
    ASSERT_EQ(0, putMemo(t, "new"));
    ASSERT_EQ(0, putBlob(t, pattern(10, 3)));
    ASSERT_EQ(0, VlnTableEditConfirm(t));
    EXPECT_NE(memoHeader().first, oldMemo);  // not freed yet
    if (rollBack) {
      ASSERT_TRUE(vln::net::journalRollback(relation()));
    } else {
      vln::net::journalEnd(relation());
    }
    // A new 600-character memo would take freed blocks first. After a rollback this would
    // overwrite the chain the restored record points to, if it had been freed.
    addRecord(std::string(600, 'x'));  // would take freed blocks first
    reopen();
    VlnTableSetRecNo(t, 1);
    EXPECT_EQ(getMemo(t), rollBack ? std::string(600, 'o') : "new");
    EXPECT_EQ(getBlob(t), rollBack ? pattern(2000, 1) : pattern(10, 3));
    VlnTableSetRecNo(t, 2);
    EXPECT_EQ(getMemo(t), std::string(600, 'x'));
    if (!rollBack) {
      // Once the operation ended, the old chain was freed and the new record reused it.
      EXPECT_EQ(memoRef(t), oldMemo);  // the old chain was reused
    }
    // The consistency check finds no errors in either outcome.
    vln::check::Report report = vln::check::checkOpen(relation());
    EXPECT_EQ(report.errorCount(), 0) << report.text();
  }
}

TEST_F(MemoBlob, DuplicatesGetTheirOwnCopies) {
  addRecord("original", pattern(900, 4));
  ASSERT_EQ(0, VlnTableAppendDuplicate(t));
  ASSERT_EQ(0, VlnTableAppendConfirm(t));
  // The duplicate gets a chain of its own, not a second reference to the original's chain.
  int32_t copyMemo = memoRef(t);
  VlnTableSetRecNo(t, 1);
  EXPECT_NE(memoRef(t), copyMemo);
  // The delete moves the last record into the gap, so record 1 is now the copy. It must still read
  // the original values.
  ASSERT_GE(VlnTableDeleteRecord(t), 0);
  VlnTableSetRecNo(t, 1);
  EXPECT_EQ(getMemo(t), "original");
  EXPECT_EQ(getBlob(t), pattern(900, 4));
}

TEST_F(MemoBlob, WithFreeingOffReplacedMemosStay) {
  // With freeing off, each confirmed edit leaves its replaced chain allocated.
  memo::setFreeMemos(false);
  addRecord("one");
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(0, VlnTableEdit(t));
    ASSERT_EQ(0, putMemo(t, "value " + std::to_string(i)));
    ASSERT_EQ(0, VlnTableEditConfirm(t));
  }
  // "one" took block 1 and each of the three edits took one more block with none freed, so the
  // highest block is 4 and the next is 5.
  EXPECT_EQ(memoHeader(), std::make_pair(5, 4));
}

TEST_F(MemoBlob, PutsNeedAnEditAndTheRightColumn) {
  addRecord("x");
  // Puts are refused outside an edit or append.
  EXPECT_EQ(VlnTableInitPutMemo(t, "Notes"), VLN_ERR_WRONG_CONTEXT);
  EXPECT_EQ(VlnTableInitPutBlob(t, "Pic", 3), VLN_ERR_WRONG_CONTEXT);
  EXPECT_EQ(VlnTablePutBlobBlock("abc", 3), VLN_ERR_INVALID_PASSWORD);  // no blob write started
  // A memo read on the blob column, an unknown column, a blob read on the memo column and an
  // unknown table each give their own code.
  EXPECT_EQ(VlnTableInitGetMemo(t, "Pic"), -23);
  EXPECT_EQ(VlnTableInitGetMemo(t, "Nope"), -7);
  EXPECT_EQ(VlnTableInitGetBlob(t, "Notes"), -201);
  EXPECT_EQ(VlnTableInitGetMemo(99, "Notes"), -101);
  EXPECT_EQ(getMemo(t), "x");
  ASSERT_EQ(0, VlnTableEdit(t));
  // A blob must receive exactly the bytes announced.
  ASSERT_EQ(0, VlnTableInitPutBlob(t, "Pic", 10));
  EXPECT_EQ(VlnTablePutBlobBlock("abc", 3), 3);
  // Sending 3 of 10 announced bytes makes the done call fail with -25. Nothing is stored and the
  // blob header is unchanged.
  EXPECT_EQ(VlnTableDonePutBlob(t, "Pic"), -25);
  EXPECT_EQ(blobRef(t), 0);
  EXPECT_EQ(blobHeader(), std::make_pair(1, 0));
  VlnTableEditCancel(t);
}

// ---- blobs -----------------------------------------------------------------------------------------

TEST_F(MemoBlob, BlobLayout) {
  // Exactly two blocks of 512 bytes: 504 + 508 data bytes, no extra block.
  Bytes exact = pattern(1012, 5);
  // The first blob block has a 4-byte link, a 4-byte total size and 504 data bytes. Each later
  // block has the link and 508 data bytes.
  addRecord("", exact);
  EXPECT_EQ(blobHeader(), std::make_pair(3, 2));
  std::string f = readFile(blobPath());
  ASSERT_EQ(f.size(), 3u * 512);
  auto p = reinterpret_cast<const uint8_t*>(f.data());
  EXPECT_EQ(vln::getI32(p + 512 + 4), 1012);  // total size in the first block
  EXPECT_EQ(Bytes(p + 512 + 8, p + 1024), Bytes(exact.begin(), exact.begin() + 504));
  EXPECT_EQ(getBlob(t), exact);
  // An empty blob has no chain.
  addRecord("", {});
  EXPECT_EQ(blobRef(t), 0);
  // An empty blob has no chain, and reading it announces a total of 0.
  EXPECT_EQ(VlnTableInitGetBlob(t, "Pic"), 0);
  VlnTableDoneGetBlob();
}

TEST_F(MemoBlob, BlockSizeComesFromTheSettingAndTheHeader) {
  // Blob block size 256: 700 bytes need 248 + 252 + 252 = 752 bytes of room, so three blocks plus
  // the header make four blocks.
  VlnSetSystemSettings(4096, 256);
  makeTable(0);
  EXPECT_EQ(fs::file_size(blobPath()), 256u);
  addRecord("", pattern(700, 6));
  EXPECT_EQ(fs::file_size(blobPath()), 4u * 256);
  // Files written before the size was stored say 0, meaning 256.
  VlnRltnCloseAll();
  uint8_t zero[4] = {0, 0, 0, 0};
  // Zeroes the stored block size, which must be read as 256.
  writeAt(blobPath(), 8, zero, 4);
  open();
  VlnTableSetRecNo(t, 1);
  EXPECT_EQ(getBlob(t), pattern(700, 6));
  EXPECT_EQ(info().blobState, 1);
}

TEST_F(MemoBlob, LinkedFiles) {
  struct Case {
    const char* name;
    int kind;  // 0: refused
  };
  const Case cases[] = {{"pic.JPEG", 11}, {"a.bmp", 1}, {"s.wav", 5}, {"x.txt", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t ref = 0;
    // The kind is chosen from the extension regardless of case. An unsupported extension gives
    // result 1 and writes nothing.
    int res = memo::writeLinkedFile(relation(), c.name, 0, &ref);
    if (c.kind == 0) {
      EXPECT_EQ(res, 1);
      continue;
    }
    ASSERT_EQ(res, 0);
    Bytes data;
    ASSERT_TRUE(memo::readBlob(relation(), ref, &data));
    // The stored value is the name plus 4 bytes, with the kind in its first two bytes.
    ASSERT_EQ(data.size(), std::strlen(c.name) + 4);
    EXPECT_EQ(vln::getU16(data.data()), c.kind);
    EXPECT_EQ(memo::linkedFileName(relation(), ref), c.name);
  }
}

// ---- damaged files ------------------------------------------------------------------------------------

TEST_F(MemoBlob, DamagedChainsAreReportedNotFollowed) {
  struct Case {
    const char* what;
    bool blob;
    long offset;      // where the bad number goes
    int32_t value;
  };
  // The 700-character memo fills blocks 1..3, so the link at offset 512 belongs to block 2. The
  // 1500-byte blob also fills blocks 1..3, and offset 516 is its total-size field.
  const Case cases[] = {
      {"memo loop", false, 256 * 2, 1},            // block 2 links back to block 1
      {"memo block past the end", false, 256, 77},
      {"memo header past the file", false, 0, 50},
      {"blob loop", true, 512 * 2, 1},
      {"blob total size too big", true, 512 + 4, 1 << 20},
      {"blob negative total size", true, 512 + 4, -5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    makeTable(0);
    addRecord(std::string(700, 'm'), pattern(1500, 7));
    VlnRltnCloseAll();
    uint8_t b[4];
    vln::putI32(b, c.value);
    writeAt(c.blob ? blobPath() : memoPath(), c.offset, b, 4);
    open();
    VlnTableSetRecNo(t, 1);
    if (c.blob) {
      int32_t total = VlnTableInitGetBlob(t, "Pic");
      Bytes buf(4000);
      int32_t got = total > 0 ? VlnTableGetBlobBlock(buf.data(), 4000) : 0;
      VlnTableDoneGetBlob();
      // Reading stops at the damage and returns no more than the 1500 real bytes.
      EXPECT_LE(got, 1500);
      EXPECT_EQ(info().blobState, 0);
      ASSERT_EQ(0, VlnTableEdit(t));
      // A damaged file refuses new values with -25.
      EXPECT_EQ(VlnTableInitPutBlob(t, "Pic", 4), -25);
    } else {
      EXPECT_LE(getMemo(t).size(), 700u);
      EXPECT_EQ(info().memoState, 0);
      ASSERT_EQ(0, VlnTableEdit(t));
      EXPECT_EQ(VlnTableInitPutMemo(t, "Notes"), -25);
    }
    VlnTableEditCancel(t);
    // Deleting the record skips freeing in a damaged file.
    std::string before = readFile(c.blob ? blobPath() : memoPath());
    ASSERT_GE(VlnTableDeleteRecord(t), 0);
    // The delete leaves the damaged file byte-for-byte unchanged.
    EXPECT_EQ(readFile(c.blob ? blobPath() : memoPath()), before);
  }
}

// ---- many values against a model -------------------------------------------------------------------------

TEST_F(MemoBlob, RandomWritesReadBackAndReuseBlocks) {
  // A fixed seed makes every run take the same steps.
  std::mt19937 rng(20240611);
  struct Value {
    std::string text;
    Bytes blob;
  };
  // The model mirrors the table: index i holds the expected values of record i + 1.
  std::vector<Value> model;  // by record number - 1
  auto randomSize = [&](bool big) -> size_t {
    // Once every 700 steps, at step 350 and so on, a blob of 1 to 3 million bytes is used.
    if (big) return 1'000'000 + rng() % 2'000'000;
    switch (rng() % 4) {
      case 0: return 0;
      case 1: return rng() % 300;
      case 2: return rng() % 2000;
      default: return rng() % 9000;
    }
  };
  auto text = [&](size_t n) {
    std::string s(n, 'a');
    for (auto& c : s) c = static_cast<char>('a' + rng() % 26);
    // Lowercase letters only, so nothing wraps or converts and the stream read back equals the
    // text.
    return s;  // no blanks or line ends: the stream equals the text
  };
  int64_t peakMemo = 0, peakBlob = 0;
  const int kSteps = 2500;
  for (int step = 0; step < kSteps; ++step) {
    bool big = step % 700 == 350;
    // About 40% appends, 40% rewrites and 20% deletes. An empty table always appends.
    int op = model.empty() ? 0 : static_cast<int>(rng() % 10);
    Value v{text(randomSize(false)), pattern(randomSize(big), static_cast<uint32_t>(step))};
    if (op < 4) {  // append
      ASSERT_EQ(0, VlnTableAppend(t));
      ASSERT_EQ(0, putMemo(t, v.text));
      ASSERT_EQ(0, putBlob(t, v.blob));
      ASSERT_EQ(0, VlnTableAppendConfirm(t)) << lastError();
      model.push_back(std::move(v));
    } else if (op < 8) {  // rewrite
      int32_t n = static_cast<int32_t>(rng() % model.size()) + 1;
      ASSERT_EQ(VlnTableSetRecNo(t, n), n);
      ASSERT_EQ(0, VlnTableEdit(t));
      ASSERT_EQ(0, putMemo(t, v.text));
      ASSERT_EQ(0, putBlob(t, v.blob));
      // One rewrite in eight is cancelled, and the model keeps the old values.
      if (rng() % 8 == 0) {
        ASSERT_EQ(0, VlnTableEditCancel(t));
      } else {
        ASSERT_GE(VlnTableEditConfirm(t), 0) << lastError();  // 1: nothing changed
        model[static_cast<size_t>(n - 1)] = std::move(v);
      }
    } else {  // delete: the last record moves into the gap
      int32_t n = static_cast<int32_t>(rng() % model.size()) + 1;
      ASSERT_EQ(VlnTableSetRecNo(t, n), n);
      ASSERT_GE(VlnTableDeleteRecord(t), 0);
      // Mirrors the table's delete, which moves the last record into the gap.
      model[static_cast<size_t>(n - 1)] = std::move(model.back());
      model.pop_back();
    }
    // Spot checks as we go, everything at the end.
    if (!model.empty() && (step % 50 == 0 || step == kSteps - 1)) {
      // Every 50th step checks one random record, and the last step checks them all.
      size_t from = step == kSteps - 1 ? 0 : rng() % model.size();
      size_t to = step == kSteps - 1 ? model.size() : from + 1;
      for (size_t i = from; i < to; ++i) {
        SCOPED_TRACE("step " + std::to_string(step) + " record " + std::to_string(i + 1));
        ASSERT_EQ(VlnTableSetRecNo(t, static_cast<int32_t>(i + 1)), static_cast<int32_t>(i + 1));
        ASSERT_EQ(getMemo(t), model[i].text);
        ASSERT_EQ(getBlob(t), model[i].blob);
      }
    }
    int64_t live = 0, liveBlob = 0;
    // Live totals are sampled every 100 steps to find the peak amount of data held.
    if (step % 100 == 99) {
      for (const Value& m : model) {
        live += static_cast<int64_t>(m.text.size());
        liveBlob += static_cast<int64_t>(m.blob.size());
      }
      peakMemo = std::max(peakMemo, live);
      peakBlob = std::max(peakBlob, liveBlob);
    }
  }
  ASSERT_FALSE(HasFailure());
  // Freed blocks were reused: the files stay near the most data ever live at
  // once (block overhead and the values of a step in flight aside).
  EXPECT_LT(static_cast<int64_t>(fs::file_size(memoPath())), peakMemo * 256 / 252 * 2 + 300'000);
  EXPECT_LT(static_cast<int64_t>(fs::file_size(blobPath())), peakBlob * 512 / 508 * 2 + 7'000'000);
  // Everything still reads back after a reopen.
  reopen();
  for (size_t i = 0; i < model.size(); i += 97) {
    VlnTableSetRecNo(t, static_cast<int32_t>(i + 1));
    EXPECT_EQ(getMemo(t), model[i].text);
    EXPECT_EQ(getBlob(t), model[i].blob);
  }
  EXPECT_EQ(info().memoState, 1);
  EXPECT_EQ(info().blobState, 1);
}

// ---- enciphered tables ------------------------------------------------------------------------------------

TEST_F(MemoBlob, EncipheredTablesEncipherEveryBlock) {
  const int32_t kKey = 0x1234567;
  // A non-zero key enciphers the memo and blob files as well as the table.
  makeTable(kKey);
  std::string text = "a secret note " + std::string(300, 's');
  Bytes blob = Bytes(600, 'B');
  addRecord(text, blob);
  std::string m = readFile(memoPath()), b = readFile(blobPath());
  EXPECT_EQ(m.find("secret"), std::string::npos);
  EXPECT_EQ(b.find("BBBB"), std::string::npos);
  // Each block is one unit of the cipher, the header included.
  Bytes header(m.begin(), m.begin() + 256), block1(m.begin() + 256, m.begin() + 512);
  // Each 256-byte memo block deciphers on its own with the table key.
  vln::crypt::decipher(header.data(), header.size(), kKey);
  vln::crypt::decipher(block1.data(), block1.size(), kKey);
  // 314 characters plus the end mark need two blocks, so the next block is 3.
  EXPECT_EQ(vln::getI32(header.data()), 3);
  // The blank after "note" is the last within 70 characters, so it is stored as a line feed, and
  // the 300 's's after it have no blank to wrap at.
  EXPECT_EQ(std::string(block1.begin() + 4, block1.begin() + 18), "a secret note\n");  // wrapped at the blank
  Bytes bh(b.begin(), b.begin() + 512);
  vln::crypt::decipher(bh.data(), bh.size(), kKey);
  // The blob header also deciphers as a whole block, showing the 512 block size.
  EXPECT_EQ(vln::getI32(bh.data() + 8), 512);
  reopen();
  VlnTableSetRecNo(t, 1);
  EXPECT_EQ(getMemo(t), text);
  EXPECT_EQ(getBlob(t), blob);
  EXPECT_EQ(info().blobState, 1);
}

// ---- write failures -------------------------------------------------------------------------------------------

TEST_F(MemoBlob, FailedWritesKeepTheOldValue) {
  addRecord(std::string(400, 'o'), pattern(1200, 8));
  // Used alone, the table writes no lock file: every counted write is one
  // of the value's.
  VlnRltnCloseAll();
  open(0x01FF);
  VlnTableSetRecNo(t, 1);
  for (fault::Kind kind : {fault::Kind::kError, fault::Kind::kShortWrite, fault::Kind::kDiskFull}) {
    // Faults the nth write of the done call for n = 1, 2, ... until a run in which no fault fires.
    // That shows every write the done call makes can fail without harm.
    for (uint64_t nth = 1;; ++nth) {
      SCOPED_TRACE("write " + std::to_string(nth));
      std::string memoBefore = readFile(memoPath());
      ASSERT_EQ(0, VlnTableEdit(t));
      ASSERT_EQ(0, VlnTableInitPutMemo(t, "Notes"));
      std::string text(900, 'n');
      VlnTablePutMemoBlock(text.data(), static_cast<uint16_t>(text.size()));
      // Armed after the block call, so every write it counts comes from DonePutMemo.
      fault::arm(nth, kind, fault::Ops::kWrites);
      int16_t done = VlnTableDonePutMemo(t, "Notes");
      bool fired = fault::fired();
      fault::disarm();
      if (!fired) {
        EXPECT_EQ(done, 0);
        VlnTableEditCancel(t);
        break;
      }
      EXPECT_EQ(done, -25);
      VlnTableEditCancel(t);
      VlnTableSetRecNo(t, 1);
      EXPECT_EQ(getMemo(t), std::string(400, 'o'));
      // The header was never written: the file still describes the old state.
      EXPECT_EQ(readFile(memoPath()).substr(0, 256), memoBefore.substr(0, 256));
      // Guards against a loop that never ends if faults kept firing.
      ASSERT_LT(nth, 20u);
    }
    // A blob write that fails part way.
    std::string blobBefore = readFile(blobPath());
    ASSERT_EQ(0, VlnTableEdit(t));
    Bytes big = pattern(5000, 9);
    ASSERT_EQ(0, VlnTableInitPutBlob(t, "Pic", 5000));
    // The third write fails partway through the 5000-byte blob, so fewer bytes are taken.
    fault::arm(3, kind, fault::Ops::kWrites);
    int32_t taken = VlnTablePutBlobBlock(big.data(), 5000);
    fault::disarm();
    EXPECT_LT(taken, 5000);
    EXPECT_EQ(VlnTableDonePutBlob(t, "Pic"), -25);
    // Confirming after the failed blob still leaves the old blob, and the blob header block is
    // unchanged.
    VlnTableEditConfirm(t);
    EXPECT_EQ(getBlob(t), pattern(1200, 8));
    EXPECT_EQ(readFile(blobPath()).substr(0, 512), blobBefore.substr(0, 512));
  }
  // The files are sound: new values go in and come back.
  ASSERT_EQ(0, VlnTableEdit(t));
  ASSERT_EQ(0, putMemo(t, "after"));
  ASSERT_EQ(0, putBlob(t, pattern(3000, 10)));
  ASSERT_EQ(0, VlnTableEditConfirm(t));
  reopen();
  VlnTableSetRecNo(t, 1);
  EXPECT_EQ(getMemo(t), "after");
  EXPECT_EQ(getBlob(t), pattern(3000, 10));
  // The files stay sound after all the failures: new values write and read back, and the memo
  // state is still 1.
  EXPECT_EQ(info().memoState, 1);
}

}  // namespace
