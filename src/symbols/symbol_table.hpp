// The symbol table: every glyph of the language with its names, in the order
// help, the line editor and the Python symbols list show them.
#pragma once

#include <span>
#include <string_view>

namespace kavrel {

struct SymbolRecord {
  std::string_view glyph;
  std::string_view name;
  std::string_view kind;  // "function", "monadic-operator", "dyadic-operator", "syntax", ...
  std::string_view monad;  // empty for everything but functions
  std::string_view dyad;
  std::string_view aliases;  // space-separated, may be empty
};

// Primitives, then operators, then syntax symbols; built once.
std::span<const SymbolRecord> symbol_records();
const SymbolRecord* symbol_by_glyph(std::string_view glyph) noexcept;

}  // namespace kavrel
