#include "number/float_text.hpp"

#include <gmp.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>

#if defined(__SSE4_1__)
#include <smmintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kavrel {

std::string format_float_trimmed(double v) {
  // From 2^53 on every float is whole and has no decimals to keep: its
  // shortest digits then zeros, never the binary value's expansion.
  if (std::isfinite(v) && std::fabs(v) >= 0x1p53) return positional_float_text(v);
  char buf[400];  // the largest double in %f form needs 309 digits and the decimals
  int n = std::snprintf(buf, sizeof buf, "%.10f", v);
  std::string s(buf, n > 0 ? size_t(n) : 0);
  // Only a fraction has zeros to trim: "inf", "nan" and integers without a point stay.
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  if (s == "-0") s = "0";
  return s;
}

namespace {

// The shortest digits that read back as x (finite), without the point, and
// the power of ten of the first: x = ±d1.d2…dn × 10^exp.
struct ShortestDigits {
  bool negative = false;
  char digits[JSON_FLOAT_TEXT_MAX];
  size_t count = 0;
  int exp = 0;
};

// The steps of a number's text are forced inline: each runs once a number,
// in the writer's inner loop.
//
// One shortest conversion per number from one 128-bit power of ten, rounded
// up, and the float's bits (Jeon's method): a single product of the upper
// end of the float's interval gives, divided by 1000, the candidate with as
// few digits as the interval's width allows; when it lies outside, the digit
// after it is the one nearest the float, worked out from the remainder.
// A second, narrower product settles the rare ties and ends. A float whose
// lower neighbour is nearer than its upper one (a power of two) has an
// interval of its own, and goes by the three products of Giulietti's method.
struct Pow10Bits {
  uint64_t hi, lo;
};
constexpr int POW10_MIN = -292;
constexpr int POW10_MAX = 326;

// g(e) = ceil(10^e × 2^(127 − floor(log2 10^e))), so 2^127 ≤ g(e) < 2^128:
// exact for 0 ≤ e ≤ 55, whose powers of five fit in the bits, above the
// truth for every other.
const Pow10Bits* make_pow10_bits() {
  static_assert(GMP_LIMB_BITS == 64);
  static const std::array<Pow10Bits, POW10_MAX - POW10_MIN + 1> table = [] {
    std::array<Pow10Bits, POW10_MAX - POW10_MIN + 1> t{};
    mpz_t p, g;
    mpz_inits(p, g, nullptr);
    for (int e = POW10_MIN; e <= POW10_MAX; ++e) {
      mpz_ui_pow_ui(p, 10, unsigned(e < 0 ? -e : e));
      const size_t bits = mpz_sizeinbase(p, 2);
      if (e < 0) {
        // floor(log2 10^e) is −bits, 10^−e being no power of two.
        mpz_set_ui(g, 1);
        mpz_mul_2exp(g, g, 127 + bits);
        mpz_cdiv_q(g, g, p);
      } else if (bits - 1 >= 127) {
        mpz_cdiv_q_2exp(g, p, bits - 1 - 127);
      } else {
        mpz_mul_2exp(g, p, 127 - (bits - 1));
      }
      Pow10Bits& to = t[size_t(e - POW10_MIN)];
      to.lo = mpz_getlimbn(g, 0);
      to.hi = mpz_getlimbn(g, 1);
    }
    mpz_clears(p, g, nullptr);
    return t;
  }();
  return table.data();
}

// Inline, so that a number pays one test of the guard rather than a call.
[[gnu::always_inline]] inline const Pow10Bits& pow10_bits(int e) {
  static const Pow10Bits* const table = make_pow10_bits();
  return table[e - POW10_MIN];
}

// floor(log10 2^q), floor(log10 (3/4 × 2^q)) and floor(log2 10^e) over the
// exponents of doubles.
constexpr int floor_log10_pow2(int q) { return (q * 315653) >> 20; }
constexpr int floor_log10_three_quarters_pow2(int q) { return (q * 315653 - 131237) >> 20; }
constexpr int floor_log2_pow10(int e) { return (e * 1741647) >> 19; }

using u128 = unsigned __int128;

// The top 64 bits of g × cp rounded to odd: the lowest bit set when any bit
// below the top is, so that no product in the comparisons ties falsely. g
// one above the truth moves the product by less than cp < 2^60, which never
// reaches the middle word when the truth is exact.
[[gnu::always_inline]] inline uint64_t round_to_odd(const Pow10Bits& g, uint64_t cp) {
  const u128 x = u128(g.lo) * cp;
  const u128 y = u128(g.hi) * cp;
  const uint64_t x1 = uint64_t(x >> 64);
  const uint64_t z = uint64_t(y) + x1;
  const uint64_t top = uint64_t(y >> 64) + (z < x1);
  return top | uint64_t(z != 0);
}

// The interval of a power of two c = 2^52, whose lower neighbour is half as
// far as its upper: Giulietti's three products with the power one above the
// truth, which the exact powers are not.
[[gnu::noinline]] void shortest_decimal_of_power_of_two(uint64_t c, int q, uint64_t& s, int& k) {
  const uint64_t cbl = 4 * c - 1;
  const uint64_t cb = 4 * c;
  const uint64_t cbr = 4 * c + 2;
  k = floor_log10_three_quarters_pow2(q);
  const int h = q + floor_log2_pow10(-k) + 1;
  Pow10Bits g = pow10_bits(-k);
  if (-k >= 0 && -k <= 55) g.hi += ++g.lo == 0;
  const uint64_t vbl = round_to_odd(g, cbl << h);
  const uint64_t vb = round_to_odd(g, cb << h);
  const uint64_t vbr = round_to_odd(g, cbr << h);
  // c is even: the interval's ends belong to it.
  const uint64_t lower = vbl, upper = vbr;
  const uint64_t full = vb >> 2;
  const uint64_t sp = full / 10;
  const bool up_inside = lower <= 40 * sp;
  const bool wp_inside = 40 * sp + 40 <= upper;
  if (full >= 10 && up_inside != wp_inside) {
    s = sp + uint64_t(wp_inside);
    k += 1;
  } else {
    const bool u_inside = lower <= 4 * full;
    const bool w_inside = 4 * full + 4 <= upper;
    const uint64_t mid = 4 * full + 2;
    const bool nearer_up = (vb > mid) || (vb == mid && (full & 1) != 0);
    s = full + uint64_t(u_inside != w_inside ? w_inside : nearer_up);
  }
  while (s % 10 == 0) {
    s /= 10;
    ++k;
  }
}

// s without its trailing zeros, counted into k: divisibility by 10^8, 10^4,
// 10^2 and 10 in turn, each a product with the inverse of 5^j modulo 2^64
// turned right by j, which is small exactly when 10^j divides s; s < 10^16
// has at most 15.
template <uint64_t INVERSE, uint64_t BOUND, int J>
[[gnu::always_inline]] inline void drop_zeros_step(uint64_t& s, int& k) {
  const uint64_t r = std::rotr(s * INVERSE, J);
  const bool divides = r <= BOUND;
  s = divides ? r : s;
  k += divides ? J : 0;
}
[[gnu::always_inline]] inline void drop_trailing_zeros(uint64_t& s, int& k) {
  drop_zeros_step<0xC767074B22E90E21u, 184467440737u, 8>(s, k);
  drop_zeros_step<0xD288CE703AFB7E91u, 1844674407370955u, 4>(s, k);
  drop_zeros_step<0x8F5C28F5C28F5C29u, 184467440737095516u, 2>(s, k);
  drop_zeros_step<0xCCCCCCCCCCCCCCCDu, 1844674407370955161u, 1>(s, k);
}

// Bit beta of the fraction of f × g × 2^(beta − 128) and whether the bits
// below it are zero: the parity and wholeness of an end of the interval, or
// of the float, in the units of the candidate's last digit.
struct Parity {
  bool odd, whole;
};
[[gnu::always_inline]] inline Parity parity_at(uint64_t f, const Pow10Bits& g, int beta) {
  const u128 low = u128(f) * g.lo;
  const uint64_t high = f * g.hi + uint64_t(low >> 64);
  return {((high >> (64 - beta)) & 1) != 0, ((high << beta) | (uint64_t(low) >> (64 - beta))) == 0};
}

// x = s × 10^k with s the shortest, for a finite nonzero x ≥ 0; of two
// equally short, the nearer, and of two as near, the even.
[[gnu::always_inline]] inline void shortest_decimal(double x, uint64_t& s, int& k) {
  const uint64_t bits = std::bit_cast<uint64_t>(x);
  const uint64_t fraction = bits & ((uint64_t(1) << 52) - 1);
  const int biased = int(bits >> 52) & 0x7FF;
  uint64_t c;
  int q;
  if (biased != 0) {
    c = fraction | (uint64_t(1) << 52);
    q = biased - 1075;
  } else {
    c = fraction;
    q = -1074;
  }
  if (fraction == 0 && biased > 1) [[unlikely]]
    return shortest_decimal_of_power_of_two(c, q, s, k);
  // Halfway points are kept for an even c, as reading rounds them to it.
  const bool even = (c & 1) == 0;
  const int minus_k = floor_log10_pow2(q) - 2;
  const Pow10Bits& g = pow10_bits(-minus_k);
  // 6 ≤ beta ≤ 9 over every exponent of a double.
  const int beta = q + floor_log2_pow10(-minus_k);
  // The interval's width and its upper end in units of 10^minus_k: 100 ≤ delta < 1000.
  const uint32_t delta = uint32_t(g.hi >> (63 - beta));
  const uint64_t u = (2 * c + 1) << beta;
  const u128 upper = u128(u) * g.hi + uint64_t((u128(u) * g.lo) >> 64);
  const uint64_t z = uint64_t(upper >> 64);
  const bool z_whole = uint64_t(upper) == 0;
  uint64_t sig = z / 1000;
  uint32_t r = uint32_t(z - 1000 * sig);
  bool nearest = false;
  if (r < delta) {
    // The upper end itself is no candidate when the interval leaves it out.
    if (r == 0 && z_whole && !even) [[unlikely]] {
      --sig;
      r = 1000;
      nearest = true;
    }
  } else if (r > delta) {
    nearest = true;
  } else {
    // The lower end lies on the candidate: inside when its fraction is below it.
    const Parity lower = parity_at(2 * c - 1, g, beta);
    nearest = !(lower.odd | (lower.whole & even));
  }
  if (!nearest) {
    k = minus_k + 3;
    drop_trailing_zeros(sig, k);
    s = sig;
    return;
  }
  // One digit more, the nearest to x: the distance from the upper end, in
  // units of 10^minus_k, less half the width, rounded to hundreds. Its
  // parity stands for the float's product's unless a whole hundred leaves
  // the two a step apart, which the float's own product settles, with a tie
  // going to the even digit. Such a digit is never 0.
  sig *= 10;
  k = minus_k + 2;
  uint32_t dist = r - (delta / 2) + 50;
  const bool approx_odd = ((dist ^ 50) & 1) != 0;
  // dist ≤ 1000: a product by 656 gives its hundreds, and its low half whether they are whole.
  dist *= 656;
  const bool hundreds = (dist & 0xFFFF) < 656;
  dist >>= 16;
  sig += dist;
  if (hundreds) {
    const Parity y = parity_at(2 * c, g, beta);
    if (y.odd != approx_odd) --sig;
    else if ((sig & 1) != 0 && y.whole) --sig;
  }
  s = sig;
}

constexpr char TWO_DIGITS[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

template <class C>
struct DigitPairs {
  C c[200];
};
template <class C>
constexpr DigitPairs<C> DIGIT_PAIRS = [] {
  DigitPairs<C> t{};
  for (size_t i = 0; i < 200; ++i) t.c[i] = C(TWO_DIGITS[i]);
  return t;
}();

#if defined(__SSE2__)
// The four digits of a < 10^4 and of b < 10^4 as the 16-bit lanes of a
// vector, the first digit lowest. Each lane of four times a number takes
// its quotient by 1000, 100, 10 or 1 as two high products (exact below
// 10^4), and the digit is that less ten times the quotient before it.
[[gnu::always_inline]] inline __m128i digit_lanes(uint32_t a, uint32_t b) {
  const __m128i pair = _mm_cvtsi32_si128(int(4 * a | (4 * b) << 16));
  const __m128i twice = _mm_unpacklo_epi16(pair, pair);
  const __m128i x = _mm_unpacklo_epi32(twice, twice);
  const __m128i by = _mm_setr_epi16(8389, 5243, 13108, -32768, 8389, 5243, 13108, -32768);
  const __m128i down = _mm_setr_epi16(1 << 7, 1 << 11, 1 << 13, -32768, 1 << 7, 1 << 11, 1 << 13, -32768);
  const __m128i q = _mm_mulhi_epu16(_mm_mulhi_epu16(x, by), down);
  return _mm_sub_epi16(q, _mm_slli_epi64(_mm_mullo_epi16(q, _mm_set1_epi16(10)), 16));
}
#else
// The eight digits of v < 10^8 as the bytes of a word, the first lowest:
// halves, quarters and digits split in lanes of the word at once.
[[gnu::always_inline]] inline uint64_t eight_digit_bytes(uint32_t v) {
  const uint64_t halves = uint64_t(v / 10000) | uint64_t(v % 10000) << 32;
  const uint64_t high_pairs = ((halves * 10486) >> 20) & 0x0000007F0000007F;
  const uint64_t pairs = high_pairs | (halves - 100 * high_pairs) << 16;
  const uint64_t tens = ((pairs * 103) >> 10) & 0x000F000F000F000F;
  return (tens | (pairs - 10 * tens) << 8) + 0x3030303030303030;
}
#endif

// The eight digits of v < 10^8 as characters at `at`.
template <class C>
[[gnu::always_inline]] inline void put_eight_digits(uint32_t v, C* at) {
#if defined(__SSE2__)
  const __m128i d = _mm_add_epi16(digit_lanes(v / 10000, v % 10000), _mm_set1_epi16('0'));
  if constexpr (sizeof(C) == 1) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(at), _mm_packus_epi16(d, d));
  } else {
    const __m128i zero = _mm_setzero_si128();
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm_unpacklo_epi16(d, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 4), _mm_unpackhi_epi16(d, zero));
  }
