// vln_bench: the same workloads on this engine (through its C interface) and
// on SQLite (through its C API), on the same generated data, in one run.
//
// Every measurement runs in a forked child process that does its untimed
// setup (a fresh table, or a copy of a prepared one), the timed part, and
// exits; the parent collects the time through a pipe and the child's peak
// resident memory from wait4(), then sums the files the workload left on disk.
// The two engines alternate: even repetitions run this engine first, odd ones
// SQLite first.  Rows are a pure function of their number (nothing big lives
// in the parent), so a child's peak memory is the engine's and not the data's.
//
// Usage: vln_bench [--rows N[,N...]] [--reps R] [--only w1,w2] [--engine ours|sqlite|both]
//                  [--csv FILE] [--dir DIR] [--list]
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define VLN_BENCH_PROFILE_START() CALLGRIND_START_INSTRUMENTATION
#define VLN_BENCH_PROFILE_STOP() CALLGRIND_STOP_INSTRUMENTATION
#else
#define VLN_BENCH_PROFILE_START() ((void)0)
#define VLN_BENCH_PROFILE_STOP() ((void)0)
#endif

#include "vlneng51.h"

namespace fs = std::filesystem;

namespace {

// ---- generated data ------------------------------------------------------------------------

uint64_t mix(uint64_t x) {
  // Scrambles a 64-bit value by adding a constant and then alternating xor-shifts and
  // multiplications. Every row field and memo word is drawn from it, so equal inputs give equal
  // outputs in every process.
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Combines a row number with a stream number, so the same row yields unrelated values for each
// use: row fields use streams 1 to 4, lookups 5 and memo texts 9.
uint64_t hashOf(uint64_t i, uint64_t stream) { return mix(i * 0x100000001B3ull + stream * 0xD6E8FEB86659FD93ull); }

// A stride coprime to n: i -> (i * stride + offset) mod n is then a permutation.
uint64_t strideFor(uint64_t n, uint64_t start) {
  // Reduces the start into 0..n-1 and lifts 0 and 1 to 2, because a stride of 0 maps every i to
  // one slot and a stride of 1 leaves the order unchanged. The loop then steps up to the first
  // value coprime to n. Example: n = 100000 and start 2654435761 give 35761, which is odd and not
  // divisible by 5, so it is the stride.
  uint64_t s = start % n;
  if (s < 2) s = 2;
  while (std::gcd(s, n) != 1) ++s;
  return s;
}

struct Date {
  int y, m, d;
};

// Civil date of a count of days after 1970-01-01.
Date civilFromDays(int64_t z) {
  // Treats the year as starting in March: mp counts months from March, so January and February (mp
  // 10 and 11) belong to the next year through (m <= 2). Trace for z = 0: z becomes 719468, era 4,
  // doe 135080, yoe 369, doy 306, mp 10, giving d 1, m 1 and y 369 + 1600 + 1 = 1970.
  z += 719468;
  // For negative z the subtraction makes the division round toward minus infinity, so days before
  // the shifted origin land in era -1 rather than era 0.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const int y = static_cast<int>(yoe + era * 400 + (m <= 2));
  return {y, m, d};
}

// One generated row. name and note are zero-terminated and sized for their longest text (30 and 50
// characters) plus the terminator, matching the lengths Data::row asks TextPool::fill for.
struct Row {
  int32_t key;
  char name[31];
  double amount;
  Date day;
  char note[51];
};

// Texts are slices of one pool of random letters and blanks, so that making a
// row costs next to nothing next to storing it (the timed parts make their rows).
class TextPool {
 public:
  // Draws mix(i) at every eighth position and spends five bits per character. In words_, values
  // 0..25 become letters and 26..31 blanks, about one character in five. letters_ always holds a
  // letter because it folds the value with the position modulo 26.
  TextPool() {
    uint64_t bits = 0;
    for (size_t i = 0; i < kSize; ++i) {
      if (i % 8 == 0) bits = mix(i);
      const unsigned v = static_cast<unsigned>(bits % 32);
      bits /= 32;
      words_[i] = v < 26 ? static_cast<char>('a' + v) : ' ';
      letters_[i] = static_cast<char>('a' + (v + i) % 26);
    }
  }
  // len lies between minLen and maxLen inclusive, chosen by h, and the slice starts at an offset
  // taken from the higher bits of h. The offset stays below kSize - 64, so the slice stays inside
  // the pool while maxLen is under 64, and out must hold maxLen + 1 bytes. Example: a name with h
  // % 23 == 5 gets len 8 + 5 = 13.
  void fill(char* out, uint64_t h, int minLen, int maxLen, bool words) const {
    const size_t len = static_cast<size_t>(minLen) + h % static_cast<uint64_t>(maxLen - minLen + 1);
    const size_t from = static_cast<size_t>((h >> 8) % (kSize - 64));
    std::memcpy(out, (words ? words_ : letters_) + from, len);
    // The first character always comes from letters_, shifted by 32 into ASCII upper case, even
    // where the words pool has a blank.
    out[0] = static_cast<char>(letters_[from] - 32);  // no leading blank; a capital
    if (out[len - 1] == ' ') out[len - 1] = '.';      // no trailing blank either
    out[len] = 0;
  }

 private:
  static constexpr size_t kSize = 65536;
  char words_[kSize];
  char letters_[kSize];
};

// Function-local static, built on the first call in a process and kept for the life of that
// process. A forked child builds its own copy unless the parent built one before the fork.
const TextPool& pool() {
  static const TextPool p;
  return p;
}

class Data {
 public:
  // Holds only n and a stride, so a Data is a few bytes however many rows it describes. Any
  // process can regenerate any row from its number.
  explicit Data(int64_t rows) : n_(static_cast<uint64_t>(rows)), stride_(strideFor(n_, 2654435761ull)) {}
  int64_t rows() const { return static_cast<int64_t>(n_); }
  // Keys are a scrambled permutation of 1..n, so appends hit the key index in random order.
  int32_t key(int64_t i) const { return static_cast<int32_t>((static_cast<uint64_t>(i) * stride_ + 7) % n_ + 1); }
  // Every field depends only on i, through the key permutation and hashOf streams 1 to 4. A
  // workload and its later check therefore produce identical rows.
  void row(int64_t i, Row* r) const {
    const auto u = static_cast<uint64_t>(i);
    r->key = key(i);
    pool().fill(r->name, hashOf(u, 1), 8, 30, false);
    // The amount is a whole number of cents below 100,000,000, so it runs from 0.00 to 999,999.99
    // with exactly two decimals, the form writeRowsFile prints.
    r->amount = static_cast<double>(hashOf(u, 2) % 100000000) / 100.0;
    r->day = civilFromDays(7305 + static_cast<int64_t>(hashOf(u, 3) % 12000));  // 1990 .. 2022
    pool().fill(r->note, hashOf(u, 4), 20, 50, true);
  }
  // The j-th of the random lookups: a key that exists.
  int32_t lookupKey(int64_t j) const { return key(static_cast<int64_t>(hashOf(static_cast<uint64_t>(j), 5) % n_)); }
  // The j-th row to change (j < n / 10): distinct rows in a scattered order.
  int64_t changedRow(int64_t j, uint64_t salt) const {
    // Derives a second stride from the salt, so edits (salt 1) and deletes (salt 2) visit rows in
    // different orders. Because s is coprime to n, the results are distinct for every j below n,
    // and the products stay below 10^16, which fits in 64 bits.
    const uint64_t s = strideFor(n_, 40503ull * salt + 1000003ull);
    return static_cast<int64_t>((static_cast<uint64_t>(j) * s + salt * 977) % n_);
  }

 private:
  uint64_t n_;
  uint64_t stride_;
};

// The condition of the condition walks, in both languages, and how many rows
// it holds for.  The second form calls a function, which takes the
// evaluator's general way where the first is tested from a prepared plan.
constexpr const char* kConditionOurs = "Amount > 10 and Name wie 'M*'";
// SQLite's LIKE ignores ASCII case by default, so this counts names starting with 'm' as well as
// 'M'. conditionRows counts both for that reason.
constexpr const char* kConditionSql = "SELECT count(*) FROM bench WHERE amount > 10 AND name LIKE 'M%'";
constexpr const char* kConditionOursFn = "Amount > 10 and Upper(Name) wie 'M*'";
constexpr const char* kConditionSqlFn = "SELECT count(*) FROM bench WHERE amount > 10 AND upper(name) LIKE 'M%'";
// Recomputes the expected count of the condition walks from the generated rows alone, independent
// of either engine. It tests amount above 10 and a first letter M in either case.
int64_t conditionRows(const Data& data) {
  int64_t n = 0;
  Row r;
  for (int64_t i = 0; i < data.rows(); ++i) {
    data.row(i, &r);
    if (r.amount > 10 && (r.name[0] == 'M' || r.name[0] == 'm')) ++n;
  }
  return n;
}

// These sizes are independent of --rows: 100,000 lookups per run, and 10,000 memo rows of 10,240
// bytes each, drawn in turn from 16 texts.
constexpr int64_t kLookups = 100000;
constexpr int64_t kMemoRows = 10000;
constexpr size_t kMemoBytes = 10240;
constexpr int kMemoTexts = 16;

// Memo values: a few different 10 KB texts of words, used in turn.
std::vector<std::string> memoTexts() {
  // Each text is built from words of the letters pool (2 to 10 letters plus a blank) until it
  // reaches at least kMemoBytes. It is then cut to kMemoBytes - 1 and closed with a period, so
  // every text is exactly kMemoBytes long, which memo-read relies on.
  std::vector<std::string> texts;
  for (int t = 0; t < kMemoTexts; ++t) {
    std::string s;
    // Seeding stream 9 with the text number keeps the 16 texts different. Chaining h through mix
    // makes each word depend on the one before it.
    uint64_t h = hashOf(static_cast<uint64_t>(t), 9);
    while (s.size() < kMemoBytes) {
      h = mix(h);
      char word[12];
      pool().fill(word, h, 2, 10, false);
      s += word;
      s += ' ';
    }
    s.resize(kMemoBytes - 1);
    s += '.';
    texts.push_back(std::move(s));
  }
  return texts;
}

// The rows as a delimited text file, the same for both engines: comma
// separated, texts in double quotes, dates as the day.month.year this engine
// reads (SQLite keeps them as the texts they are).
void writeRowsFile(const std::string& path, const Data& data) {
  // Binary mode avoids newline translation, and the explicit CRLF endings make each row one
  // '\n'-terminated line for lineCount.
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write " + path);
  std::vector<char> buffer(1 << 16);
  // A 64 KiB full buffer cuts the number of write calls. The buffer must outlive the stream, which
  // is closed below before the vector is destroyed.
  std::setvbuf(f, buffer.data(), _IOFBF, buffer.size());
  Row r;
  for (int64_t i = 0; i < data.rows(); ++i) {
    data.row(i, &r);
    // Dates are written zero-padded as day.month.year, e.g. 15.03.1990. Amounts carry exactly two
    // decimals.
    std::fprintf(f, "%d,\"%s\",%.2f,%02d.%02d.%04d,\"%s\"\r\n", r.key, r.name, r.amount, r.day.d, r.day.m, r.day.y,
                 r.note);
  }
  // fclose flushes the last buffered rows, so a write that fails at the end still surfaces here as
  // an exception.
  if (std::fclose(f) != 0) throw std::runtime_error("cannot write " + path);
}
constexpr const char* kRowsFile = "rows.csv";
constexpr const char* kExportFile = "export.csv";

// Lines of a text file (exports are checked by them).
int64_t lineCount(const std::string& path) {
  // Returns -1 for a file that cannot be opened; that never equals a row count, so the export
  // check fails instead of passing.
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return -1;
  int64_t lines = 0;
  std::vector<char> b(1 << 16);
  // Reads in 64 KiB chunks and counts newline bytes; a last line without a newline is not counted.
  for (size_t n; (n = std::fread(b.data(), 1, b.size(), f)) > 0;) lines += std::count(b.data(), b.data() + n, '\n');
  std::fclose(f);
  return lines;
}

// ---- workloads -----------------------------------------------------------------------------

enum class Prepared { kNone, kFilled, kFilledKeyIndex, kMemo, kTextFile };

// One benchmark. kWorkloads fills these fields by position, so their order here must match the
// initialisers there.
struct Workload {
  const char* id;
  const char* title;
  Prepared prepared;      // the table the timed part starts from
  // Read only by the append workloads: the number of indexes created before the timed appends,
  // taken in the order key, name, day.
  int indexes = 0;        // appends: indexes present while appending
  bool sqliteDefaults = false;  // SQLite with its default journal and sync; this engine's figures are shared
  // Runner copies this engine's figures from the named entry instead of measuring them again. This
  // happens only if that entry was measured earlier for the same row count and was available.
  const char* sharesOurs = nullptr;  // the workload whose figures this engine shares
};

// Each -sqldef entry must come after the entry it names in sharesOurs, because Runner looks for
// shared figures only among lines already measured.
const Workload kWorkloads[] = {
    {"append0", "append, no index", Prepared::kNone, 0},
    {"append1", "append, 1 index (key)", Prepared::kNone, 1},
    {"append2", "append, 2 indexes (key, name)", Prepared::kNone, 2},
    {"append3", "append, 3 indexes (key, name, day)", Prepared::kNone, 3},
    {"append0-sqldef", "append, no index [SQLite defaults]", Prepared::kNone, 0, true, "append0"},
    {"append1-sqldef", "append, 1 index [SQLite defaults]", Prepared::kNone, 1, true, "append1"},
    {"append2-sqldef", "append, 2 indexes [SQLite defaults]", Prepared::kNone, 2, true, "append2"},
    {"append3-sqldef", "append, 3 indexes [SQLite defaults]", Prepared::kNone, 3, true, "append3"},
    {"build-key", "build index over filled table (key)", Prepared::kFilled},
    {"build-name", "build index over filled table (name)", Prepared::kFilled},
    {"lookup", "100,000 random point lookups by key", Prepared::kFilledKeyIndex},
    {"lookup-sqldef", "100,000 lookups [SQLite defaults]", Prepared::kFilledKeyIndex, 0, true, "lookup"},
    {"walk-index", "walk all rows in key order, 2 columns", Prepared::kFilledKeyIndex},
    {"walk-physical", "walk all rows in physical order, 2 columns", Prepared::kFilledKeyIndex},
    {"cond-walk", "count rows of a condition, physical order", Prepared::kFilledKeyIndex},
    {"cond-walk-fn", "the same with a function in the condition", Prepared::kFilledKeyIndex},
    {"edit-key", "edit 10% at random, indexed key changed", Prepared::kFilledKeyIndex},
    {"delete", "delete 10% at random (key index)", Prepared::kFilledKeyIndex},
    {"memo-write", "write 10,000 memos of 10 KB", Prepared::kNone},
    {"memo-read", "read back 10,000 memos of 10 KB", Prepared::kMemo},
    {"import-text", "import delimited text [SQLite shell .import]", Prepared::kTextFile},
    {"export-text", "export delimited text [SQLite shell .once]", Prepared::kFilled},
};

enum class Engine { kOurs, kSqlite };

// Used both in printed output and in directory names, which keeps the two engines' prepared tables
// and run directories apart.
const char* engineName(Engine e) { return e == Engine::kOurs ? "vorlane" : "sqlite"; }

// Outcome of one child, sent through the pipe.
struct ChildResult {
  // Status 1 makes the figures n/a. Any other nonzero status marks the workload failed and skips
  // that engine's remaining repetitions.
  int status = 0;  // 0 done, 1 not available in this build, 2 failed
  double seconds = 0;
  // Compared with the expected count inside the child before the result is sent, so a result with
  // status 0 has already passed its check.
  int64_t checked = 0;  // rows the workload saw (verified against the expectation)
  int64_t readCalls = 0, writeCalls = 0;  // system calls of the timed part
};

// Thrown for wrong results and failing engine calls; inChild turns it into status 2.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// Thrown when a workload cannot run at all, for example when memo columns are refused or there is
// no sqlite3 shell; inChild turns it into status 1.
struct NotAvailable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using Clock = std::chrono::steady_clock;

// Read and write system calls of this process so far (from /proc/self/io).
struct IoCalls {
  // -1 marks a counter that could not be read.
  int64_t reads = -1, writes = -1;
};

// Read and write system calls of a process (its /proc/<pid>/io).
IoCalls ioCallsOf(const std::string& ioFile) {
  // Parses the syscr and syscw lines of a Linux proc io file. Other lines are ignored, and a file
  // that cannot be opened leaves both counters at -1.
  IoCalls c;
  if (FILE* f = std::fopen(ioFile.c_str(), "r")) {
    char line[128];
    while (std::fgets(line, sizeof line, f)) {
      long long v = 0;
      if (std::sscanf(line, "syscr: %lld", &v) == 1) c.reads = v;
      if (std::sscanf(line, "syscw: %lld", &v) == 1) c.writes = v;
    }
    std::fclose(f);
  }
  return c;
}

IoCalls ioCalls() { return ioCallsOf("/proc/self/io"); }

// Global so the child body in Runner::measure can read it after run() returns. It holds the
// difference of the readings around the body, which is 0 when both readings failed.
IoCalls timedCalls;  // of the last timed part
// Filled by lite::shell from the shell's own proc file before the shell is reaped. The text
// workloads copy it into timedCalls, since those calls are made by another process.
IoCalls shellCalls;  // of the last run of SQLite's shell

// Runs the timed part; under callgrind only this part is instrumented.
template <class F>
double timed(F&& body) {
  // The counter readings sit outside the clock, so opening the proc file adds nothing to the
  // measured seconds.
  const IoCalls before = ioCalls();
  VLN_BENCH_PROFILE_START();
  const auto start = Clock::now();
  // Each body ends by closing its tables, so the time includes writing everything out.
  body();
  const double s = std::chrono::duration<double>(Clock::now() - start).count();
  VLN_BENCH_PROFILE_STOP();
  const IoCalls after = ioCalls();
  timedCalls = {after.reads - before.reads, after.writes - before.writes};
  return s;
}

// Throws Failure, so a wrong count ends the child with status 2 and marks the workload failed.
void expect(bool ok, const std::string& what) {
  if (!ok) throw Failure(what);
}

// ---- this engine ---------------------------------------------------------------------------

namespace ours {

constexpr const char* kTable = "bench.dat";
constexpr const char* kMemoTable = "memos.dat";
// Column numbers of the bench table.
constexpr int kKey = 1, kName = 2, kAmount = 3, kDay = 4, kNote = 5;
// Value kinds of VlnTableGet/SetRecordField.
constexpr int16_t kInt32 = 1, kDouble = 2, kText = 3;

// Collects the engine's last error code and up to 255 characters of its message. buf starts
// zeroed, so an empty message still leaves a terminated string.
[[noreturn]] void fail(const std::string& what) {
  char buf[256] = {0};
  const int16_t code = VlnGetLastError(buf, 255);
  throw Failure(what + ": " + std::to_string(code) + " " + buf);
}

// Negative return codes are errors; zero and positive values pass.
void check(int64_t rc, const char* what) {
  if (rc < 0) fail(what);
}

struct ColumnDef {
  const char* name;
  int type;
  int length;
};
const ColumnDef kBenchColumns[] = {{"Key", VLN_FT_INTEGER, 0},
                                    {"Name", VLN_FT_STRING, 30},
                                    {"Amount", VLN_FT_FLOAT, 2},
                                    {"Day", VLN_FT_DATE, 0},
                                    {"Note", VLN_FT_STRING, 50}};
const ColumnDef kMemoColumns[] = {{"Key", VLN_FT_INTEGER, 0}, {"Notes", VLN_FT_MEMO, 0}};

// Serves as the column callback given to VlnRltnCreate. It reads entry n - 1 of the array passed
// as user, so n is 1-based and must not exceed the column count given with that array (5 for
// bench, 2 for memos). The descriptor is zeroed first, so fields not set here stay 0.
void describe(int16_t n, TVlnFieldDesc* d, void* user) {
  const auto* cols = static_cast<const ColumnDef*>(user);
  std::memset(d, 0, sizeof *d);
  // snprintf truncates an over-long name to the descriptor's field and always terminates it.
  std::snprintf(d->name, sizeof d->name, "%s", cols[n - 1].name);
  d->type = static_cast<int16_t>(cols[n - 1].type);
  d->length = static_cast<int16_t>(cols[n - 1].length);
}

// Shared tables need a user id; the bench opens its tables exclusively, but a
// client sets its network parameters first all the same.
void start() {
  // Starts from the library's defaults and installs them unchanged. ours::prepare and ours::run
  // call this first in each child.
  TVlnNetParams params;
  VlnGetDefaultNetParams(&params);
  VlnSetNetParams(&params);
}

int16_t open(const std::string& path) {
  // A relation handle of 0 or below means failure.
  const int16_t rel = VlnRltnOpen(path.c_str(), "", 0, VLN_ACCESS_EXCLUSIVE | 0x00FF);
  if (rel <= 0) fail("open " + path);
  return rel;
}

int8_t cursor(int16_t rel) {
  // Makes a new table handle on the relation; since handles are int8_t, a value of 0 or below is
  // taken as failure.
  const int8_t t = VlnTableCreate(rel);
  if (t <= 0) fail("table handle");
  return t;
}

// Creates the five-column bench file from kBenchColumns through describe, but does not open it, so
// callers open it afterwards.
void createBench(const std::string& dir) {
  const std::string path = dir + "/" + kTable;
  if (VlnRltnCreate(path.c_str(), "", "", 0, 3, 5, describe, const_cast<ColumnDef*>(kBenchColumns), 0) < 0)
    fail("create table");
}

// Indexes are cumulative: count 2 gives bykey and byname, and 3 adds byday. Only bykey passes 1 as
// the fourth argument; bykey is also the index SQLite creates as UNIQUE.
void addIndexes(int16_t rel, int count) {
  if (count >= 1) check(VlnRltnCreateIndex(rel, "bykey", "Key", 1, nullptr), "index bykey");
  if (count >= 2) check(VlnRltnCreateIndex(rel, "byname", "Name", 0, nullptr), "index byname");
  if (count >= 3) check(VlnRltnCreateIndex(rel, "byday", "Day", 0, nullptr), "index byday");
}

void appendRows(int8_t t, const Data& data) {
  // One record buffer, sized by the engine and initialised once, is reused for every row. All five
  // fields are set again for each row before the record is stored.
  std::vector<uint8_t> rec(static_cast<size_t>(VlnTableGetRecordSize(t)));
  check(VlnTableInitRecord(t, rec.data()), "init record");
  Row r;
  for (int64_t i = 0; i < data.rows(); ++i) {
    data.row(i, &r);
    // Packs the date as year * 512 + month * 32 + day. The day fits in 5 bits and the month in 4,
    // so distinct dates give distinct values in date order. Example: 1990-03-15 gives 1018880 + 96
    // + 15 = 1018991.
    const int32_t day = r.day.y * 512 + r.day.m * 32 + r.day.d;
    // Each row runs in a fixed order: begin the append, fill the buffer, hand it over with
    // SetRecord, then confirm. Any negative return ends the run through fail().
    check(VlnTableAppend(t), "append");
    if (VlnTableSetRecordField(t, rec.data(), kKey, kInt32, &r.key, 0) < 0 ||
        VlnTableSetRecordField(t, rec.data(), kName, kText, r.name, 0) < 0 ||
        VlnTableSetRecordField(t, rec.data(), kAmount, kDouble, &r.amount, 0) < 0 ||
        VlnTableSetRecordField(t, rec.data(), kDay, kInt32, &day, 0) < 0 ||
        VlnTableSetRecordField(t, rec.data(), kNote, kText, r.note, 0) < 0)
      fail("set field");
    check(VlnTableSetRecord(t, rec.data()), "set record");
    check(VlnTableAppendConfirm(t), "append confirm");
  }
}

// Seeks the record of a key through the key index.
void seek(int8_t t, int32_t key) {
  // Keys reach the engine as decimal text. 16 bytes hold any int32 with its sign plus the
  // terminator written after to_chars.
  char text[16];
  *std::to_chars(text, text + 15, key).ptr = 0;
  uint8_t exact = 0;
  // Succeeds only on an exact match with a positive record number. Every key sought exists, so a
  // miss fails the workload.
  const int32_t rec = VlnTableFindRec(t, "bykey", text, &exact);
  if (rec <= 0 || !exact) fail(std::string("find key ") + text);
}

// Reads an integer column of the record the table is positioned on; callers use it after a seek or
// a move.
int32_t intField(int8_t t, int column) {
  int32_t v = 0;
  check(VlnTableGetRecordField(t, nullptr, column, kInt32, &v, 4, nullptr), "get field");
  return v;
}

// Prepares a table that a workload starts from.
void prepare(Prepared what, const std::string& dir, const Data& data) {
  // Runs in a child of Runner::prepared. The tables it leaves are copied for every repetition, so
  // the untimed fill happens once per row count and engine.
  start();
  if (what == Prepared::kMemo) {
    const std::string path = dir + "/" + kMemoTable;
    // A build that refuses memo columns makes memo-read n/a rather than failed.
    if (VlnRltnCreate(path.c_str(), "", "", 0, 3, 2, describe, const_cast<ColumnDef*>(kMemoColumns), 0) < 0)
      throw NotAvailable("memo columns: " + std::to_string(VlnGetLastError(nullptr, 0)));
    const int8_t t = cursor(open(path));
    const auto texts = memoTexts();
    for (int64_t i = 0; i < kMemoRows; ++i) {
      const int32_t key = static_cast<int32_t>(i + 1);
      check(VlnTableAppend(t), "append");
      check(VlnTableSetRecordField(t, nullptr, 1, kInt32, &key, 0), "set key");
      const std::string& s = texts[static_cast<size_t>(i % kMemoTexts)];
      check(VlnTableInitPutMemo(t, "Notes"), "init put memo");
      // Each memo goes in one block, and its 10,240 bytes fit the uint16_t length.
      check(VlnTablePutMemoBlock(s.data(), static_cast<uint16_t>(s.size())), "put memo");
      check(VlnTableDonePutMemo(t, "Notes"), "done put memo");
      check(VlnTableAppendConfirm(t), "append confirm");
    }
    // Closing writes everything out before the directory is copied.
    check(VlnRltnCloseAll(), "close");
    return;
  }
  createBench(dir);
  // The import starts from an empty table of the same layout. The text file lies in the same
  // directory, so one copy carries both.
  if (what == Prepared::kTextFile) {
    writeRowsFile(dir + "/" + kRowsFile, data);
    return;
  }
  const int16_t rel = open(dir + "/" + kTable);
  appendRows(cursor(rel), data);
  // The key index is built after the fill, so the prepared table has it without paying for index
  // updates during the appends.
  if (what == Prepared::kFilledKeyIndex) addIndexes(rel, 1);
  check(VlnRltnCloseAll(), "close");
}

ChildResult run(const Workload& w, const std::string& dir, const Data& data) {
  // Every branch follows the same pattern: untimed setup, then a timed part ending in
  // VlnRltnCloseAll so that writing out is measured, then an untimed reopen that checks the
  // result.
  start();
  ChildResult res;
  const std::string path = dir + "/" + kTable;
  const std::string id = w.id;
  const int64_t n = data.rows();
  // Prefix test, so the -sqldef variants land here with the same index count.
  if (id.rfind("append", 0) == 0) {
    createBench(dir);
    const int16_t rel = open(path);
    // The indexes exist before the timed appends, so every append also updates them, and the key
    // index receives keys in scrambled order.
    addIndexes(rel, w.indexes);
    const int8_t t = cursor(rel);
    res.seconds = timed([&] {
      appendRows(t, data);
      check(VlnRltnCloseAll(), "close");
    });
    const int16_t again = open(path);
    res.checked = VlnRltnRecordCount(again);
    expect(res.checked == n, "record count after append");
  } else if (id.rfind("build", 0) == 0) {
    const int16_t rel = open(path);
    const bool byKey = id == "build-key";
    res.seconds = timed([&] {
      check(VlnRltnCreateIndex(rel, byKey ? "bykey" : "byname", byKey ? "Key" : "Name", byKey ? 1 : 0, nullptr),
            "build index");
      check(VlnRltnCloseAll(), "close");
    });
    const int8_t t = cursor(open(path));
    check(VlnTableSetAccess(t, byKey ? "bykey" : "byname", 0), "set access");
    // Walks the new index from its first entry. The count equals n only if every row is in the
    // index.
    for (int16_t rc = VlnTableFirst(t); rc == 1; rc = VlnTableMoveBy(t, 1)) ++res.checked;
    expect(res.checked == n, "index walk after build");
  } else if (id.rfind("lookup", 0) == 0) {
    const int16_t rel = open(path);
    const int8_t t = cursor(rel);
    char name[64];
    int64_t found = 0;
    res.seconds = timed([&] {
      for (int64_t j = 0; j < kLookups; ++j) {
        const int32_t key = data.lookupKey(j);
        seek(t, key);
        check(VlnTableGetRecordField(t, nullptr, kName, kText, name, sizeof name, nullptr), "get name");
        // A lookup counts as found only when the key read back equals the key sought and a
        // non-empty name came with it.
        if (intField(t, kKey) == key && name[0] != 0) ++found;
      }
      check(VlnRltnCloseAll(), "close");
    });
    res.checked = found;
    expect(found == kLookups, "lookups found their keys");
  } else if (id == "walk-index" || id == "walk-physical") {
    const int16_t rel = open(path);
    const int8_t t = cursor(rel);
    const bool byIndex = id == "walk-index";
    // With no index set, the walk follows the physical order of the records.
    if (byIndex) check(VlnTableSetAccess(t, "bykey", 0), "set access");
    char name[64];
    int64_t count = 0;
    bool ordered = true;
    res.seconds = timed([&] {
      int32_t last = 0;
      // The loop runs while the call returns 1. Anything else ends it, and a short count is caught
      // by the check after the timed part.
      for (int16_t rc = VlnTableFirst(t); rc == 1; rc = VlnTableMoveBy(t, 1)) {
        const int32_t key = intField(t, kKey);
        check(VlnTableGetRecordField(t, nullptr, kName, kText, name, sizeof name, nullptr), "get name");
        // Keys start at 1 and last starts at 0, so the first key passes. Any repeated or
        // decreasing key clears ordered.
        if (byIndex && key <= last) ordered = false;
        last = key;
        ++count;
      }
      check(VlnRltnCloseAll(), "close");
    });
    res.checked = count;
    expect(count == n && ordered, "walk saw every row (in key order)");
  } else if (id == "cond-walk" || id == "cond-walk-fn") {
    const int16_t rel = open(path);
    const int8_t t = cursor(rel);
    int64_t count = 0;
    const char* condition = id == "cond-walk" ? kConditionOurs : kConditionOursFn;
    res.seconds = timed([&] {
      // Tokenising the condition is timed, just as SQLite prepares its query inside the timed
      // part. The tokens must fit in 256 bytes.
      uint8_t tokens[256];
      check(VlnTokenizeSelection(t, tokens, sizeof tokens, condition) == 0 ? 0 : -1, "condition");
      for (int16_t rc = VlnTableFirst(t); rc == 1; rc = VlnTableMoveBy(t, 1)) {
        // The row is counted on 0, and the comparison with conditionRows depends on that meaning;
        // negative results fail the run.
        const int16_t r = VlnEvalSelection(t, tokens);
        if (r < 0) fail("evaluate condition");
        if (r == 0) ++count;
      }
      check(VlnRltnCloseAll(), "close");
    });
    res.checked = count;
    expect(count == conditionRows(data), "the condition held for the rows it should");
  } else if (id == "edit-key") {
    const int16_t rel = open(path);
    const int8_t t = cursor(rel);
    // Ten percent of the rows, rounded down; since n is at least 1000, that is at least 100
    // changes.
    const int64_t changes = n / 10;
    res.seconds = timed([&] {
      for (int64_t j = 0; j < changes; ++j) {
        const int32_t key = data.key(data.changedRow(j, 1));
        seek(t, key);
        check(VlnTableEdit(t), "edit");
        // Adding n moves each key into n+1..2n, outside the original keys 1..n, so no new key
        // collides in the key index. Example: with n = 100000, key 8 becomes 100008.
        const int32_t moved = key + static_cast<int32_t>(n);
        check(VlnTableSetRecordField(t, nullptr, kKey, kInt32, &moved, 0), "set key");
        check(VlnTableEditConfirm(t), "edit confirm");
      }
      check(VlnRltnCloseAll(), "close");
    });
    const int8_t v = cursor(open(path));
    check(VlnTableSetAccess(v, "bykey", 0), "set access");
    int64_t above = 0;
    // The check walks the key index and counts keys above n. Exactly the changed rows must be
    // there, and no row may be lost.
    for (int16_t rc = VlnTableFirst(v); rc == 1; rc = VlnTableMoveBy(v, 1)) {
      ++res.checked;
      if (intField(v, kKey) > n) ++above;
    }
    expect(res.checked == n && above == changes, "edited keys in the index");
  } else if (id == "delete") {
    const int16_t rel = open(path);
    const int8_t t = cursor(rel);
    const int64_t changes = n / 10;
    res.seconds = timed([&] {
      for (int64_t j = 0; j < changes; ++j) {
        // Salt 2 yields distinct rows, so each seek finds a record that has not yet been deleted.
        seek(t, data.key(data.changedRow(j, 2)));
        check(VlnTableDeleteRecord(t), "delete");
      }
      check(VlnRltnCloseAll(), "close");
    });
    const int16_t again = open(path);
    // Both the record count and a walk of the key index must show n - changes, which also shows
    // that deleted records left the index.
    res.checked = VlnRltnRecordCount(again);
    const int8_t v = cursor(again);
    check(VlnTableSetAccess(v, "bykey", 0), "set access");
    int64_t walked = 0;
    for (int16_t rc = VlnTableFirst(v); rc == 1; rc = VlnTableMoveBy(v, 1)) ++walked;
    expect(res.checked == n - changes && walked == res.checked, "record count after deletes");
  } else if (id == "import-text") {
    const int8_t t = cursor(open(path));
    const std::string file = dir + "/" + kRowsFile;
    int32_t imported = -1, errors = -1;
    res.seconds = timed([&] {
      // errors receives the number of rejected lines. Together with imported == n, it confirms
      // every line of the text file became a record.
      imported = VlnTableImportFromSdf(t, file.c_str(), 0, '"', ',', 0, 0, nullptr, "", 0, nullptr, &errors);
      check(imported, "import");
      check(VlnRltnCloseAll(), "close");
    });
    res.checked = VlnRltnRecordCount(open(path));
    expect(imported == n && res.checked == n && errors == 0, "every row imported");
  } else if (id == "export-text") {
    const int8_t t = cursor(open(path));
    const std::string file = dir + "/" + kExportFile;
    int32_t exported = -1;
    res.seconds = timed([&] {
      // Both the count returned and the newline count of the file must equal n.
      exported = VlnTableExportToSdf(t, file.c_str(), '"', ',', 0, 0, "", nullptr);
      check(exported, "export");
      check(VlnRltnCloseAll(), "close");
    });
    res.checked = lineCount(file);
    expect(exported == n && res.checked == n, "every row exported");
  } else if (id == "memo-write") {
    const std::string memoPath = dir + "/" + kMemoTable;
    // The memo table is created untimed; only the appends and the close are measured.
    if (VlnRltnCreate(memoPath.c_str(), "", "", 0, 3, 2, describe, const_cast<ColumnDef*>(kMemoColumns), 0) < 0)
      throw NotAvailable("memo columns: " + std::to_string(VlnGetLastError(nullptr, 0)));
    const int8_t t = cursor(open(memoPath));
    // The texts are made before the timed part, so generating them is not measured.
    const auto texts = memoTexts();
    res.seconds = timed([&] {
      for (int64_t i = 0; i < kMemoRows; ++i) {
        const int32_t key = static_cast<int32_t>(i + 1);
        check(VlnTableAppend(t), "append");
        check(VlnTableSetRecordField(t, nullptr, 1, kInt32, &key, 0), "set key");
        const std::string& s = texts[static_cast<size_t>(i % kMemoTexts)];
        check(VlnTableInitPutMemo(t, "Notes"), "init put memo");
        check(VlnTablePutMemoBlock(s.data(), static_cast<uint16_t>(s.size())), "put memo");
        check(VlnTableDonePutMemo(t, "Notes"), "done put memo");
        check(VlnTableAppendConfirm(t), "append confirm");
      }
      check(VlnRltnCloseAll(), "close");
    });
    res.checked = VlnRltnRecordCount(open(memoPath));
    expect(res.checked == kMemoRows, "memo rows");
  } else if (id == "memo-read") {
    const std::string memoPath = dir + "/" + kMemoTable;
    const int8_t t = cursor(open(memoPath));
    const auto texts = memoTexts();
    // A 16 KiB buffer holds a whole 10 KiB memo, yet the loop still reads until a block returns 0
    // or less, summing what each block delivers.
    std::vector<char> buf(16384);
    int64_t good = 0;
    res.seconds = timed([&] {
      for (int16_t rc = VlnTableFirst(t); rc == 1; rc = VlnTableMoveBy(t, 1)) {
        const int32_t total = VlnTableInitGetMemo(t, "Notes");
        if (total < 0) fail("init get memo");
        size_t got = 0;
        for (int32_t k; (k = VlnTableGetMemoBlock(buf.data(), static_cast<uint16_t>(buf.size()))) > 0;)
          got += static_cast<size_t>(k);
        // Runs for every record, even one whose read came up short, so each InitGetMemo is paired
        // with a DoneGetMemo.
        VlnTableDoneGetMemo();
        // A memo counts only when both the announced length and the bytes received equal
        // kMemoBytes.
        if (got == kMemoBytes && static_cast<size_t>(total) == got) ++good;
      }
      check(VlnRltnCloseAll(), "close");
    });
    res.checked = good;
    expect(good == kMemoRows, "memos read back whole");
  } else {
    throw Failure("unknown workload " + id);
  }
  return res;
}

}  // namespace ours

// ---- SQLite --------------------------------------------------------------------------------

namespace lite {

constexpr const char* kDb = "bench.sqlite";

// Owns one connection. fail() reads the connection's last error message, so it must run before
// close().
class Db {
 public:
  Db(const std::string& path, bool defaults) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) fail("open");
    // This engine writes without syncing, keeps no journal and holds its
    // table exclusively: so does SQLite unless its defaults are asked for
    // (then every statement outside a transaction takes and drops its locks).
    if (!defaults) exec("PRAGMA synchronous=OFF; PRAGMA journal_mode=OFF; PRAGMA locking_mode=EXCLUSIVE");
  }
  ~Db() { close(); }
  // Clears the pointer after closing, so a later close() or the destructor does nothing more. The
  // timed parts close explicitly so the final write-out is measured.
  void close() {
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
  }
  [[noreturn]] void fail(const std::string& what) {
    throw Failure("sqlite " + what + ": " + (db_ ? sqlite3_errmsg(db_) : "?"));
  }
  // sqlite3_exec runs each statement of a semicolon-separated string. Its message is allocated by
  // SQLite, so it is copied into the exception and then freed.
  void exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      std::string msg = err ? err : "?";
      sqlite3_free(err);
      throw Failure(std::string("sqlite ") + sql + ": " + msg);
    }
  }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) fail(sql);
    return s;
  }
  // Runs a query that returns one row and reads its first column as an integer; a query that
  // yields no row throws.
  int64_t scalar(const char* sql) {
    sqlite3_stmt* s = prepare(sql);
    if (sqlite3_step(s) != SQLITE_ROW) fail(sql);
    const int64_t v = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    return v;
  }

 private:
  sqlite3* db_ = nullptr;
};

