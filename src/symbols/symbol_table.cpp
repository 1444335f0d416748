#include "symbols/symbol_table.hpp"

#include <vector>

#include "symbols/vocabulary.hpp"

namespace kavrel {

namespace {

// clang-format off
constexpr PrimitiveCode PRIMITIVE_ORDER[] = {
  {0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 1}, {1, 0}, {1, 3}, {1, 4}, {1, 5}, {1, 7}, {1, 8}, {1, 9},
  {1, 11}, {1, 10}, {1, 12}, {1, 13}, {1, 14}, {4, 0}, {4, 1}, {4, 2}, {4, 3}, {4, 4}, {4, 5}, {5, 0},
  {6, 0}, {20, 0}, {21, 0}, {7, 0}, {22, 0}, {29, 0}, {23, 0}, {25, 0}, {24, 0}, {9, 0}, {10, 0}, {11, 0},
  {13, 0}, {13, 1}, {26, 0}, {27, 0}, {30, 0}, {30, 1}, {31, 0}, {15, 0}, {16, 0}, {18, 0}, {19, 0},
  {14, 0}, {17, 0}, {28, 0}, {32, 0}, {33, 0}, {34, 0}, {35, 0}, {8, 0}, {12, 0}, {3, 0}, {3, 1}, {2, 0},
};
static_assert(std::size(PRIMITIVE_ORDER) == 60);

constexpr SymbolRecord SYNTAX_SYMBOLS[] = {
  {"←", "assign", "syntax", "", "", "left-arrow"},
  {"→", "pipe", "syntax", "", "", "right-arrow"},
  {"⎕", "quad", "syntax", "", "", ""},
  {"•", "bullet", "system", "", "", "system"},
  {"⍺", "alpha", "argument", "", "", ""},
  {"⍵", "omega", "argument", "", "", ""},
  {"⍶", "alpha-underbar", "argument", "", "", "left-operand"},
  {"⍹", "omega-underbar", "argument", "", "", "right-operand"},
  {"∇", "del", "argument", "", "", "recursion"},
  {"⍢", "del-diaeresis", "argument", "", "", "operator-recursion"},
  {"⍝", "comment", "comment", "", "", ""},
  {"⋄", "diamond", "syntax", "", "", ""},
  {"?", "question", "syntax", "", "", "predicate"},
  {"¯", "overbar", "literal", "", "", ""},
  {"∞", "infinity", "literal", "", "", ""},
  {"⍬", "zilde", "literal", "", "", "empty"},
};
// clang-format on

std::vector<SymbolRecord> build_records() {
  std::vector<SymbolRecord> out;
  out.reserve(60 + 23 + std::size(SYNTAX_SYMBOLS));
  for (PrimitiveCode code : PRIMITIVE_ORDER) {
    const PrimitiveInfo& p = primitive_metadata(code);
    out.push_back({p.glyph, p.name, "function", p.monadic ? p.monadic->name : std::string_view{},
                   p.dyadic ? p.dyadic->name : std::string_view{}, p.aliases});
  }
  auto add_operator = [&](OperatorCode op) {
    const OperatorInfo info = operator_metadata(op);
    const bool monadic = info.right_operand == OPERAND_NONE;
    out.push_back({info.glyph, info.name, monadic ? "monadic-operator" : "dyadic-operator", "", "", info.aliases});
  };
  for (uint8_t k = 0; k <= uint8_t(OperatorKind::Stencil); ++k) add_operator(OperatorCode{OperatorKind(k), 0});
  for (uint8_t flags : {uint8_t(0), OperatorCode::FIRST_AXIS, OperatorCode::SCAN,
                        uint8_t(OperatorCode::SCAN | OperatorCode::FIRST_AXIS)})
    add_operator(OperatorCode{OperatorKind::Fold, flags});
  out.insert(out.end(), std::begin(SYNTAX_SYMBOLS), std::end(SYNTAX_SYMBOLS));
  return out;
}

bool has_word(std::string_view words, std::string_view word) {
  while (!words.empty()) {
    const size_t space = words.find(' ');
    if (words.substr(0, space) == word) return true;
    if (space == std::string_view::npos) break;
    words.remove_prefix(space + 1);
  }
  return false;
}

}  // namespace

std::span<const SymbolRecord> symbol_records() {
  static const std::vector<SymbolRecord> records = build_records();
  return records;
}

const SymbolRecord* symbol_by_glyph(std::string_view glyph) noexcept {
  if (glyph.empty()) return nullptr;
  for (const SymbolRecord& r : symbol_records())
    if (r.glyph == glyph) return &r;
  return nullptr;
}

const SymbolRecord* symbol_by_name(std::string_view name) noexcept {
  if (name.empty()) return nullptr;
  for (const SymbolRecord& r : symbol_records())
    if (r.name == name || has_word(r.aliases, name)) return &r;
  return nullptr;
}

}  // namespace kavrel
