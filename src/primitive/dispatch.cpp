#include "primitive/dispatch.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <fmt/format.h>

#include "call/context.hpp"
#include "distribution/roll_deal.hpp"
#include "keyed/colon.hpp"
#include "number/items.hpp"
#include "number/match.hpp"
#include "keyed/keyed.hpp"
#include "number_theory/number_theory.hpp"
#include "polynomial/polynomial.hpp"
#include "primitive/apply_scalar.hpp"
#include "primitive/entries.hpp"

namespace kavrel {

namespace {

// ---------------------------------------------------------------------------
// The entries of the families that live outside src/primitive: the scalar
// functions, the keys and execute.

template <PrimitiveCode code>
Result<Item> scalar(const MaybeLeft& x, const Item& y, MaybeAxis, const CallContext& ctx) {
  return apply_scalar_primitive(code, x, y, ctx, false);
}

// The monadic ⍲ ⍱ ≤ ≥ are dyadic scalar functions of Y with itself or with 1.
Result<Item> square(const MaybeLeft&, const Item& y, MaybeAxis, const CallContext& ctx) {
  return apply_primitive(prim::times, y, y, std::nullopt, ctx);
}

Result<Item> twice(const MaybeLeft&, const Item& y, MaybeAxis, const CallContext& ctx) {
  return apply_primitive(prim::plus, y, y, std::nullopt, ctx);
}

Item one_like(const Item& y) {
  const bool floats = y.is(Tag::Float) || (y.is(Tag::Array) && y.as_array().store().variant() == StoreVariant::Float);
  return floats ? Item::real(1.0) : Item::integer(1);
}

Result<Item> decrement(const MaybeLeft&, const Item& y, MaybeAxis, const CallContext& ctx) {
  return apply_primitive(prim::minus, y, one_like(y), std::nullopt, ctx);
}

Result<Item> increment(const MaybeLeft&, const Item& y, MaybeAxis, const CallContext& ctx) {
  return apply_primitive(prim::plus, y, one_like(y), std::nullopt, ctx);
}

Result<Item> unkey(const MaybeLeft&, const Item& y, MaybeAxis axis, const CallContext& ctx) {
  if (axis) {
    const size_t one[] = {*axis};
    return primitive_colon_axes(std::nullopt, y, one, ctx);
  }
  return call_result(primitive_unkey(y, std::nullopt), ctx, "invalid axis keys");
}

Result<Item> keyed(const MaybeLeft& x, const Item& y, MaybeAxis axis, const CallContext& ctx) {
  if (axis) {
    const size_t one[] = {*axis};
    return primitive_colon_axes(x, y, one, ctx);
  }
  return primitive_colon(x, y, ctx);
}

Result<Item> roll(const MaybeLeft&, const Item& y, MaybeAxis, const CallContext& ctx) { return primitive_roll(y, ctx); }

Result<Item> deal(const MaybeLeft& x, const Item& y, MaybeAxis, const CallContext& ctx) {
  return primitive_deal(*x, y, ctx);
}

template <bool factor>
Result<Item> number_theory(const MaybeLeft& x, const Item& y, MaybeAxis, const CallContext& ctx) {
  return number_theory_apply(factor, x, y, ctx);
}

Result<Item> polynomial(const MaybeLeft& x, const Item& y, MaybeAxis, const CallContext& ctx) {
  return primitive_polynomial(x, y, ctx);
}

Result<Item> execute(const MaybeLeft&, const Item&, MaybeAxis, const CallContext& ctx) {
  return call_error(ctx, ErrorCode::Domain, "execute is applied by the evaluator");
}

// ---------------------------------------------------------------------------
// The table: one row per primitive, in the order of the list; none where
// nothing is built yet.

struct Row {
  PrimitiveCode code;
  PrimitiveEntry monadic;
  PrimitiveEntry dyadic;
};

// clang-format off
constexpr Row ROWS[] = {
    {prim::plus,            scalar<prim::plus>,           scalar<prim::plus>},
    {prim::minus,           scalar<prim::minus>,          scalar<prim::minus>},
    {prim::times,           scalar<prim::times>,          scalar<prim::times>},
    {prim::divide,          scalar<prim::divide>,         scalar<prim::divide>},
    {prim::residue,         scalar<prim::residue>,        scalar<prim::residue>},
    {prim::floor,           scalar<prim::floor>,          scalar<prim::floor>},
    {prim::ceiling,         scalar<prim::ceiling>,        scalar<prim::ceiling>},
    {prim::power,           scalar<prim::power>,          scalar<prim::power>},
    {prim::log,             scalar<prim::log>,            scalar<prim::log>},
    {prim::circle,          scalar<prim::circle>,         scalar<prim::circle>},
    {prim::circle_inverse,  scalar<prim::circle_inverse>, scalar<prim::circle_inverse>},
    {prim::pi,              scalar<prim::pi>,             scalar<prim::pi>},
    {prim::root,            scalar<prim::root>,           scalar<prim::root>},
    {prim::factorial,       scalar<prim::factorial>,      scalar<prim::factorial>},
    {prim::gcd,             entry::real_imaginary,        scalar<prim::gcd>},
    {prim::lcm,             entry::magnitude_angle,       scalar<prim::lcm>},
    {prim::nand,            square,                       scalar<prim::nand>},
    {prim::nor,             twice,                        scalar<prim::nor>},
    {prim::tilde,           scalar<prim::tilde>,          entry::without},
    {prim::roll,            roll,                         deal},
    {prim::right,           entry::same,                  entry::right},
    {prim::left,            entry::same,                  entry::left},
    {prim::equal,           entry::classify,              scalar<prim::equal>},
    {prim::not_equal,       entry::unique_mask,           scalar<prim::not_equal>},
    {prim::less,            nullptr,                      scalar<prim::less>},
    {prim::less_equal,      decrement,                    scalar<prim::less_equal>},
    {prim::greater,         nullptr,                      scalar<prim::greater>},
    {prim::greater_equal,   increment,                    scalar<prim::greater_equal>},
    {prim::iota,            entry::iota,                  entry::index_of},
    {prim::colon,           unkey,                        keyed},
    {prim::match,           entry::depth,                 entry::match},
    {prim::where,           entry::where,                 entry::interval_index},
    {prim::member,          entry::enlist,                entry::membership},
    {prim::union_,          entry::unique,                entry::union_},
    {prim::intersection,    nullptr,                      entry::intersection},
    {prim::find,            nullptr,                      entry::find},
    {prim::grade_up,        entry::grade_up,              entry::grade_up},
    {prim::grade_down,      entry::grade_down,            entry::grade_down},
    {prim::squad,           entry::materialise,           entry::index},
    {prim::encode,          entry::encode,                entry::encode},
    {prim::decode,          entry::decode,                entry::decode},
    {prim::domino,          entry::matrix_divide,         entry::matrix_divide},
    {prim::execute,         execute,                      execute},
    {prim::format,          entry::format,                entry::format_spec},
    {prim::reshape,         entry::shape,                 entry::reshape},
    {prim::tally,           entry::tally,                 entry::not_match},
    {prim::catenate,        entry::ravel,                 entry::catenate},
    {prim::enclose,         entry::enclose,               entry::partitioned_enclose},
    {prim::nest,            entry::nest,                  entry::partition},
    {prim::pick,            entry::mix,                   entry::pick},
    {prim::take,            entry::first,                 entry::take},
    {prim::drop,            entry::split,                 entry::drop},
    {prim::replicate,       nullptr,                      entry::replicate},
    {prim::table,           entry::table,                 entry::catenate_first},
    {prim::reverse,         entry::reverse,               entry::rotate},
    {prim::reverse_first,   entry::reverse_first,         entry::rotate_first},
    {prim::transpose,       entry::transpose,             entry::reorder_axes},
    {prim::windows,         nullptr,                      entry::windows},
    {prim::prime,           number_theory<false>,         number_theory<false>},
    {prim::factor,          number_theory<true>,          number_theory<true>},
    {prim::polynomial,      polynomial,                   polynomial},
};
// clang-format on

// A primitive added to the list needs its row here: the build stops until
// the rows match the list one for one.
constexpr PrimitiveCode LISTED[] = {
#define KV_PRIMITIVE(constant, ...) prim::constant,
#include "symbols/primitive_list.inc"
#undef KV_PRIMITIVE
};
static_assert(std::size(ROWS) == std::size(LISTED), "one dispatch row per primitive");
static_assert([] {
  for (size_t i = 0; i < std::size(ROWS); ++i)
    if (ROWS[i].code != LISTED[i]) return false;
  return true;
}(), "the dispatch rows follow the order of the primitive list");

// The row of variant 0 of each id; the variants follow it.
constexpr size_t ID_COUNT = [] {
  size_t n = 0;
  for (PrimitiveCode c : LISTED) n = std::max(n, size_t(c.id) + 1);
  return n;
}();
constexpr auto FIRST_ROW = [] {
  std::array<uint8_t, ID_COUNT> first{};
  for (size_t i = 0; i < std::size(LISTED); ++i)
    if (LISTED[i].variant == 0) first[LISTED[i].id] = uint8_t(i);
  return first;
}();

constexpr size_t row_index(PrimitiveCode code) { return FIRST_ROW[code.id] + code.variant; }
static_assert([] {
  for (size_t i = 0; i < std::size(LISTED); ++i)
    if (row_index(LISTED[i]) != i) return false;
  return true;
}(), "the variants of an id follow each other in the list");

// Which rows give a valence to the scalar rule itself.
template <size_t... I>
constexpr std::array<std::array<bool, 2>, sizeof...(I)> scalar_entries(std::index_sequence<I...>) {
  return {std::array<bool, 2>{ROWS[I].monadic == &scalar<ROWS[I].code>, ROWS[I].dyadic == &scalar<ROWS[I].code>}...};
}
constexpr auto SCALAR_ENTRIES = scalar_entries(std::make_index_sequence<std::size(ROWS)>());

// The number function of each valence that the scalar rule applies to two
// numbers (Kind::None where the row goes elsewhere): a call on such scalars
// goes straight to it.
struct ScalarRow {
  ItemFunction valence[2];
};
const ScalarRow& scalar_row(size_t i) {
  static const auto rows = [] {
    std::array<ScalarRow, std::size(ROWS)> t{};
    for (size_t r = 0; r < t.size(); ++r) {
      const PrimitiveCode code = ROWS[r].code;
      if (code == prim::roll || !primitive_code_valid(code)) continue;
      const PrimitiveInfo& info = primitive_metadata(code);
      if (SCALAR_ENTRIES[r][0] && info.monadic) t[r].valence[0] = item_function(code, false);
      if (SCALAR_ENTRIES[r][1]) t[r].valence[1] = item_function(code, true);
    }
    return t;
  }();
  return rows[i];
}

}  // namespace

const ItemFunction* scalar_number_function(PrimitiveCode code, const Item* left, const Item& right) {
  if (right.is(Tag::Array) || (left && left->is(Tag::Array)) || code.id >= ID_COUNT) return nullptr;
  const size_t row = row_index(code);
  if (row >= std::size(ROWS) || ROWS[row].code != code) return nullptr;
  const ItemFunction& f = scalar_row(row).valence[left ? 1 : 0];
  if (f.kind == ItemFunction::Kind::None || !within_numbers(f, left, right)) return nullptr;
  return &f;
}

Result<Item> apply_scalar_number(const ItemFunction& f, const Item* left, const Item& right, const CallContext& ctx) {
  // The looks of apply_primitive and of the scalar rule.
  TRY(ctx.session.control.check_interrupts(ctx.span, 2));
  MsgResult<Item> r = number_item(f, left, right);
  if (!r) return call_error(ctx, ErrorCode::Domain, r.error());
  return std::move(*r);
}

Result<Item> apply_primitive(PrimitiveCode code, const std::optional<Item>& left, const Item& right,
                             std::optional<size_t> axis, const CallContext& ctx) {
  if (!axis)
    if (const ItemFunction* f = scalar_number_function(code, left ? &*left : nullptr, right))
      return apply_scalar_number(*f, left ? &*left : nullptr, right, ctx);
  TRY(call_poll(ctx));
  if (!primitive_code_valid(code)) return call_error(ctx, ErrorCode::Domain, "not a primitive function");
  const PrimitiveInfo& info = primitive_metadata(code);
  if (axis) {
    const bool flag = left ? info.dyadic && info.dyadic->axis : info.monadic && info.monadic->axis;
    if (!flag) return call_error(ctx, ErrorCode::Syntax, "axis is not supported by this primitive");
  }
  if (!left && !info.monadic) {
    const std::string_view name = info.dyadic ? info.dyadic->name : info.name;
    return call_error(ctx, ErrorCode::Syntax, fmt::format("{} needs a left argument", name));
  }
  const Row& row = ROWS[row_index(code)];
  const PrimitiveEntry entry = left ? row.dyadic : row.monadic;
  if (!entry) return not_supported(ctx);
  return entry(left, right, axis, ctx);
}

}  // namespace kavrel
