#include "exchange/condition.h"

#include "common/errors.h"

namespace vln::xchg {

bool RecordCondition::compile(TVlnRelation&, const std::string& text) {
  empty_ = text.find_first_not_of(" \t\r\n") == std::string::npos;
  if (empty_) return true;
  // Conditions are compiled by the filter machinery, which this build does
  // not carry yet.
  recordError(errSearchCondition, "");
  extendLastError(": search conditions are not available in this build");
  return false;
}

bool RecordCondition::matches(TVlnRelation&, const uint8_t*) const { return empty_; }

}  // namespace vln::xchg
