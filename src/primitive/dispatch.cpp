#include "primitive/dispatch.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <fmt/format.h>

#include "call/context.hpp"
#include "call/support.hpp"
#include "distribution/roll_deal.hpp"
#include "keyed/colon.hpp"
#include "number/compare.hpp"
#include "number/items.hpp"
#include "number/match.hpp"
#include "number/real_rules.hpp"
#include "keyed/keyed.hpp"
#include "number_theory/number_theory.hpp"
#include "polynomial/polynomial.hpp"
#include "primitive/apply_scalar.hpp"
#include "primitive/entries.hpp"
#include "symbols/enums.hpp"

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
// The table: one row per primitive, made from the list, whose last two
// columns name each valence's entry: SCALAR the scalar rule, NONE nothing.

struct ScalarRule {};
constexpr ScalarRule SCALAR;
constexpr std::nullptr_t NONE = nullptr;

template <PrimitiveCode code>
constexpr PrimitiveEntry entry_of(PrimitiveEntry e) {
  return e;
}
template <PrimitiveCode code>
constexpr PrimitiveEntry entry_of(ScalarRule) {
  return scalar<code>;
}
constexpr bool is_scalar_rule(PrimitiveEntry) { return false; }
constexpr bool is_scalar_rule(ScalarRule) { return true; }

struct Row {
  PrimitiveCode code;
  bool scalar[2];  // whether the monadic, the dyadic entry is the scalar rule
  PrimitiveEntry monadic;
  PrimitiveEntry dyadic;
};

constexpr Row ROWS[] = {
#define KV_PRIMITIVE(constant, id, variant, glyph, name, aliases, mname, mrank, mflags, dname, lrank, rrank, dflags, \
                     identity, monadic, dyadic)                                                                     \
  {prim::constant, {is_scalar_rule(monadic), is_scalar_rule(dyadic)}, entry_of<prim::constant>(monadic),              \
   entry_of<prim::constant>(dyadic)},
#include "symbols/primitive_list.inc"
#undef KV_PRIMITIVE
};

// The row of variant 0 of each id; the variants follow it.
constexpr size_t ID_COUNT = [] {
  size_t n = 0;
  for (const Row& r : ROWS) n = std::max(n, size_t(r.code.id) + 1);
  return n;
}();
constexpr auto FIRST_ROW = [] {
  std::array<uint8_t, ID_COUNT> first{};
  for (size_t i = 0; i < std::size(ROWS); ++i)
    if (ROWS[i].code.variant == 0) first[ROWS[i].code.id] = uint8_t(i);
  return first;
}();

constexpr size_t row_index(PrimitiveCode code) { return FIRST_ROW[code.id] + code.variant; }
static_assert([] {
  for (size_t i = 0; i < std::size(ROWS); ++i)
    if (row_index(ROWS[i].code) != i) return false;
  return true;
}(), "the variants of an id follow each other in the list");

// The number function of each valence that the scalar rule applies to two
// numbers (Kind::None where the row goes elsewhere): a call on such scalars
// goes straight to it.
struct ScalarRow {
  ItemFunction valence[2];
};
[[gnu::hot]] const ScalarRow& scalar_row(size_t i) {
  static const auto rows = [] {
    std::array<ScalarRow, std::size(ROWS)> t{};
    for (size_t r = 0; r < t.size(); ++r) {
      const PrimitiveCode code = ROWS[r].code;
      if (code == prim::roll || !primitive_code_valid(code)) continue;
      const PrimitiveInfo& info = primitive_metadata(code);
      if (ROWS[r].scalar[0] && info.monadic) t[r].valence[0] = item_function(code, false);
      if (ROWS[r].scalar[1]) t[r].valence[1] = item_function(code, true);
    }
    return t;
  }();
  return rows[i];
}

// The code's row; null for a code without one.
[[gnu::hot]] const Row* row_of(PrimitiveCode code) {
  if (code.id >= ID_COUNT) return nullptr;
  const size_t row = row_index(code);
  if (row >= std::size(ROWS) || ROWS[row].code != code) return nullptr;
  return &ROWS[row];
}

