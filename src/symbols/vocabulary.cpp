/*
 * Expands the primitive and operator lists into tables and answers lookups by code and by glyph.
 * Primitive rows are constants that Tables turns into metadata on first use, with an index from id
 * and variant to row; the glyph lookup is then sorted out of those tables. Operator rows are
 * indexed directly by kind, except that a fold picks its row by its form.
 */
#include "symbols/vocabulary.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "base/core.hpp"
#include "base/utf8.hpp"
#include "symbols/enums.hpp"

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
// It sits in the rank field, so 254 cannot serve as a real one-argument rank.
constexpr uint8_t NO_MONADIC = 254;  // marks a row without a one-argument form

// The flags of the list.
constexpr uint8_t NO = 0, P = 1, A = 2, W = 4;

// ROWS fills this by position, so the fields must keep the order of the braces there.
struct Row {
  PrimitiveCode code;
  std::string_view glyph, name, aliases, monadic_name;
  uint8_t monadic_rank, monadic_flags;
  std::string_view dyadic_name;
  uint8_t left_rank, right_rank, dyadic_flags;
  RI identity;
};

constexpr Row ROWS[] = {
#define KV_PRIMITIVE(constant, id, variant, glyph, name, aliases, mname, mrank, mflags, dname, lrank, rrank, dflags, \
                     identity, ...)                                                                                 \
  {{id, variant}, glyph, name, aliases, mname, mrank, mflags, dname, lrank, rrank, dflags, identity},
#include "symbols/primitive_list.inc"
#undef KV_PRIMITIVE
};
constexpr size_t ROW_COUNT = std::size(ROWS);

// Codes run 0 to the last id, each with its variants in order.
constexpr size_t ID_COUNT = [] {
  // One more than the highest id: ids up to 5 give 6. An id that no row used would keep a family
  // size of 0 and so have no valid code.
  size_t n = 0;
  for (const Row& r : ROWS) n = std::max(n, size_t(r.code.id) + 1);
  return n;
}();

struct Tables {
  std::array<PrimitiveInfo, ROW_COUNT> info;
  std::array<PrimitiveCode, ROW_COUNT> codes;
  std::array<uint8_t, ID_COUNT> family_start{};  // index of variant 0 of each id
  std::array<uint8_t, ID_COUNT> family_size{};
  std::array<char32_t, ROW_COUNT> glyph_cp{};