#else
  const uint64_t bytes = eight_digit_bytes(v);
  for (size_t i = 0; i < 8; ++i) at[i] = C((bytes >> (8 * i)) & 0xFF);
#endif
}

// The digits of s, n of them, as characters ending at `end`: blocks of eight
// from the right, the first few in pairs from a table.
template <class C>
[[gnu::always_inline]] inline void put_digits(uint64_t s, size_t n, C* end) {
  while (n >= 8) {
    const uint64_t high = s / 100000000;
    put_eight_digits(uint32_t(s - high * 100000000), end - 8);
    end -= 8;
    n -= 8;
    s = high;
  }
  uint32_t v = uint32_t(s);
  for (; n >= 2; n -= 2, end -= 2, v /= 100) std::memcpy(end - 2, DIGIT_PAIRS<C>.c + 2 * (v % 100), 2 * sizeof(C));
  if (n) end[-1] = C('0' + v);
}

constexpr uint64_t POW10[] = {1,
                              10,
                              100,
                              1000,
                              10000,
                              100000,
                              1000000,
                              10000000,
                              100000000,
                              1000000000,
                              10000000000,
                              100000000000,
                              1000000000000,
                              10000000000000,
                              100000000000000,
                              1000000000000000,
                              10000000000000000,
                              100000000000000000,
                              1000000000000000000,
                              10000000000000000000u};

