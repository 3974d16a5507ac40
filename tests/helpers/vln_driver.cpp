// vln_driver: a helper process for tests of tables shared between processes.
//
// It opens a table through the engine and carries out one command per line
// read from standard input, answering each with one line on standard output:
// a number (the engine's result), optionally followed by a blank and a text.
//
//   vln_driver [--no-params] [--timing waitMin waitMax notice refusals ttlFactor heartbeat headerMin headerMax]
//
// At start it sets the default network parameters (unless --no-params) and
// prints "0 <user id>".  Commands:
//   open <path> [access]       open the table (access in hex, default 00FF) and a table handle
//   append <n> <prefix>        append n records: Name = prefix + i, Num = i; answers 0 and the milliseconds taken
//   count | recno | first | last | next | refresh (move by 0) | mods | dirty
//   memoappend <text>          an append that writes a memo and is cancelled
//   goto <n> | get <column> | set <column> <text>
//   edit | confirm | cancel | delete
//   setrec <n> <column> <text> goto, edit, set and confirm (waits while another process writes)
//   lock <mode> <wait> | unlock <mode>
//   protect start | protect end   bracket a protected multi-record operation
//   special <kind> | unspecial <kind>   take or release the record id (1) or memo (2) lock
//   dump <column>              every value in physical order, joined by ","
//   monitor                    the session monitor (lines joined by "|")
//   error                      the last error as "code: message"
//   stopsend | contsend        stop and resume the heartbeat
//   sleep <ms> | close | quit
// Indexes:
//   index <name> <unique 0/1> <description>   create an index
//   dropindex <name> | refreshindex [name [ms]]   delete / rebuild one index (every index
//                              without a name), waiting ms at every report of its progress
//   indexes                    the index names, as VlnRltnGetIndexNames gives them
//   access <name> | getaccess  set (without marks) / show the table handle's access order
//   prev                       move back by one
//   walk <column> [index]      every value from the first record on, joined by ",": in the
//                              table handle's order (moving it), or with an index on a new handle
//   find <index> <key text>    VlnTableFindRec on the table handle; the text is the exact flag
// Record ids:
//   idappend | idconfirm | idcancel   an append (answering its id), its confirm or cancel
//   idchurn <n> <seed>         n appends, about every third cancelled; the confirmed ids
// Reliability runs (tables with columns Name, Num and Notes, a memo):
//   chaos <n> <seed> <prefix> <adopt>   n random appends, edits and deletes, some of them
//                              grouped in protected operations.  Records appended get the
//                              names prefix + number; the records whose names start with
//                              adopt ("*" = every record) may be edited and deleted too.
//                              Each operation prints "I A|E|D <name> <num>" before it
//                              starts and "K" once confirmed; a protected group is
//                              bracketed by "G" and "C"; "T" follows one during which the
//                              others declared this session dead.  Ends with the answer "0 <n>",
//                              or earlier, with the number done, when the next command arrives.
//   records                    every record as name:num:memo, joined by ","; memo is "ok"
//                              when the Notes text is the one chaos writes for num
//   op A|E|D <name> <num>      one append (with the memo chaos writes), edit or delete of a record by name
//   dieat <n> <cmd> [; <cmd>]...   the commands, with the process ending before its nth
//                              operating-system call from now on (as if killed)
//   check                      the consistency check: the number of errors and the
//                              findings joined by "|"
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "check/consistency.h"
#include "table/engine.h"
#include "platform/fault.h"
#include "table/cursor.h"
#include "storage/netware.h"
#include "vlneng51.h"

