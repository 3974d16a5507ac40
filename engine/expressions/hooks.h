// What the programming language registers with the expression layer: the
// names it defines (external functions, host commands, procedures, fonts,
// class members) and the running of what they stand for.  Until a hook is
// registered the names are unknown and the tokens that need it are refused
// with an error, never guessed at.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace vln::expr {

class Evaluator;
struct Value;

struct LanguageHooks {
  // Name resolution.  Each appends the bytes of its token to `out` and
  // returns true when it knows the name.  `upperCased` is true on the second
  // pass through the external function lists.
  bool (*externalFunction)(std::string_view name, bool upperCased, std::vector<uint8_t>* out) = nullptr;
  bool (*registeredCommand)(std::string_view name, std::vector<uint8_t>* out) = nullptr;
  bool (*classMember)(std::string_view name, std::vector<uint8_t>* out) = nullptr;
  // Procedure number of the loaded program, 0 when none.
  int (*procedure)(std::string_view name) = nullptr;
  // Number of a font the program defines, 0 when none.
  int (*font)(std::string_view name) = nullptr;
  // True when a program of that name can be loaded (ExecMacro).
  bool (*programExists)(std::string_view name) = nullptr;

  // Evaluation of the tokens the language owns (226 procedure calls,
  // 230..232 commands and calls, 181..184 objects, 220 star functions, 247
  // ExecMacro): reads the token at the evaluator's position and its
  // arguments, leaves the value.  Returns false after an error.
  bool (*evaluate)(Evaluator& ev, uint8_t token, Value& out) = nullptr;
  // Prints an output format (Print in execute mode); returns the error number.
  int (*print)(const uint8_t* format, int length) = nullptr;
};

LanguageHooks& languageHooks();

}  // namespace vln::expr