  Tables() {
    for (size_t i = 0; i < ROW_COUNT; ++i) {
      const Row& r = ROWS[i];
      PrimitiveInfo& p = info[i];
      p.glyph = r.glyph;
      p.name = r.name;
      p.aliases = r.aliases;
      // Rows marked NO_MONADIC leave monadic unset, which callers test for. The W flag is stored
      // inverted: a row with W gets false in that field, and one without it gets true.
      if (r.monadic_rank != NO_MONADIC)
        p.monadic = MonadicInfo{r.monadic_name, r.monadic_rank, !(r.monadic_flags & W), bool(r.monadic_flags & P),
                                bool(r.monadic_flags & A)};
      p.dyadic = DyadicInfo{r.dyadic_name,          r.identity,           r.left_rank,   r.right_rank,
                            bool(r.dyadic_flags & P), bool(r.dyadic_flags & A)};
      codes[i] = r.code;
      // Row indexes are kept in a byte, which holds while the list has at most 256 rows.
      if (r.code.variant == 0) family_start[r.code.id] = uint8_t(i);
      // Counting rows gives the number of variants only if they run from 0 without gaps. They must
      // also stand next to each other in the list, because a lookup adds the variant to
      // family_start.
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
  // The id is compared first so that family_size is not read past its end.
  return code.id < ID_COUNT && code.variant < tables().family_size[code.id];
}

bool primitive_id_has_variants(uint8_t id) noexcept { return id < ID_COUNT && tables().family_size[id] > 1; }

const PrimitiveInfo& primitive_metadata(PrimitiveCode code) {
  KV_CHECK(primitive_code_valid(code), "primitive code outside the table");
  const Tables& t = tables();
  // If id 3 starts at row 10 and has two rows, variant 1 is info[11], and variant 2 has already
  // failed the check above.
  return t.info[t.family_start[code.id] + code.variant];
}

std::span<const PrimitiveCode> primitive_codes() noexcept { return tables().codes; }

std::optional<PrimitiveCode> primitive_by_glyph(char32_t ch) noexcept {
  // The tokenizer asks for every non-ASCII letter too: a sorted table.
  struct Lookup {
    // One place fewer than there are rows, because circle_inverse is skipped when filling.
    // Skipping another row as well would leave a zero entry that sorts to the front.
    std::array<std::pair<char32_t, PrimitiveCode>, ROW_COUNT - 1> by_cp;
    Lookup() {
      const Tables& t = tables();
      size_t k = 0;
      for (size_t i = 0; i < ROW_COUNT; ++i)
        if (t.codes[i] != prim::circle_inverse) by_cp[k++] = {t.glyph_cp[i], t.codes[i]};
      // The search below relies on this order by code point.
      std::sort(by_cp.begin(), by_cp.end(), [](auto& a, auto& b) { return a.first < b.first; });
    }
  };
  static const Lookup lookup;
  auto it = std::lower_bound(lookup.by_cp.begin(), lookup.by_cp.end(), ch,
                             [](const std::pair<char32_t, PrimitiveCode>& e, char32_t c) { return e.first < c; });
  // lower_bound stops at the first entry not less than ch, which may be a different glyph or the
  // end, so both are tested.
  if (it != lookup.by_cp.end() && it->first == ch) return it->second;
  return std::nullopt;
}

namespace {

struct OpRow {
  std::string_view glyph, name, aliases;
  uint8_t right, left;
};

constexpr uint8_t FUN = OPERAND_FUNCTION, ARR = OPERAND_ARRAY, ANY = OPERAND_EITHER, NIL = OPERAND_NONE;

constexpr OpRow OP_ROWS[] = {
#define KV_OPERATOR(kind, glyph, name, aliases, right, left, ...) {glyph, name, aliases, right, left},
#include "symbols/operator_list.inc"
#undef KV_OPERATOR
};

// The enumerators and OP_ROWS expand from the same list in the same order, so a kind's value is
// its row index.
const OpRow& op_row(OperatorKind k) noexcept { return OP_ROWS[uint8_t(k)]; }

// By the fold form: [scan][first axis]; the list's Fold row is the first.
constexpr OpRow FOLD_ROWS[2][2] = {
    {OP_ROWS[uint8_t(OperatorKind::Fold)], {"⌿", "slash-bar", "reduce-first", NIL, FUN}},
    {{"\\", "backslash", "scan", NIL, FUN}, {"⍀", "backslash-bar", "scan-first", NIL, FUN}},
};

// The two flags serve as indexes 0 and 1: a scan along the last axis is FOLD_ROWS[1][0], the
// backslash.
const OpRow& fold_row(FoldForm form) noexcept { return FOLD_ROWS[form.scan][form.first_axis]; }

}  // namespace

OperatorInfo operator_metadata(OperatorCode op) noexcept {
  // The fold form is read for the Fold kind alone; other kinds ignore it.
  const OpRow& r = op.kind == OperatorKind::Fold ? fold_row(op.fold) : op_row(op.kind);
  return OperatorInfo{r.glyph, r.name, r.aliases, r.right, r.left};
}

std::optional<OperatorCode> operator_kind_from_glyph(char32_t ch) noexcept {
  // The kinds written with one glyph; a fold is written with one of four.
  struct Glyph {
    char32_t cp;
    OperatorCode code;
  };
  // Kinds with an empty glyph are left out, as there is no first character to decode. Fold is
  // skipped in the first loop because its four forms follow, each with its own code, so ⍀ yields a
  // fold with both scan and first_axis set.
  static const std::vector<Glyph> glyphs = [] {
    std::vector<Glyph> g;
    for (OperatorKind kind : OPERATOR_KINDS)
      if (kind != OperatorKind::Fold && !op_row(kind).glyph.empty())
        g.push_back({utf8_first(op_row(kind).glyph), OperatorCode{kind, 0}});
    for (FoldForm form : FOLD_FORMS) g.push_back({utf8_first(fold_row(form).glyph), OperatorCode::of_fold(form)});
    return g;
  }();
  // A linear scan, so if two entries shared a first character the earlier one would win.
  for (const Glyph& g : glyphs)
    if (g.cp == ch) return g.code;
  return std::nullopt;
}

}  // namespace kavrel
