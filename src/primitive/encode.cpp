// Encode and decode in mixed radices, binary encoding, inverse decode, and
// the decompositions ∨Y (real and imaginary parts) and ∧Y (magnitude and
// angle). Digits lie along the last axis; the other axes agree as frames.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "agreement/agreement.hpp"
#include "array/assemble.hpp"
#include "array/cells.hpp"
#include "array/elements.hpp"
#include "call/context.hpp"
#include "number/compare.hpp"
#include "number/convert.hpp"
#include "number/ops.hpp"
#include "number/rational.hpp"
#include "primitive/binary_digits.hpp"
#include "primitive/characters.hpp"
#include "primitive/entries.hpp"

namespace kavrel {

namespace {

constexpr const char* FRAMES_DISAGREE = "radix frames do not agree";
constexpr const char* KEYS_UNPAIRED = "radix frames need matching keys";


Result<Item> arithmetic(MsgResult<Item> r, const CallContext& ctx) {
  if (!r) return call_error(ctx, ErrorCode::Domain, r.error());
  return std::move(*r);
}

bool is_zero(const Item& x) {
  switch (x.tag()) {
    case Tag::Boolean: return !x.as_bool();
    case Tag::Integer: return x.as_int() == 0;
    case Tag::Float: return x.as_f64() == 0.0;
    case Tag::Rational: return x.as_rational().sign() == 0;
    case Tag::Complex: return x.as_complex().re == 0.0 && x.as_complex().im == 0.0;
    default: return false;
  }
}

Item zero_of(bool exact) { return exact ? Item::integer(0) : Item::real(0.0); }

// Both arguments' items, once their prototypes are numbers; whether both are exact.
struct RadixArguments {
  std::vector<Item> b, y;
  bool exact;
};

Result<RadixArguments> radix_arguments(const Item& b, const Item& y, const CallContext& ctx) {
  const Item fb = fill_item(b), fy = fill_item(y);
  if (!fb.is_number() || !fy.is_number()) return call_error(ctx, ErrorCode::Domain, EXPECTED_NUMERIC_ELEMENTS);
  RadixArguments a;
  a.b = TRY(elements_numbers(b, EXPECTED_NUMERIC_ELEMENTS, ctx));
  a.y = TRY(elements_numbers(y, EXPECTED_NUMERIC_ELEMENTS, ctx));
  a.exact = fb.is_exact() && fy.is_exact();
  return a;
}

// All axes but the last of a value (none for a scalar), and the last one's length.
Shape frame_of(const Item& v) {
  const size_t r = value_rank(v);
  return r == 0 ? Shape() : shape_axes_range(value_shape(v), 0, r - 1);
}
uint64_t last_length(const Item& v) {
  const auto d = value_dims(v);
  return d.empty() ? 1 : d.back();
}

Item approximate(const Item& digit) { return digit.is_exact() ? Item::real(real_number_f64(digit)) : digit; }

// The argument positions of a result cell.
Result<std::pair<uint64_t, uint64_t>> cell_sources(const FrameAgreement& agreement, uint64_t c,
                                                   const CallContext& ctx) {
  const std::optional<uint64_t> l = positional_map_get(agreement.left, c), r = positional_map_get(agreement.right, c);
  if (!l || !r) return call_error(ctx, ErrorCode::Domain, KEYS_UNPAIRED);
  return std::pair{*l, *r};
}

// ---------------------------------------------------------------------------
// The integer fast path of encode

bool view_takes_fast_path(StorageKind k) {
  switch (k) {
    case StorageKind::Boolean:
    case StorageKind::U8:
    case StorageKind::I16:
    case StorageKind::I32:
    case StorageKind::I64:
    case StorageKind::Float: return true;
    default: return false;
  }
}

// Below this magnitude a float's residue by a whole radix is the exact one:
// the comparison tolerance cannot round a quotient of such whole numbers.
constexpr double EXACT_FLOAT_RESIDUES = 1e13;

std::optional<std::vector<int64_t>> whole_values(const TypedView& v) {
  std::vector<int64_t> out;
  out.reserve(v.count);
  bool whole = true;
  visit_view(v, [&](auto span, auto) {
    using E = std::remove_cv_t<typename decltype(span)::element_type>;
    if constexpr (std::is_same_v<E, double>) {
      for (double x : span) {
        if (!(std::trunc(x) == x && std::fabs(x) < EXACT_FLOAT_RESIDUES)) {
          whole = false;
          return;
        }
        out.push_back(int64_t(x));
      }
    } else if constexpr (std::is_integral_v<E>) {
      for (E x : span) out.push_back(int64_t(x));
    } else {
      whole = false;
    }
  });
  if (!whole) return std::nullopt;
  return out;
}

// One radix, prepared once: a power of two by shift and mask, any other by
// floored division.
struct Divisor {
  int64_t radix;
  int shift;  // −1: not a power of two
};

// The digit of v (with the radix's sign) and the floored quotient carried on.
inline std::pair<int64_t, int64_t> divide_floored(int64_t v, const Divisor& d) {
  if (d.radix == 0) return {v, 0};
  if (d.shift >= 0) {
    const int64_t q = v >> d.shift, m = v & ((int64_t(1) << d.shift) - 1);
    return {m, q};
  }
  if (d.radix == -1) return {0, -v};
  int64_t q = v / d.radix, m = v % d.radix;
  if (m != 0 && ((m < 0) != (d.radix < 0))) {
    m += d.radix;
    q -= 1;
  }
  return {m, q};
}

// For each byte, its eight bits as digits 0 and 1 of type D, the highest first.
template <class D>
const std::array<std::array<D, 8>, 256>& bits_as_digits() {
  static const std::array<std::array<D, 8>, 256> table = [] {
    std::array<std::array<D, 8>, 256> t{};
    for (unsigned b = 0; b < 256; b++)
      for (unsigned j = 0; j < 8; j++) t[b][j] = D(b >> (7 - j) & 1);
    return t;
  }();
  return table;
}

// The digits of each value under the radices, value by value and each in
// radix order, as D; false where a digit has no 64-bit form (−1 radix of the
// least integer). Radices all 2 give bits, eight at a time from a table; a
// look for an interrupt or deadline for each block of values.
template <class D, class E>
Result<bool> write_digits(std::span<const E> vs, std::span<const Divisor> divisors, D* out, const CallContext& ctx) {
  constexpr size_t BLOCK = 4096;
  const size_t n = divisors.size();
  const bool binary =
      std::all_of(divisors.begin(), divisors.end(), [](const Divisor& d) { return d.radix == 2; });
  const std::array<std::array<D, 8>, 256>& bits = bits_as_digits<D>();
  for (size_t first = 0; first < vs.size(); first += BLOCK) {
    const size_t end = std::min(vs.size(), first + BLOCK);
    TRY(call_poll_work(ctx, (end - first) * n));
    for (size_t i = first; i < end; i++) {
      int64_t v = int64_t(vs[i]);
      D* digits = out + i * n;
      if (binary) {
        // The bits above the 64th are all the sign's, as floored halving leaves them.
        size_t k = n;
        unsigned shift = 0;
        for (; k >= 8; k -= 8, shift += 8) {
          // Element by element: a memcpy of this size becomes a slow string move.
          const D* byte = bits[size_t(v >> std::min(shift, 63u) & 0xFF)].data();
          for (size_t j = 0; j < 8; j++) digits[k - 8 + j] = byte[j];
        }
        for (; k > 0; k--, shift++) digits[k - 1] = D(v >> std::min(shift, 63u) & 1);
        continue;
      }
      for (size_t k = n; k-- > 0;) {
        if (divisors[k].radix == -1 && v == INT64_MIN) return false;
        auto [digit, carry] = divide_floored(v, divisors[k]);
        digits[k] = D(digit);
        v = carry;
      }
    }
  }
  return true;
}

// The narrowest of the stores D that holds every digit of these radices: a
// digit lies between 0 and its radix, off it by one; radix 0 passes on the
// value itself.
enum class DigitWidth { U8, I16, I32, I64 };
DigitWidth digit_width(std::span<const Divisor> divisors) {
  int64_t lo = 0, hi = 0;
  for (const Divisor& d : divisors) {
    if (d.radix == 0) return DigitWidth::I64;
    lo = std::min(lo, d.radix + 1);
    hi = std::max(hi, d.radix - 1);
  }
  if (lo == 0 && hi <= UINT8_MAX) return DigitWidth::U8;
  if (lo >= INT16_MIN && hi <= INT16_MAX) return DigitWidth::I16;
  if (lo >= INT32_MIN && hi <= INT32_MAX) return DigitWidth::I32;
  return DigitWidth::I64;
}

// The digits of every value under the radices (value by value, each in radix
// order); none where the general road must serve.
Result<std::optional<Item>> encode_integer_fast(const TypedView& radices, const TypedView& values, Dims result,
                                                const CallContext& ctx) {
  if (!view_takes_fast_path(radices.kind) || !view_takes_fast_path(values.kind) || radices.count == 0)
    return std::nullopt;
  const auto rs = whole_values(radices);
  if (!rs) return std::nullopt;
  std::vector<Divisor> divisors;
  for (int64_t r : *rs) {
    if (r == INT64_MIN) return std::nullopt;
    divisors.push_back(Divisor{r, r > 0 && (r & (r - 1)) == 0 ? std::countr_zero(uint64_t(r)) : -1});
  }
  const bool floats = radices.kind == StorageKind::Float || values.kind == StorageKind::Float;
  std::optional<std::vector<int64_t>> whole;
  if (values.kind == StorageKind::Float && !(whole = whole_values(values))) return std::nullopt;
  const size_t count = values.count * divisors.size();
  // The digits as D into a store of their width, or of floats where either side is floats.
  auto digits_as = [&]<class D>(std::type_identity<D>) -> Result<std::optional<Storage>> {
    Buf<D> digits(count);
    digits.grow(count);
    const bool written = whole ? TRY(write_digits(std::span<const int64_t>(*whole), divisors, digits.data(), ctx))
                               : TRY(visit_view(values, [&](auto span, auto) -> Result<bool> {
                                   using E = std::remove_cv_t<typename decltype(span)::element_type>;
                                   if constexpr (std::is_integral_v<E> && !std::is_same_v<E, char32_t>)
                                     return write_digits(span, divisors, digits.data(), ctx);
                                   else
                                     return false;
                                 }));
    if (!written) return std::nullopt;
    if constexpr (std::is_same_v<D, double>) return std::optional<Storage>(Storage::floats(std::move(digits)));
    if constexpr (std::is_same_v<D, uint8_t>) return std::optional<Storage>(narrowest_storage_from_u8s(std::move(digits)));
    if constexpr (std::is_same_v<D, int16_t>) return std::optional<Storage>(narrowest_storage_from_i16s(std::move(digits)));
    if constexpr (std::is_same_v<D, int32_t>) return std::optional<Storage>(narrowest_storage_from_i32s(std::move(digits)));
    if constexpr (std::is_same_v<D, int64_t>) return std::optional<Storage>(narrowest_storage_from_i64s(std::move(digits)));
  };
  std::optional<Storage> store;
  if (floats) {
    store = TRY(digits_as(std::type_identity<double>{}));
  } else {
    switch (digit_width(divisors)) {
      case DigitWidth::U8: store = TRY(digits_as(std::type_identity<uint8_t>{})); break;
      case DigitWidth::I16: store = TRY(digits_as(std::type_identity<int16_t>{})); break;
      case DigitWidth::I32: store = TRY(digits_as(std::type_identity<int32_t>{})); break;
      case DigitWidth::I64: store = TRY(digits_as(std::type_identity<int64_t>{})); break;
    }
  }
  if (!store) return std::nullopt;
  auto r = array_try_new(std::move(result), std::move(*store));
  if (!r) return std::nullopt;
  return std::move(*r);
}

// ---------------------------------------------------------------------------
// Encode and decode

// The digits of q under the bases, digit 0 first.
Result<void> encode_cell(Item q, std::span<const Item> bases, std::vector<Item>& out, const CallContext& ctx) {
  const size_t n = bases.size(), first = out.size();
  bool exact = q.is_exact();
  for (const Item& b : bases) exact = exact && b.is_exact();
  out.resize(first + n);
  for (size_t k = n; k-- > 0;) {
    TRY(call_poll(ctx));
    const Item& b = bases[k];
    Item digit = TRY(arithmetic(number_residue(b, q), ctx));
    if (k > 0) {
      if (is_zero(b)) {
        q = Item::integer(0);
      } else {
        Item rest = TRY(arithmetic(number_arith(DyadicOp::Subtract, q, digit), ctx));
        q = TRY(arithmetic(number_arith(DyadicOp::Divide, rest, b), ctx));
      }
    }
    // A zero digit carries no sign, as on the integer fast path.
    if (digit.is(Tag::Float) && digit.as_f64() == 0.0) digit = Item::real(0.0);
    out[first + k] = exact ? std::move(digit) : approximate(digit);
  }
  return {};
}

// The digit axis of an encode result: B's last axis with its keys.
Shape digit_axis(const Item& b) {
  const size_t r = value_rank(b);
  return shape_set_axis_names(shape_axes_range(value_shape(b), r - 1, r), {});
}

}  // namespace

Result<Item> primitive_encode(const Item& b, const Item& y, const CallContext& ctx) {
  // Stores of numbers hold nothing to refuse: their items are made only
  // where the typed road declines.
  std::optional<RadixArguments> args;
  if (!view_takes_fast_path(value_typed_view(b).kind) || !view_takes_fast_path(value_typed_view(y).kind))
    args = TRY(radix_arguments(b, y, ctx));
  KindResult<FrameAgreement> agreed = agree_frames(frame_of(b), value_shape(y));
  if (!agreed) return call_error(ctx, agreed.error(), FRAMES_DISAGREE);
  const FrameAgreement& agreement = *agreed;
  const size_t rb = value_rank(b);
  const uint64_t n = last_length(b);
  Shape shape = agreement_shape(agreement);
  if (rb >= 1) shape = shape_concat(shape, digit_axis(b));
  if (shape.rank() > MAX_RANK || !element_count_checked(shape.dims))
    return call_error(ctx, ErrorCode::Limit, "encode result is too large");
  if (rb <= 1 && (b.is(Tag::Array) || y.is(Tag::Array)))
    if (std::optional<Item> fast = TRY(encode_integer_fast(value_typed_view(b), value_typed_view(y), shape.dims, ctx)))
      return call_result(value_with_shape(std::move(*fast), std::move(shape)), ctx, "invalid encode result");
  if (!args) args = TRY(radix_arguments(b, y, ctx));
  std::vector<Item> digits;
  digits.reserve(size_t(agreement.n * n));
  for (uint64_t c = 0; c < agreement.n; c++) {
    TRY(call_poll(ctx));
    auto [bp, yp] = TRY(cell_sources(agreement, c, ctx));
    TRY(encode_cell(args->y[size_t(yp)], std::span(args->b).subspan(size_t(bp * n), size_t(n)), digits, ctx));
  }
  if (!b.is(Tag::Array) && !y.is(Tag::Array)) return std::move(digits[0]);
  return call_result(array_from_items_promoting(std::move(shape), std::move(digits), zero_of(args->exact)), ctx,
                     "invalid encode result");
}

Result<Item> primitive_decode(const Item& b, const Item& y, const CallContext& ctx) {
  RadixArguments args = TRY(radix_arguments(b, y, ctx));
  const size_t rb = value_rank(b), ry = value_rank(y);
  // Digit k goes with base k in the order of B's last axis; keys on both
  // last axes pair the digits by key.
  PositionalMap to_digit = MAP_IDENTITY;
  if (rb >= 1 && ry >= 1) {
    KindResult<PositionalMap> keys = axis_keys_match(value_shape(b), rb - 1, value_shape(y), ry - 1);
    if (!keys) return call_error(ctx, keys.error(), "decode contraction keys must agree");
    to_digit = std::move(*keys);
  }
  const uint64_t lb = last_length(b), ly = last_length(y);
  if (lb != ly && lb != 1 && ly != 1) return call_error(ctx, ErrorCode::Length, "decode axes do not agree");
  // Digits along an empty axis decode to zero, whatever the bases.
  const uint64_t n = ly == 0 ? 0 : std::max(lb, ly);
  KindResult<FrameAgreement> agreed = agree_frames(frame_of(b), frame_of(y));
  if (!agreed) return call_error(ctx, agreed.error(), FRAMES_DISAGREE);
  const FrameAgreement& agreement = *agreed;
  std::vector<Item> values;
  values.reserve(size_t(agreement.n));
  for (uint64_t c = 0; c < agreement.n; c++) {
    TRY(call_poll(ctx));
    auto [bp, yp] = TRY(cell_sources(agreement, c, ctx));
    auto digit = [&](uint64_t k) -> Result<const Item*> {
      if (ly == 1) return &args.y[size_t(yp)];
      const std::optional<uint64_t> at = lb == 1 ? std::optional<uint64_t>(k) : positional_map_get(to_digit, k);
      if (!at) return call_error(ctx, ErrorCode::Domain, KEYS_UNPAIRED);
      return &args.y[size_t(yp * ly + *at)];
    };
    auto base = [&](uint64_t k) -> const Item& { return args.b[size_t(bp * lb + (lb == 1 ? 0 : k))]; };
    Item value = n == 0 ? zero_of(args.exact) : *TRY(digit(0));
    for (uint64_t k = 1; k < n; k++) {
      TRY(call_poll(ctx));
      const Item* dk = TRY(digit(k));
      Item scaled = TRY(arithmetic(number_arith(DyadicOp::Multiply, value, base(k)), ctx));
      value = TRY(arithmetic(number_arith(DyadicOp::Add, scaled, *dk), ctx));
    }
    values.push_back(args.exact ? std::move(value) : approximate(value));
  }
  Shape shape = agreement_shape(agreement);
  if (shape.rank() == 0) return std::move(values[0]);
  return call_result(array_from_items_promoting(std::move(shape), std::move(values), zero_of(args.exact)), ctx,
                     "invalid decode result");
}

Result<Item> primitive_binary_encode(const Item& y, const CallContext& ctx) {
  constexpr const char* TOO_LARGE = "binary encoding is too large";
  // The rank is known before any number, and the widest number so far bounds
  // the count from below: a result past the limit is refused as soon as that
  // shows, not after every number is read (the lists grow as they go, never
  // reserved whole for such a one).
  if (value_rank(y) + 1 > MAX_RANK) return call_error(ctx, ErrorCode::Limit, TOO_LARGE);
  const size_t count = value_count(y);
  std::vector<BigInt> numbers;
  std::vector<uint8_t> kinds;
  uint64_t widest = 0;
  for (size_t i = 0; i < count; i++) {
    TRY(call_poll(ctx));
    const Item e = value_ravel_item(y, i);
    if (!e.is_number()) return call_error(ctx, ErrorCode::Domain, EXPECTED_NUMERIC_ELEMENTS);
    std::optional<BigInt> whole = e.is(Tag::Complex) ? std::nullopt : item_to_big_integer(e);
    if (!whole || whole->sign() < 0)
      return call_error(ctx, ErrorCode::Domain, "binary encoding needs nonnegative integers");
    widest = std::max(widest, whole->bit_length());
    if (widest > MAX_ITEMS / count) return call_error(ctx, ErrorCode::Limit, TOO_LARGE);
    numbers.push_back(std::move(*whole));
    kinds.push_back(uint8_t(e.tag()));
  }
  const uint64_t d = binary_width(numbers);
  Shape shape = shape_concat(value_shape(y), Shape(Dims{d}));
  std::vector<Item> digits;
  digits.reserve(size_t(count * d));
  for (size_t i = 0; i < count; i++) {
    TRY(call_poll_work(ctx, d));
    push_binary_digits(numbers[i], 0, d, kinds[i], digits);
  }
  return call_result(array_from_items_promoting(std::move(shape), std::move(digits), zero_of(fill_item(y).is_exact())),
                     ctx, "invalid binary encoding");
}

Result<Item> primitive_inverse_decode(const Item& b, const Item& y, const CallContext& ctx) {
  if (value_rank(b) > 1) return call_error(ctx, ErrorCode::Rank, "inverse decode needs a unit or vector base");
  if (value_rank(b) == 1 && value_count(b) != 1) return primitive_encode(b, y, ctx);
  const Item base = value_ravel_item(b, 0);
  if (!base.is_number()) return call_error(ctx, ErrorCode::Domain, EXPECTED_NUMERIC_ELEMENTS);
  const Item one = Item::integer(1);
  if (base.is(Tag::Complex) || number_total_compare(base, one) != Ordering::Greater)
    return call_error(ctx, ErrorCode::Domain, "inverse decode base must exceed one");
  uint64_t most = 0;
  for (size_t i = 0; i < value_count(y); i++) {
    TRY(call_poll(ctx));
    Item v = value_ravel_item(y, i);
    if (!v.is_number()) return call_error(ctx, ErrorCode::Domain, EXPECTED_NUMERIC_ELEMENTS);
    if (v.is(Tag::Complex) || number_total_compare(v, Item::integer(0)) == Ordering::Less)
      return call_error(ctx, ErrorCode::Domain, "inverse decode requires nonnegative values");
    uint64_t digits = 0;
    while (!is_zero(v)) {
      TRY(call_poll(ctx));
      if (number_total_compare(v, one) == Ordering::Less)
        return call_error(ctx, ErrorCode::Domain, "inverse decode cannot represent this value");
      if (++digits > MAX_ITEMS) return call_error(ctx, ErrorCode::Limit, "inverse decode is too large");
      Item quotient = TRY(arithmetic(number_arith(DyadicOp::Divide, v, base), ctx));
      v = TRY(arithmetic(number_monadic(MonadicOp::Floor, quotient), ctx));
    }
    most = std::max(most, digits);
  }
  std::vector<Item> bases(size_t(most), base);
  Item vector = TRY(call_result(array_from_items_or_empty(Dims{most}, std::move(bases), base), ctx,
                                "invalid inverse decode base"));
  return primitive_encode(vector, y, ctx);
}

Result<Item> primitive_decomposition(const Item& y, bool polar, const CallContext& ctx) {
  Shape shape = shape_concat(value_shape(y), Shape(Dims{2}));
  if (shape.rank() > MAX_RANK || !element_count_checked(shape.dims))
    return call_error(ctx, ErrorCode::Limit, "decomposition is too large");
  const size_t count = value_count(y);
  std::vector<Item> parts;
  parts.reserve(2 * count);
  for (size_t i = 0; i < count; i++) {
    TRY(call_poll(ctx));
    const Item e = value_ravel_item(y, i);
    if (!e.is_number()) return call_error(ctx, ErrorCode::Domain, EXPECTED_NUMERIC_ELEMENTS);
    if (!polar) {
      if (e.is(Tag::Complex)) {
        parts.push_back(Item::real(e.as_complex().re));
        parts.push_back(Item::real(e.as_complex().im));
      } else {
        parts.push_back(e);
        parts.push_back(zero_of(e.is_exact()));
      }
      continue;
    }
    parts.push_back(TRY(arithmetic(number_monadic(MonadicOp::Magnitude, e), ctx)));
    if (e.is(Tag::Complex)) {
      parts.push_back(Item::real(std::atan2(e.as_complex().im, e.as_complex().re)));
      continue;
    }
    const MsgResult<double> x = item_real_value(e);
    if (!x) return call_error(ctx, ErrorCode::Domain, x.error());
    // The angle of a real number: 0 for 0 and −0 alike.
    parts.push_back(Item::real(std::isnan(*x) ? *x : *x < 0 ? PI : 0.0));
  }
  return call_result(array_from_items_promoting(std::move(shape), std::move(parts), zero_of(fill_item(y).is_exact())),
                     ctx, "invalid decomposition");
}

// ---------------------------------------------------------------------------
// Entries

Result<Item> entry::encode(const MaybeLeft& x, const Item& y, MaybeAxis, const CallContext& ctx) {
  if (!x) return primitive_binary_encode(y, ctx);
  return primitive_encode(*x, y, ctx);
}

Result<Item> entry::decode(const MaybeLeft& x, const Item& y, MaybeAxis, const CallContext& ctx) {
  return primitive_decode(x ? *x : Item::integer(2), y, ctx);
}

Result<Item> entry::real_imaginary(const MaybeLeft&, const Item& y, MaybeAxis, const CallContext& ctx) {
  return primitive_decomposition(y, false, ctx);
}

Result<Item> entry::magnitude_angle(const MaybeLeft&, const Item& y, MaybeAxis, const CallContext& ctx) {
  return primitive_decomposition(y, true, ctx);
}

}  // namespace kavrel
