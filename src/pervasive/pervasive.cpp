// The scalar-function entry. Fast cases, by route: residue by one integer,
// circle by one code, comparisons with one scalar; then by the pair's joint
// class: Booleans and × with a Boolean mask (integer classes), 64-bit runs
// with sentinel codes, float monadic functions (their rounding retried as
// sentinels), complex pairs and monadic functions, character = ≠. What they
// decline goes the item road (number/items.hpp).
#include "pervasive/pervasive.hpp"

#include <cmath>

#include "number/ops.hpp"
#include "pervasive/characters.hpp"
#include "pervasive/circular.hpp"
#include "pervasive/compare_scalar.hpp"
#include "pervasive/entry.hpp"
#include "pervasive/families.hpp"
#include "pervasive/family_rows.hpp"
#include "pervasive/float_dispatch.hpp"
#include "pervasive/float_rules.hpp"
#include "pervasive/integer_family.hpp"
#include "pervasive/integer_reals.hpp"
#include "pervasive/kernel.hpp"
#include "pervasive/kernel_results.hpp"
#include "pervasive/mask_multiply.hpp"
#include "pervasive/over_spare.hpp"
#include "pervasive/residue.hpp"

namespace kavrel {

std::optional<uint64_t> positional_map_get_listed(const PositionalMap& m, uint64_t i) {
  KV_CHECK(m.data, "positional map without its lists");
  const PositionalMapData& d = *m.data;
  switch (m.kind) {
    case PositionalMap::Indexed:
      KV_CHECK(i < d.table.size(), "result position beyond the map");
      return d.table[i];
    case PositionalMap::Strided: {
      uint64_t pos = 0;
      for (const PositionalStep& s : d.steps) pos += (i / s.divisor) % s.extent * s.stride;
      return pos;
    }
    case PositionalMap::Keyed: {
      uint64_t pos = 0;
      for (const KeyedStep& s : d.keyed) {
        const int64_t e = s.table[(i / s.divisor) % s.table.size()];
        if (e == NO_POSITION) return std::nullopt;
        pos += uint64_t(e) * s.stride;
      }
      return pos;
    }
    default:
      internal_fault("positional map of an unknown kind");
  }
}

RouteChoice choose_route(PositionalMap l, PositionalMap r) noexcept {
  const bool l_ident = map_is_identity(l), r_ident = map_is_identity(r);
  const bool l_rep = l.kind == PositionalMap::Repeated, r_rep = r.kind == PositionalMap::Repeated;
  const bool l_cyc = l.kind == PositionalMap::Cyclic, r_cyc = r.kind == PositionalMap::Cyclic;
  if (map_is_single(l)) return {r_ident ? Route::ScalarLeft : Route::General, 0};
  if (l_rep) {
    if (l_ident && map_is_single(r)) return {Route::ScalarRight, 0};
    if (l_ident && r_ident) return {Route::Zipped, 0};
    if (l_ident && r_rep) return {Route::FramesRight, r.count};
    if (r_ident) return {Route::FramesLeft, l.count};
    // The equal-count test comes first, so two count-1 maps go outer.
    if (r_cyc && l.count == r.count) return {Route::OuterLeft, l.count};
    if (l_ident && r_cyc) return {Route::FramesZipped, r.count};
    return {Route::General, 0};
  }
  if (l_cyc) {
    if (r_rep && l.count == r.count) return {Route::OuterRight, l.count};
    if (r_ident) return {Route::CyclicLeft, l.count};
  }
  return {Route::General, 0};
}

namespace {

constexpr const char* NOT_A_NUMBER = "operand is not a number";

bool map_has_holes(const PositionalMap& m) {
  if (m.kind != PositionalMap::Keyed) return false;
  for (const KeyedStep& s : m.data->keyed)
    for (int64_t e : s.table)
      if (e == NO_POSITION) return true;
  return false;
}

bool complex_with_holes(const Item& v, const PositionalMap& m) {
  return v.is(Tag::Array) && v.as_array().store().variant() == StoreVariant::Complex && map_has_holes(m);
}

}  // namespace


Item pervasive_hole_item(const Item& v, bool fill_holes) {
  if (fill_holes || v.tag() != Tag::Array) return fill_holes ? fill_item(v) : Item::integer(0);
  switch (v.as_array().store().variant()) {
    case StoreVariant::Boolean: return Item::boolean(false);
    case StoreVariant::Integer: return Item::integer(0);
    case StoreVariant::Float: return Item::real(0.0);
    case StoreVariant::Complex: return Item::complex(Complex{0.0, 0.0});
    case StoreVariant::Character: return Item::character(U' ');
    case StoreVariant::Mixed: break;
  }
  return fill_item(v);
}

bool complex_holes(const Item* left, const Item& right, const FrameAgreement& agreement) {
  return complex_with_holes(right, agreement.right) || (left && complex_with_holes(*left, agreement.left));
}

namespace {

// The number rules alone: any other pair, and any element error, fail the call.
struct NumbersOnly {
  using Error = const char*;
  const Item* left;
  const Item& right;
  const FrameAgreement& agreement;
  ItemPair read(uint64_t i) const { return pervasive_item_pair(left, right, agreement, i); }
  MsgResult<Item> beyond(const Item*, const Item&) const { return std::unexpected(NOT_A_NUMBER); }
  std::unexpected<const char*> refuse(const char* text) const { return std::unexpected(text); }
  MsgResult<void> poll() const {
    if (KernelPolling::stop()) return std::unexpected("the run stopped");
    return {};
  }
};

}  // namespace

MsgResult<Item> pervasive_items(PrimitiveCode code, const Item* left, const Item& right,
                                const FrameAgreement& agreement) {
  const ItemFunction f = item_function(code, left != nullptr);
  if (f.kind == ItemFunction::Kind::None) return std::unexpected("no number function for this code");
  NumbersOnly rules{left, right, agreement};
  RoadItems road = TRY(item_road(f, left != nullptr, agreement.n, rules));
  auto made = road_array(agreement.dims, std::move(road));
  if (!made) return std::unexpected("result array refused");
  return sentinel_class_items(code, left, right, std::move(*made));
}

namespace {

// The functions whose sentinel kernels give 64-bit results.
bool sentinel_kernel_keeps(PrimitiveCode code, bool dyadic) noexcept {
#define KV_KEEPS_Integer(op) case op: return true;
#define KV_KEEPS_Boolean(op)
  if (dyadic) {
    const std::optional<DyadicOp> op = dyadic_op(code);
    if (!op) return false;
    switch (*op) {
#define KV_SENTINEL_KEEPS_DYADIC(kind, op, rule, result, fold, scan, simd) KV_KEEPS_##result(kind::op)
      KV_SENTINEL_ROWS(KV_SENTINEL_KEEPS_DYADIC)
#undef KV_SENTINEL_KEEPS_DYADIC
      default: return false;
    }
  }
  const std::optional<MonadicOp> op = monadic_op(code);
  if (!op) return false;
  switch (*op) {
#define KV_SENTINEL_KEEPS_MONADIC(op, rule, result) KV_KEEPS_##result(MonadicOp::op)
    KV_SENTINEL_MONADIC_ROWS(KV_SENTINEL_KEEPS_MONADIC)
#undef KV_SENTINEL_KEEPS_MONADIC
    default: return false;
  }
#undef KV_KEEPS_Integer
#undef KV_KEEPS_Boolean
}

bool joins_sentinel_store(const Item& v) noexcept {
  const StorageKind k = value_typed_view_b(v).kind;
  return kind_is_integer(k) || k == StorageKind::Boolean;
}

}  // namespace

Item sentinel_class_items(PrimitiveCode code, const Item* left, const Item& right, Item result) {
  auto marked = [](const Item& v) { return value_typed_view_b(v).kind == StorageKind::I64Sentinel; };
  if (!(marked(right) || (left && marked(*left)))) return result;
  if (!joins_sentinel_store(right) || (left && !joins_sentinel_store(*left))) return result;
  if (!sentinel_kernel_keeps(code, left != nullptr)) return result;
  return nonfinite_floats_as_sentinels(std::move(result));
}

// ---------------------------------------------------------------------------
// The decision: special routes first, then the family of the joint class.

namespace {

std::optional<Converted<int64_t>> sentinel_operand_of_view(const TypedView& v) {
  switch (v.kind) {
    case StorageKind::Boolean:
      return Converted<int64_t>::owned(bytes_widen_i64(v.span<uint8_t>()));
    case StorageKind::U8:
    case StorageKind::I16:
    case StorageKind::I32:
      return storage_as_i64({IntegerWidth(uint8_t(v.kind)), v.data, v.count});
    case StorageKind::I64:
      // A plain extreme integer would read as ∞ or NaN beside sentinels.
      if (i64s_hold_sentinel(v.as<int64_t>(), v.count)) return std::nullopt;
      return Converted<int64_t>::borrowed(v.as<int64_t>(), v.count);
    case StorageKind::I64Sentinel:
      return Converted<int64_t>::borrowed(v.as<int64_t>(), v.count);
    default:
      return std::nullopt;
  }
}

}  // namespace

KernelResult sentinel_class_answer(KernelResult r, bool flagged) {
  if (!r.has_value()) return KernelResult::failed();
  if (r.value.tag() != Tag::Array) return flagged ? KernelResult::failed() : std::move(r);
  const Array& a = r.value.as_array();
  const Storage& s = a.store();
  const bool i64 = s.variant() == StoreVariant::Integer && s.width() == IntegerWidth::I64;
  if (!i64) return flagged ? KernelResult::failed() : std::move(r);
  if (s.sentinels()) return r;
  if (!flagged && !i64s_hold_sentinel(s.elems<int64_t>().data(), s.size())) return r;
  r.value = mark_i64_sentinels(std::move(r.value));
  if (r.value.as_array().store().sentinels()) return r;
  // Still shared: mark a copy, never hand the codes out unmarked.
  Storage copy = r.value.as_array().store().clone();
  copy.set_sentinels(true);
  return KernelResult::of(
      array_item_with_shape(array_shape_clone(r.value.as_array().shape), std::move(copy)));
}

namespace {

KernelResult dyadic(PrimitiveCode code, const Item& left, const Item& right, const FrameAgreement& ag,
                    uint8_t spare);

// ⍲ and ⍱ are Y × Y and Y + Y, item by item: the dyadic roads with the
// argument on both sides give them, but for a sentinel store, whose
// monadic results the item road keeps as floats.
bool square_or_double(PrimitiveCode code, StorageKind k) noexcept {
  return (code == prim::nand || code == prim::nor) &&
         (plain_integer_kind(k) || k == StorageKind::Float || k == StorageKind::Complex);
}

// A monadic function that gives its argument's values as they lie (+ of a
// real store, ⌊ and ⌈ of an integer store), along the identity map: the
// argument is handed back, its store shared, with no pass over it.
bool gives_itself(PrimitiveCode code, const Item& right, const TypedView& v, const FrameAgreement& ag) {
  if (!right.is(Tag::Array) || !map_is_identity(ag.right) || ag.general_road_only || v.count != ag.n) return false;
  const bool integers = plain_integer_kind(v.kind) && v.kind != StorageKind::Boolean;
  const bool same = code == prim::plus ? integers || v.kind == StorageKind::Float
                                       : (code == prim::floor || code == prim::ceiling) && integers;
  if (!same) return false;
  const Array& a = right.as_array();
  return !a.axis_info() && a.dims() == ag.dims;
}

KernelResult monadic(PrimitiveCode code, const Item& right, const FrameAgreement& ag) {
  const TypedView v = value_typed_view(right);
  if (gives_itself(code, right, v, ag)) return KernelResult::of(right);
  if (square_or_double(code, v.kind)) {
    FrameAgreement both = ag;
    both.left = ag.right;
    return dyadic(code == prim::nand ? prim::times : prim::plus, right, right, both, 0);
  }
  switch (v.kind) {
    case StorageKind::Boolean:
    case StorageKind::U8:
    case StorageKind::I16:
    case StorageKind::I32:
    case StorageKind::I64:
      if (KernelResult r = integer_reals_of_view(code, v, ag); r.mark != KernelResult::Mark::NotHandled) return r;
      return integer_family_dispatch(code, nullptr, right, NumericClass(uint8_t(v.kind)), ag);
    case StorageKind::I64Sentinel: {
      bool specials = false;
      KernelResult r = sentinel_integer_monadic_kernel(code, v.span<int64_t>(), ag, specials);
      return sentinel_class_answer(std::move(r), specials);
    }
    case StorageKind::Float: {
      KernelResult r = float_monadic_kernel(code, v.span<double>(), ag);
      if (r.has_value()) return r;
      return float_rounding_retry(code, v.span<double>(), ag);
    }
    case StorageKind::Complex:
      return complex_select_monadic(code, v.span<Complex>(), ag);
    default:
      return KernelResult::failed();
  }
}

// Residue by one nonzero 64-bit integer; failed lets the general route try.
KernelResult residue_by_one_divisor(const Item& left, const Item& right, const FrameAgreement& ag) {
  if (!map_is_single(ag.left)) return KernelResult::failed();
  const TypedView lv = value_typed_view(left);
  if (lv.kind != StorageKind::I64 || lv.count != 1) return KernelResult::failed();
  const int64_t x = *lv.as<int64_t>();
  if (x == 0) return KernelResult::failed();
  const TypedView rv = value_typed_view(right);
  return visit_view(rv, [&]<class T, StorageKind K>(std::span<const T> y, std::integral_constant<StorageKind, K>) {
    if constexpr (plain_integer_kind(K) && K != StorageKind::Boolean)
      return residue_by_scalar(reduced_divisor(x), x, y, ag);
    else return KernelResult::failed();
  });
}

// A float left with a right of another kind (or the mirror); a sentinel
// side is read as floats first.
KernelResult float_pair(PrimitiveCode code, const Item& left, const Item& right, const TypedView& lv,
                        const TypedView& rv, const FrameAgreement& ag, uint8_t spare) {
  const bool lf = lv.kind == StorageKind::Float, rf = rv.kind == StorageKind::Float;
  if (code == prim::floor || code == prim::ceiling) {
    if (lf && !rf && any_non_finite(lv.span<double>())) return KernelResult::failed();
    if (rf && !lf && any_non_finite(rv.span<double>())) return KernelResult::failed();
  }
  auto as_floats = [&](const Item& side, auto run) -> KernelResult {
    auto f = values_as_f64(side);
    if (!f) return KernelResult::failed();
    return run(f->span());
  };
  KernelResult over = float_over_spare(code, left, right, ag, spare);
  if (over.mark != KernelResult::Mark::NotHandled) return over;
  if (lf && rf) return family_dispatch<FloatFamily, double, double>(code, lv.span<double>(), rv.span<double>(), ag);
  // The float run against the other side's element type, the float on the
  // left or on the right.
  auto against = [&]<bool FloatLeft>(std::span<const double> f, const TypedView& other, const Item& other_item) {
    auto pair = [&]<class T>(std::span<const T> o) {
      if constexpr (FloatLeft) return family_dispatch<FloatFamily, double, T>(code, f, o, ag);
      else return family_dispatch<FloatFamily, T, double>(code, o, f, ag);
    };
    return visit_view(other, [&]<class T, StorageKind K>(std::span<const T> o, std::integral_constant<StorageKind, K>) {
      if constexpr (plain_integer_kind(K)) return pair(o);
      else if constexpr (K == StorageKind::I64Sentinel) return as_floats(other_item, pair);
      else return KernelResult::failed();
    });
  };
  if (lf) return against.template operator()<true>(lv.span<double>(), rv, right);
  if (rf) return against.template operator()<false>(rv.span<double>(), lv, left);
  return KernelResult::failed();
}

bool has_complex_selector(StorageKind k) noexcept {
  return uint8_t(k) <= 4 || k == StorageKind::Float || k == StorageKind::Complex;
}

// At least one side complex; a side without a selector of its own is read
// as complex numbers first.
KernelResult complex_pair(PrimitiveCode code, const Item& left, const Item& right, const FrameAgreement& ag) {
  const TypedView lv = value_typed_view(left), rv = value_typed_view(right);
  const bool lc = lv.kind == StorageKind::Complex, rc = rv.kind == StorageKind::Complex;
  if (!lc && !rc) return KernelResult::failed();
  if (has_complex_selector(lv.kind) && has_complex_selector(rv.kind)) return complex_select_pair(code, lv, rv, ag);
  const bool convert_left = rc;  // the other side of a complex one
  auto c = values_as_complex(convert_left ? left : right);
  if (!c) return KernelResult::failed();
  const TypedView cv{StorageKind::Complex, c->data(), c->size()};
  return convert_left ? complex_select_pair(code, cv, rv, ag) : complex_select_pair(code, lv, cv, ag);
}

KernelResult integer_pair(PrimitiveCode code, const Item& left, const Item& right, NumericClass cls,
                          const FrameAgreement& ag) {
  if (code == prim::times && !ForcedRoads::skip_special_routes()) {
    KernelResult r;
    switch (cls) {
      case NumericClass::U8: r = mask_multiply<uint8_t>(left, right, ag); break;
      case NumericClass::I16: r = mask_multiply<int16_t>(left, right, ag); break;
      case NumericClass::I32: r = mask_multiply<int32_t>(left, right, ag); break;
      default: r = mask_multiply<int64_t>(left, right, ag); break;
    }
    if (r.mark != KernelResult::Mark::Failed) return r;
  }
  return integer_family_dispatch(code, &left, right, cls, ag);
}

bool joins_sentinels(StorageKind k) noexcept { return kind_is_integer(k) || k == StorageKind::Boolean; }

// ⍟ of two integer or Boolean operands is ln y ÷ ln x of their nearest
// doubles, as the item road takes it: each side's logarithms (monadic ⍟,
// which takes a table of them where a side's values span few), then their
// quotients by the float family along the agreement's maps, swapped with
// the sides. A negative element has a complex logarithm: failed. Beside a
// keyed hole, which reads as 0 and whose logarithm no table holds, the left
// side as doubles and the right as it lies take the float family's ⍟.
KernelResult log_of_integers(const Item& left, const Item& right, const FrameAgreement& ag) {
  if (map_has_holes(ag.left) || map_has_holes(ag.right)) {
    auto l = values_as_f64(left);
    if (!l) return KernelResult::failed();
    return visit_view(value_typed_view(right),
                      [&]<class T, StorageKind K>(std::span<const T> r, std::integral_constant<StorageKind, K>) {
                        if constexpr (plain_integer_kind(K))
                          return family_dispatch<FloatFamily, double, T>(prim::log, l->span(), r, ag);
                        else return KernelResult::failed();
                      });
  }
  auto logs = [](const Item& side) -> std::optional<Item> {
    const TypedView v = value_typed_view(side);
    const FrameAgreement each{MAP_SINGLE, MAP_IDENTITY, Dims{v.count}, v.count};
    KernelResult r = integer_reals_of_view(prim::log, v, each);
    if (!r.has_value()) return std::nullopt;
    return std::move(r.value);
  };
  const std::optional<Item> lx = logs(left);
  if (!lx) return KernelResult::failed();
  const std::optional<Item> ly = logs(right);
  if (!ly) return KernelResult::failed();
  FrameAgreement swapped = ag;
  swapped.left = ag.right, swapped.right = ag.left;
  const std::span<const double> a = value_typed_view(*lx).span<double>(), b = value_typed_view(*ly).span<double>();
  return family_dispatch<FloatFamily, double, double>(prim::divide, b, a, swapped);
}

// Both operands as 64-bit runs for the sentinel kernel; failed when one
// cannot be.
KernelResult sentinel_pair(PrimitiveCode code, const TypedView& lv, const TypedView& rv, const FrameAgreement& ag) {
  auto l = sentinel_operand_of_view(lv);
  if (!l) return KernelResult::failed();
  auto r = sentinel_operand_of_view(rv);
  if (!r) return KernelResult::failed();
  return run_sentinel_integer_kernel(code, l->span(), r->span(), ag);
}

KernelResult general(PrimitiveCode code, const Item& left, const Item& right, const FrameAgreement& ag,
                     uint8_t spare) {
  // A marked 64-bit store beside integers or Booleans goes to the sentinel
  // kernel as it lies: its loop tests every block for codes anyway, so the
  // store is not scanned for them first. A mark with no code left gives the
  // values the integer kernels give, at the same 64 bits.
  const TypedView lraw = value_typed_view_b(left), rraw = value_typed_view_b(right);
  // Two float runs, the commonest pair, are of the float class as they lie.
  if (lraw.kind == StorageKind::Float && rraw.kind == StorageKind::Float)
    return float_pair(code, left, right, lraw, rraw, ag, spare);
  if ((lraw.kind == StorageKind::I64Sentinel || rraw.kind == StorageKind::I64Sentinel) &&
      joins_sentinels(lraw.kind) && joins_sentinels(rraw.kind))
    return sentinel_pair(code, lraw, rraw, ag);
  const NumericClass lc = numeric_class(left);
  if (lc == NumericClass::None) return KernelResult::failed();
  const NumericClass rc = numeric_class(right);
  if (rc == NumericClass::None) return KernelResult::failed();
  const NumericClass cls = numeric_class_join(lc, rc, false);
  if (code == prim::log && (is_integer_width_class(cls) || cls == NumericClass::Boolean))
    return log_of_integers(left, right, ag);
  if (code == prim::factorial && (is_integer_width_class(cls) || cls == NumericClass::Boolean))
    return integer_binomials(left, right, ag);
  switch (cls) {
    case NumericClass::U8:
    case NumericClass::I16:
    case NumericClass::I32:
    case NumericClass::I64:
      return integer_pair(code, left, right, cls, ag);
    case NumericClass::Boolean:
      return integer_family_dispatch(code, &left, right, cls, ag);
    case NumericClass::Sentinel:
      // The kernel counts its codes as it writes them, so its store is
      // marked as built and wants no scan.
      return sentinel_pair(code, value_typed_view(left), value_typed_view(right), ag);
    case NumericClass::Float:
      return float_pair(code, left, right, value_typed_view(left), value_typed_view(right), ag, spare);
    case NumericClass::Complex:
      return complex_pair(code, left, right, ag);
    case NumericClass::Character: {
      const TypedView lv = value_typed_view(left), rv = value_typed_view(right);
      if (lv.kind != StorageKind::Character || rv.kind != StorageKind::Character) return KernelResult::failed();
      return character_equality_dispatch(code, lv.span<char32_t>(), rv.span<char32_t>(), ag);
    }
    default:
      return KernelResult::failed();
  }
}

KernelResult dyadic(PrimitiveCode code, const Item& left, const Item& right, const FrameAgreement& ag,
                    uint8_t spare) {
  const bool special_routes = !ForcedRoads::skip_special_routes();
  if (code == prim::residue && special_routes) {
    KernelResult r = residue_by_one_divisor(left, right, ag);
    if (r.has_value()) return r;
  } else if (code == prim::circle || code == prim::circle_inverse) {
    return circle_with_scalar_code(left, right, code == prim::circle_inverse, ag);
  } else if (compare_op(code) && special_routes) {
    KernelResult r = compare_with_scalar(code, left, right, ag);
    if (r.mark != KernelResult::Mark::NotHandled) return r;
  }
  return general(code, left, right, ag, spare);
}

}  // namespace

namespace {

// One side of pervasive_float_runs: its run, or its one number.
struct FloatSide {
  const double* run = nullptr;  // null: `one` serves every position
  double one = 0;
  const Array* array = nullptr;
};

// A side of the float family as float_pair reads it; false for any other.
inline bool float_side(const Item& v, bool floats_only, FloatSide& side) {
  switch (v.tag()) {
    case Tag::Float: side.one = v.as_f64(); return true;
    case Tag::Integer: side.one = double(v.as_int()); return !floats_only;
    case Tag::Boolean: side.one = double(v.as_bool()); return !floats_only;
    case Tag::Array: break;
    default: return false;
  }
  const Array& a = v.as_array();
  if (a.axis_info() || a.store().kind() != StorageKind::Float) return false;
  side.array = &a;
  side.run = a.store().elems<double>().data();
  return true;
}

// The rule along the roads the kernel takes: two runs, a number and a run,
// a run and a number; the same loops, built for the same targets, once a
// result passes the few a plain loop does at once.
template <class Rule>
Item float_runs(const FloatSide& x, const FloatSide& y, size_t n, const Dims& dims) {
  static_assert(!Rule::fallible);
  double* dst = nullptr;
  Item made = array_item_to_fill(Shape(Dims(dims)), StorageKind::Float, n, dst);
  Fail f = 0;
  // Up to a block's worth, a plain loop is quicker than the target's
  // dispatch when the call comes among the interpreter's own work, as a
  // small step's does.
  if (n <= 128) {
    if (x.run && y.run)
      for (size_t i = 0; i < n; ++i) dst[i] = Rule::apply(x.run[i], y.run[i], f);
    else if (y.run)
      for (size_t i = 0; i < n; ++i) dst[i] = Rule::apply(x.one, y.run[i], f);
    else if (x.run)
      for (size_t i = 0; i < n; ++i) dst[i] = Rule::apply(x.run[i], y.one, f);
    else
      dst[0] = Rule::apply(x.one, y.one, f);
    return made;
  }
  KernelBlocks looks;  // fewer elements than a block's worth: it never looks
  uint64_t codes = 0;
  const simd::LoopTarget t = simd::loop_target();
  if (x.run && y.run) kernel_detail::run_run<Rule>(dst, x.run, y.run, n, codes, looks, t);
  else if (y.run) kernel_detail::scalar_run<Rule>(dst, x.one, y.run, n, codes, looks, t);
  else kernel_detail::run_scalar<Rule>(dst, x.run, y.one, n, codes, looks, t);
  return made;
}

}  // namespace

[[gnu::hot]] std::optional<Item> pervasive_float_runs(PrimitiveCode code, const Item& left, const Item& right, uint8_t spare) {
  enum class Op : uint8_t { Plus, Minus, Times, Divide, Min, Max };
  Op op;
  switch (code.key()) {
    case prim::plus.key(): op = Op::Plus; break;
    case prim::minus.key(): op = Op::Minus; break;
    case prim::times.key(): op = Op::Times; break;
    case prim::divide.key(): op = Op::Divide; break;
    case prim::floor.key(): op = Op::Min; break;
    case prim::ceiling.key(): op = Op::Max; break;
    default: return std::nullopt;
  }
  const bool extremum = op == Op::Min || op == Op::Max;
  FloatSide x, y;
  if (!float_side(left, extremum, x) || !float_side(right, extremum, y)) return std::nullopt;
  // The frame: the right's array unless it is a unit beside the left's.
  const Array* frame = y.array && (!x.array || y.array->rank() > 0) ? y.array : x.array;
  if (!frame) return std::nullopt;
  const Array* other = frame == y.array ? x.array : y.array;
  if (other && other->rank() > 0 && !(other->dims() == frame->dims())) return std::nullopt;
  const size_t n = frame->count();
  // Empty results keep the item road's prototype; a spare operand may take
  // a result too large for its array's block; a run of a block's worth and
  // more looks for interrupts, which only the dispatch's callers lend.
  if (n == 0 || n >= POLL_BLOCK_ELEMENTS || (spare && !elements_fit_block(n, sizeof(double))) ||
      ForcedRoads::skip_special_routes())
    return std::nullopt;
  // A unit or a single position serves every position by its first element.
  if (x.run && (!x.array || x.array->rank() == 0 || n == 1)) x.one = x.run[0], x.run = nullptr;
  if (y.run && (!y.array || y.array->rank() == 0 || n == 1)) y.one = y.run[0], y.run = nullptr;
  const Dims& dims = frame->dims();
  switch (op) {
    case Op::Plus: return float_runs<float_rules::Plus>(x, y, n, dims);
    case Op::Minus: return float_runs<float_rules::Minus>(x, y, n, dims);
    case Op::Times: return float_runs<float_rules::Times>(x, y, n, dims);
    case Op::Divide: return float_runs<float_rules::Divide>(x, y, n, dims);
    case Op::Min: return float_runs<float_rules::Min>(x, y, n, dims);
    case Op::Max: return float_runs<float_rules::Max>(x, y, n, dims);
  }
  return std::nullopt;
}

KernelResult pervasive_dispatch(PrimitiveCode code, const Item* left, const Item& right,
                                const FrameAgreement& agreement, uint8_t spare) {
  KernelResult r = left ? dyadic(code, *left, right, agreement, spare) : monadic(code, right, agreement);
  if (r.mark == KernelResult::Mark::NotHandled) return KernelResult::failed();
  return r;
}

}  // namespace kavrel
