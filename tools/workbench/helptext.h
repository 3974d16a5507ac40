// The help pages of the workbench, in code page 1252.
#pragma once

#include <string_view>
#include <vector>

namespace vlnwkb {

// The lines of the help page for a topic; any topic without a page of its
// own (also an empty one) gives the command list.
const std::vector<std::string_view>& helpPage(std::string_view topic);

}  // namespace vlnwkb