// The row's number function in one valence; null for a code without a row.
const ItemFunction* row_function(PrimitiveCode code, bool dyadic) {
  const Row* row = row_of(code);
  return row ? &scalar_row(size_t(row - ROWS)).valence[dyadic ? 1 : 0] : nullptr;
}

}  // namespace

[[gnu::hot]] const ItemFunction* scalar_number_function(PrimitiveCode code, const Item* left, const Item& right) {
  if (right.is(Tag::Array) || (left && left->is(Tag::Array))) return nullptr;
  const ItemFunction* f = row_function(code, left != nullptr);
  if (!f || f->kind == ItemFunction::Kind::None || !within_numbers(*f, left, right)) return nullptr;
  return f;
}

ItemFunction scalar_valence_function(PrimitiveCode code, bool dyadic) {
  const ItemFunction* f = row_function(code, dyadic);
  return f ? *f : ItemFunction{};
}

namespace {

bool small_integer(const Item& v, int64_t& out) noexcept {
  if (v.is(Tag::Integer)) {
    out = v.as_int();
    return true;
  }
  if (v.is(Tag::Boolean)) {
    out = v.as_bool();
    return true;
  }
  return false;
}

bool exact_in_f64(int64_t v) noexcept {
  constexpr int64_t LIMIT = int64_t(1) << 53;
  return v >= -LIMIT && v <= LIMIT;
}

// The orders under which each comparison holds, a bit each at the order's
// place (less 0, equal 1, greater 2), in the comparisons' order = ≠ < ≤ > ≥.
constexpr uint8_t HOLDS_AT[] = {0b010, 0b101, 0b001, 0b011, 0b100, 0b110};
static_assert(size_t(CompareOp::GreaterEqual) == 5);

Item of_order(CompareOp op, unsigned at) noexcept { return Item::boolean((HOLDS_AT[size_t(op)] >> at) & 1); }

bool quick_integers(const ItemFunction& f, const Item& x, const Item& y, int64_t a, int64_t b, Item& out) noexcept {
  using D = DyadicOp;
  int64_t r;
  if (f.kind == ItemFunction::Kind::Compare) {
    out = of_order(f.compare, unsigned(a >= b) + unsigned(a > b));
    return true;
  }
  switch (f.dyadic) {
    case D::Add:
      if (__builtin_add_overflow(a, b, &r)) return false;
      break;
    case D::Subtract:
      if (__builtin_sub_overflow(a, b, &r)) return false;
      break;
    case D::Multiply:
      if (__builtin_mul_overflow(a, b, &r)) return false;
      break;
    case D::Divide:
      // A quotient that is no integer is exact: the general road makes it.
      if (b == 0 || (a == INT64_MIN && b == -1) || a % b != 0) return false;
      r = a / b;
      break;
    case D::Residue:
      // number_residue's integer rule: the divisor's sign, y itself by 0.
      if (a == 0 || a == -1) {
        r = a == 0 ? b : 0;
        break;
      }
      r = b % a;
      if (r != 0 && ((r < 0) != (a < 0))) r += a;
      break;
    case D::Minimum:
    case D::Maximum:
      if (x.is(Tag::Boolean) && y.is(Tag::Boolean)) {
        out = Item::boolean(f.dyadic == D::Minimum ? a && b : a || b);
        return true;
      }
      r = f.dyadic == D::Minimum ? std::min(a, b) : std::max(a, b);
      break;
    default: return false;
  }
  out = Item::integer(r);
  return true;
}

bool quick_floats(const ItemFunction& f, double a, double b, Item& out) noexcept {
  using D = DyadicOp;
  if (f.kind == ItemFunction::Kind::Compare) {
    if (!std::isfinite(a) || !std::isfinite(b)) return false;
    // Finite, so ordered: tolerantly equal, else exactly less or greater.
    const bool equal = tolerantly_equal_f64(a, b);
    out = of_order(f.compare, equal ? 1u : a < b ? 0u : 2u);
    return true;
  }
  switch (f.dyadic) {
    case D::Add: out = Item::real(a + b); return true;
    case D::Subtract: out = Item::real(a - b); return true;
    case D::Multiply: out = Item::real(a * b); return true;
    case D::Divide: out = Item::real(a / b); return true;
    case D::Residue: out = Item::real(float_residue_f64(a, b)); return true;
    default: return false;
  }
}

}  // namespace

