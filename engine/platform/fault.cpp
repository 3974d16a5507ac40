// Fault injection for tests: counts the platform layer's fallible calls and
// makes the armed one fail.
#include "platform/fault.h"

#include "platform/fault_hook.h"

#include <unistd.h>

namespace vln::os::fault {
namespace {

struct State {
  bool armed = false;
  bool sticky = false;
  bool fired = false;
  Kind kind = Kind::kError;
  unsigned ops = static_cast<unsigned>(Ops::kAll);
  uint64_t nth = 0;
  uint64_t selected = 0;                   // counted calls among `ops` since arm()
  uint64_t perCategory[kCategoryCount] = {};  // counted calls per category since arm()/reset
};

// Trivially destructible and constant-initialised, so usable at any time of
// the process's life.
State g;

int categoryIndex(Ops op) {
  switch (op) {
    case Ops::kWrites: return 0;
    case Ops::kReads: return 1;
    case Ops::kOpens: return 2;
    case Ops::kNames: return 3;
    case Ops::kLocks: return 4;
    default: return -1;
  }
}

void clearCounts() {
  g.selected = 0;
  for (auto& c : g.perCategory) c = 0;
}

}  // namespace

void arm(uint64_t nth, Kind kind, Ops ops, bool sticky) {
  g.armed = nth != 0;
  g.sticky = sticky;
  g.fired = false;
  g.kind = kind;
  g.ops = static_cast<unsigned>(ops);
  g.nth = nth;
  clearCounts();
}

void disarm() {
  g.armed = false;
  g.sticky = false;
}

uint64_t count() {
  uint64_t n = 0;
  for (auto c : g.perCategory) n += c;
  return n;
}

uint64_t count(Ops ops) {
  uint64_t n = 0;
  for (unsigned i = 0; i < kCategoryCount; ++i)
    if (static_cast<unsigned>(ops) & (1u << i)) n += g.perCategory[i];
  return n;
}

void resetCount() { clearCounts(); }

bool fired() { return g.fired; }

namespace detail {

Outcome next(Ops op) {
  int idx = categoryIndex(op);
  if (idx >= 0) ++g.perCategory[idx];
  if ((g.ops & static_cast<unsigned>(op)) == 0) return Outcome::kNone;
  ++g.selected;
  if (!g.armed) return Outcome::kNone;
  bool hit = g.selected == g.nth || (g.sticky && g.fired && g.selected > g.nth);
  if (!hit) return Outcome::kNone;
  g.fired = true;
  if (!g.sticky) g.armed = false;
  switch (g.kind) {
    case Kind::kError: return Outcome::kError;
    case Kind::kShortWrite: return Outcome::kShortWrite;
    case Kind::kDiskFull: return Outcome::kDiskFull;
    case Kind::kExit: ::_exit(137);
  }
  return Outcome::kError;
}

}  // namespace detail
}  // namespace vln::os::fault
