// Turns any text into a string constant of the expression language, so that
// a value from outside (an SQL parameter, a locate value, a filter value a
// component builds) stays a value and never becomes part of the condition.
//
// The language's string literals have no escape: a literal ends at the next
// quote of the kind it began with, and the other kind may appear inside.  A
// text holding only one kind is quoted with the other; a text holding both
// is written as a concatenation of literals in parentheses, which is a
// value wherever a constant is.  Texts the language cannot hold as a value
// are refused: longer than 255 characters, or with a zero byte.
//
// Header only and free of engine state, so that the clients that build
// expression texts (the SQL layer, the dataset components) use the same rule.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vln::expr {

inline std::optional<std::string> quoteAsString(std::string_view text) {
  if (text.size() > 255 || text.find('\0') != std::string_view::npos) return std::nullopt;
  const bool apostrophe = text.find('\'') != std::string_view::npos;
  const bool doubleQuote = text.find('"') != std::string_view::npos;
  if (!apostrophe) return "'" + std::string(text) + "'";
  if (!doubleQuote) return "\"" + std::string(text) + "\"";
  // Runs that hold one kind of quote at most, each quoted with the other kind.
  std::string out = "(";
  size_t start = 0;
  while (start < text.size()) {
    size_t end = start;
    char kind = 0;  // the quote character the run contains
    while (end < text.size()) {
      const char c = text[end];
      if (c == '\'' || c == '"') {
        if (kind != 0 && kind != c) break;
        kind = c;
      }
      ++end;
    }
    const char q = kind == '\'' ? '"' : '\'';
    if (out.size() > 1) out += "+";
    out += q;
    out.append(text.substr(start, end - start));
    out += q;
    start = end;
  }
  out += ")";
  return out;
}

}  // namespace vln::expr
