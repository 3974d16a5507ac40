// The consistency check: a sound table passes; each kind of damage, made
// behind the engine's back, is reported where it lies; damaged files never
// crash the check.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "check/consistency.h"
#include "indexes/maintenance.h"
#include "indexes/recordids.h"
#include "table/engine.h"
#include "storage/fieldtypes.h"
#include "storage/fieldvalue.h"
#include "storage/lowfiles.h"
#include "storage/memoblob.h"
#include "storage/relation.h"
#include "support/tempdir.h"
#include "support/vlntest.h"
#include "vlneng51.h"

using namespace vln::test;
namespace fs = std::filesystem;
namespace check = vln::check;

namespace {

// The books table's Authors relation column names this table, so opening books also opens a
// relation table that links to it.
const std::vector<Col> kAuthors = {{"Name", VLN_FT_STRING, 20}, {"Id", VLN_FT_AUTOINC, 1, 0, "Name"}};
const std::vector<Col> kBooks = {
    {"Title", VLN_FT_STRING, 20}, {"Num", VLN_FT_INTEGER},           {"Notes", VLN_FT_MEMO},
    {"Pic", VLN_FT_BLOB},         {"Id", VLN_FT_AUTOINC, 1, 0, "Title"}, {"Authors", VLN_FT_RELATION, 0, 0, "authors"},
};

class Consistency : public ::testing::Test {
 public:
  // Builds two authors and four books, plus the bytitle index, and links book 1 to both authors,
  // which gives the two relation pairs the checks count. DamageIsReportedWhereItLies calls this
  // again after deleting every file, so it has to work from an empty directory.
  void SetUp() override {
    ASSERT_EQ(0, createTable(dir.file("authors.dat"), kAuthors)) << lastError();
    ASSERT_EQ(0, createTable(dir.file("books.dat"), kBooks)) << lastError();
    authors = VlnRltnOpen(dir.file("authors.dat").c_str(), "", 0, 0x00FF);
    books = VlnRltnOpen(dir.file("books.dat").c_str(), "", 0, 0x00FF);
    ASSERT_GT(books, 0) << lastError();
    ASSERT_EQ(0, VlnRltnCreateIndex(books, "bytitle", "Title", 1, nullptr)) << lastError();
    int8_t a = VlnTableCreate(authors);
    for (const char* n : {"Ann", "Ben"}) {
      ASSERT_EQ(0, VlnTableAppend(a));
      VlnTableSetStr(a, "Name", n);
      ASSERT_EQ(0, VlnTableAppendConfirm(a));
    }
    t = VlnTableCreate(books);
    for (int i = 1; i <= 4; ++i) {
      ASSERT_EQ(0, VlnTableAppend(t));
      VlnTableSetStr(t, "Title", ("b" + std::to_string(i)).c_str());
      VlnTableSetStr(t, "Num", std::to_string(i).c_str());
      // Book i gets i*200 memo bytes and i*600 blob bytes. The sound check expects more than four
      // blocks of each, so some values span several blocks. The largest, 2400, still fits the
      // uint16_t cast.
      std::string memo(static_cast<size_t>(i) * 200, static_cast<char>('a' + i));
      ASSERT_EQ(0, VlnTableInitPutMemo(t, "Notes"));
      VlnTablePutMemoBlock(memo.data(), static_cast<uint16_t>(memo.size()));
      ASSERT_EQ(0, VlnTableDonePutMemo(t, "Notes"));
      std::string blob(static_cast<size_t>(i) * 600, static_cast<char>('A' + i));
      ASSERT_EQ(0, VlnTableInitPutBlob(t, "Pic", static_cast<int32_t>(blob.size())));
      VlnTablePutBlobBlock(blob.data(), static_cast<uint16_t>(blob.size()));
      ASSERT_EQ(0, VlnTableDonePutBlob(t, "Pic"));
      ASSERT_EQ(0, VlnTableAppendConfirm(t)) << lastError();
    }
    int8_t pairs = VlnTableCreateRelTable(t, nullptr, "Authors");
    ASSERT_GT(pairs, 0) << lastError();
    ASSERT_EQ(0, VlnTableChangeRelEntry(pairs, 1, 0, 1)) << lastError();
    ASSERT_EQ(0, VlnTableChangeRelEntry(pairs, 1, 0, 2)) << lastError();
    // Deleting the relation cursor leaves the two pairs stored.
    VlnTableDelete(pairs);
  }