// "yyyy-mm-dd", the form SQLite's date functions take.
void isoDate(const Date& d, char* out) {
  auto two = [](char* p, int v) {
    p[0] = static_cast<char>('0' + v / 10);
    p[1] = static_cast<char>('0' + v % 10);
  };
  two(out, d.y / 100);
  two(out + 2, d.y % 100);
  out[4] = '-';
  two(out + 5, d.m);
  out[7] = '-';
  two(out + 8, d.d);
  out[10] = 0;
}

// Column types are SQLite affinities. The day is kept as ISO text, unlike the packed integer
// stored by the other engine.
void createBench(Db& db) { db.exec("CREATE TABLE bench(k INTEGER, name TEXT, amount REAL, day TEXT, note TEXT)"); }

void addIndexes(Db& db, int count) {
  if (count >= 1) db.exec("CREATE UNIQUE INDEX bykey ON bench(k)");
  if (count >= 2) db.exec("CREATE INDEX byname ON bench(name)");
  if (count >= 3) db.exec("CREATE INDEX byday ON bench(day)");
}

void appendRows(Db& db, const Data& data) {
  // All rows go into one transaction, so SQLite commits once instead of once per row.
  db.exec("BEGIN");
  sqlite3_stmt* ins = db.prepare("INSERT INTO bench(k, name, amount, day, note) VALUES(?, ?, ?, ?, ?)");
  Row r;
  char day[11];
  for (int64_t i = 0; i < data.rows(); ++i) {
    data.row(i, &r);
    isoDate(r.day, day);
    sqlite3_bind_int(ins, 1, r.key);
    // SQLITE_STATIC holds up because r and day are not changed until after the step, and every row
    // is bound afresh after reset.
    sqlite3_bind_text(ins, 2, r.name, -1, SQLITE_STATIC);
    sqlite3_bind_double(ins, 3, r.amount);
    sqlite3_bind_text(ins, 4, day, 10, SQLITE_STATIC);
    sqlite3_bind_text(ins, 5, r.note, -1, SQLITE_STATIC);
    if (sqlite3_step(ins) != SQLITE_DONE) db.fail("insert");
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  db.exec("COMMIT");
}

void prepare(Prepared what, const std::string& dir, const Data& data) {
  // Preparation always uses the non-default settings. The Db destructor closes the database on
  // every return path.
  Db db(dir + "/" + kDb, false);
  if (what == Prepared::kMemo) {
    db.exec("CREATE TABLE memos(k INTEGER, notes TEXT)");
    db.exec("BEGIN");
    sqlite3_stmt* ins = db.prepare("INSERT INTO memos(k, notes) VALUES(?, ?)");
    const auto texts = memoTexts();
    for (int64_t i = 0; i < kMemoRows; ++i) {
      const std::string& s = texts[static_cast<size_t>(i % kMemoTexts)];
      sqlite3_bind_int(ins, 1, static_cast<int>(i + 1));
      sqlite3_bind_text(ins, 2, s.data(), static_cast<int>(s.size()), SQLITE_STATIC);
      if (sqlite3_step(ins) != SQLITE_DONE) db.fail("insert");
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    db.exec("COMMIT");
    return;
  }
  createBench(db);
  if (what == Prepared::kTextFile) {
    writeRowsFile(dir + "/" + kRowsFile, data);
    return;
  }
  appendRows(db, data);
  if (what == Prepared::kFilledKeyIndex) addIndexes(db, 1);
}

// Runs SQLite's shell on the database with the given arguments (its output
// goes nowhere) and waits for it; the system calls it made count as the
// workload's.
void shell(const std::string& db, const std::vector<std::string>& args) {
  // The shell opens the database named on its command line. The extra arguments follow as its
  // commands, in order.
  std::vector<std::string> all = {"sqlite3", "-batch", db};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of all, which stay alive until execvp replaces the child.
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Flushing before fork keeps buffered output from being written twice, once by each process.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) throw Failure("fork");
  if (pid == 0) {
    // This child exits with 126 when it cannot redirect output and with 127 when it cannot start
    // the shell; 127 becomes NotAvailable below.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) ::_exit(126);
    ::execvp("sqlite3", argv.data());
    ::_exit(127);
  }
  // Its system calls are read before it is reaped.
  siginfo_t info;
  // WNOWAIT leaves the exited child unreaped, so its /proc entry and io counters still exist when
  // they are read on the next line.
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) throw Failure("waitid");
  shellCalls = ioCallsOf("/proc/" + std::to_string(pid) + "/io");
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Any other nonzero exit or a signal counts as a failure.
  if (info.si_code == CLD_EXITED && info.si_status == 127) throw NotAvailable("no sqlite3 shell (package sqlite3)");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw Failure("sqlite3 shell failed");
}

