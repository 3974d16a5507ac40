/*
 * Maps relation numbers to open relations in the engine's slots, plus number 63, which resolves to
 * the relation of the innermost live DetachedTable. Each DetachedTable saves the previous pointer
 * and restores it on destruction, so nested ones stack. The lookups all go through relationAt and
 * return 0, -1, nullptr or false when a relation or column is absent. Link and relation columns
 * are followed by finding their target tables by file name among the open relations.
 */
#include "expressions/tables.h"

#include "indexes/links.h"
#include "table/linktree.h"
#include "common/codepage.h"
#include "table/engine.h"
#include "platform/os.h"
#include "storage/relation.h"

namespace vln::expr {

namespace {
const TVlnRelation* g_detached = nullptr;
}

DetachedTable::DetachedTable(const TVlnRelation& r) : previous_(g_detached) { g_detached = &r; }
DetachedTable::~DetachedTable() { g_detached = previous_; }

TVlnRelation* relationAt(int h) {
  // Checked before the range test; nullptr when no DetachedTable is alive.
  if (h == kDetachedTable) return const_cast<TVlnRelation*>(g_detached);
  if (h < 1 || h > kMaxRelations) return nullptr;
  return engine().relations[static_cast<size_t>(h)].get();
}

int findTable(std::string_view name) {
  if (name.empty() || name.size() > 255) return 0;
  std::string base, ext;
  splitPath(std::string(name), nullptr, &base, &ext);
  auto find = [&](const std::string& wanted) {
    for (int h = 1; h <= kMaxRelations; ++h) {
      TVlnRelation* r = relationAt(h);
      if (r && cp::equalsNoCase(r->fileName, wanted)) return h;
    }
    return 0;
  };
  // An explicit extension is used as given; otherwise ".dat" is tried before ".rel", so "Orders"
  // finds ORDERS.DAT ahead of orders.rel. The first slot whose file name matches without case
  // wins.
  if (!ext.empty()) return find(base + ext);
  int h = find(base + ".dat");
  return h ? h : find(base + ".rel");
}

std::string tableName(int h) {
  TVlnRelation* r = relationAt(h);
  return r ? r->baseName() : std::string();
}

const ColumnDesc* columnOf(int h, int column) {
  TVlnRelation* r = relationAt(h);
  return r ? r->dataColumn(column) : nullptr;
}

int descriptorOf(int h, int column) {
  TVlnRelation* r = relationAt(h);
  return r ? r->descriptorIndexOfDataColumn(column) : -1;
}

uint8_t* currentRecord(int h) {
  TVlnRelation* r = relationAt(h);
  // The buffer must be exactly one record long so callers may read any column offset.
  if (!r || r->recordSize == 0 || r->work.recordBuffer.size() != r->recordSize) return nullptr;
  return r->work.recordBuffer.data();
}

int recordIdColumn(int h) {
  TVlnRelation* r = relationAt(h);
  if (!r || !r->hasAutoInc) return 0;
  // autoIncColumn is a 1-based descriptor index; the loop maps it back to the data column number
  // expressions use.
  for (int n = 1; n <= r->dataColumnCount(); ++n)
    if (r->descriptorIndexOfDataColumn(n) == r->autoIncColumn - 1) return n;
  return 0;
}

int linkTargetOf(int h, int column) {
  const ColumnDesc* c = columnOf(h, column);
  if (!c || c->type != ftLink) return 0;
  TVlnRelation* t = links::findOpenTable(links::linkTarget(*c));
  return t ? t->handle : 0;
}

bool relationTargetOf(int h, int column, int* pairs, int* target) {
  TVlnRelation* r = relationAt(h);
  const ColumnDesc* c = columnOf(h, column);
  if (!r || !c || c->type != ftRelation) return false;
  // The pairs table is the open non-alias relation whose full name equals the relation table file
  // built from the directory and column name.
  const std::string path = os::resolveCaseInsensitive(r->directory + links::relationTableFileName(r->level, c->name));
  *pairs = 0;
  for (int k = 1; k <= kMaxRelations && *pairs == 0; ++k) {
    TVlnRelation* o = relationAt(k);
    if (o && o->aliasOf == 0 && cp::equalsNoCase(o->fullName(), path)) *pairs = k;
  }
  if (*pairs == 0) return false;
  // The pairs table's second data column must be a link; its target names the far table.
  const ColumnDesc* second = columnOf(*pairs, 2);
  if (!second || second->type != ftLink) return false;
  const std::string targetName = links::linkTarget(*second);
  // "@" names the owning table itself.
  if (targetName == "@") {
    *target = h;
    return true;
  }
  TVlnRelation* t = links::findOpenTable(targetName);
  *target = t ? t->handle : 0;
  return *target != 0;
}

int levelOf(int h, int current) {
  // With a chain, tables found in it get their 1-based position and others the chain length plus
  // one: for chain {4, 7}, table 7 is 2 and table 9 is 3.
  const std::vector<int>& chain = linktree::chain();
  if (!chain.empty()) {
    for (size_t i = 0; i < chain.size(); ++i)
      if (chain[i] == h) return static_cast<int>(i) + 1;
    return static_cast<int>(chain.size()) + 1;
  }
  return h == current ? 1 : 2;
}

}  // namespace vln::expr