  // Reaches the engine's object for the books handle directly, bypassing the exported interface.
  vln::TVlnRelation& r() { return *vln::engine().relations[static_cast<size_t>(books)]; }
  // Memo, blob and field helpers address a column by its descriptor index, not by its column
  // number.
  int desc(const std::string& column) { return r().descriptorIndexOfDataColumn(r().findColumn(column)); }
  std::vector<uint8_t> record(int32_t n) {
    std::vector<uint8_t> b(r().recordSize);
    EXPECT_TRUE(r().readRecord(n, b.data()));
    return b;
  }
  // Writes record bytes past every index and chain bookkeeping.
  void writeRaw(int32_t n, const std::vector<uint8_t>& b) {
    ASSERT_TRUE(r().writeRecord(n, b.data()));
    // Dropping the cache makes later reads come from the damaged file, not from what was cached
    // before the write.
    r().cache.clear();
  }
  // The report has an error whose place starts with `where`.
  static bool hasError(const check::Report& rep, const std::string& where) {
    // A finding matches when its place begins with the given prefix. Warnings are ignored.
    for (const check::Finding& f : rep.findings)
      if (f.severity == check::Severity::kError && f.where.rfind(where, 0) == 0) return true;
    return false;
  }

  EngineReset reset;
  TempDir dir;
  int16_t authors = 0, books = 0;
  int8_t t = 0;
};

TEST_F(Consistency, SoundTablePassesAndIsCounted) {
  check::Report rep = check::checkOpen(r());
  EXPECT_TRUE(rep.clean()) << rep.text();
  EXPECT_EQ(4, rep.records);
  // Four record ids plus four bytitle keys make at least 8 keys.
  EXPECT_GE(rep.indexKeys, 8);  // record ids and titles
  EXPECT_GT(rep.memoBlocks, 4);
  EXPECT_GT(rep.blobBlocks, 4);
  EXPECT_EQ(2, rep.relationPairs);
  VlnRltnCloseAll();
  // Here the table is closed, so checkTable opens books and the linked table itself and must close
  // both again.
  rep = check::checkTable(dir.file("books.dat"));
  EXPECT_TRUE(rep.clean()) << rep.text();
  EXPECT_EQ(2, rep.relationPairs) << "the linked table is opened for the check";
  EXPECT_EQ(0, VlnGetNumRelations()) << "the check closes what it opened";
}

// Each damage is made in the open table and must be reported in its place.
TEST_F(Consistency, DamageIsReportedWhereItLies) {
  struct Damage {
    const char* what;
    const char* where;
    void (*make)(Consistency&);
  };
  const Damage damages[] = {
      {"memo chain shared by two records", "memo file",
       [](Consistency& c) {
         auto b2 = c.record(2);
         // Record 2 is given record 1's Notes reference, so two records point at one chain.
         vln::memo::setReference(c.r(), c.desc("Notes"), b2.data(),
                                 vln::memo::reference(c.r(), c.desc("Notes"), c.record(1).data()));
         c.writeRaw(2, b2);
       }},
      {"blob reference past the file", "blob file",
       [](Consistency& c) {
         auto b = c.record(3);
         // Block 100000 lies beyond the end of the small blob file.
         vln::memo::setReference(c.r(), c.desc("Pic"), b.data(), 100000);
         c.writeRaw(3, b);
       }},
      {"free list into a used chain", "memo file",
       [](Consistency& c) {
         int32_t used = vln::memo::reference(c.r(), c.desc("Notes"), c.record(4).data());
         uint8_t h[4];
         vln::putI32(h, used);
         // Record 4's chain start is written into the first four bytes of the memo file, the place
         // this case treats as the free list.
         ASSERT_TRUE(vln::files::write(c.r().memo.memoFile, 0, 4, 0, h));
       }},
      {"blob chain that loops", "blob file",
       [](Consistency& c) {
         int32_t first = vln::memo::reference(c.r(), c.desc("Pic"), c.record(4).data());
         uint8_t link[4];
         vln::putI32(link, first);
         // The first block's link is written at first * blockSize and points back to that block.
         // With first 3 and 512-byte blocks, for example, it goes at byte 1536 and holds 3.
         ASSERT_TRUE(vln::files::write(c.r().memo.blobFile, static_cast<int64_t>(first) * c.r().memo.blobBlockSize, 4, 0, link));
       }},
      {"indexed column changed behind the index", "index",
       [](Consistency& c) {
         auto b = c.record(2);
         // The title changes to "zz" in the record only, so the bytitle index still holds the old
         // key.
         ASSERT_EQ(0, vln::fv::setText(c.r(), c.desc("Title"), b.data(), "zz"));
         c.writeRaw(2, b);
       }},
      {"key missing", "index",
       [](Consistency& c) {
         int slot = vln::idx::findIndex(c.r(), "bytitle");
         vln::idx::Index* ix = vln::idx::indexAt(c.r(), slot);
         uint8_t key[vln::idx::kKeySize] = {};
         // Builds record 3's key exactly as the index would, then removes it from the tree.
         vln::idx::buildKey(c.r(), slot, 3, c.record(3).data(), key);
         ASSERT_EQ(0, ix->tree->Delete(key));
       }},
      {"two records with one id", "record ids",
       [](Consistency& c) {
         auto b = c.record(3);
         // Record 3 takes record 1's id, so one id names two records.
         vln::recid::setId(c.r(), b.data(), vln::recid::idOf(c.r(), c.record(1).data()));
         c.writeRaw(3, b);
       }},
      {"header counts more records than the file holds", "header",
       [](Consistency& c) {
         uint8_t n[4];
         vln::putI32(n, 9);
         // 9 is written at byte 10 of the data file, which this case treats as the header's record
         // count, while only 4 records exist.
         ASSERT_TRUE(vln::files::write(c.r().file, 10, 4, 0, n));
       }},
      {"pair naming a missing record", "relation table",
       [](Consistency&) {
         vln::TVlnRelation* pairs = nullptr;
         // The relation table is found by its isRelTable flag among all open relations.
         for (auto& p : vln::engine().relations)
           if (p && p->isRelTable) pairs = p.get();
         ASSERT_NE(nullptr, pairs);
         std::vector<uint8_t> b(pairs->recordSize);
         ASSERT_TRUE(pairs->readRecord(1, b.data()));
         // Field 1 of the first pair is set to 99, a record number that neither table has.
         ASSERT_EQ(0, vln::fv::setText(*pairs, 1, b.data(), "99"));
         ASSERT_TRUE(pairs->writeRecord(1, b.data()));
         pairs->cache.clear();
       }},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    // Every damage starts from newly built tables: all relations are closed, every file is deleted
    // and SetUp runs again. An ASSERT failing inside SetUp only returns from it, hence the
    // HasFatalFailure check.
    VlnRltnCloseAll();  // start from fresh files each time
    for (const auto& e : fs::directory_iterator(dir.path())) fs::remove(e.path());
    SetUp();
    ASSERT_FALSE(HasFatalFailure());
    d.make(*this);
    check::Report rep = check::checkOpen(r());
    EXPECT_TRUE(hasError(rep, d.where)) << rep.text();
  }
}

// Random bytes written over every file of the table: the check (through a
// fresh open) answers with a report, whatever the files hold.
TEST_F(Consistency, DamagedFilesNeverCrashTheCheck) {
  // Closing first means the snapshot holds the files as the engine left them, with nothing still
  // open.
  VlnRltnCloseAll();
  std::vector<std::pair<std::string, std::vector<char>>> sound;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    std::ifstream in(e.path(), std::ios::binary);
    sound.push_back({e.path().string(), std::vector<char>(std::istreambuf_iterator<char>(in), {})});
  }
  // A fixed seed makes every round's damage the same on each run.
  std::mt19937 rng(7);
  int errors = 0;
  for (int round = 0; round < 60; ++round) {
    for (auto& [p, bytes] : sound) {
      std::vector<char> b = bytes;
      // Files whose names contain ".net" are left intact. Other files get 1 + round % 4 random
      // bytes: round 0 changes 1 byte, round 3 changes 4, round 4 changes 1 again.
      if (!b.empty() && p.find(".net") == std::string::npos)
        for (int k = 0; k < 1 + round % 4; ++k) b[rng() % b.size()] = static_cast<char>(rng());
      // Each file is rewritten from its sound copy, so damage never piles up across rounds.
      std::ofstream(p, std::ios::binary | std::ios::trunc).write(b.data(), static_cast<std::streamsize>(b.size()));
    }
    check::Report rep = check::checkTable(dir.file("books.dat"));
    errors += rep.errorCount();
    // Closing after each check leaves no relation open while the next round rewrites the files.
    VlnRltnCloseAll();
  }
  EXPECT_GT(errors, 0) << "sixty rounds of random damage found nothing";
}

}  // namespace