ChildResult run(const Workload& w, const std::string& dir, const Data& data) {
  ChildResult res;
  const std::string path = dir + "/" + kDb;
  const std::string id = w.id;
  const int64_t n = data.rows();
  Db db(path, w.sqliteDefaults);
  if (id.rfind("append", 0) == 0) {
    createBench(db);
    addIndexes(db, w.indexes);
    res.seconds = timed([&] {
      appendRows(db, data);
      db.close();
    });
    // The checks reopen with the non-default settings, whatever settings the workload ran with.
    Db again(path, false);
    res.checked = again.scalar("SELECT count(*) FROM bench");
    expect(res.checked == n, "row count after append");
  } else if (id.rfind("build", 0) == 0) {
    const bool byKey = id == "build-key";
    res.seconds = timed([&] {
      db.exec(byKey ? "CREATE UNIQUE INDEX bykey ON bench(k)" : "CREATE INDEX byname ON bench(name)");
      db.close();
    });
    Db again(path, false);
    // INDEXED BY makes SQLite use the named index or report an error. k > 0 and name > '' hold for
    // every generated row, so the count is n only if the index covers all rows.
    res.checked = again.scalar(byKey ? "SELECT count(*) FROM bench INDEXED BY bykey WHERE k > 0"
                                     : "SELECT count(*) FROM bench INDEXED BY byname WHERE name > ''");
    expect(res.checked == n, "index walk after build");
  } else if (id.rfind("lookup", 0) == 0) {
    int64_t found = 0;
    res.seconds = timed([&] {
      sqlite3_stmt* q = db.prepare("SELECT k, name FROM bench WHERE k = ?");
      for (int64_t j = 0; j < kLookups; ++j) {
        const int32_t key = data.lookupKey(j);
        sqlite3_bind_int(q, 1, key);
        if (sqlite3_step(q) != SQLITE_ROW) db.fail("lookup");
        const unsigned char* name = sqlite3_column_text(q, 1);
        // The same found test as for the other engine: the key read back matches and the name is
        // non-empty.
        if (sqlite3_column_int(q, 0) == key && name && name[0] != 0) ++found;
        sqlite3_reset(q);
      }
      sqlite3_finalize(q);
      db.close();
    });
    res.checked = found;
    expect(found == kLookups, "lookups found their keys");
  } else if (id == "walk-index" || id == "walk-physical") {
    const bool byIndex = id == "walk-index";
    int64_t count = 0;
    bool ordered = true;
    res.seconds = timed([&] {
      sqlite3_stmt* q =
          db.prepare(byIndex ? "SELECT k, name FROM bench ORDER BY k" : "SELECT k, name FROM bench");
      int32_t last = 0;
      int rc;
      while ((rc = sqlite3_step(q)) == SQLITE_ROW) {
        const int32_t key = sqlite3_column_int(q, 0);
        const unsigned char* name = sqlite3_column_text(q, 1);
        if (byIndex && key <= last) ordered = false;
        // A missing name also clears ordered, so it fails the same check as an order error.
        if (!name) ordered = false;
        last = key;
        ++count;
      }
      if (rc != SQLITE_DONE) db.fail("walk");
      sqlite3_finalize(q);
      db.close();
    });
    res.checked = count;
    expect(count == n && ordered, "walk saw every row (in key order)");
  } else if (id == "cond-walk" || id == "cond-walk-fn") {
    int64_t count = 0;
    res.seconds = timed([&] {
      // One aggregate query does the whole walk and count inside SQLite.
      count = db.scalar(id == "cond-walk" ? kConditionSql : kConditionSqlFn);
      db.close();
    });
    res.checked = count;
    expect(count == conditionRows(data), "the condition held for the rows it should");
  } else if (id == "edit-key") {
    const int64_t changes = n / 10;
    res.seconds = timed([&] {
      db.exec("BEGIN");
      sqlite3_stmt* u = db.prepare("UPDATE bench SET k = ? WHERE k = ?");
      for (int64_t j = 0; j < changes; ++j) {
        const int32_t key = data.key(data.changedRow(j, 1));
        // Moves the key to key + n, the same change the other engine makes.
        sqlite3_bind_int(u, 1, key + static_cast<int32_t>(n));
        sqlite3_bind_int(u, 2, key);
        if (sqlite3_step(u) != SQLITE_DONE) db.fail("update");
        sqlite3_reset(u);
      }
      sqlite3_finalize(u);
      db.exec("COMMIT");
      db.close();
    });
    Db again(path, false);
    res.checked = again.scalar("SELECT count(*) FROM bench");
    // The same checks as for the other engine: all n rows remain, and exactly the changed ones
    // have keys above n.
    const int64_t above = again.scalar(("SELECT count(*) FROM bench WHERE k > " + std::to_string(n)).c_str());
    expect(res.checked == n && above == changes, "edited keys");
  } else if (id == "delete") {
    const int64_t changes = n / 10;
    res.seconds = timed([&] {
      db.exec("BEGIN");
      sqlite3_stmt* d = db.prepare("DELETE FROM bench WHERE k = ?");
      for (int64_t j = 0; j < changes; ++j) {
        sqlite3_bind_int(d, 1, data.key(data.changedRow(j, 2)));
        if (sqlite3_step(d) != SQLITE_DONE) db.fail("delete");
        sqlite3_reset(d);
      }
      sqlite3_finalize(d);
      db.exec("COMMIT");
      db.close();
    });
    Db again(path, false);
    res.checked = again.scalar("SELECT count(*) FROM bench");
    expect(res.checked == n - changes, "row count after deletes");
  } else if (id == "import-text" || id == "export-text") {
    // Closes this process's connection, so it holds no lock on the database while the shell works
    // on it.
    db.close();
    const bool import = id == "import-text";
    const std::string file = dir + "/" + (import ? kRowsFile : kExportFile);
    res.seconds = timed([&] {
      if (import)
        shell(path, {"-cmd", "PRAGMA journal_mode=OFF", "-cmd", "PRAGMA synchronous=OFF", ".import --csv " + file + " bench"});
      else
        shell(path, {".mode csv", ".once " + file, "SELECT * FROM bench;"});
    });
    // The counts kept are those of the shell, read before it was reaped.
    timedCalls = shellCalls;
    if (import) {
      Db again(path, false);
      res.checked = again.scalar("SELECT count(*) FROM bench");
    } else {
      res.checked = lineCount(file);
    }
    expect(res.checked == n, import ? "every row imported" : "every row exported");
  } else if (id == "memo-write") {
    // The table is created untimed; the transaction, the inserts and the close are timed.
    db.exec("CREATE TABLE memos(k INTEGER, notes TEXT)");
    const auto texts = memoTexts();
    res.seconds = timed([&] {
      db.exec("BEGIN");
      sqlite3_stmt* ins = db.prepare("INSERT INTO memos(k, notes) VALUES(?, ?)");
      for (int64_t i = 0; i < kMemoRows; ++i) {
        const std::string& s = texts[static_cast<size_t>(i % kMemoTexts)];
        sqlite3_bind_int(ins, 1, static_cast<int>(i + 1));
        sqlite3_bind_text(ins, 2, s.data(), static_cast<int>(s.size()), SQLITE_STATIC);
        if (sqlite3_step(ins) != SQLITE_DONE) db.fail("insert");
        sqlite3_reset(ins);
      }
      sqlite3_finalize(ins);
      db.exec("COMMIT");
      db.close();
    });
    Db again(path, false);
    res.checked = again.scalar("SELECT count(*) FROM memos");
    expect(res.checked == kMemoRows, "memo rows");
  } else if (id == "memo-read") {
    int64_t good = 0;
    std::vector<char> buf(16384);
    res.seconds = timed([&] {
      sqlite3_stmt* q = db.prepare("SELECT notes FROM memos");
      while (sqlite3_step(q) == SQLITE_ROW) {
        // Reading the value as a blob gives its bytes without a text conversion; the length comes
        // from the same column.
        const auto* text = static_cast<const char*>(sqlite3_column_blob(q, 0));
        const size_t len = static_cast<size_t>(sqlite3_column_bytes(q, 0));
        // Copied out, as the block interface of the other engine delivers it.
        if (text && len == kMemoBytes) {
          std::memcpy(buf.data(), text, len);
          ++good;
        }
      }
      sqlite3_finalize(q);
      db.close();
    });
    res.checked = good;
    expect(good == kMemoRows, "memos read back whole");
  } else {
    throw Failure("unknown workload " + id);
  }
  return res;
}

}  // namespace lite

