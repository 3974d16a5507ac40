// The scanner and compiler: source text of the expression language to
// token string.  The compiler also renders token strings back as text for
// messages, recording the position of an error in the rendered text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "expressions/tokens.h"

namespace vln::expr {

struct CompileOptions {
  int currentTable = 0;   // relation whose columns unqualified names find first; 0 none
  TableSet scope = 0;     // further tables searched for unqualified names, in relation order
  bool listMode = false;  // inside a bracket list
  bool useVariables = true;  // false while the variable store builds its system variables
};

struct CompileResult {
  int error = 0;                // engine error number; 0 when the text compiled
  int position = 0;             // 1-based position in the text where compiling stopped
  std::string argument;         // the offending text of the message (at most 40 characters)
  std::vector<uint8_t> tokens;  // the token string without its length byte
  TableSet tables = 0;          // tables the expression reads
};

// Compiles a text of at most 255 characters; a longer text is refused with
// error 60, never cut into another meaning.
CompileResult compileText(std::string_view text, const CompileOptions& options);

// Records a compile error as the last error (message of its number with
// the argument) and in the expression error record (text and position).
void recordCompileError(const CompileResult& result, std::string_view text);

// Renders a token string as text (operators as their symbols, fields as
// $table.field, keywords by their English names).  When errorAt is not
// negative, *errorColumn receives the rendered length at that token offset.
std::string renderTokens(const uint8_t* tokens, int length, int errorAt = -1, int* errorColumn = nullptr);

// Offsets of the top-level comma-separated parts of a token string (the
// first part at 0); false when the string is not a well-formed sequence of
// tokens.
bool partOffsets(const uint8_t* tokens, int length, std::vector<int>* offsets);

// Byte length of the token at `pos` (the previous token byte decides
// whether 91 is a compiled list); 0 when it is no valid token or reaches
// past `length`.
int tokenLength(const uint8_t* tokens, int length, int pos, uint8_t previous);

}  // namespace vln::expr