bool quick_number(const ItemFunction& f, const Item* x, const Item& y, Item& out) noexcept {
  if (!x) {
    // - and + of an integer alone; everything else is left to the road.
    if (f.kind != ItemFunction::Kind::Monadic || !y.is(Tag::Integer)) return false;
    if (f.monadic == MonadicOp::Conjugate) {
      out = y;
      return true;
    }
    if (f.monadic != MonadicOp::Negate || y.as_int() == INT64_MIN) return false;
    out = Item::integer(-y.as_int());
    return true;
  }
  if (f.kind != ItemFunction::Kind::Dyadic && f.kind != ItemFunction::Kind::Compare) return false;
  // Floats first: a plain literal is one.
  if (x->is(Tag::Float) && y.is(Tag::Float)) return quick_floats(f, x->as_f64(), y.as_f64(), out);
  int64_t a, b;
  if (small_integer(*x, a) && small_integer(y, b)) return quick_integers(f, *x, y, a, b, out);
  // An integer against a float is compared as the float it converts to,
  // exactly where its magnitude is at most 2^53 (a tally against a literal).
  if (f.kind == ItemFunction::Kind::Compare) {
    if (x->is(Tag::Float) && small_integer(y, b) && exact_in_f64(b)) return quick_floats(f, x->as_f64(), double(b), out);
    if (y.is(Tag::Float) && small_integer(*x, a) && exact_in_f64(a)) return quick_floats(f, double(a), y.as_f64(), out);
  }
  return false;
}

[[gnu::hot]] Result<Item> apply_scalar_number(const ItemFunction& f, const Item* left, const Item& right, const CallContext& ctx) {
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
  return apply_primitive_looked(code, left, right, axis, ctx);
}

namespace {

// The primitives that read no element of their arguments (without an
// axis): a deferred one (array/deferred.hpp) goes through them as it is.
bool reads_no_elements(PrimitiveCode code, bool dyadic, bool axis) {
  if (axis) return false;
  if (code == prim::right || code == prim::left) return true;
  return !dyadic && (code == prim::tally || code == prim::reshape || code == prim::enclose || code == prim::squad);
}

// A deferred argument's elements, made before the call reads them.
[[gnu::noinline]] Result<void> arguments_made_whole(PrimitiveCode code, const std::optional<Item>& left,
                                                   const Item& right, bool axis, const CallContext& ctx) {
  if (reads_no_elements(code, left.has_value(), axis)) return {};
  if (left) TRY(made_whole(*left, ctx));
  return made_whole(right, ctx);
}

}  // namespace

Result<Item> apply_primitive_looked(PrimitiveCode code, const std::optional<Item>& left, const Item& right,
                                    std::optional<size_t> axis, const CallContext& ctx) {
  if (value_is_deferred(right) || (left && value_is_deferred(*left))) [[unlikely]]
    TRY(arguments_made_whole(code, left, right, axis.has_value(), ctx));
  // A scalar function's dyadic call, with no axis, passes every check below.
  if (left && !axis)
    if (const Row* row = row_of(code); row && row->scalar[1])
      return apply_scalar_primitive(code, left, right, ctx, false);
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

PrimitiveEntry primitive_plain_entry(PrimitiveCode code, bool dyadic) {
  const Row* row = row_of(code);
  if (!row || row->scalar[dyadic ? 1 : 0] || !primitive_code_valid(code)) return nullptr;
  if (!dyadic && !primitive_metadata(code).monadic) return nullptr;
  return dyadic ? row->dyadic : row->monadic;
}

}  // namespace kavrel