// ---- processes -----------------------------------------------------------------------------

struct Measurement {
  // ru_maxrss of the child, in kilobytes on Linux.
  ChildResult result;
  long peakKB = 0;
};

// Runs body in a child process; its result comes back through a pipe.
Measurement inChild(const std::function<ChildResult()>& body) {
  // The child writes one ChildResult as raw bytes, and the parent reads it back. Both sides are
  // the same binary through fork, so the layout agrees.
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe");
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  // In the child, exceptions become status codes. _exit then skips atexit handlers and static
  // destructors after output has been flushed.
  if (pid == 0) {
    ::close(fds[0]);
    ChildResult r;
    try {
      r = body();
    } catch (const NotAvailable& e) {
      r.status = 1;
      std::fprintf(stderr, "  n/a: %s\n", e.what());
    } catch (const std::exception& e) {
      r.status = 2;
      std::fprintf(stderr, "  FAILED: %s\n", e.what());
    }
    // A short write gives exit code 3, which the parent treats as failure.
    const ssize_t w = ::write(fds[1], &r, sizeof r);
    std::fflush(nullptr);
    ::_exit(w == static_cast<ssize_t>(sizeof r) ? 0 : 3);
  }
  ::close(fds[1]);
  // Starts as failed, so a child that dies before writing leaves status 2.
  ChildResult r;
  r.status = 2;
  ssize_t got = 0;
  // A pipe may deliver the bytes in pieces, so reading continues until all have arrived or the
  // pipe reports end or error.
  while (got < static_cast<ssize_t>(sizeof r)) {
    const ssize_t k = ::read(fds[0], reinterpret_cast<char*>(&r) + got, sizeof r - static_cast<size_t>(got));
    if (k <= 0) break;
    got += k;
  }
  ::close(fds[0]);
  // A partial result is discarded entirely, so no half-written field is used.
  if (got != static_cast<ssize_t>(sizeof r)) r = ChildResult{2, 0, 0};
  // wait4 reaps the child and fills ru, including ru_maxrss. A signal or nonzero exit marks the
  // result failed whatever came through the pipe.
  int status = 0;
  struct rusage ru;
  std::memset(&ru, 0, sizeof ru);
  ::wait4(pid, &status, 0, &ru);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) r.status = 2;
  return {r, ru.ru_maxrss};
}

