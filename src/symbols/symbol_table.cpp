/*
 * Joins three sources into one flat list of symbol records: the primitives in an order written out
 * by hand, the operators in the order of their own list, and a fixed array of syntax symbols. A
 * compile-time check ties the handwritten order to the primitive list. The list is built on the
 * first call to symbol_records, and symbol_by_glyph searches that same list.
 */
#include "symbols/symbol_table.hpp"

#include <vector>

#include "symbols/enums.hpp"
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
// clang-format on

// Every primitive written with a glyph of its own comes once.
constexpr bool lists_every_primitive() {
  // The same list defines the prim:: constants, so each row of it is checked below.
  constexpr PrimitiveCode listed[] = {
#define KV_PRIMITIVE(constant, ...) prim::constant,
#include "symbols/primitive_list.inc"
#undef KV_PRIMITIVE
  };
  for (PrimitiveCode code : listed) {
    size_t seen = 0;
    for (PrimitiveCode c : PRIMITIVE_ORDER) seen += c == code;
    // Exactly one entry is wanted for each code, and none for circle_inverse. A primitive added to
    // the list but not to PRIMITIVE_ORDER gives seen = 0, and one entered twice gives 2; either
    // stops the build.
    if (seen != (code == prim::circle_inverse ? 0 : 1)) return false;
  }
  return true;
}
static_assert(lists_every_primitive());

// clang-format off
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
  // An upper bound that avoids regrowth: OPERATOR_KIND_COUNT still counts Fold, whose four forms
  // are added separately, and Superscript, which is skipped, so two places stay unused.
  out.reserve(std::size(PRIMITIVE_ORDER) + OPERATOR_KIND_COUNT + std::size(FOLD_FORMS) + std::size(SYNTAX_SYMBOLS));
  for (PrimitiveCode code : PRIMITIVE_ORDER) {
    const PrimitiveInfo& p = primitive_metadata(code);
    // A primitive without a one-argument or two-argument form gets an empty name in that column.
    out.push_back({p.glyph, p.name, "function", p.monadic ? p.monadic->name : std::string_view{},
                   p.dyadic ? p.dyadic->name : std::string_view{}, p.aliases});
  }
  auto add_operator = [&](OperatorCode op) {
    const OperatorInfo info = operator_metadata(op);
    // The right operand alone decides the kind: an operator that takes none is monadic.
    const bool monadic = info.right_operand == OPERAND_NONE;
    out.push_back({info.glyph, info.name, monadic ? "monadic-operator" : "dyadic-operator", "", "", info.aliases});
  };
  // A fold is listed by its four forms; a superscript has no glyph to list.
  for (OperatorKind kind : OPERATOR_KINDS) {
    // Each form has to go through of_fold, because operator_metadata picks a fold's row by its
    // form. A plain OperatorCode{kind, 0} has the default form and would yield the / row.
    if (kind == OperatorKind::Fold)
      for (FoldForm form : FOLD_FORMS) add_operator(OperatorCode::of_fold(form));
    else if (kind != OperatorKind::Superscript)
      add_operator(OperatorCode{kind, 0});
  }
  out.insert(out.end(), std::begin(SYNTAX_SYMBOLS), std::end(SYNTAX_SYMBOLS));
  return out;
}

}  // namespace

std::span<const SymbolRecord> symbol_records() {
  // The vector is not changed once built, so spans and record pointers handed out stay valid while
  // the program runs.
  static const std::vector<SymbolRecord> records = build_records();
  return records;
}

const SymbolRecord* symbol_by_glyph(std::string_view glyph) noexcept {
  // An empty glyph is refused first, since it would otherwise equal the glyph of a record that has
  // none. The scan below compares whole glyph texts and returns the first match.
  if (glyph.empty()) return nullptr;
  for (const SymbolRecord& r : symbol_records())
    if (r.glyph == glyph) return &r;
  return nullptr;
}

}  // namespace kavrel