// The shortest s, its digit count and the power of ten of its first digit.
struct Decimal {
  uint64_t s = 0;
  size_t count = 1;
  int exp = 0;
};

[[gnu::always_inline]] inline Decimal shortest(double x) {
  Decimal d;
  if (x == 0) return d;
  int k;
  shortest_decimal(std::fabs(x), d.s, k);
  // Digits of s < 10^17: the estimate from its bit length, then one look.
  const int estimate = ((64 - std::countl_zero(d.s)) * 1233) >> 12;
  d.count = size_t(estimate) + size_t(d.s >= POW10[estimate]);
  d.exp = k + int(d.count) - 1;
  return d;
}

ShortestDigits shortest_digits(double x) {
  const Decimal m = shortest(x);
  ShortestDigits d;
  d.negative = std::signbit(x);
  d.count = m.count;
  d.exp = m.exp;
  put_digits(m.s, m.count, d.digits + m.count);
  return d;
}

// The digits laid out without an exponent: zeros fill the places between
// the last digit and the point, and between the point and the first.
template <class Out>
Out positional_digits(const ShortestDigits& d, Out o, bool point) {
  if (d.exp >= 0) {
    const size_t whole = size_t(d.exp) + 1;
    for (size_t i = 0; i < whole; ++i) *o++ = i < d.count ? d.digits[i] : '0';
    if (d.count > whole) {
      *o++ = '.';
      o = std::copy(d.digits + whole, d.digits + d.count, o);
    } else if (point) {
      *o++ = '.';
      *o++ = '0';
    }
  } else {
    *o++ = '0';
    *o++ = '.';
    o = std::fill_n(o, -d.exp - 1, '0');
    o = std::copy(d.digits, d.digits + d.count, o);
  }
  return o;
}

}  // namespace