// The error_code overloads make a missing or unreadable directory count as 0 bytes instead of
// throwing.
uint64_t directorySize(const std::string& dir) {
  uint64_t total = 0;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(dir, ec))
    if (e.is_regular_file(ec)) total += e.file_size(ec);
  return total;
}

// Clears the target first, so no file from the previous repetition remains before the prepared
// directory is copied in.
void copyDirectory(const std::string& from, const std::string& to) {
  fs::remove_all(to);
  fs::create_directories(to);
  fs::copy(from, to, fs::copy_options::recursive);
}

// ---- results -------------------------------------------------------------------------------

struct Figures {
  // The two flags give three states: measured (available set), n/a (neither set) and failed
  // (failed set).
  bool available = false;
  bool failed = false;
  // Median of the successful repetitions' seconds. peakKB is the largest peak seen; the other
  // fields come from the last successful repetition.
  double median = 0;
  long peakKB = 0;
  uint64_t diskBytes = 0;
  int64_t checked = 0;
  int64_t readCalls = 0, writeCalls = 0;  // of the last repetition
};

struct Line {
  int64_t rows;
  const Workload* w;
  Figures ours, sqlite;
};

// The rows a workload handles: the memo workloads always write 10,000.
long long rowsOf(const Line& l) {
  // Memo workloads ignore --rows and always handle kMemoRows.
  return std::strncmp(l.w->id, "memo", 4) == 0 ? kMemoRows : static_cast<long long>(l.rows);
}

