#include "symbols/vocabulary.hpp"

#include <algorithm>
#include <array>

#include "base/core.hpp"
#include "base/utf8.hpp"

namespace kavrel {

namespace {

using RI = ReductionIdentity;
constexpr uint8_t U = RANK_UNBOUNDED;
constexpr RI NONE{};
constexpr RI int_id(uint8_t v) { return RI{RI::Kind::Integer, v}; }
constexpr RI bool_id(uint8_t v) { return RI{RI::Kind::Boolean, v}; }
constexpr RI PLUS_INF{RI::Kind::PlusInfinity, 0};
constexpr RI MINUS_INF{RI::Kind::MinusInfinity, 0};
constexpr RI NO_CELLS_LAST{RI::Kind::NoCellsLast, 0};
constexpr RI NO_CELLS_FIRST{RI::Kind::NoCellsFirst, 0};
constexpr uint8_t NO_MONADIC = 254;  // marks a row without a one-argument form

struct Row {
  PrimitiveCode code;
  std::string_view glyph, name, aliases, monadic_name;
  uint8_t monadic_rank;
  std::string_view dyadic_name;
  uint8_t left_rank, right_rank;
  RI identity;
};

// clang-format off
constexpr Row ROWS[] = {
  {{0, 0}, "+", "add", "", "conjugate", 0, "plus", 0, 0, int_id(0)},
  {{0, 1}, "-", "dash", "", "negate", 0, "subtract", 0, 0, int_id(0)},
  {{0, 2}, "×", "mul", "multiply direction", "sign", 0, "times", 0, 0, int_id(1)},
  {{0, 3}, "÷", "div", "", "reciprocal", 0, "divide", 0, 0, int_id(1)},
  {{1, 0}, "|", "stile", "abs", "magnitude", 0, "residue", 0, 0, int_id(0)},
  {{1, 1}, "⌊", "floor", "", "floor", 0, "min", 0, 0, PLUS_INF},
  {{1, 2}, "⌈", "ceiling", "", "ceiling", 0, "max", 0, 0, MINUS_INF},
  {{1, 3}, "*", "star", "exp", "exponential", 0, "exponent", 0, 0, int_id(1)},
  {{1, 4}, "⍟", "log", "", "logarithm", 0, "log", 0, 0, NONE},
  {{1, 5}, "○", "circle", "", "cis", 0, "circle", 0, 0, NONE},
  {{1, 6}, "○", "circle", "", "cis", 0, "circle", 0, 0, NONE},
  {{1, 7}, "π", "pi", "", "pi-times", 0, "pi-ratio", 0, 0, NONE},
  {{1, 8}, "√", "root", "", "sqrt", 0, "root", 0, 0, NONE},
  {{1, 9}, "!", "factorial", "", "factorial", 0, "binomial", 0, 0, int_id(1)},
  {{1, 10}, "∨", "or", "", "real-imag", 0, "gcd", 0, 0, int_id(0)},
  {{1, 11}, "∧", "and", "", "polar", 0, "lcm", 0, 0, int_id(1)},
  {{1, 12}, "⍲", "nand", "", "square", 0, "nand", 0, 0, NONE},
  {{1, 13}, "⍱", "nor", "", "double", 0, "nor", 0, 0, NONE},
  {{1, 14}, "~", "tilde", "", "not", 0, "without", U, U, NONE},
  {{2, 0}, "¿", "inverted-question", "", "roll", 0, "deal", 0, 0, NONE},
  {{3, 0}, "⊢", "right", "", "same", U, "right", U, U, NONE},
  {{3, 1}, "⊣", "left", "", "same-left", U, "left", U, U, NONE},
  {{4, 0}, "=", "equal", "", "classify", U, "equal", 0, 0, bool_id(1)},
  {{4, 1}, "≠", "not-equal", "", "unique-mask", U, "not-equal", 0, 0, bool_id(0)},
  {{4, 2}, "<", "less", "", "", NO_MONADIC, "less", 0, 0, bool_id(0)},
  {{4, 3}, "≤", "less-or-equal", "", "decrement", 0, "less-equal", 0, 0, bool_id(1)},
  {{4, 4}, ">", "greater", "", "", NO_MONADIC, "greater", 0, 0, bool_id(0)},
  {{4, 5}, "≥", "greater-or-equal", "", "increment", 0, "greater-equal", 0, 0, bool_id(1)},
  {{5, 0}, "⍳", "iota", "", "iota", 1, "index-of", U, U, NONE},
  {{6, 0}, ":", "colon", "", "unkey", U, "keyed", 1, U, NONE},
  {{7, 0}, "≡", "match", "", "depth", U, "match", U, U, NONE},
  {{8, 0}, "⍸", "where", "", "where", U, "interval-index", U, U, NONE},
  {{9, 0}, "∊", "member", "epsilon", "enlist", U, "member", U, U, NONE},
  {{10, 0}, "∪", "union", "", "unique", U, "union", U, U, NO_CELLS_LAST},
  {{11, 0}, "∩", "intersection", "", "", NO_MONADIC, "intersection", U, U, NONE},
  {{12, 0}, "⍷", "find", "", "", NO_MONADIC, "find", U, U, NONE},
  {{13, 0}, "⍋", "grade-up", "", "grade-up", U, "grade-up-by", 1, U, NONE},
  {{13, 1}, "⍒", "grade-down", "", "grade-down", U, "grade-down-by", 1, U, NONE},
  {{14, 0}, "⌷", "squad", "", "materialise", U, "index", 1, U, NONE},
  {{15, 0}, "⊤", "encode", "", "binary-encode", U, "encode", 1, 0, int_id(0)},
  {{16, 0}, "⊥", "decode", "", "binary-decode", 1, "decode", 1, 1, NONE},
  {{17, 0}, "⌹", "domino", "", "inverse", 2, "matrix-divide", U, 2, NONE},
  {{18, 0}, "⍎", "execute", "", "execute", 1, "execute-in", U, U, NONE},
  {{19, 0}, "⍕", "format", "", "format", U, "format-spec", 1, 1, NONE},
  {{20, 0}, "⍴", "rho", "", "shape", U, "reshape", 1, U, NONE},
  {{21, 0}, "≢", "tally", "", "tally", U, "not-match", U, U, NONE},
  {{22, 0}, ",", "comma", "", "ravel", U, "catenate", 1, 1, NO_CELLS_LAST},
  {{23, 0}, "⊂", "enclose", "", "enclose", U, "partitioned-enclose", 1, U, NONE},
  {{24, 0}, "⊆", "nest", "", "nest", U, "partition", 1, U, NONE},
  {{25, 0}, "⊃", "mix", "", "mix", 0, "pick", 1, U, NONE},
  {{26, 0}, "↑", "take", "disclose", "first", U, "take", 1, U, NONE},
  {{27, 0}, "↓", "drop", "", "split", 1, "drop", 1, U, NONE},
  {{28, 0}, "#", "hash", "replicate compress", "", NO_MONADIC, "replicate", 1, U, int_id(1)},
  {{29, 0}, "⍪", "table", "", "table", U, "catenate-first", U, U, NO_CELLS_FIRST},
  {{30, 0}, "⌽", "reverse", "", "reverse", 1, "rotate", 0, 1, int_id(0)},
  {{30, 1}, "⊖", "reverse-first", "", "reverse-first", U, "rotate-first", U, U, int_id(0)},
  {{31, 0}, "⍉", "transpose", "", "transpose", U, "reorder-axes", 1, U, NONE},
  {{32, 0}, "↕", "windows", "", "", NO_MONADIC, "windows", 1, U, NONE},
  {{33, 0}, "⍭", "prime", "", "prime", 0, "prime-mode", 0, 0, NONE},
  {{34, 0}, "⨸", "factor", "", "factors", 0, "factor-spec", 0, 0, NONE},
  {{35, 0}, "⌻", "polynomial", "", "roots", 1, "polyval", 1, 0, NONE},
};
// clang-format on
constexpr size_t ROW_COUNT = std::size(ROWS);
static_assert(ROW_COUNT == 61);

// The flag sets, by glyph.
constexpr std::string_view MONADIC_PERVASIVE = "+-×÷|⌊⌈*⍟○π√!⍲⍱~≤≥";
constexpr std::string_view MONADIC_NOT_CELLWISE = "⍳⌹⍎";
constexpr std::string_view MONADIC_AXIS = "⍳:⌷,⊂⊆⊃↓⌽⊖";
constexpr std::string_view DYADIC_PERVASIVE = "+-×÷|⌊⌈*⍟○π√!∨∧⍲⍱=≠<≤>≥";
constexpr std::string_view DYADIC_AXIS_EXTRA = ":⌷,⊂⊆↑↓#⍪⌽⊖";

bool in_set(std::string_view set, std::string_view glyph) { return set.find(glyph) != std::string_view::npos; }

struct Tables {
  std::array<PrimitiveInfo, ROW_COUNT> info;
  std::array<PrimitiveCode, ROW_COUNT> codes;
  std::array<uint8_t, 36> family_start{};  // index of variant 0 of each id
  std::array<uint8_t, 36> family_size{};
  std::array<char32_t, ROW_COUNT> glyph_cp{};

