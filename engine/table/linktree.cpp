/*
 * Builds and uses a link tree over the open relations. Starting from the engine's primary
 * relation, Builder attaches other relations as children through user joins, link columns,
 * relation columns with their pair tables, and detail tables that point back. It writes each
 * child's parent and link-index slot into the relation's work state and keeps the parent-side key
 * parts in Member. position, moveNext and linkedRecords then turn the parent's current record into
 * a search key and walk the child's link index within that key. readNextLinked steps through
 * combinations of a chain, and appendLinked fills a new detail record's key from its master.
 * ensureCurrent rebuilds when the primary has changed, and relationClosed throws the tree away so
 * that the next use builds it again.
 */
#include "table/linktree.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "indexes/links.h"
#include "indexes/maintenance.h"
#include "common/codepage.h"
#include "table/engine.h"
#include "common/errors.h"
#include "platform/os.h"
#include "table/cursor.h"
#include "storage/netware.h"
#include "storage/relation.h"

namespace vln::linktree {

namespace {

// What the tree keeps per relation slot beside the working state.
struct Member {
  // Key parts in the parent's layout; their values, taken from the parent's record, become the
  // child's search key.
  std::vector<idx::Part> linkKey;
  std::string linkExpression;  // the expression of an expression link key
  // The search key built from the parent's record (record number 0) and the
  // number of leading link-index parts it fills.
  std::array<uint8_t, idx::kKeySize> search{};
  // Stays 0 until buildSearch succeeds. sameAsSearch compares only this many leading parts.
  int searchParts = 0;
  // True once the relation is in the tree built for builtFor; a reached relation is never attached
  // a second time.
  bool reached = false;
  // Set for aliases (aliasOf != 0) so that the first join pass skips them; run clears it before
  // the later passes.
  bool heldBack = false;
};

struct State {
  std::vector<Join> joins;
  std::array<Member, kMaxRelations + 1> members;
  // Relation handles in the order readNextLinked advances them; entry 0 is never advanced.
  std::vector<int> chain;
  int builtFor = -1;  // primary relation the tree describes; -1: none yet
};

State& state() {
  // Allocated once and never freed, so it outlives every caller.
  static State* s = new State();  // process-wide, like the engine state
  return *s;
}

TVlnRelation* relationAt(int h) {
  if (h < 1 || h > kMaxRelations) return nullptr;
  return engine().relations[static_cast<size_t>(h)].get();
}

std::string trim(const std::string& s) {
  // Only spaces and tabs count as blanks; an all-blank string becomes empty.
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return std::string();
  size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

// Returns the error number it records, so callers can write return refuse(...).
int refuse(int errorNo, const std::string& argument) {
  recordError(errorNo, argument);
  return errorNo;
}

// ---- values ------------------------------------------------------------------------

bool int32Family(uint8_t type) {
  return type == ftInteger || type == ftDate || type == ftAutoInc || type == ftLink;
}

// Copies one value from a part (or column) of one layout into another: strings
// as strings cut to the target, 32-bit integers of any of their types as
// such, anything else only between equal types.  The target is zero-filled
// first; false when the two cannot be matched.
bool convertValue(uint8_t srcType, int srcLen, const uint8_t* src, uint8_t dstType, int dstLen, uint8_t* dst) {
  // Strings carry their length in byte 0. Example: "abc" with srcLen 11 and dstLen 3 gives n =
  // min(3, 10, 2) = 2, so "ab" is copied with length byte 2. Integer-family values copy their 4
  // raw bytes whatever their declared types, and any other equal types copy the shorter length.
  if (dstLen <= 0 || srcLen <= 0) return false;
  std::memset(dst, 0, static_cast<size_t>(dstLen));
  if (srcType == ftString && dstType == ftString) {
    int n = std::min<int>({src[0], srcLen - 1, dstLen - 1});
    dst[0] = static_cast<uint8_t>(n);
    std::memcpy(dst + 1, src + 1, static_cast<size_t>(n));
    return true;
  }
  if (int32Family(srcType) && int32Family(dstType) && srcLen >= 4 && dstLen >= 4) {
    std::memcpy(dst, src, 4);
    return true;
  }
  if (srcType != dstType) return false;
  std::memcpy(dst, src, static_cast<size_t>(std::min(srcLen, dstLen)));
  return true;
}

std::vector<uint8_t> descriptorOf(const std::vector<idx::Part>& parts) {
  // The stored key length is 4 plus the sum of the part lengths; for parts of 4 and 11 bytes it is
  // 19. The 4 is the leading record-number area that buildSearch skips as well. Parts beyond
  // kMaxParts are dropped.
  std::vector<uint8_t> d(idx::kDescriptorSize, 0);
  int total = 0;
  for (size_t i = 0; i < parts.size() && i < static_cast<size_t>(idx::kMaxParts); ++i) {
    idx::putPart(d.data(), static_cast<int>(i), parts[i]);
    total += parts[i].length;
  }
  idx::setStoredKeyLength(d.data(), 4 + total);
  return d;
}

// Interface column number of the record id column; 0 when none.
int recordIdColumn(const TVlnRelation& r) {
  // autoIncColumn is 1-based against the descriptor index, hence the - 1.
  if (!r.hasAutoInc) return 0;
  for (int n = 1; n <= r.dataColumnCount(); ++n)
    if (r.descriptorIndexOfDataColumn(n) == r.autoIncColumn - 1) return n;
  return 0;
}

idx::Part columnPart(const TVlnRelation& r, int column) {
  const ColumnDesc* c = r.dataColumn(column);
  // A missing column yields length 0 and type 0, which matches no index part.
  return idx::Part{static_cast<uint16_t>(column), static_cast<uint16_t>(c ? c->bytes() : 0), c ? c->type : uint8_t{0}};
}

// Slot of r's own index on link column `column` (an index whose first part is
// that column); -1 when none.
int indexOnColumn(TVlnRelation& r, int column) {
  // Slot 0, the record-id index, is excluded, so only the relation's own indexes qualify.
  return indexWithLeadingParts(r, {columnPart(r, column)}, false);
}

// The open relation table of relation column c of t, and its target.
bool resolveRelationColumn(TVlnRelation& t, const ColumnDesc& c, TVlnRelation** pairs, TVlnRelation** target) {
  // The pair table's path is built from t's directory and level and the column's name, then
  // resolved without regard to case. Only a non-alias open relation counts, and its second data
  // column must be a link that names an open table.
  const std::string path = os::resolveCaseInsensitive(t.directory + links::relationTableFileName(t.level, c.name));
  *pairs = nullptr;
  for (int h = 1; h <= kMaxRelations && !*pairs; ++h) {
    TVlnRelation* o = relationAt(h);
    if (o && o->aliasOf == 0 && cp::equalsNoCase(o->fullName(), path)) *pairs = o;
  }
  if (!*pairs) return false;
  const ColumnDesc* second = (*pairs)->dataColumn(2);
  if (!second || second->type != ftLink) return false;
  *target = links::findOpenTable(links::linkTarget(*second));
  return *target != nullptr;
}

// The expression of an expression index descriptor; empty for column parts.
std::string expressionOf(const uint8_t* descriptor) {
  // An expression descriptor is recognised by its first part alone.
  return idx::getPart(descriptor, 0).expression() ? idx::expressionText(descriptor) : std::string();
}

// Slot of an index of r whose leading parts are those of `descriptor` (for
// an expression index: the same expression); -1 when none.
int indexLike(TVlnRelation& r, const uint8_t* descriptor) {
  const std::string expression = expressionOf(descriptor);
  // Column descriptors are matched by leading parts, with slot 0 allowed. Expression descriptors
  // must agree on the first part's reference, length and type and on the expression text, ignoring
  // case. Failed indexes are skipped.
  if (expression.empty()) return indexWithLeadingParts(r, idx::partsOf(descriptor), true);
  const idx::Part want = idx::getPart(descriptor, 0);
  for (int slot = 1; slot <= idx::indexCount(r); ++slot) {
    idx::Index* ix = idx::indexAt(r, slot);
    if (!ix || ix->failed) continue;
    const idx::Part have = idx::getPart(ix->descriptor, 0);
    if (have.ref == want.ref && have.length == want.length && have.type == want.type &&
        cp::equalsNoCase(expressionOf(ix->descriptor), expression))
      return slot;
  }
  return -1;
}

// ---- building ----------------------------------------------------------------------

class Builder {
 public:
  explicit Builder(int primary) : primary_(primary) {}

  // Every slot is reset first, so nothing from an earlier tree survives. Then come joins without
  // aliases, exploration from the primary (relation columns first unless the primary is itself a
  // relation table), joins with aliases, details, and one more join pass for anything details made
  // reachable. If the primary is an alias it is only joined, never explored.
  void run() {
    State& s = state();
    for (int h = 1; h <= kMaxRelations; ++h) {
      Member& m = s.members[static_cast<size_t>(h)];
      m.linkKey.clear();
      m.linkExpression.clear();
      m.searchParts = 0;
      m.reached = false;
      TVlnRelation* r = relationAt(h);
      m.heldBack = r && r->aliasOf != 0;
      if (r) {
        r->work.parentRelation = 0;
        r->work.linkIndex = 0;
      }
    }
    for (Join& j : s.joins) j.active = true;
    s.builtFor = primary_;
    TVlnRelation* p = relationAt(primary_);
    if (!p) return;
    s.members[static_cast<size_t>(primary_)].reached = true;

    joins(false);
    const bool primaryHeldBack = s.members[static_cast<size_t>(primary_)].heldBack;
    if (!primaryHeldBack) explore(primary_, !p->isRelTable);
    for (Member& m : s.members) m.heldBack = false;
    joins(true);
    if (!primaryHeldBack) details();
    joins(true);

    // Each attached child is switched to index order on its link index, which position and
    // moveNext then rely on.
    for (int h = 1; h <= kMaxRelations; ++h) {
      TVlnRelation* r = relationAt(h);
      if (!r || h == primary_ || !s.members[static_cast<size_t>(h)].reached) continue;
      if (r->work.parentRelation == 0) continue;
      r->work.accessOrder = aoIndex;
      r->work.currentIndex = r->work.linkIndex;
    }
  }

 private:
  bool reached(int h) const { return state().members[static_cast<size_t>(h)].reached; }

  // Slot 0 means the child is searched through its record-id index.
  void attach(int child, int parent, int slot, std::vector<idx::Part> key, std::string expression = {}) {
    Member& m = state().members[static_cast<size_t>(child)];
    m.reached = true;
    m.linkKey = std::move(key);
    m.linkExpression = std::move(expression);
    TVlnRelation* r = relationAt(child);
    r->work.parentRelation = static_cast<uint8_t>(parent);
    r->work.linkIndex = static_cast<uint8_t>(slot);
  }

  // A table reached through its record-id index from a parent's column.
  bool attachById(TVlnRelation& target, int parent, const idx::Part& key) {
    // The target must have a record id and an open slot-0 index; an already reached target is left
    // where it is.
    if (reached(target.handle) || !target.hasAutoInc || !idx::indexAt(target, 0)) return false;
    attach(target.handle, parent, 0, {key});
    return true;
  }

  // Passes repeat until one attaches nothing. A join whose two sides are both unreached stays
  // active for a later pass. Once one direction applies, the join is spent even if no index was
  // found, and a join with a closed side is dropped.
  void joins(bool includeHeldBack) {
    State& s = state();
    bool attached = true;
    while (attached) {
      attached = false;
      for (Join& j : s.joins) {
        if (!j.active) continue;
        TVlnRelation* side[2] = {relationAt(j.table[0]), relationAt(j.table[1])};
        if (!side[0] || !side[1]) {
          j.active = false;
          continue;
        }
        if (!includeHeldBack && (s.members[static_cast<size_t>(j.table[0])].heldBack ||
                                 s.members[static_cast<size_t>(j.table[1])].heldBack))
          continue;
        for (int a = 0; a < 2; ++a) {
          const int b = 1 - a;
          if (reached(j.table[a]) || !reached(j.table[b])) continue;
          TVlnRelation& child = *side[a];
          int slot = indexLike(child, j.descriptor[a]);
          // With no matching index, a child of at most 1000 records gets a temporary index built
          // from the join's description; a larger child is simply not attached.
          if (slot < 0 && child.recordCount <= 1000) {
            int made = idx::temporaryIndex(child, idx::descriptionText(child, j.descriptor[a], true));
            if (made > 0) slot = made;
          }
          j.active = false;
          if (slot < 0) break;
          attach(j.table[a], j.table[b], slot, idx::partsOf(j.descriptor[b]), expressionOf(j.descriptor[b]));
          attached = true;
          break;
        }
      }
    }
  }

  // Follows the link and relation columns of a reached table.
  void explore(int h, bool relationsFirst) {
    // Nesting stops beyond kMaxRelations * 4 levels.
    if (++depth_ > kMaxRelations * 4) return;
    if (relationsFirst) {
      relationColumns(h);
      linkColumns(h);
    } else {
      linkColumns(h);
      relationColumns(h);
    }
    --depth_;
  }

  // t must have a record-id column, and the pair table needs its own index on column 1. The pair
  // is attached under t, keyed by t's id, and the target under the pair, keyed by the pair's
  // column 2. The targets are explored only after the loop, in reverse order of their columns.
  void relationColumns(int h) {
    TVlnRelation* t = relationAt(h);
    if (!t) return;
    const int idColumn = recordIdColumn(*t);
    std::vector<int> targets;
    for (int n = 1; n <= t->dataColumnCount(); ++n) {
      const ColumnDesc* c = t->dataColumn(n);
      if (!c || c->type != ftRelation || idColumn == 0) continue;
      TVlnRelation *pairs = nullptr, *target = nullptr;
      if (!resolveRelationColumn(*t, *c, &pairs, &target)) continue;
      if (reached(pairs->handle) || reached(target->handle)) continue;
      if (!target->hasAutoInc || !idx::indexAt(*target, 0)) continue;
      const int slot = indexOnColumn(*pairs, 1);
      if (slot < 1) continue;
      attach(pairs->handle, h, slot, {columnPart(*t, idColumn)});
      attach(target->handle, pairs->handle, 0, {columnPart(*pairs, 2)});
      targets.push_back(target->handle);
    }
    for (auto it = targets.rbegin(); it != targets.rend(); ++it) explore(*it, true);
  }

  // Alias targets are skipped; attachById refuses targets that are already reached or have no
  // record-id index.
  void linkColumns(int h) {
    TVlnRelation* t = relationAt(h);
    if (!t) return;
    std::vector<int> targets;
    for (int n = 1; n <= t->dataColumnCount(); ++n) {
      const ColumnDesc* c = t->dataColumn(n);
      if (!c || c->type != ftLink) continue;
      TVlnRelation* target = links::findOpenTable(links::linkTarget(*c));
      if (!target || target->aliasOf != 0) continue;
      if (attachById(*target, h, columnPart(*t, n))) targets.push_back(target->handle);
    }
    for (auto it = targets.rbegin(); it != targets.rend(); ++it) explore(*it, true);
  }

  // Takes part in automatic linking: at least one link or relation column
  // leads to an open table.
  static bool resolvedAny(TVlnRelation& d) {
    // resolvedAny decides only eligibility; details still needs a non-nullable link column to a
    // reached table.
    for (int n = 1; n <= d.dataColumnCount(); ++n) {
      const ColumnDesc* c = d.dataColumn(n);
      if (!c) continue;
      if (c->type == ftLink && links::findOpenTable(links::linkTarget(*c))) return true;
      TVlnRelation *pairs = nullptr, *target = nullptr;
      if (c->type == ftRelation && resolveRelationColumn(d, *c, &pairs, &target)) return true;
    }
    return false;
  }

  // Tables that point at reached tables: attached under their target.
  void details() {
    // Mode 0 takes only tables that link straight to the primary, and mode 1 takes tables that
    // link to any reached table. A table is attached through its first qualifying column only,
    // under that target and keyed by the target's id. It is explored at once, and the scan repeats
    // while anything was attached.
    bool attached = true;
    while (attached) {
      attached = false;
      for (int mode = 0; mode < 2; ++mode) {
        for (int h = 1; h <= kMaxRelations; ++h) {
          TVlnRelation* d = relationAt(h);
          if (!d || reached(h) || d->aliasOf != 0 || !resolvedAny(*d)) continue;
          for (int n = 1; n <= d->dataColumnCount(); ++n) {
            const ColumnDesc* c = d->dataColumn(n);
            if (!c || c->type != ftLink || (c->flags & ffNullable)) continue;
            TVlnRelation* target = links::findOpenTable(links::linkTarget(*c));
            if (!target || !reached(target->handle)) continue;
            if (mode == 0 && target->handle != primary_) continue;
            const int idColumn = recordIdColumn(*target);
            const int slot = indexOnColumn(*d, n);
            if (idColumn == 0 || slot < 1) continue;
            attach(h, target->handle, slot, {columnPart(*target, idColumn)});
            explore(h, !d->isRelTable);
            attached = true;
            break;
          }
        }
      }
    }
  }

  int primary_;
  // Current nesting of explore calls, checked against the limit there.
  int depth_ = 0;
};

// Builds the search key of h from its parent's current record, in the layout
// of h's link index.  False when the parent has no current record or the
// key cannot be built.
bool buildSearch(TVlnRelation& r, TVlnRelation& parent, Member& m) {
  // The parent's values are built through a descriptor made from linkKey, with the link expression
  // written into it. Each part is then converted into the child index's layout, starting after the
  // 4-byte record area on both sides. Example: a 4-byte integer link key against index parts (link
  // 4, string 21) converts one part into search[4..8], so searchParts is 1 and the string part
  // never restricts the match.
  idx::Index* ix = idx::indexAt(r, r.work.linkIndex);
  if (!ix || ix->failed || parent.work.currentRecord <= 0) return false;
  if (parent.work.recordBuffer.size() != parent.recordSize) return false;
  const std::vector<idx::Part> target = idx::partsOf(ix->descriptor);
  const size_t n = std::min(target.size(), m.linkKey.size());
  if (n == 0) return false;
  uint8_t built[idx::kKeySize];
  std::vector<uint8_t> d = descriptorOf(m.linkKey);
  if (!m.linkExpression.empty()) putPascal(d.data() + 10, 40, m.linkExpression);
  idx::buildKey(parent, d.data(), 0, parent.work.recordBuffer.data(), built);
  m.search.fill(0);
  int from = 4, to = 4;
  for (size_t i = 0; i < n; ++i) {
    const idx::Part& s = m.linkKey[i];
    const idx::Part& t = target[i];
    if (from + s.length > idx::kKeySize || to + t.length > idx::kKeySize) return false;
    if (!convertValue(s.type, s.length, built + from, t.type, t.length, m.search.data() + to)) return false;
    from += s.length;
    to += t.length;
  }
  m.searchParts = static_cast<int>(n);
  return true;
}

// The copied context limits the comparison to searchParts leading parts, with the index's string
// flags cleared.
bool sameAsSearch(TVlnRelation& r, const Member& m, const uint8_t* key) {
  idx::Index* ix = idx::indexAt(r, r.work.linkIndex);
  if (!ix) return false;
  idx::KeyContext ctx = ix->ctx;
  ctx.partLimit = m.searchParts;
  ctx.stringFlags = 0;
  return idx::compareParts(key, m.search.data(), ctx) == 0;
}

// Record number 0 with a zeroed buffer is the "no current record" state that buildSearch and
// moveNext test for.
void emptyRecord(TVlnRelation& r) {
  r.work.currentRecord = 0;
  std::fill(r.work.recordBuffer.begin(), r.work.recordBuffer.end(), 0);
}

bool readInto(TVlnRelation& r, int32_t n) {
  // The current record number changes only after a successful read.
  if (n < 1 || n > r.recordCount || r.work.recordBuffer.size() != r.recordSize) return false;
  if (!r.readRecord(n, r.work.recordBuffer.data())) return false;
  r.work.currentRecord = n;
  return true;
}

// Relations from below the primary down to h (h last); empty on a loop.
std::vector<int> pathTo(int h) {
  // Parents are followed upward until a relation without a parent, which is left out; the guard
  // stops after kMaxRelations + 1 steps.
  std::vector<int> path;
  for (int cur = h, guard = 0; cur != 0 && guard <= kMaxRelations; ++guard) {
    TVlnRelation* r = relationAt(cur);
    if (!r || r->work.parentRelation == 0) break;
    path.push_back(cur);
    cur = r->work.parentRelation;
  }
  std::reverse(path.begin(), path.end());
  return path;
}

}  // namespace

// ---- joins ---------------------------------------------------------------------------

int parseJoin(const std::string& raw, Join* out) {
  // Each side starts with "_" and then has either name[description] or name.description, for
  // example "_orders[cust] = _customers.id". Brackets may hold "=" because only the first "="
  // outside them splits the sides. Both tables must already be open.
  const std::string text = trim(raw);
  // The "=" that separates the sides lies outside brackets.
  size_t eq = std::string::npos;
  int depth = 0;
  for (size_t i = 0; i < text.size() && eq == std::string::npos; ++i) {
    if (text[i] == '[' || text[i] == '(') ++depth;
    else if ((text[i] == ']' || text[i] == ')') && depth > 0) --depth;
    else if (text[i] == '=' && depth == 0) eq = i;
  }
  if (eq == std::string::npos) return refuse(54, "");
  Join j;
  j.text = text;
  const std::string sides[2] = {trim(text.substr(0, eq)), trim(text.substr(eq + 1))};
  for (int k = 0; k < 2; ++k) {
    const std::string& side = sides[k];
    if (side.size() < 2 || side[0] != '_') return refuse(58, side);
    std::string name, description;
    size_t open = side.find('[');
    if (open != std::string::npos) {
      // The last "]" closes the description, and anything but blanks after it is refused.
      size_t close = side.rfind(']');
      if (close == std::string::npos || close < open) return refuse(errInvalidIndexSpec, side);
      name = trim(side.substr(1, open - 1));
      description = side.substr(open + 1, close - open - 1);
      if (!trim(side.substr(close + 1)).empty()) return refuse(errInvalidIndexSpec, side);
    } else {
      size_t dot = side.find('.');
      if (dot == std::string::npos) return refuse(58, side);
      name = trim(side.substr(1, dot - 1));
      description = side.substr(dot + 1);
    }
    TVlnRelation* r = name.empty() ? nullptr : links::findOpenTable(name);
    if (!r) return refuse(58, name);
    if (idx::compileDescription(*r, description, j.descriptor[k]) != 0) return refuse(errInvalidIndexSpec, description);
    j.table[k] = r->handle;
  }
  *out = std::move(j);
  return 0;
}

// A join that matches an existing one in both tables and descriptors is accepted without being
// added. The tree does not use it until the next rebuild.
int addJoin(const std::string& text) {
  Join j;
  int rc = parseJoin(text, &j);
  if (rc != 0) return rc;
  State& s = state();
  for (const Join& have : s.joins)
    if (have.table[0] == j.table[0] && have.table[1] == j.table[1] &&
        std::memcmp(have.descriptor, j.descriptor, sizeof j.descriptor) == 0)
      return 0;
  if (static_cast<int>(s.joins.size()) >= kMaxJoins) return refuse(errNotEnoughMemory, "");
  s.joins.push_back(std::move(j));
  return 0;
}

int joinCount() { return static_cast<int>(state().joins.size()); }

void clearJoins() { state().joins.clear(); }

// ---- the tree --------------------------------------------------------------------------

void rebuild() {
  // Builds for whatever primary the engine has now; with primary 0, run only resets the tree.
  Builder b(engine().primaryRelation);
  b.run();
}

void makePrimary(int h) {
  engine().primaryRelation = h;
  rebuild();
}

void ensureCurrent() {
  // builtFor is -1 after relationClosed, which forces a rebuild here.
  if (state().builtFor != engine().primaryRelation) rebuild();
}

// Joins and chain entries naming h are removed, and h's member is reset. Children of h lose their
// parent, and builtFor = -1 makes ensureCurrent rebuild on its next call.
void relationClosed(int h) {
  State& s = state();
  auto& joins = s.joins;
  joins.erase(std::remove_if(joins.begin(), joins.end(),
                             [h](const Join& j) { return j.table[0] == h || j.table[1] == h; }),
              joins.end());
  s.chain.erase(std::remove(s.chain.begin(), s.chain.end(), h), s.chain.end());
  if (h >= 1 && h <= kMaxRelations) s.members[static_cast<size_t>(h)] = Member();
  // Tables below it lose their place; the tree is built again when next used.
  for (int k = 1; k <= kMaxRelations; ++k) {
    TVlnRelation* r = relationAt(k);
    if (r && k != h && r->work.parentRelation == h) {
      r->work.parentRelation = 0;
      r->work.linkIndex = 0;
      s.members[static_cast<size_t>(k)].linkKey.clear();
    }
  }
  s.builtFor = -1;
}

int parentOf(int h) {
  TVlnRelation* r = relationAt(h);
  // 0 also when the recorded parent's slot is no longer open.
  if (!r || !relationAt(r->work.parentRelation)) return 0;
  return r->work.parentRelation;
}

int linkIndexOf(int h) {
  TVlnRelation* r = relationAt(h);
  return r ? r->work.linkIndex : 0;
}

const std::vector<idx::Part>& linkKeyOf(int h) {
  static const std::vector<idx::Part> none;
  if (h < 1 || h > kMaxRelations) return none;
  return state().members[static_cast<size_t>(h)].linkKey;
}

// Gives "child[parts]=parent[parts]". Columns appear by name, and expression, variable or unknown
// parts as "$n". String parts show their length minus the length byte, so a 21-byte part appears
// as ":20".
std::string linkText(int h, bool* indexMissing) {
  *indexMissing = false;
  TVlnRelation* r = relationAt(h);
  const int p = parentOf(h);
  if (!r || p == 0) return std::string();
  TVlnRelation& parent = *relationAt(p);
  idx::Index* ix = idx::indexAt(*r, r->work.linkIndex);
  if (!ix || ix->failed) {
    *indexMissing = true;
    return std::string();
  }
  auto partsText = [](const TVlnRelation& t, const std::vector<idx::Part>& parts) {
    std::string out;
    for (const idx::Part& part : parts) {
      if (!out.empty()) out += ", ";
      const ColumnDesc* c = part.expression() || part.variable() ? nullptr : t.dataColumn(part.column());
      out += c ? c->name : "$" + std::to_string(part.column());
      if (part.type == ftString) out += ":" + std::to_string(part.length - 1);
    }
    return out;
  };
  return r->baseName() + "[" + partsText(*r, idx::partsOf(ix->descriptor)) + "]=" + parent.baseName() + "[" +
         partsText(parent, linkKeyOf(h)) + "]";
}

// Parts are compared by reference and length, not by type, and the first slot that matches wins.
int indexWithLeadingParts(TVlnRelation& r, const std::vector<idx::Part>& parts, bool includeRecordId) {
  if (parts.empty()) return -1;
  for (int slot = includeRecordId ? 0 : 1; slot <= idx::indexCount(r); ++slot) {
    idx::Index* ix = idx::indexAt(r, slot);
    if (!ix || ix->failed) continue;
    const std::vector<idx::Part> have = idx::partsOf(ix->descriptor);
    if (have.size() < parts.size()) continue;
    bool same = true;
    for (size_t i = 0; same && i < parts.size(); ++i)
      same = have[i].ref == parts[i].ref && have[i].length == parts[i].length;
    if (same) return slot;
  }
  return -1;
}

// ---- positioning -------------------------------------------------------------------------

bool position(int h) {
  // A relation without a parent goes to the first record of its access order and returns true even
  // when it is left empty. A child seeks its search key, and a hit outside that key empties it and
  // returns false. The key found is kept in searchKey so that moveNext can continue from it.
  TVlnRelation* r = relationAt(h);
  if (!r) return false;
  Member& m = state().members[static_cast<size_t>(h)];
  net::changeCheck(*r);
  net::ReadGuard lock(*r);
  const int p = parentOf(h);
  if (p == 0) {
    int32_t n = 0;
    switch (r->work.accessOrder) {
      case aoIndex: n = idx::first(*r, r->work.currentIndex, r->work.searchKey.data()); break;
      case aoRecordList: n = r->work.recordList.empty() ? 0 : r->work.recordList.front(); break;
      default: n = r->recordCount > 0 ? 1 : 0; break;
    }
    if (n <= 0 || !readInto(*r, n)) emptyRecord(*r);
    return true;
  }
  if (!buildSearch(*r, *relationAt(p), m)) {
    emptyRecord(*r);
    return false;
  }
  uint8_t key[idx::kKeySize];
  std::memcpy(key, m.search.data(), sizeof key);
  const int32_t n = idx::seek(*r, r->work.linkIndex, key);
  if (n <= 0 || !sameAsSearch(*r, m, key) || !readInto(*r, n)) {
    emptyRecord(*r);
    return false;
  }
  std::memcpy(r->work.searchKey.data(), key, r->work.searchKey.size());
  return true;
}

// moveNext continues from searchKey. A child stops as soon as the next key leaves its search key.
// A record-list position is found by a linear search for the current record. If the read fails,
// the previous buffer and record number are put back.
bool moveNext(int h) {
  TVlnRelation* r = relationAt(h);
  if (!r || r->work.currentRecord <= 0) return false;
  Member& m = state().members[static_cast<size_t>(h)];
  net::changeCheck(*r);
  net::ReadGuard lock(*r);
  uint8_t key[idx::kKeySize];
  std::memcpy(key, r->work.searchKey.data(), sizeof key);
  int32_t n = 0;
  if (parentOf(h) != 0) {
    n = idx::next(*r, r->work.linkIndex, key);
    if (n <= 0 || !sameAsSearch(*r, m, key)) return false;
  } else {
    switch (r->work.accessOrder) {
      case aoIndex: n = idx::next(*r, r->work.currentIndex, key); break;
      case aoRecordList: {
        auto it = std::find(r->work.recordList.begin(), r->work.recordList.end(), r->work.currentRecord);
        n = it == r->work.recordList.end() || it + 1 == r->work.recordList.end() ? 0 : *(it + 1);
        break;
      }
      default: n = r->work.currentRecord < r->recordCount ? r->work.currentRecord + 1 : 0; break;
    }
    if (n <= 0) return false;
  }
  std::vector<uint8_t> keep = r->work.recordBuffer;
  const int32_t was = r->work.currentRecord;
  if (!readInto(*r, n)) {
    r->work.recordBuffer = keep;
    r->work.currentRecord = was;
    return false;
  }
  std::memcpy(r->work.searchKey.data(), key, r->work.searchKey.size());
  return true;
}

bool positionPath(int h) {
  // Positions from the top of the path down, so each parent's record is current before its child
  // builds a key. It carries on after a failure but then returns false.
  bool ok = true;
  for (int k : pathTo(h))
    if (!position(k)) ok = false;
  return ok;
}

// Every record number under the last-built search key, each listed once. Numbers above recordCount
// are dropped, and a child with no current record yields none.
std::vector<int32_t> linkedRecords(int h) {
  std::vector<int32_t> found;
  TVlnRelation* r = relationAt(h);
  if (!r || parentOf(h) == 0 || r->work.currentRecord <= 0) return found;
  Member& m = state().members[static_cast<size_t>(h)];
  net::changeCheck(*r);
  net::ReadGuard lock(*r);
  uint8_t key[idx::kKeySize];
  std::memcpy(key, m.search.data(), sizeof key);
  for (int32_t n = idx::seek(*r, r->work.linkIndex, key); n > 0 && sameAsSearch(*r, m, key);
       n = idx::next(*r, r->work.linkIndex, key)) {
    if (n <= r->recordCount && std::find(found.begin(), found.end(), n) == found.end()) found.push_back(n);
  }
  return found;
}

// relationSet has one bit per relation handle. Example: own 3 with bits 0 and 3 set leaves only
// bit 0, which is ignored, so nothing is positioned.
bool followLinks(const TCursor& cursor) {
  const int own = cursor.relationHandle();
  // Most cursors read their own table only: nothing follows.
  const uint64_t others = own >= 0 && own < 64 ? cursor.relationSet & ~(uint64_t{1} << own) : cursor.relationSet;
  if ((others & ~uint64_t{1}) == 0) return true;
  std::vector<int> members;
  for (int h = 1; h <= kMaxRelations && h <= 64; ++h)
    if (h != own && cursor.readsRelation(h) && relationAt(h)) members.push_back(h);
  if (members.empty()) return true;
  ensureCurrent();
  // Parents before their children.
  auto depth = [](int h) { return pathTo(h).size(); };
  // Sorting by path length puts parents before their children, and the stable sort keeps handle
  // order within each depth.
  std::stable_sort(members.begin(), members.end(), [&](int a, int b) { return depth(a) < depth(b); });
  bool ok = true;
  for (int h : members)
    if (parentOf(h) != 0 && !position(h)) ok = false;
  return ok;
}

// ---- chains --------------------------------------------------------------------------------

void setChain(const std::vector<int>& relations) { state().chain = relations; }

// pos is 1-based, and 0 or less starts at the last entry. The entry at i is advanced and every
// later entry repositioned. An entry with nothing left hands over to the one before it, and a
// later entry with no match makes the same entry advance again. Example: with [A, B, C] and pos 0,
// C is advanced; once C is exhausted, B is advanced and C repositioned. The result is 1 for a new
// combination and 0 once entry 1 is exhausted.
const std::vector<int>& chain() { return state().chain; }

int readNextLinked(int pos) {
  const std::vector<int> c = state().chain;
  if (c.size() < 2) return 0;
  int i = pos <= 0 ? static_cast<int>(c.size()) - 1 : std::min<int>(pos - 1, static_cast<int>(c.size()) - 1);
  while (i >= 1) {
    if (!moveNext(c[static_cast<size_t>(i)])) {
      --i;
      continue;
    }
    bool ok = true;
    for (size_t j = static_cast<size_t>(i) + 1; j < c.size() && ok; ++j) ok = position(c[j]);
    if (ok) return 1;
    // The tables after it have nothing for this record: it moves on.
  }
  return 0;
}

// ---- appending -------------------------------------------------------------------------------

int16_t appendLinked(TBrowser& detail, int masterTable) {
  // The master is made primary for a moment to learn the detail's link index and key, and only a
  // direct child is allowed. The master's edit buffer is copied before the old primary is
  // restored, which happens only if that primary is still open. Key values are copied until the
  // first expression, variable or unknown part, and the detail's new record id is kept.
  TBrowser* master = checkTable(masterTable);
  if (!master) return kInvalidTableHandle;
  Engine& e = engine();
  const int before = e.primaryRelation;
  if (!detail.linkJoin.empty()) addJoin(detail.linkJoin);
  makePrimary(master->relationHandle());
  TVlnRelation& d = detail.rel();
  TVlnRelation& m = master->rel();
  auto restore = [&] {
    if (before != e.primaryRelation && relationAt(before)) makePrimary(before);
  };
  if (parentOf(d.handle) != m.handle) {
    restore();
    recordError(errIllegalOperation, "Cannot append into indirectly linked table.");
    return kWrongContext;
  }
  idx::Index* ix = idx::indexAt(d, d.work.linkIndex);
  const std::vector<idx::Part> key = linkKeyOf(d.handle);
  const std::vector<idx::Part> target = ix ? idx::partsOf(ix->descriptor) : std::vector<idx::Part>();
  const std::vector<uint8_t> source = master->editBuffer;
  restore();
  int16_t rc = detail.appendPlain();
  if (rc != 0) return rc;
  for (size_t i = 0; i < key.size() && i < target.size(); ++i) {
    const idx::Part& s = key[i];
    const idx::Part& t = target[i];
    if (s.ref == 0 || s.ref == idx::kRefExpression || t.ref == 0 || t.ref == idx::kRefExpression) break;
    if (s.variable() || t.variable()) break;
    const int sd = m.descriptorIndexOfDataColumn(s.column());
    const int td = d.descriptorIndexOfDataColumn(t.column());
    if (sd < 0 || td < 0) break;
    if (td == d.autoIncColumn - 1) continue;  // the id just given stays
    const ColumnDesc& sc = m.columns[static_cast<size_t>(sd)];
    const ColumnDesc& tc = d.columns[static_cast<size_t>(td)];
    if (sc.offset < 0 || sc.offset + sc.bytes() > static_cast<int>(source.size())) break;
    if (tc.offset < 0 || tc.offset + tc.bytes() > static_cast<int>(detail.editBuffer.size())) break;
    convertValue(sc.type, sc.bytes(), source.data() + sc.offset, tc.type, tc.bytes(),
                 detail.editBuffer.data() + tc.offset);
  }
  detail.recalculate(true);
  return 0;
}

}  // namespace vln::linktree