namespace {

long progressWaitMs = 0;
int16_t slowProgress(int32_t, int32_t) {
  usleep(static_cast<useconds_t>(progressWaitMs) * 1000);
  return 0;
}

int16_t rel = 0;
int8_t table = 0;

std::string lastError() {
  char text[512] = {};
  int16_t code = VlnGetLastError(text, 511);
  return std::to_string(code) + ": " + text;
}

std::string get(const std::string& column) {
  char buffer[256] = {};
  VlnTableGetStr(table, column.c_str(), buffer, 255);
  return buffer;
}

void answer(long result, const std::string& text = std::string()) {
  std::cout << result;
  if (!text.empty()) std::cout << ' ' << text;
  std::cout << std::endl;
}

std::string rest(std::istringstream& in) {
  std::string s;
  std::getline(in, s);
  size_t a = s.find_first_not_of(' ');
  return a == std::string::npos ? std::string() : s.substr(a);
}

// The confirm tries the write lock; while other processes keep reading, a
// try may never succeed, so after a refusal the write lock is waited for
// (a waiting writer holds new readers back) and the confirm runs under it.
int16_t confirmWaiting() {
  int16_t r = VlnTableEditConfirm(table);
  if (r != VLN_ERR_RECORD_LOCKED) return r;
  char text[256] = {};
  if (VlnGetLastError(text, 255) == -105) return r;  // the record lock was lost: not a busy table
  if (VlnTableLock(table, 2, 1) != 0) return r;
  r = VlnTableEditConfirm(table);
  VlnTableUnlock(table, 2);
  return r;
}


// ---- reliability runs ----------------------------------------------------------------------

// The memo text chaos writes for a number: its length and content follow
// from the number, so a reader can tell a torn or foreign text.
std::string memoFor(long num) {
  std::string unit = "m" + std::to_string(num) + "-";
  size_t length = static_cast<size_t>(num % 700);
  std::string text;
  while (text.size() < length) text += unit;
  text.resize(length);
  return text;
}

std::string readMemo(int8_t h) {
  std::string text;
  int32_t total = VlnTableInitGetMemo(h, "Notes");
  if (total < 0) return "?";
  char buffer[512];
  for (;;) {
    int32_t got = VlnTableGetMemoBlock(buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  VlnTableDoneGetMemo();
  return text;
}

int16_t putMemo(const std::string& text) {
  int16_t r = VlnTableInitPutMemo(table, "Notes");
  if (r != 0) return r;
  if (!text.empty() && VlnTablePutMemoBlock(text.data(), static_cast<uint16_t>(text.size())) < 0) {
    VlnTableDonePutMemo(table, "Notes");
    return -1;
  }
  return VlnTableDonePutMemo(table, "Notes");
}

// Positions the table handle on the record of a name; false when it is gone.
bool seekName(const std::string& name) {
  uint8_t exact = 0;
  int32_t n = VlnTableFindRec(table, "byname", name.c_str(), &exact);
  if (n > 0 && exact && get("Name") == name) return true;
  for (int16_t r = VlnTableFirst(table); r == 1; r = VlnTableMoveBy(table, 1))
    if (get("Name") == name) return true;
  return false;
}

void say(const std::string& line) { std::cout << line << std::endl; }

// The single operations of the reliability runs; each returns the engine's
// result (0 once done) and leaves nothing pending when refused.
int16_t appendOne(const std::string& name, long num) {
  int16_t r = VlnTableAppend(table);
  if (r == 0) r = VlnTableSetStr(table, "Name", name.c_str());
  if (r == 0) r = VlnTableSetStr(table, "Num", std::to_string(num).c_str());
  if (r == 0) r = putMemo(memoFor(num));
  if (r == 0) r = VlnTableAppendConfirm(table);
  if (r != 0) VlnTableAppendCancel(table);
  return r;
}

// Edits the record the table handle stands on, which must be `name`.
int16_t editOne(const std::string& name, long num) {
  int16_t r = VlnTableEdit(table);
  if (r != 0) return r;
  if (get("Name") != name) r = -1;
  if (r == 0) r = VlnTableSetStr(table, "Num", std::to_string(num).c_str());
  if (r == 0) r = putMemo(memoFor(num));
  if (r == 0) r = confirmWaiting();
  if (r != 0) VlnTableEditCancel(table);
  return r;
}

// Deletes the record the table handle stands on.
int16_t deleteOne() {
  int16_t r = VlnTableDeleteRecord(table);
  return r < 0 ? r : 0;  // 0, 1 and 2 all mean deleted
}

struct Chaos {
  unsigned seed;
  std::string prefix;
  std::vector<std::string> mine;
  long next = 1;

  unsigned roll(unsigned n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  }

  // One operation; false when the engine refused it (it is then cancelled).
  bool step() {
    unsigned kind = mine.empty() ? 0 : roll(10);
    long num = static_cast<long>(roll(100000));
    if (kind < 4) {
      std::string name = prefix + std::to_string(next++);
      say("I A " + name + " " + std::to_string(num));
      if (appendOne(name, num) != 0) return false;
      mine.push_back(name);
      say("K");
      return true;
    }
    size_t pick = roll(static_cast<unsigned>(mine.size()));
    std::string name = mine[pick];
    if (!seekName(name)) {
      mine.erase(mine.begin() + static_cast<long>(pick));
      return false;
    }
    if (kind < 8) {
      say("I E " + name + " " + std::to_string(num));
      if (editOne(name, num) != 0) return false;
      say("K");
      return true;
    }
    say("I D " + name + " 0");
    if (deleteOne() != 0) return false;
    mine.erase(mine.begin() + static_cast<long>(pick));
    say("K");
    return true;
  }
};

void chaos(std::istringstream& in) {
  long n = 0;
  Chaos c;
  std::string adopt;
  in >> n >> c.seed >> c.prefix >> adopt;
  for (int16_t r = VlnTableFirst(table); r == 1; r = VlnTableMoveBy(table, 1)) {
    std::string name = get("Name");
    if (adopt == "*" || name.rfind(adopt, 0) == 0) {
      c.mine.push_back(name);
      size_t digits = name.rfind(c.prefix, 0) == 0 ? c.prefix.size() : std::string::npos;
      if (digits != std::string::npos) c.next = std::max(c.next, std::atol(name.c_str() + digits) + 1);
    }
  }
  vln::TBrowser* b = vln::checkTable(table);
  for (long i = 0; i < n; ++i) {
    // The next command ends the run early (it is carried out afterwards).
    pollfd pending{0, POLLIN, 0};
    if (::poll(&pending, 1, 0) > 0) {
      n = i;
      break;
    }
    if (b && c.roll(8) == 0) {
      if (!vln::net::journalStart(b->rel())) continue;
      say("G");
      int ops = 2 + static_cast<int>(c.roll(3));
      for (int k = 0; k < ops; ++k) c.step();
      vln::net::journalEnd(b->rel());
      say("C");
    } else {
      c.step();
    }
    // 108 (Timeout): the others had declared this live session dead.
    if (VlnGetLastError(nullptr, 0) == 108) say("T");
  }
  answer(0, std::to_string(n));
}

std::string records() {
  int8_t h = VlnTableCreate(rel);
  std::string out;
  for (int16_t r = VlnTableFirst(h); r == 1; r = VlnTableMoveBy(h, 1)) {
    char name[64] = {}, num[32] = {};
    VlnTableGetStr(h, "Name", name, 63);
    VlnTableGetStr(h, "Num", num, 31);
    bool ok = readMemo(h) == memoFor(std::atol(num));
    if (!out.empty()) out += ',';
    out += std::string(name) + ":" + num + ":" + (ok ? "ok" : "bad");
  }
  VlnTableDelete(h);
  return out;
}

void run(const std::string& line) {
  std::istringstream in(line);
  std::string cmd;
  in >> cmd;
  if (cmd.empty()) return;
  if (cmd == "open") {
    std::string path, access = "00FF";
    in >> path >> access;
    rel = VlnRltnOpen(path.c_str(), "", 0, static_cast<uint16_t>(std::strtoul(access.c_str(), nullptr, 16)));
    if (rel < 0) return answer(rel, lastError());
    table = VlnTableCreate(rel);
    return answer(rel, std::to_string(table));
  }
  if (cmd == "append") {
    long n = 0;
    std::string prefix;
    in >> n >> prefix;
    auto start = std::chrono::steady_clock::now();
    for (long i = 1; i <= n; ++i) {
      int16_t r = VlnTableAppend(table);
      std::string name = prefix + std::to_string(i);
      std::string num = std::to_string(i);
      if (r == 0) r = VlnTableSetStr(table, "Name", name.c_str());
      if (r == 0) r = VlnTableSetStr(table, "Num", num.c_str());
      if (r == 0) r = VlnTableAppendConfirm(table);
      if (r != 0) return answer(r, "at " + std::to_string(i) + " " + lastError());
    }
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return answer(0, std::to_string(ms.count()));
  }
  if (cmd == "count") return answer(VlnTableRecordCount(table));
  if (cmd == "recno") return answer(VlnTableGetRecNo(table));
  if (cmd == "first") return answer(VlnTableFirst(table));
  if (cmd == "last") return answer(VlnTableLast(table));
  if (cmd == "next") return answer(VlnTableMoveBy(table, 1));
  if (cmd == "refresh") return answer(VlnTableMoveBy(table, 0));
  if (cmd == "memoappend") {  // an append with a memo, cancelled
    int16_t r = VlnTableAppend(table);
    if (r == 0) r = putMemo(rest(in));
    VlnTableAppendCancel(table);
    return answer(r);
  }
  if (cmd == "mods") return answer(VlnRegisterModifications());
  if (cmd == "dirty") return answer(VlnTableIsDirty(table));
  if (cmd == "goto") {
    long n = 0;
    in >> n;
    return answer(VlnTableSetRecNo(table, static_cast<int32_t>(n)));
  }
  if (cmd == "get") {
    std::string column;
    in >> column;
    return answer(0, get(column));
  }
  if (cmd == "set") {
    std::string column;
    in >> column;
    return answer(VlnTableSetStr(table, column.c_str(), rest(in).c_str()));
  }
  if (cmd == "edit") {
    int16_t r = VlnTableEdit(table);
    return answer(r, r < 0 ? lastError() : std::string());
  }
  if (cmd == "confirm") {
    int16_t r = VlnTableEditConfirm(table);
    return answer(r, r < 0 ? lastError() : std::string());
  }
  if (cmd == "cancel") return answer(VlnTableEditCancel(table));
  if (cmd == "delete") {
    int16_t r = VlnTableDeleteRecord(table);
    return answer(r, r < 0 ? lastError() : std::string());
  }
  if (cmd == "setrec") {
    long n = 0;
    std::string column;
    in >> n >> column;
    std::string text = rest(in);
    int32_t g = VlnTableSetRecNo(table, static_cast<int32_t>(n));
    if (g != n) return answer(g, "goto " + lastError());
    int16_t r = VlnTableEdit(table);
    if (r != 0) return answer(r, "edit " + lastError());
    VlnTableSetStr(table, column.c_str(), text.c_str());
    r = confirmWaiting();
    return answer(r, r < 0 ? lastError() : std::string());
  }
  if (cmd == "lock") {
    int mode = 0, wait = 0;
    in >> mode >> wait;
    return answer(VlnTableLock(table, static_cast<int16_t>(mode), static_cast<uint8_t>(wait)));
  }
  if (cmd == "unlock") {
    int mode = 0;
    in >> mode;
    return answer(VlnTableUnlock(table, static_cast<int16_t>(mode)));
  }
  if (cmd == "protect") {
    std::string what;
    in >> what;
    vln::TBrowser* b = vln::checkTable(table);
    if (!b) return answer(-101);
    if (what == "start") return answer(vln::net::journalStart(b->rel()) ? 0 : -1, lastError());
    vln::net::journalEnd(b->rel());
    return answer(0);
  }
  if (cmd == "special" || cmd == "unspecial") {
    int kind = 0;
    in >> kind;
    vln::TBrowser* b = vln::checkTable(table);
    if (!b || (kind != 1 && kind != 2)) return answer(-101);
    auto k = static_cast<vln::net::SpecialLock>(kind);
    if (cmd == "special") return answer(vln::net::specialLock(b->rel(), k) ? 0 : -1);
    vln::net::specialUnlock(b->rel(), k, false);
    return answer(0);
  }
  if (cmd == "dump") {
    std::string column;
    in >> column;
    int8_t h = VlnTableCreate(rel);
    std::string out;
    for (int16_t r = VlnTableFirst(h); r == 1; r = VlnTableMoveBy(h, 1)) {
      char buffer[256] = {};
      VlnTableGetStr(h, column.c_str(), buffer, 255);
      if (!out.empty()) out += ',';
      out += buffer;
    }
    VlnTableDelete(h);
    return answer(0, out);
  }
  if (cmd == "monitor") {
    int16_t sessions = 0, waiting = 0, state = 0;
    char text[4096] = {};
    int16_t r = VlnGetNetMonitorInfo(table, &sessions, &waiting, &state, text, 4095);
    std::string t = text;
    for (size_t p; (p = t.find("\r\n")) != std::string::npos;) t.replace(p, 2, "|");
    return answer(r, std::to_string(sessions) + " " + std::to_string(waiting) + " " + std::to_string(state) + " " + t);
  }
  if (cmd == "index") {
    std::string name;
    int unique = 0;
    in >> name >> unique;
    int16_t r = VlnRltnCreateIndex(rel, name.c_str(), rest(in).c_str(), static_cast<uint8_t>(unique), nullptr);
    return answer(r, r != 0 ? lastError() : std::string());
  }
  if (cmd == "dropindex" || cmd == "refreshindex") {
    std::string name;
    long stepMs = 0;  // refreshindex: a wait at every report of its progress
    in >> name >> stepMs;
    progressWaitMs = stepMs;
    int16_t r = cmd == "dropindex"
                    ? VlnRltnDeleteIndex(rel, name.c_str())
                    : VlnRltnRefreshIndex(rel, name.empty() ? nullptr : name.c_str(), stepMs > 0 ? slowProgress : nullptr);
    return answer(r, r != 0 ? lastError() : std::string());
  }
  if (cmd == "indexes") {
    char buffer[1024] = {};
    int16_t r = VlnRltnGetIndexNames(rel, buffer, 1023);
    return answer(r, buffer);
  }
  if (cmd == "access") {
    int16_t r = VlnTableSetAccess(table, rest(in).c_str(), 0);
    return answer(r, r != 0 ? lastError() : std::string());
  }
  if (cmd == "getaccess") {
    char buffer[64] = {};
    int16_t r = VlnTableGetAccess(table, buffer, 63);
    return answer(r, buffer);
  }
  if (cmd == "prev") return answer(VlnTableMoveBy(table, -1));
  if (cmd == "walk") {
    std::string column, index;
    in >> column >> index;
    int8_t h = table;
    if (!index.empty()) {
      h = VlnTableCreate(rel);
      if (int16_t r = VlnTableSetAccess(h, index.c_str(), 0); r != 0) {
        VlnTableDelete(h);
        return answer(r, lastError());
      }
    }
    std::string out;
    int16_t r = VlnTableFirst(h);
    for (; r == 1; r = VlnTableMoveBy(h, 1)) {
      char buffer[256] = {};
      VlnTableGetStr(h, column.c_str(), buffer, 255);
      if (!out.empty()) out += ',';
      out += buffer;
    }
    if (h != table) VlnTableDelete(h);
    // The end of the walk is a normal result; anything else is reported.
    if (r != VLN_ERR_NO_RECORD && r != 0) return answer(r, lastError());
    return answer(0, out);
  }
  if (cmd == "find") {
    std::string index;
    in >> index;
    uint8_t exact = 0;
    int32_t r = VlnTableFindRec(table, index.c_str(), rest(in).c_str(), &exact);
    return answer(r, std::to_string(exact));
  }
  if (cmd == "chaos") return chaos(in);
  if (cmd == "op") {
    std::string kind, name;
    long num = 0;
    in >> kind >> name >> num;
    if (kind == "A") return answer(appendOne(name, num), lastError());
    if (!seekName(name)) return answer(-1, "no record " + name);
    return answer(kind == "E" ? editOne(name, num) : deleteOne(), lastError());
  }
  if (cmd == "dieat") {
    // The commands after n, separated by ";", with the process ending at
    // once before its nth operating-system call from now on.
    long n = 0;
    in >> n;
    std::string cmds = rest(in);
    vln::os::fault::arm(static_cast<uint64_t>(n), vln::os::fault::Kind::kExit);
    for (size_t at = 0; at <= cmds.size();) {
      size_t end = cmds.find(';', at);
      if (end == std::string::npos) end = cmds.size();
      run(cmds.substr(at, end - at));
      at = end + 1;
    }
    vln::os::fault::disarm();
    return;
  }
  if (cmd == "records") return answer(0, records());
  if (cmd == "check") {
    vln::TBrowser* b = vln::checkTable(table);
    if (!b) return answer(-101);
    vln::check::Report report = vln::check::checkOpen(b->rel());
    std::string text = report.text();
    for (char& ch : text)
      if (ch == '\n') ch = '|';
    return answer(report.errorCount(), text);
  }
  if (cmd == "error") return answer(0, lastError());
  // Record ids: idappend starts an append and answers its id; idconfirm and
  // idcancel end it; idchurn <n> <seed> runs n appends of which about every
  // third is cancelled and answers the ids of the confirmed ones.
  if (cmd == "idappend") {
    int16_t r = VlnTableAppend(table);
    return answer(r == 0 ? VlnTableGetAutoNo(table) : r);
  }
  if (cmd == "idconfirm") return answer(VlnTableAppendConfirm(table));
  if (cmd == "idcancel") return answer(VlnTableAppendCancel(table));
  if (cmd == "idchurn") {
    long n = 0;
    unsigned seed = 1;
    in >> n >> seed;
    std::string ids;
    for (long i = 0; i < n; ++i) {
      seed = seed * 1103515245u + 12345u;
      int16_t r = VlnTableAppend(table);
      if (r != 0) return answer(r, lastError());
      int32_t id = VlnTableGetAutoNo(table);
      if ((seed >> 16) % 3 == 0) {
        r = VlnTableAppendCancel(table);
      } else {
        r = VlnTableAppendConfirm(table);
        if (r == 0) ids += (ids.empty() ? "" : ",") + std::to_string(id);
      }
      if (r != 0) return answer(r, lastError());
    }
    return answer(0, ids);
  }
  if (cmd == "stopsend") {
    VlnStopSend();
    return answer(0);
  }
  if (cmd == "contsend") {
    VlnContSend();
    return answer(0);
  }
  if (cmd == "sleep") {
    long ms = 0;
    in >> ms;
    usleep(static_cast<useconds_t>(ms) * 1000);
    return answer(0);
  }
  if (cmd == "close") return answer(VlnRltnCloseAll());
  if (cmd == "quit") {
    VlnRltnCloseAll();
    answer(0);
    std::exit(0);
  }
  answer(-999, "unknown command " + cmd);
}

}  // namespace

int main(int argc, char** argv) {
  bool params = true;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--no-params") params = false;
    if (a == "--timing" && i + 8 < argc) {
      vln::net::Timing& t = vln::net::timing();
      t.waitSleepMin = std::atoi(argv[i + 1]);
      t.waitSleepMax = std::atoi(argv[i + 2]);
      t.noticeSleep = std::atoi(argv[i + 3]);
      t.refusalsBeforeCleanup = std::atoi(argv[i + 4]);
      t.ttlFactor = std::atoi(argv[i + 5]);
      t.heartbeatInterval = std::atoi(argv[i + 6]);
      t.headerSleepMin = std::atoi(argv[i + 7]);
      t.headerSleepMax = std::atoi(argv[i + 8]);
      i += 8;
    }
  }
  int32_t id = 0;
  if (params) {
    TVlnNetParams p;
    id = VlnGetDefaultNetParams(&p);
    VlnSetNetParams(&p);
  }
  answer(0, std::to_string(id));
  std::string line;
  while (std::getline(std::cin, line)) run(line);
  VlnRltnCloseAll();
  return 0;
}