// Sorts a copy; callers pass only non-empty vectors. Example: {3, 1, 4, 2} sorts to 1 2 3 4 and
// gives (2 + 3) / 2 = 2.5.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

std::string seconds(const Figures& f) {
  if (f.failed) return "FAILED";
  if (!f.available) return "n/a";
  char b[32];
  std::snprintf(b, sizeof b, "%.3f", f.median);
  return b;
}

// This engine's median divided by SQLite's, so above 1 means this engine took longer. n/a when
// either side lacks a time or SQLite's is not positive.
std::string ratio(const Line& l) {
  if (!l.ours.available || !l.sqlite.available || l.sqlite.median <= 0) return "n/a";
  char b[32];
  std::snprintf(b, sizeof b, "%.2f", l.ours.median / l.sqlite.median);
  return b;
}

std::string mib(double bytes, bool have) {
  if (!have) return "n/a";
  char b[32];
  std::snprintf(b, sizeof b, "%.1f", bytes / (1024.0 * 1024.0));
  return b;
}

void printTable(const std::vector<Line>& lines) {
  std::printf("\n%-46s %8s %9s %9s %7s %9s %9s %9s %9s\n", "workload", "rows", "ours s", "sqlite s", "ratio",
              "ours MiB", "sqlt MiB", "ours dsk", "sqlt dsk");
  std::printf("%-46s %8s %9s %9s %7s %9s %9s %9s %9s\n", "", "", "(median)", "(median)", "o/s", "peak RSS",
              "peak RSS", "MiB", "MiB");
  for (const Line& l : lines) {
    // peakKB is in kilobytes, so it is multiplied by 1024 before the conversion to MiB.
    std::printf("%-46s %8lld %9s %9s %7s %9s %9s %9s %9s\n", l.w->title, rowsOf(l),
                seconds(l.ours).c_str(), seconds(l.sqlite).c_str(), ratio(l).c_str(),
                mib(l.ours.peakKB * 1024.0, l.ours.available).c_str(),
                mib(l.sqlite.peakKB * 1024.0, l.sqlite.available).c_str(),
                mib(static_cast<double>(l.ours.diskBytes), l.ours.available).c_str(),
                mib(static_cast<double>(l.sqlite.diskBytes), l.sqlite.available).c_str());
  }
}

