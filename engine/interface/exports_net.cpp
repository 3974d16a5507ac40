// Multi-user control exports: network parameters, table locks, the session
// monitor, change polling and protected sections.
#include <cstring>

#include "interface/guard.h"
#include "platform/os.h"
#include "storage/netware.h"
#include "table/changes.h"
#include "table/cursor.h"
#include "table/engine.h"
#include "vlneng51.h"

using namespace vln;

namespace {

// Reads a fixed-size char field only up to its first NUL or `max` bytes, whichever comes first, so
// a field filled to the end without a terminator is still read within its bounds.
std::string field(const char* p, size_t max) { return std::string(p, strnlen(p, max)); }

// Last id handed out by VlnGetDefaultNetParams; the next draw is compared against it, so two
// consecutive calls always differ.
int32_t lastDefaultUserId = 0;

}  // namespace

extern "C" {

// A null params pointer leaves the settings unchanged. Each text field is cut at its array limit:
// 255 for the directory lists, 127 for the private directory, 20 for the user name.
VLN_API void VlnSetNetParams(const TVlnNetParams* params) {
  guarded<void>([&] {
    if (!params) return;
    net::Settings& n = net::settings();
    n.networkDirectories = field(params->networkDirectories, 255);
    n.privateDirectory = field(params->privateDirectory, 127);
    // A missing trailing slash is added, so "/tmp/priv" is stored as "/tmp/priv/". An empty
    // private directory stays empty.
    if (!n.privateDirectory.empty() && n.privateDirectory.back() != '/') n.privateDirectory += '/';
    n.userId = params->userId;
    n.userName = field(params->userName, 20);
    n.readOnlyDirectories = field(params->readOnlyDirectories, 255);
    // The private directory is created with owner-only permissions (0700). Nothing is created when
    // it is empty.
    if (!n.privateDirectory.empty()) os::makeDirectory(n.privateDirectory, 0700);
  });
}

VLN_API int32_t VlnGetDefaultNetParams(TVlnNetParams* params) {
  // User ids come from the kernel's random source, never from a clock, so
  // that processes started together do not share one; two calls never give
  // the same id.
  int32_t id = os::secureRandomNonZero();
  while (id == lastDefaultUserId) id = os::secureRandomNonZero();
  lastDefaultUserId = id;
  // With no params the id is still drawn and recorded, so it still counts in the next call's
  // repeat check.
  if (!params) return id;
  guarded<void>([&] {
    // Zeroing the whole struct first leaves every unset field empty. It also gives the fixed
    // literals copied below their terminating zeros.
    std::memset(params, 0, sizeof *params);
    std::strcpy(params->networkDirectories, "AUTO");
    copyOut(os::privateDirectory(), params->privateDirectory, 127);
    params->userId = id;
    std::strcpy(params->userName, "Undefined");
  });
  return id;
}

// Returns kInvalidTableHandle for an unknown table and 0 otherwise. Any out pointer may be null
// and is then skipped. The counts are narrowed to int16_t.
VLN_API int16_t VlnGetNetMonitorInfo(int32_t table, int16_t* sessions, int16_t* waiting, int16_t* lockState,
                                     char* buffer, int32_t maxLength) {
  return guarded<int16_t>([&]() -> int16_t {
    TBrowser* b = checkTable(table);
    if (!b) return kInvalidTableHandle;
    net::MonitorInfo info = net::monitor(b->rel());
    if (sessions) *sessions = static_cast<int16_t>(info.sessions);
    if (waiting) *waiting = static_cast<int16_t>(info.waiting);
    if (lockState) *lockState = static_cast<int16_t>(info.lockState);
    copyOut(info.text, buffer, maxLength);
    return 0;
  });
}

// Only one login value can be held at a time. A second login fails with kCouldNotOpenTable until
// VlnLogout is called with the same value.
VLN_API int16_t VlnLogin(int32_t value) {
  Engine& e = engine();
  if (e.loginValue != 0) return kCouldNotOpenTable;
  e.loginValue = value;
  return 0;
}

// A logout with any value other than the held one is ignored.
VLN_API void VlnLogout(int32_t value) {
  Engine& e = engine();
  if (e.loginValue == value) e.loginValue = 0;
}

VLN_API int16_t VlnTableLock(int32_t table, int16_t mode, uint8_t wait) {
  return guarded<int16_t>([&]() -> int16_t {
    TBrowser* b = checkTable(table);
    if (!b) return kInvalidTableHandle;
    TVlnRelation& r = b->rel();
    // Mode 1 requests a read lock and every other mode a write lock. `wait` is passed on as a
    // boolean, and a refused lock is reported as kAlreadyLocked.
    bool granted = mode == 1 ? net::readLock(r, wait != 0) : net::writeLock(r, wait != 0);
    return granted ? 0 : kAlreadyLocked;
  });
}

VLN_API int16_t VlnTableUnlock(int32_t table, int16_t mode) {
  return guarded<int16_t>([&]() -> int16_t {
    TBrowser* b = checkTable(table);
    if (!b) return kInvalidTableHandle;
    // The unlock mode has to match the mode that was locked: 1 releases a read lock, any other
    // value a write lock.
    if (mode == 1)
      net::readUnlock(b->rel());
    else
      net::writeUnlock(b->rel());
    return 0;
  });
}

VLN_API void VlnStopSend(void) {
  guarded<void>([] { net::stopSend(); });
}

// Unlike VlnStopSend, this call is not wrapped in guarded.
VLN_API void VlnContSend(void) { net::contSend(); }

VLN_API int16_t VlnRegisterModifications(void) {
  return guarded<int16_t>([]() -> int16_t { return static_cast<int16_t>(registerModifications()); });
}

// The table handle is only validated. The state saved is engine-wide: the primary relation, the
// relation set descriptor and the navigation of every relation from 1 to highestRelation.
// VlnTableEndProtected must follow with highestRelation and the descriptor size unchanged, because
// it pops the same items.
VLN_API int16_t VlnTableStartProtected(int32_t table) {
  return guarded<int16_t>([&]() -> int16_t {
    if (!checkTable(table)) return kInvalidTableHandle;
    Engine& e = engine();
    uint8_t primary = static_cast<uint8_t>(e.primaryRelation);
    pushState(&primary, 1);
    pushState(e.relationSetDescriptor.data(), e.relationSetDescriptor.size());
    for (int h = 1; h <= e.highestRelation; ++h) pushNavigation(h);
    return 0;
  });
}

VLN_API int16_t VlnTableEndProtected(int32_t table) {
  return guarded<int16_t>([&]() -> int16_t {
    if (!checkTable(table)) return kInvalidTableHandle;
    Engine& e = engine();
    // Pops run in exact reverse of the pushes in VlnTableStartProtected, since the state stack
    // returns the last item pushed first.
    for (int h = e.highestRelation; h >= 1; --h) popNavigation(h);
    popState(e.relationSetDescriptor.data(), e.relationSetDescriptor.size());
    uint8_t primary = 0;
    popState(&primary, 1);
    e.primaryRelation = primary;
    return 0;
  });
}

}  // extern "C"
