/*
 * Gives every caller the same SystemSettings instance, built on first use.
 */
#include "common/settings.h"

namespace vln {

SystemSettings& systemSettings() {
  static SystemSettings settings;
  return settings;
}

}  // namespace vln