namespace {

// The sixteen digits of a number below 10^16 held in one register, the
// first lowest, as values 0…9 until they are stored: dropping the first k
// brings zeros in behind, and the store makes those '0's.
#if defined(__SSE4_1__)
// Byte i of row k picks byte i + k, or zero past the last.
struct alignas(16) DropMasks {
  uint8_t b[16][16];
};
constexpr DropMasks DROP = [] {
  DropMasks t{};
  for (size_t k = 0; k < 16; ++k)
    for (size_t i = 0; i < 16; ++i) t.b[k][i] = uint8_t(i + k < 16 ? i + k : 0x80);
  return t;
}();

struct Sixteen {
  __m128i v;

  [[gnu::always_inline]] static Sixteen of(uint64_t x) {
    const uint64_t high = x / 100000000;
    const uint32_t a = uint32_t(high), b = uint32_t(x - high * 100000000);
    return {_mm_packus_epi16(digit_lanes(a / 10000, a % 10000), digit_lanes(b / 10000, b % 10000))};
  }
  // Without the first k digits, k < 16.
  [[gnu::always_inline]] Sixteen drop(size_t k) const {
    return {_mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(DROP.b[k])))};
  }
  template <class C>
  [[gnu::always_inline]] void store(C* at) const {
    const __m128i x = _mm_add_epi8(v, _mm_set1_epi8('0'));
    __m128i* to = reinterpret_cast<__m128i*>(at);
    if constexpr (sizeof(C) == 1) {
      _mm_storeu_si128(to, x);
    } else {
      _mm_storeu_si128(to, _mm_cvtepu8_epi32(x));
      _mm_storeu_si128(to + 1, _mm_cvtepu8_epi32(_mm_srli_si128(x, 4)));
      _mm_storeu_si128(to + 2, _mm_cvtepu8_epi32(_mm_srli_si128(x, 8)));
      _mm_storeu_si128(to + 3, _mm_cvtepu8_epi32(_mm_srli_si128(x, 12)));
    }
  }
};
#else
struct Sixteen {
  unsigned __int128 v;

