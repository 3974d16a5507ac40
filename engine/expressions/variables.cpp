/*
 * Keeps the engine's variables in one process-wide store of numbered entries, where a variable's
 * number is its index and slot 0 is left empty. The eight system variables are rebuilt in enum
 * order at construction and on reset, so their numbers stay 1..8. User variables, arrays and
 * hidden accumulators are appended after them. Sections move everything above the system variables
 * aside and bring it back in the same order, which keeps earlier numbers valid.
 */
#include "expressions/variables.h"

#include "expressions/compiler.h"
#include "indexes/collation.h"
#include "platform/os.h"

namespace vln::expr {

size_t Variable::elementCount() const {
  // Bit arrays hold no bounds: their size is the byte count times eight.
  if (type == varBits) return bits.size() * 8;
  size_t n = 1;
  for (int32_t b : bounds) n *= static_cast<size_t>(b) + 1;
  return bounds.empty() ? 0 : n;
}

long arrayOffset(const Variable& v, const int32_t* indices, int n) {
  if (v.type == varBits) {
    if (n != 1 || indices[0] < 0 || static_cast<size_t>(indices[0]) >= v.bits.size() * 8) return -1;
    return indices[0];
  }
  if (n != static_cast<int>(v.bounds.size())) return -1;
  long offset = 0;
  for (int i = 0; i < n; ++i) {
    if (indices[i] < 0 || indices[i] > v.bounds[static_cast<size_t>(i)]) return -1;
    // Row-major: with bounds {2,3} (3 by 4 elements), indices {1,2} give 1*4 + 2 = 6.
    offset = offset * (v.bounds[static_cast<size_t>(i)] + 1L) + indices[i];
  }
  return static_cast<size_t>(offset) < v.elementCount() ? offset : -1;
}

VariableStore::VariableStore() { makeSystemVariables(); }

VariableStore& variables() {
  static VariableStore* store = new VariableStore();  // lives for the whole process
  return *store;
}

void VariableStore::makeSystemVariables() {
  entries_.clear();
  // Slot 0 stays empty so that numbers start at 1; the adds below must follow the SystemVariable
  // numbering.
  entries_.resize(1);
  base_ = 0;
  auto add = [&](const char* name, uint16_t type) -> Variable& {
    Entry e;
    e.var = std::make_unique<Variable>();
    e.var->name = name;
    e.var->type = type;
    entries_.push_back(std::move(e));
    return *entries_.back().var;
  };
  add("Error", varInteger);
  Variable& today = add("today", varFormula);
  Variable& now = add("now", varFormula);
  add("Line", varReal);
  add("Page", varReal);
  add("VLN-Path", varString).text = os::engineDirectory();
  add("ToMargin", varInteger).number = -2;
  add("SysBrowser", varObject);
  // The formulas name only built-in functions, so compiling them reads
  // nothing of this store.
  CompileOptions options;
  options.useVariables = false;
  CompileResult a = compileText("DateStr(Today)", options);
  CompileResult b = compileText("TimeStr(Now)", options);
  today.tokens = a.tokens;
  now.tokens = b.tokens;
}

void VariableStore::reset() {
  // Saved sections are dropped along with every user variable.
  sections_.clear();
  makeSystemVariables();
}

int VariableStore::create(std::string_view name, uint16_t type, uint8_t level, uint8_t flags) {
  if (count() >= kMaxVariables) return 0;
  Entry e;
  e.var = std::make_unique<Variable>();
  e.var->name.assign(name);
  e.var->type = type;
  e.var->level = level;
  e.flags = flags;
  entries_.push_back(std::move(e));
  // With slot 0 unused, the count is also the new entry's number.
  return count();
}

int VariableStore::createArray(std::string_view name, uint16_t elementType, const std::vector<int32_t>& bounds) {
  if (bounds.empty() || bounds.size() > kMaxDimensions) return 0;
  size_t n = 1;
  for (int32_t b : bounds) {
    if (b < 0 || b > 1000000) return 0;
    n *= static_cast<size_t>(b) + 1;
    // Checked after each dimension so that the running product stays far from overflow.
    if (n > 4000000) return 0;
  }
  int number = create(name, elementType, 0, vfArray);
  if (number == 0) return 0;
  Variable& v = *entries_.back().var;
  if (elementType == varBits) {
    // Bits are rounded up to whole bytes: bounds {9} give 2 bytes, so 16 positions are
    // addressable.
    v.bits.assign((n + 7) / 8, 0);
  } else {
    v.bounds = bounds;
    if (elementType == varString)
      v.texts.assign(n, std::string());
    else
      v.numbers.assign(n, 0.0);
  }
  return number;
}

int VariableStore::find(std::string_view name) const {
  // Searches newest first, so a later variable hides an earlier one of the same name.
  for (size_t i = entries_.size() - 1; i >= 1; --i) {
    const Entry& e = entries_[i];
    if (!e.var || (e.flags & vfHidden) || e.var->accumulator) continue;
    if (collate::compare(e.var->name, name, 0) == 0) return static_cast<int>(i);
  }
  return 0;
}

Variable* VariableStore::get(int number) {
  // Bit 15 marks a local number, counted from base_: 0x8003 with base_ 0 reads entry 3.
  if (number & 0x8000) number = (number & 0x7FFF) + base_;
  if (number < 1 || number >= static_cast<int>(entries_.size())) return nullptr;
  return entries_[static_cast<size_t>(number)].var.get();
}

uint8_t VariableStore::flags(int number) const {
  if (number & 0x8000) number = (number & 0x7FFF) + base_;
  if (number < 1 || number >= static_cast<int>(entries_.size())) return 0;
  return entries_[static_cast<size_t>(number)].flags;
}

int VariableStore::accumulator(uint8_t code, uint8_t level, const std::vector<uint8_t>& tokens, TableSet tables) {
  std::string name;
  name += static_cast<char>(code);
  name += static_cast<char>(level);
  // The key is the code byte, the level byte and the token bytes, so identical aggregates share
  // one accumulator; the table set is not part of the key.
  name.append(tokens.begin(), tokens.end());
  for (size_t i = 1; i < entries_.size(); ++i) {
    const Entry& e = entries_[i];
    if (e.var && e.var->accumulator && e.var->name == name) return static_cast<int>(i);
  }
  // Hidden, so find never returns it by name.
  int number = create(name, varReal, 0, vfHidden);
  if (number == 0) return 0;
  Variable& v = *entries_.back().var;
  v.accumulator = true;
  v.aggregate = code;
  v.aggregateLevel = level;
  v.tokens = tokens;
  v.tables = tables;
  return number;
}

void VariableStore::startSection() {
  std::vector<Entry> saved;
  // Entries are moved rather than copied, so the Variable objects keep their addresses while set
  // aside.
  for (size_t i = kSystemVariables + 1; i < entries_.size(); ++i) saved.push_back(std::move(entries_[i]));
  entries_.resize(kSystemVariables + 1);
  sections_.push_back(std::move(saved));
}

bool VariableStore::endSection() {
  if (sections_.empty()) return false;
  // Anything created inside the section is discarded before the saved entries return.
  entries_.resize(kSystemVariables + 1);
  for (Entry& e : sections_.back()) entries_.push_back(std::move(e));
  sections_.pop_back();
  return true;
}

}  // namespace vln::expr
