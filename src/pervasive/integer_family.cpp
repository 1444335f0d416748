// Fast cases: every dyadic scalar function of the integer kernel (+ - × ÷ |
// ⌊ ⌈ * ∨ ∧ ⍲ ⍱ and the comparisons) on integer and Boolean stores and
// scalars, along every road, at the class width and, when an element does
// not fit, again one width wider (u8 → i16 → i32 → i64); ∨ ∧ first as or
// and and on 0/1 data; the Boolean kernel for two Boolean operands; monadic
// + - × ÷ | ⌊ ⌈ ~ at the argument's width. Declined (failed): any other
// code, an element without a value at 64 bits, an operand of another kind.
#include "pervasive/integer_family.hpp"

#include <type_traits>

#include "number/ops.hpp"
#include "pervasive/boolean.hpp"
#include "pervasive/family_rows.hpp"
#include "pervasive/integer_kernel.hpp"
#include "pervasive/integer_width_rules.hpp"
#include "pervasive/kernel.hpp"
#include "pervasive/kernel_results.hpp"

namespace kavrel {

namespace {

template <class T>
using Type = std::type_identity<T>;

template <class W>
constexpr StorageKind kind_of_width() {
  if constexpr (std::is_same_v<W, uint8_t>) return StorageKind::U8;
  else if constexpr (std::is_same_v<W, int16_t>) return StorageKind::I16;
  else if constexpr (std::is_same_v<W, int32_t>) return StorageKind::I32;
  else return StorageKind::I64;
}

// f(Type<T>) for the element type of an integer kind no wider than W (a
// Boolean store reads as its bytes); not handled otherwise.
template <class W, class F>
KernelResult with_element(StorageKind k, F&& f) {
  return with_kind(k, [&]<StorageKind K>(std::integral_constant<StorageKind, K>) -> KernelResult {
    if constexpr (plain_integer_kind(K) && sizeof(KindT<K>) <= sizeof(W)) return f(Type<KindT<K>>{});
    else return KernelResult::not_handled();
  });
}

// The one element of a view of 16 to 64 bits.
int64_t single_element(const TypedView& t) {
  switch (t.kind) {
    case StorageKind::I16: return *t.as<int16_t>();
    case StorageKind::I32: return *t.as<int32_t>();
    default: return *t.as<int64_t>();
  }
}

// An operand at width W: its integer or Boolean view, where an element
// wider than W (an integer scalar, whose value the class says fits W) is
// read into `slot`. None for any other operand.
template <class W>
std::optional<TypedView> operand_at(const Item& v, W& slot) {
  TypedView t = value_typed_view(v);
  if (t.kind == StorageKind::Boolean) return t;
  if (uint8_t(t.kind) > uint8_t(StorageKind::I64)) return std::nullopt;
  if (kind_info(t.kind).size <= sizeof(W)) return t;
  if (t.count != 1) return std::nullopt;
  slot = W(single_element(t));
  return TypedView{kind_of_width<W>(), &slot, 1};
}

// ---- Monadic functions ----

// The result columns of the monadic rows.
template <class W, class Rule, class Y>
KernelResult monadic_Integer(std::span<const Y> y, const FrameAgreement& ag) {
  return monadic_result<&array_from_integer_results<W>, Rule>(ag, y);
}
template <class W, class Rule, class Y>
KernelResult monadic_Boolean(std::span<const Y> y, const FrameAgreement& ag) {
  return monadic_result<&array_from_byte_results, Rule>(ag, y);
}

template <class W>
KernelResult monadic_at(MonadicOp op, const TypedView& v, const FrameAgreement& ag) {
  return with_element<W>(v.kind, [&]<class Y>(Type<Y>) -> KernelResult {
    const std::span<const Y> y = v.span<Y>();
    switch (op) {
#define KV_INTEGER_MONADIC_ROW(op, rule, result) \
  case MonadicOp::op: return monadic_##result<W, int_rules::rule<W>>(y, ag);
      KV_INTEGER_MONADIC_ROWS(KV_INTEGER_MONADIC_ROW)
#undef KV_INTEGER_MONADIC_ROW
      default: return KernelResult::not_handled();
    }
  });
}

// ~ of Boolean bytes: an exclusive or with 1.
struct BooleanNot {
  static constexpr bool fallible = false;
  static uint8_t apply(uint8_t y, Fail&) noexcept { return y ^ 1; }
};

// ---- The attempts ----

// Both operands of a pair without an instance of its own at W, converted.
template <class W>
KernelResult converted_pair(PrimitiveCode code, const TypedView& l, const TypedView& r, const FrameAgreement& ag) {
  auto at_w = [](const TypedView& v) {
    const IntegerWidth w = v.kind == StorageKind::Boolean ? IntegerWidth::U8 : IntegerWidth(uint8_t(v.kind));
    const IntegerView iv{w, v.data, v.count};
    if constexpr (std::is_same_v<W, int32_t>) return storage_as_i32(iv);
    else return storage_as_i64(iv);
  };
  if constexpr (sizeof(W) >= 4) {
    auto lw = at_w(l), rw = at_w(r);
    return family_dispatch<IntegerFamily<W>, W, W>(code, lw.span(), rw.span(), ag);
  } else {
    return KernelResult::not_handled();
  }
}

// A scalar beside an array reads as the array's element type where its
// value fits: the pair is then one of the kernel's own, and one width up
// its sums and products need no test.
union Slot {
  uint8_t u8;
  int16_t i16;
  int32_t i32;
  int64_t i64;
};

void scalar_beside(const Item& scalar, TypedView& view, const TypedView& other, Slot& slot) {
  if (!scalar.is(Tag::Integer) && !scalar.is(Tag::Boolean)) return;
  const int64_t v = scalar.is(Tag::Integer) ? scalar.as_int() : int64_t(scalar.as_bool());
  switch (other.kind) {
    case StorageKind::Boolean:
    case StorageKind::U8:
      if (v >= 0 && v <= 255) slot.u8 = uint8_t(v), view = {StorageKind::U8, &slot.u8, 1};
      break;
    case StorageKind::I16:
      if (v >= INT16_MIN && v <= INT16_MAX) slot.i16 = int16_t(v), view = {StorageKind::I16, &slot.i16, 1};
      break;
    case StorageKind::I32:
      if (v >= INT32_MIN && v <= INT32_MAX) slot.i32 = int32_t(v), view = {StorageKind::I32, &slot.i32, 1};
      break;
    case StorageKind::I64: slot.i64 = v, view = {StorageKind::I64, &slot.i64, 1}; break;
    default: break;
  }
}

template <class W>
KernelResult attempt(PrimitiveCode code, const Item* left, const Item& right, const FrameAgreement& ag) {
  W rslot{}, lslot{};
  std::optional<TypedView> rv = operand_at<W>(right, rslot);
  if (!rv) return KernelResult::not_handled();
  if (!left) {
    const std::optional<MonadicOp> op = monadic_op(code);
    if (!op) return KernelResult::not_handled();
    return monadic_at<W>(*op, *rv, ag);
  }
  std::optional<TypedView> lv = operand_at<W>(*left, lslot);
  if (!lv) return KernelResult::not_handled();
  Slot slot;
  if (!left->is(Tag::Array) && right.is(Tag::Array)) scalar_beside(*left, *lv, *rv, slot);
  else if (left->is(Tag::Array) && !right.is(Tag::Array)) scalar_beside(right, *rv, *lv, slot);
  return with_element<W>(lv->kind, [&]<class L>(Type<L>) {
    return with_element<W>(rv->kind, [&]<class R>(Type<R>) -> KernelResult {
      if constexpr (integer_pair_instance<W, L, R>)
        return family_dispatch<IntegerFamily<W>, L, R>(code, lv->span<L>(), rv->span<R>(), ag);
      else
        return converted_pair<W>(code, *lv, *rv, ag);
    });
  });
}

// The product of two Booleans is their and, as integers: no product of
// bytes to check.
struct BooleanProduct {
  static constexpr bool fallible = false;
  static uint8_t apply(uint8_t x, uint8_t y, Fail&) noexcept { return x & y; }
};

// Two Boolean operands (~ of one): Boolean results, the integers of ×, or
// nothing.
KernelResult boolean_attempt(PrimitiveCode code, const Item* left, const Item& right, const FrameAgreement& ag) {
  const SliceOf r = value_as_bool_slice(right);
  if (!r.data) return KernelResult::not_handled();
  const std::span<const uint8_t> rb(static_cast<const uint8_t*>(r.data), r.count);
  if (!left) {
    if (monadic_op(code) != MonadicOp::Not) return KernelResult::not_handled();
    return monadic_result<&array_from_byte_results, BooleanNot>(ag, rb);
  }
  const SliceOf l = value_as_bool_slice(*left);
  if (!l.data) return KernelResult::not_handled();
  const std::span<const uint8_t> lb(static_cast<const uint8_t*>(l.data), l.count);
  if (code == prim::times) return route_result<&array_from_integer_results<uint8_t>, BooleanProduct>(ag, lb, rb);
  return boolean_dispatch(code, lb, rb, ag);
}

}  // namespace

KernelResult integer_family_dispatch(PrimitiveCode code, const Item* left, const Item& right, NumericClass cls,
                                     const FrameAgreement& ag) {
  uint8_t width;
  if (cls == NumericClass::Boolean) {
    // Whatever the Boolean kernel does not answer runs on the bytes at u8.
    KernelResult b = boolean_attempt(code, left, right, ag);
    if (b.has_value()) return b;
    width = 0;
  } else if (is_integer_width_class(cls)) {
    width = uint8_t(cls);
  } else {
    return KernelResult::failed();
  }
  using Attempt = KernelResult (*)(PrimitiveCode, const Item*, const Item&, const FrameAgreement&);
  static constexpr Attempt ATTEMPTS[] = {&attempt<uint8_t>, &attempt<int16_t>, &attempt<int32_t>, &attempt<int64_t>};
  // Each attempt starts again from the arguments; only a failed element
  // moves on, one width wider.
  for (; width < std::size(ATTEMPTS); ++width) {
    KernelResult r = ATTEMPTS[width](code, left, right, ag);
    if (r.mark != KernelResult::Mark::Failed) return r.has_value() ? std::move(r) : KernelResult::failed();
  }
  return KernelResult::failed();
}

}  // namespace kavrel
