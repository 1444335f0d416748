#include "symbols/symbol_table.hpp"

#include <vector>

#include "symbols/vocabulary.hpp"

namespace kavrel {

namespace {

// clang-format off
// The order in which the table lists the primitives.
constexpr PrimitiveCode PRIMITIVE_ORDER[] = {
  prim::plus, prim::minus, prim::times, prim::divide, prim::ceiling, prim::floor, prim::residue, prim::power,
  prim::log, prim::circle, prim::pi, prim::root, prim::factorial, prim::lcm, prim::gcd, prim::nand, prim::nor,
  prim::tilde, prim::equal, prim::not_equal, prim::less, prim::less_equal, prim::greater, prim::greater_equal,
  prim::iota, prim::colon, prim::reshape, prim::tally, prim::match, prim::catenate, prim::table, prim::enclose,
  prim::pick, prim::nest, prim::member, prim::union_, prim::intersection, prim::grade_up, prim::grade_down,
  prim::take, prim::drop, prim::reverse, prim::reverse_first, prim::transpose, prim::encode, prim::decode,
  prim::execute, prim::format, prim::squad, prim::domino, prim::replicate, prim::windows, prim::prime,
  prim::factor, prim::polynomial, prim::where, prim::find, prim::right, prim::left, prim::roll,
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
  for (FoldForm form : FOLD_FORMS) add_operator(OperatorCode::of_fold(form));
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