// One line per workload and row count. If the file cannot be written, that is reported on stderr
// and the run goes on.
void writeCsv(const std::string& file, const std::vector<Line>& lines, int reps) {
  FILE* f = std::fopen(file.c_str(), "w");
  if (!f) {
    std::fprintf(stderr, "cannot write %s\n", file.c_str());
    return;
  }
  std::fprintf(f,
               "workload,title,rows,reps,ours_median_s,sqlite_median_s,ratio_ours_sqlite,ours_peak_rss_kib,"
               "sqlite_peak_rss_kib,ours_disk_bytes,sqlite_disk_bytes,ours_read_calls,ours_write_calls,sqlite_read_calls,"
               "sqlite_write_calls\n");
  // Unavailable figures are written as "failed" or "n/a" instead of a number.
  auto num = [](const Figures& x, double v, const char* fmt) {
    if (!x.available) return std::string(x.failed ? "failed" : "n/a");
    char b[48];
    std::snprintf(b, sizeof b, fmt, v);
    return std::string(b);
  };
  for (const Line& l : lines) {
    // The title is quoted because titles contain commas.
    std::fprintf(f, "%s,\"%s\",%lld,%d,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s\n", l.w->id, l.w->title, rowsOf(l),
                 reps, num(l.ours, l.ours.median, "%.6f").c_str(), num(l.sqlite, l.sqlite.median, "%.6f").c_str(),
                 ratio(l).c_str(), num(l.ours, static_cast<double>(l.ours.peakKB), "%.0f").c_str(),
                 num(l.sqlite, static_cast<double>(l.sqlite.peakKB), "%.0f").c_str(),
                 num(l.ours, static_cast<double>(l.ours.diskBytes), "%.0f").c_str(),
                 num(l.sqlite, static_cast<double>(l.sqlite.diskBytes), "%.0f").c_str(),
                 num(l.ours, static_cast<double>(l.ours.readCalls), "%.0f").c_str(),
                 num(l.ours, static_cast<double>(l.ours.writeCalls), "%.0f").c_str(),
                 num(l.sqlite, static_cast<double>(l.sqlite.readCalls), "%.0f").c_str(),
                 num(l.sqlite, static_cast<double>(l.sqlite.writeCalls), "%.0f").c_str());
  }
  std::fclose(f);
}

struct Options {
  // --rows replaces this list rather than adding to it.
  std::vector<int64_t> rows = {100000, 1000000};
  int reps = 3;
  std::vector<std::string> only;
  bool runOurs = true, runSqlite = true;
  std::string csv = "vln_bench.csv";
  // An empty dir makes main create a temporary directory and remove it at the end.
  std::string dir;
};

[[noreturn]] void usage(int code) {
  std::fprintf(code ? stderr : stdout,
               "usage: vln_bench [--rows N[,N...]] [--reps R] [--only id[,id...]] [--engine ours|sqlite|both]\n"
               "                 [--csv FILE] [--dir DIR] [--list]\n"
               "defaults: --rows 100000,1000000 --reps 3 --csv vln_bench.csv, a new directory below /tmp\n");
  std::exit(code);
}