  static Sixteen of(uint64_t x) {
    unsigned __int128 v = 0;
    for (size_t i = 0; i < 16; ++i, x /= 10) v |= (unsigned __int128)(x % 10) << (8 * (15 - i));
    return {v};
  }
  Sixteen drop(size_t k) const { return {v >> (8 * k)}; }
  template <class C>
  void store(C* at) const {
    for (size_t i = 0; i < 16; ++i) at[i] = C('0' + uint8_t(v >> (8 * i)));
  }
};
#endif

template <class C>
struct PointPrefix {
  C c[8];
};
template <class C>
constexpr PointPrefix<C> POINT_PREFIX = {{C('0'), C('.'), C('0'), C('0'), C('0'), C('0'), C('0'), C('0')}};

// Written with no branch on the digit count and nothing read back: the
// digits are held in a register, moved so that the first significant
// one comes first (zeros fill in behind them), and stored whole; a point
// among them is a second store of the digits after it, one place on. The
// stores reach past the text, into the room the writer's next text covers.
template <class C>
[[gnu::always_inline]] inline size_t json_float_at(double x, C* out) {
  const Decimal d = shortest(x);
  // A 17th digit goes ahead of the other sixteen; `lead` says it is there.
  const uint64_t top = d.s / 10000000000000000;
  const size_t lead = size_t(d.count == 17);
  const Sixteen digits = Sixteen::of(d.s - top * 10000000000000000).drop(16 - (d.count - lead));
  out[0] = C('-');
  size_t o = size_t(std::signbit(x));
  // 1e-5 ≤ |x| < 1e16 exactly when its shortest digits start at one of
  // those powers (reading rounds in order, and both powers are floats read
  // from their digits); zero has the power 0.
  if (unsigned(d.exp + 5) < 21) {
    if (d.exp < 0) {
      // "0." and up to four zeros before the digits, whose store covers what is not needed.
      std::memcpy(out + o, POINT_PREFIX<C>.c, sizeof POINT_PREFIX<C>.c);
      o += 2 + size_t(-d.exp - 1);
      out[o] = C('0' + top);
      digits.store(out + o + lead);
      return o + d.count;
    }
    const size_t whole = size_t(d.exp) + 1;
    out[o] = C('0' + top);
    digits.store(out + o + lead);
    if (d.count > whole) {
      // whole ≥ lead: the digits after the point are those of `digits` from whole − lead on.
      digits.drop(whole - lead).store(out + o + whole + 1);
      out[o + whole] = C('.');
      return o + d.count + 1;
    }
    // The digits and the zeros after them fill the whole places.
    out[o + whole] = C('.');
    out[o + whole + 1] = C('0');
    return o + whole + 2;
  }
  out[o] = C('0' + top);
  digits.store(out + o + lead);
  if (d.count > 1) {
    digits.drop(1 - lead).store(out + o + 2);
    out[o + 1] = C('.');
    o += d.count + 1;
  } else {
    o += 1;
  }
  out[o++] = C('e');
  unsigned e = unsigned(d.exp);
  if (d.exp < 0) {
    out[o++] = C('-');
    e = unsigned(-d.exp);
  }
  if (e >= 100) out[o++] = C('0' + e / 100);
  if (e >= 10) out[o++] = C('0' + e / 10 % 10);
  out[o++] = C('0' + e % 10);
  return o;
}

}  // namespace

