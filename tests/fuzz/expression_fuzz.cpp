// Fuzz target for the expression language: random source texts are compiled
// and their token strings evaluated, random byte strings are evaluated as
// token strings handed in by a client, over a small fixture of two open
// tables (every common column type, a memo, a link).  Whatever the bytes,
// nothing may crash, loop without end, read outside a string or change a
// token string.  Actions are not allowed, so nothing is written.
//
// Input: byte 0 = flags (bit 0: the rest is a token string, else a source
// text; bit 1: evaluate as a condition, else as a sequence of expressions;
// bit 2: execute, else check), the rest = the text or the token bytes.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "expressions/compiler.h"
#include "expressions/evaluator.h"
#include "expressions/variables.h"
#include "table/engine.h"
#include "table/cursor.h"
#include "vlneng51.h"

namespace {

struct ColumnSpec {
  const char* name;
  int type;
  int length;
  const char* detail;
};

void describe(int16_t n, TVlnFieldDesc* d, void* user) {
  const auto* cols = static_cast<const ColumnSpec*>(user);
  std::memset(d, 0, sizeof *d);
  std::strcpy(d->name, cols[n - 1].name);
  std::strcpy(d->detail, cols[n - 1].detail);
  d->type = static_cast<int16_t>(cols[n - 1].type);
  d->length = static_cast<int16_t>(cols[n - 1].length);
}

const ColumnSpec kCities[] = {{"Name", VLN_FT_STRING, 20, ""}, {"Id", VLN_FT_AUTOINC, 1, "Name"}};
const ColumnSpec kPeople[] = {{"Name", VLN_FT_STRING, 20, ""},      {"Small", VLN_FT_SMALLINT, 0, ""},
                              {"Price", VLN_FT_FLOAT, 2, ""},       {"Born", VLN_FT_DATE, 0, ""},
                              {"Notes", VLN_FT_MEMO, 0, ""},        {"Color", VLN_FT_ENUM, 0, "red,green"},
                              {"City", VLN_FT_LINK, 0, "cities"},   {"At", VLN_FT_TIME, 0, ""},
                              {"Id", VLN_FT_AUTOINC, 1, "Name"},    {"Initial", VLN_FT_CHARACTER, 0, ""}};

struct Fixture {
  std::string dir;
  int people = 0;
  int cursor = 0;

  Fixture() {
    dir = (std::filesystem::temp_directory_path() / "vln-fuzz-expr-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) std::abort();
    TVlnNetParams params;
    VlnGetDefaultNetParams(&params);
    VlnSetNetParams(&params);
    const std::string c = dir + "/cities.dat", p = dir + "/people.dat";
    if (VlnRltnCreate(c.c_str(), "", "", 0, 3, 2, describe, const_cast<ColumnSpec*>(kCities), 0) < 0 ||
        VlnRltnCreate(p.c_str(), "", "", 0, 3, 10, describe, const_cast<ColumnSpec*>(kPeople), 0) < 0)
      std::abort();
    const int cities = VlnRltnOpen(c.c_str(), "", 0, 0x01FF);
    people = VlnRltnOpen(p.c_str(), "", 0, 0x01FF);
    if (cities <= 0 || people <= 0) std::abort();
    const int ct = VlnTableCreate(cities);
    cursor = VlnTableCreate(people);
    for (const char* name : {"Berlin", "Paris"}) {
      VlnTableAppend(ct);
      VlnTableSetStr(ct, "Name", name);
      VlnTableAppendConfirm(ct);
    }
    const char* rows[][6] = {{"Anna", "12", "9.5", "24.12.2001", "green", "1"},
                             {"Bert", "-3", "100", "01.01.2000", "red", "2"}};
    for (const auto& r : rows) {
      VlnTableAppend(cursor);
      VlnTableSetStr(cursor, "Name", r[0]);
      VlnTableSetStr(cursor, "Small", r[1]);
      VlnTableSetStr(cursor, "Price", r[2]);
      VlnTableSetStr(cursor, "Born", r[3]);
      VlnTableSetStr(cursor, "Color", r[4]);
      VlnTableSetStr(cursor, "City", r[5]);
      VlnTableInitPutMemo(cursor, "Notes");
      VlnTablePutMemoBlock("red apple tree", 14);
      VlnTableDonePutMemo(cursor, "Notes");
      VlnTableAppendConfirm(cursor);
    }
    VlnBuildRelations("\0");
    VlnTableFirst(cursor);
    std::atexit([] {
      VlnRltnCloseAll();
      std::error_code ec;
      std::filesystem::remove_all(fixture().dir, ec);
    });
  }

  static Fixture& fixture();
};

Fixture& Fixture::fixture() {
  static Fixture* f = new Fixture();
  return *f;
}

void evaluate(const std::vector<uint8_t>& tokens, uint8_t flags, vln::TCursor* cursor, int table) {
  using namespace vln::expr;
  const std::vector<uint8_t> before = tokens;
  Evaluator::Setup s;
  s.currentTable = table;
  s.recordTable = table;
  s.record = cursor->editBuffer.data();
  s.setKeyColumns({1, 2});
  const int n = static_cast<int>(tokens.size());
  {
    Evaluator ev(s);
    if (flags & 2)
      ev.condition(tokens.data(), n, (flags & 4) ? kIsTrue : kCheckRange);
    else {
      Value v;
      ev.sequence(tokens.data(), n, (flags & 4) ? kExecute : kCheck, v);
    }
    if (ev.failed()) ev.recordError();
  }
  renderTokens(tokens.data(), n);
  // The same bytes through the interface, as a client hands them in.
  std::vector<uint8_t> counted(tokens.begin(), tokens.end());
  counted.insert(counted.begin(), static_cast<uint8_t>(n));
  VlnEvalSelection(table == 0 ? 0 : Fixture::fixture().cursor, counted.data());
  if (before != tokens) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vln::expr;
  Fixture& f = Fixture::fixture();
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  vln::TCursor* cursor = vln::checkCursor(f.cursor);
  if (!cursor) std::abort();
  variables().reset();
  if (flags & 1) {
    std::vector<uint8_t> tokens(data + 1, data + std::min<size_t>(size, 256));
    evaluate(tokens, flags, cursor, f.people);
    return 0;
  }
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  text = text.substr(0, text.find('\0'));
  CompileOptions options;
  options.currentTable = f.people;
  CompileResult r = compileText(text, options);
  if (r.error != 0) {
    recordCompileError(r, text);
  } else {
    evaluate(r.tokens, flags, cursor, f.people);
  }
  int16_t kind = 0;
  int32_t set[2];
  VlnAnalizeExpression(f.cursor, text.c_str(), &kind, set);
  VlnCheckExpression(f.cursor, text.c_str());
  uint8_t buffer[256];
  VlnTokenizeSelection(f.cursor, buffer, sizeof buffer, text.c_str());
  VlnCheckFormat(text.c_str());
  char echo[300];
  VlnGetLastErrorPos(echo, 299);
  return 0;
}