// Splits at commas and drops empty pieces, so "a,,b," gives a and b, and an empty string gives
// nothing.
std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  size_t from = 0;
  while (from <= s.size()) {
    const size_t comma = s.find(',', from);
    const size_t to = comma == std::string::npos ? s.size() : comma;
    if (to > from) out.push_back(s.substr(from, to - from));
    from = to + 1;
  }
  return out;
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the argument after the option and advances i past it. A missing value prints usage and
    // exits with 2.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(2);
      return argv[++i];
    };
    if (a == "--rows") {
      o.rows.clear();
      for (const auto& r : split(value())) {
        // atoll gives 0 for text that is not a number, and the range check rejects it with the
        // rest. Accepted counts run from 1,000 to 100,000,000.
        const long long n = std::atoll(r.c_str());
        if (n < 1000 || n > 100000000) usage(2);
        o.rows.push_back(n);
      }
    } else if (a == "--reps") {
      o.reps = std::atoi(value().c_str());
      if (o.reps < 1) usage(2);
    } else if (a == "--only") {
      o.only = split(value());
    } else if (a == "--engine") {
      const std::string e = value();
      o.runOurs = e == "ours" || e == "both";
      o.runSqlite = e == "sqlite" || e == "both";
      if (!o.runOurs && !o.runSqlite) usage(2);
    } else if (a == "--csv") {
      o.csv = value();
    } else if (a == "--dir") {
      o.dir = value();
    } else if (a == "--list") {
      for (const Workload& w : kWorkloads) std::printf("%-16s %s\n", w.id, w.title);
      std::exit(0);
    } else if (a == "--help" || a == "-h") {
      usage(0);
    } else {
      usage(2);
    }
  }
  // Unknown ids are rejected before any work starts, so a misspelt id cannot silently select
  // nothing.
  for (const auto& id : o.only) {
    bool known = false;
    for (const Workload& w : kWorkloads) known = known || id == w.id;
    if (!known) {
      std::fprintf(stderr, "unknown workload %s (see --list)\n", id.c_str());
      std::exit(2);
    }
  }
  return o;
}

bool selected(const Options& o, const Workload& w) {
  return o.only.empty() || std::find(o.only.begin(), o.only.end(), w.id) != o.only.end();
}

class Runner {
 public:
  // Keeps a reference to the options, which must outlive the Runner; main holds them for the whole
  // run.
  Runner(const Options& o, std::string root) : o_(o), root_(std::move(root)) {}

  std::vector<Line> runAll() {
    std::vector<Line> lines;
    for (int64_t rows : o_.rows) {
      const Data data(rows);
      std::printf("== %lld rows, %d repetitions ==\n", static_cast<long long>(rows), o_.reps);
      // Prepared tables depend on the row count, but their directories are named only by engine
      // and kind. The cache is therefore emptied for each count, and prepared() removes the old
      // directory before rebuilding.
      templates_.clear();
      for (const Workload& w : kWorkloads) {
        if (!selected(o_, w)) continue;
        Line l{rows, &w, {}, {}};
        // A -sqldef entry takes this engine's figures from the already-measured line it names, if
        // one exists for the same row count.
        if (w.sharesOurs) {
          for (const Line& earlier : lines)
            if (earlier.rows == rows && std::strcmp(earlier.w->id, w.sharesOurs) == 0) l.ours = earlier.ours;
        }
        // This engine runs a shared entry itself only when no available figures were found.
        const bool runOurs = o_.runOurs && !(w.sharesOurs && l.ours.available);
        std::vector<double> ours, lite;
        for (int rep = 0; rep < o_.reps; ++rep) {
          const bool oursFirst = rep % 2 == 0;
          for (int k = 0; k < 2; ++k) {
            // k = 0 picks the engine that goes first in this repetition: this engine on even
            // repetitions, SQLite on odd ones.
            const Engine e = (k == 0) == oursFirst ? Engine::kOurs : Engine::kSqlite;
            if (e == Engine::kOurs && !runOurs) continue;
            if (e == Engine::kSqlite && !o_.runSqlite) continue;
            measure(e, w, data, e == Engine::kOurs ? l.ours : l.sqlite, e == Engine::kOurs ? ours : lite);
          }
        }
        if (!ours.empty()) l.ours.median = median(ours);
        if (!lite.empty()) l.sqlite.median = median(lite);
        std::printf("  %-16s ours %s s, sqlite %s s, ratio %s; read/write calls ours %lld/%lld, sqlite %lld/%lld\n",
                    w.id, seconds(l.ours).c_str(), seconds(l.sqlite).c_str(), ratio(l).c_str(),
                    static_cast<long long>(l.ours.readCalls), static_cast<long long>(l.ours.writeCalls),
                    static_cast<long long>(l.sqlite.readCalls), static_cast<long long>(l.sqlite.writeCalls));
        std::fflush(stdout);
        lines.push_back(l);
      }
    }
    return lines;
  }

 private:
  // The directory of a prepared table, made on first use.
  std::string prepared(Engine e, Prepared what, const Data& data, bool* available) {
    *available = true;
    // One directory per engine and kind of preparation; for example, prepared-sqlite-2 holds
    // SQLite's filled table with its key index.
    const std::string dir = root_ + "/prepared-" + engineName(e) + "-" + std::to_string(static_cast<int>(what));
    // templates_ remembers each prepared directory with whether its preparation was available, so
    // a refused preparation is not retried for the same row count.
    auto it = std::find_if(templates_.begin(), templates_.end(), [&](const auto& t) { return t.first == dir; });
    if (it != templates_.end()) {
      *available = it->second;
      return dir;
    }
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Preparation also runs in a child, so the parent never opens a table itself.
    Measurement m = inChild([&]() -> ChildResult {
      if (e == Engine::kOurs)
        ours::prepare(what, dir, data);
      else
        lite::prepare(what, dir, data);
      return {};
    });
    // A failed preparation throws out of runAll and ends every remaining workload. Status 1 only
    // makes this kind unavailable.
    if (m.result.status == 2) throw std::runtime_error(std::string("preparing a table failed for ") + engineName(e));
    *available = m.result.status == 0;
    templates_.emplace_back(dir, *available);
    return dir;
  }

  void measure(Engine e, const Workload& w, const Data& data, Figures& f, std::vector<double>& times) {
    // After a failure, this engine skips the remaining repetitions of the workload.
    if (f.failed) return;
    // Each run works in a fresh copy that is removed afterwards, so repetitions never see each
    // other's changes.
    const std::string dir = root_ + "/run-" + engineName(e);
    bool available = true;
    if (w.prepared != Prepared::kNone) {
      const std::string from = prepared(e, w.prepared, data, &available);
      if (available) copyDirectory(from, dir);
    } else {
      fs::remove_all(dir);
      fs::create_directories(dir);
    }
    Measurement m;
    if (available) {
      m = inChild([&]() -> ChildResult {
        ChildResult r = e == Engine::kOurs ? ours::run(w, dir, data) : lite::run(w, dir, data);
        // timedCalls was set in this child by timed(), or by the text workloads from the shell's
        // counters, and it travels back in the result.
        r.readCalls = timedCalls.reads;
        r.writeCalls = timedCalls.writes;
        return r;
      });
    } else {
      m.result.status = 1;
    }
    if (m.result.status == 1) {
      f.available = false;
    } else if (m.result.status != 0) {
      std::fprintf(stderr, "  %s on %s failed\n", w.id, engineName(e));
      f.failed = true;
      f.available = false;
    } else {
      f.available = true;
      times.push_back(m.result.seconds);
      // The peak is the largest over repetitions. Disk size, checked rows and call counts are
      // overwritten by each successful repetition.
      f.peakKB = std::max(f.peakKB, m.peakKB);
      f.diskBytes = directorySize(dir);
      f.checked = m.result.checked;
      f.readCalls = m.result.readCalls;
      f.writeCalls = m.result.writeCalls;
    }
    fs::remove_all(dir);
  }

  const Options& o_;
  std::string root_;
  std::vector<std::pair<std::string, bool>> templates_;
};

}  // namespace

// Options are parsed first, so --help, --list and bad arguments exit before any directory is made.
int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  std::string root = o.dir;
  bool removeRoot = false;
  if (root.empty()) {
    // mkdtemp replaces the XXXXXX in place, so the template must be a writable array.
    char tmpl[] = "/tmp/vln-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) {
      std::perror("mkdtemp");
      return 1;
    }
    root = tmpl;
    removeRoot = true;
  } else {
    fs::create_directories(root);
  }
  std::printf("vln_bench: engine version %d, SQLite %s, working directory %s\n", VlnGetVersion(),
              sqlite3_libversion(), root.c_str());
  // The memory of a process that does nothing: every child starts from it.
  const Measurement idle = inChild([] { return ChildResult{}; });
  std::printf("peak RSS of an idle child: %.1f MiB\n", static_cast<double>(idle.peakKB) / 1024.0);
  std::vector<Line> lines;
  int rc = 0;
  // An exception from runAll, such as a failed preparation, is reported and sets the exit code.
  // lines then stays empty, and the table and CSV are written with headers only.
  try {
    Runner runner(o, root);
    lines = runner.runAll();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vln_bench: %s\n", e.what());
    rc = 1;
  }
  printTable(lines);
  writeCsv(o.csv, lines, o.reps);
  std::printf("\nCSV written to %s\n", o.csv.c_str());
  // Any failed workload also makes the exit code 1.
  for (const Line& l : lines)
    if (l.ours.failed || l.sqlite.failed) rc = 1;
  // A directory given with --dir is kept; only a temporary one is removed.
  if (removeRoot) fs::remove_all(root);
  return rc;
}