  Tables() {
    for (size_t i = 0; i < ROW_COUNT; ++i) {
      const Row& r = ROWS[i];
      PrimitiveInfo& p = info[i];
      p.glyph = r.glyph;
      p.name = r.name;
      p.aliases = r.aliases;
      if (r.monadic_rank != NO_MONADIC)
        p.monadic = MonadicInfo{r.monadic_name, r.monadic_rank, !in_set(MONADIC_NOT_CELLWISE, r.glyph),
                                in_set(MONADIC_PERVASIVE, r.glyph), in_set(MONADIC_AXIS, r.glyph)};
      bool dp = in_set(DYADIC_PERVASIVE, r.glyph);
      p.dyadic = DyadicInfo{r.dyadic_name, r.identity, r.left_rank, r.right_rank, dp,
                            dp || in_set(DYADIC_AXIS_EXTRA, r.glyph)};
      codes[i] = r.code;
      if (r.code.variant == 0) family_start[r.code.id] = uint8_t(i);
      family_size[r.code.id]++;
      glyph_cp[i] = utf8_first(r.glyph);
    }
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

}  // namespace

bool primitive_code_valid(PrimitiveCode code) noexcept {
  return code.id < 36 && code.variant < tables().family_size[code.id];
}

const PrimitiveInfo& primitive_metadata(PrimitiveCode code) {
  KV_CHECK(primitive_code_valid(code), "primitive code outside the table");
  const Tables& t = tables();
  return t.info[t.family_start[code.id] + code.variant];
}

std::span<const PrimitiveCode> primitive_codes() noexcept { return tables().codes; }

std::optional<PrimitiveCode> primitive_by_glyph(char32_t ch) noexcept {
  // The tokenizer asks for every non-ASCII letter too: a sorted table.
  struct Lookup {
    std::array<std::pair<char32_t, PrimitiveCode>, ROW_COUNT - 1> by_cp;
    Lookup() {
      const Tables& t = tables();
      size_t k = 0;
      for (size_t i = 0; i < ROW_COUNT; ++i)
        if (t.codes[i] != PrimitiveCode{1, 6}) by_cp[k++] = {t.glyph_cp[i], t.codes[i]};
      std::sort(by_cp.begin(), by_cp.end(), [](auto& a, auto& b) { return a.first < b.first; });
    }
  };
  static const Lookup lookup;
  auto it = std::lower_bound(lookup.by_cp.begin(), lookup.by_cp.end(), ch,
                             [](const std::pair<char32_t, PrimitiveCode>& e, char32_t c) { return e.first < c; });
  if (it != lookup.by_cp.end() && it->first == ch) return it->second;
  return std::nullopt;
}

namespace {

struct OpRow {
  std::string_view glyph, name, aliases;
  uint8_t right, left;
};

constexpr uint8_t F = OPERAND_FUNCTION, A = OPERAND_ARRAY, E = OPERAND_EITHER, N = OPERAND_NONE;

constexpr OpRow OP_ROWS[OPERATOR_KIND_COUNT] = {
    {"¨", "each", "dieresis", N, F},
    {"⍨", "commute", "", N, E},
    {"↣", "before", "bind", F, E},
    {"⍤", "rank", "", A, F},
    {"∘", "atop", "", F, F},
    {"⍠", "axis", "", A, F},
    {"⍥", "over", "", F, F},
    {"↢", "after", "hook bind-right", E, F},
    {".", "dot", "", F, F},
    {"⊗", "outer-product", "", N, F},
    {"⌸", "key", "", N, F},
    {"⍣", "power", "repeat iterate history", E, F},
    {"⇄", "inverse-pair", "", F, F},
    {"⊘", "valences", "", F, F},
    {"⌾", "under", "", F, F},
    {"∂", "derivative", "", N, F},
    {"⍚", "agenda", "choose", A, E},
    {"@", "at", "", E, E},
    {"⌺", "stencil", "", A, F},
    {"/", "slash", "reduce fold", N, F},
    {"", "superscript", "", N, E},
};

// Indexed by the fold flags (SCAN | FIRST_AXIS).
constexpr OpRow FOLD_ROWS[4] = {
    {"/", "slash", "reduce fold", N, F},
    {"\\", "backslash", "scan", N, F},
    {"⌿", "slash-bar", "reduce-first", N, F},
    {"⍀", "backslash-bar", "scan-first", N, F},
};

}  // namespace

OperatorInfo operator_metadata(OperatorCode op) noexcept {
  const OpRow& r = op.kind == OperatorKind::Fold ? FOLD_ROWS[op.flags & 3] : OP_ROWS[uint8_t(op.kind)];
  return OperatorInfo{r.glyph, r.name, r.aliases, r.right, r.left};
}

std::optional<OperatorCode> operator_kind_from_glyph(char32_t ch) noexcept {
  static const std::array<char32_t, 19> glyphs = [] {
    std::array<char32_t, 19> g{};
    for (uint8_t k = 0; k < 19; ++k) g[k] = utf8_first(OP_ROWS[k].glyph);
    return g;
  }();
  for (uint8_t k = 0; k < 19; ++k)
    if (glyphs[k] == ch) return OperatorCode{OperatorKind(k), 0};
  switch (ch) {
    case U'/': return OperatorCode{OperatorKind::Fold, 0};
    case U'⌿': return OperatorCode{OperatorKind::Fold, OperatorCode::FIRST_AXIS};
    case U'\\': return OperatorCode{OperatorKind::Fold, OperatorCode::SCAN};
    case U'⍀': return OperatorCode{OperatorKind::Fold, OperatorCode::SCAN | OperatorCode::FIRST_AXIS};
    default: return std::nullopt;
  }
}

}  // namespace kavrel
