// A language driver for the tests.  It orders strings byte-wise in reverse,
// so a test can tell that the driver is in use, and scales a non-zero result
// by 1 + flags, so a test can see which flags reached it.
//
// Built three times: VlnLanDr.TST (version 520), VlnLanDr.BAD (version 519)
// and VlnLanDr.NOC (no CompareStr).
#include <cstdint>

#ifndef LANDRV_VERSION
#define LANDRV_VERSION 520
#endif

#define LANDRV_EXPORT extern "C" __attribute__((visibility("default")))

LANDRV_EXPORT int32_t GetVersion(void) { return LANDRV_VERSION; }

#ifndef LANDRV_NO_COMPARE
LANDRV_EXPORT int16_t CompareStr(const uint8_t* s1, const uint8_t* s2, int32_t flags) {
  const unsigned n1 = s1[0], n2 = s2[0];
  const unsigned n = n1 < n2 ? n1 : n2;
  int result = 0;
  for (unsigned i = 1; i <= n && result == 0; ++i)
    if (s1[i] != s2[i]) result = s1[i] < s2[i] ? 1 : -1;
  if (result == 0 && n1 != n2) result = n1 < n2 ? 1 : -1;
  return static_cast<int16_t>(result * (1 + (flags & 3)));
}
#endif