template <class C>
size_t json_float_text(double x, C* out) {
  return json_float_at(x, out);
}

// The comma is written before every text and kept where one is wanted, the
// text overwriting it otherwise: no branch between the numbers.
template <class C>
size_t json_float_list(const double* p, size_t n, bool comma_first, C* out) {
  size_t o = 0;
  for (size_t i = 0; i < n; ++i) {
    out[o] = C(',');
    o += size_t(i != 0 || comma_first);
    o += json_float_at(p[i], out + o);
  }
  return o;
}

template <class C>
size_t integer_text(int64_t v, C* out) {
  size_t o = 0;
  uint64_t m = uint64_t(v);
  if (v < 0) {
    out[o++] = C('-');
    m = 0 - m;
  }
  // As for floats; m | 1 has the digit count of m and gives 0 one digit.
  const int estimate = ((64 - std::countl_zero(m | 1)) * 1233) >> 12;
  const size_t n = size_t(estimate) + size_t((m | 1) >= POW10[estimate]);
  put_digits(m, n, out + o + n);
  return o + n;
}

template size_t integer_text(int64_t, char*);
template size_t integer_text(int64_t, char32_t*);
template size_t json_float_text(double, char*);
template size_t json_float_text(double, char32_t*);
template size_t json_float_list(const double*, size_t, bool, char32_t*);

size_t json_float_chars(double x, char (&out)[JSON_FLOAT_TEXT_MAX]) { return json_float_text(x, out); }

std::string positional_float_text(double x) {
  // Never the binary value's full expansion: 1e23 is a 1 and 23 zeros.
  const ShortestDigits d = shortest_digits(x);
  std::string s;
  if (d.negative) s += '-';
  positional_digits(d, std::back_inserter(s), false);
  return s;
}

std::string csv_float_text(double x) {
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  std::string s = positional_float_text(x);
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

}  // namespace kavrel
