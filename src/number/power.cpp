// Power, root and binomial on two numbers of any kinds.
#include <cmath>

#include "number/compare.hpp"
#include "number/convert.hpp"
#include "number/ops.hpp"
#include "number/rational.hpp"
#include "number/real_rules.hpp"

namespace kavrel {

namespace {

// Each entry point turns booleans into integers, then tries exact arithmetic on integers and
// rationals before falling back to doubles or complex values. A root with neither an exact nor a
// real answer is passed on as a power with the reciprocal degree, and a binomial with a whole k
// below zero is rewritten as one with nonnegative arguments. Powers and binomials built as big
// numbers are first sized by an estimate in bits. Refusals return as the message strings below.
constexpr const char* EXPONENT_TOO_LARGE = "exact exponent is too large";
constexpr const char* DEGREE_ZERO = "root degree must be nonzero";
constexpr const char* DEGREE_NOT_FINITE = "root degree must be finite";
constexpr const char* BINOMIAL_TOO_LARGE = "binomial argument is too large";
constexpr const char* NEGATIVE_UPPER = "negative integer upper argument needs an integer selection";

// For a power this is a hard limit on exact exponents; for a root it only bounds the exact
// attempt, and larger degrees go on to floats.
constexpr int64_t EXACT_EXPONENT_LIMIT = 1000000;
// Counts factors after the symmetry step, so 200000 choose 199999 needs just one.
constexpr int64_t BINOMIAL_FACTOR_LIMIT = 100000;
constexpr double INF = HUGE_VAL;

Item integer_of_boolean(const Item& it) { return it.is(Tag::Boolean) ? Item::integer(it.as_bool()) : it; }

bool is_exact(const Item& it) noexcept { return it.is_exact(); }

bool is_whole_f64(double x) noexcept { return std::isfinite(x) && std::trunc(x) == x; }

// An exact whole number as a big integer; none for any other item.
std::optional<BigInt> exact_whole(const Item& it) {
  if (it.is(Tag::Integer)) return BigInt(it.as_int());
  if (it.is(Tag::Rational) && it.as_rational().is_integer()) return it.as_rational().numerator();
  return std::nullopt;
}

// Square-and-multiply in 64 bits; none on overflow.
std::optional<int64_t> power_i64(int64_t base, int64_t e) noexcept {
  // e must not be negative: the shift would settle at -1 and never reach 0. For 3^5, r goes 3,
  // then 243, while base goes 9, 81.
  int64_t r = 1;
  while (e != 0) {
    if (e & 1)
      if (__builtin_mul_overflow(r, base, &r)) return std::nullopt;
    e >>= 1;
    // No squaring after the last bit: 2^32 to the power 1 fits, though its unused square would
    // overflow.
    if (e != 0 && __builtin_mul_overflow(base, base, &base)) return std::nullopt;
  }
  return r;
}

MsgResult<Item> exact_power(const Rational& base, const BigInt& exponent) {
  if (!exponent.fits_i64()) return std::unexpected(EXPONENT_TOO_LARGE);
  const int64_t e = exponent.to_i64();
  // Keeps the negation below clear of INT64_MIN.
  if (e < INT32_MIN || e > INT32_MAX) return std::unexpected(EXPONENT_TOO_LARGE);
  // Must precede the reciprocal, which refuses zero, and the magnitude limit, so 0 to the -2000000
  // still gives infinity.
  if (e < 0 && base.sign() == 0) return Item::real(INF);
  const uint64_t magnitude = uint64_t(e < 0 ? -e : e);
  if (magnitude > uint64_t(EXACT_EXPONENT_LIMIT)) return std::unexpected(EXPONENT_TOO_LARGE);
  if (e == 0) return Item::integer(1);
  // The exponent limit alone allows results of billions of digits; one GMP
  // call cannot be interrupted, so the size is bounded before it starts.
  const uint64_t bits =
      power_result_bits(base.numerator(), magnitude) + power_result_bits(base.denominator(), magnitude);
  if (bits > EXACT_RESULT_BIT_CAP) return std::unexpected(EXPONENT_TOO_LARGE);
  Rational r = pow_ui(base, magnitude);
  // (2/3)^-2 is raised as 4/9, then turned over to 9/4.
  return item_from_rational(e < 0 ? r.reciprocal() : std::move(r));
}

Item complex_power(Complex z, Complex w) {
  const double a = z.re, b = z.im, c = w.re, d = w.im;
  if (c == 0.0 && d == 0.0) return Item::real(1.0);
  // Gives +0 for a base of -0 too, where pow with an odd exponent would keep the minus.
  if (a == 0.0 && b == 0.0 && c > 0.0 && d == 0.0) return Item::real(0.0);
  if (b == 0.0 && d == 0.0 && (a >= 0.0 || is_whole_f64(c))) return Item::real(std::pow(a, c));
  // z^w = e^(w·ln z) with ln z = l + iθ. For i squared, l = 0 and θ = π/2, so the exponent is 0 +
  // πi and the result -1.
  const double theta = std::atan2(b, a);
  const double l = std::log(std::hypot(a, b));
  return complex_result(complex_exp_turns(c * l - d * theta, d * l + c * theta));
}

}  // namespace

MsgResult<Item> number_power(const Item& x0, const Item& y0) {
  KV_CHECK(x0.is_number() && y0.is_number(), "power of an item that is not a number");
  const Item x = integer_of_boolean(x0), y = integer_of_boolean(y0);

  // Fast path without GMP; on overflow the same operands go on to the big-integer road.
  if (x.is(Tag::Integer) && y.is(Tag::Integer) && y.as_int() >= 0 && y.as_int() <= EXACT_EXPONENT_LIMIT)
    if (auto r = power_i64(x.as_int(), y.as_int())) return Item::integer(*r);

  // An exact exponent that is not whole, as in 2^(1/2), falls through to doubles.
  if (is_exact(x) && is_exact(y))
    if (auto e = exact_whole(y)) return exact_power(*item_to_rational(x), *e);

  if (!x.is(Tag::Complex) && !y.is(Tag::Complex)) {
    const double a = real_number_f64(x), c = real_number_f64(y);
    // NaN counts as not negative.
    if (real_power_defined(a, c)) return Item::real(std::pow(a, c));
    return complex_power({a, 0.0}, {c, 0.0});
  }
  return complex_power(number_as_complex(x), number_as_complex(y));
}

MsgResult<Item> number_root(const Item& x0, const Item& y0) {
  KV_CHECK(x0.is_number() && y0.is_number(), "root of an item that is not a number");
  const Item x = integer_of_boolean(x0), y = integer_of_boolean(y0);
  const bool zero_degree = (x.is(Tag::Integer) && x.as_int() == 0) || (x.is(Tag::Float) && x.as_f64() == 0.0) ||
                           (x.is(Tag::Complex) && x.as_complex().re == 0.0 && x.as_complex().im == 0.0);
  if (zero_degree) return std::unexpected(DEGREE_ZERO);

  if (x.is(Tag::Integer) && is_exact(y) && x.as_int() >= -EXACT_EXPONENT_LIMIT &&
      x.as_int() <= EXACT_EXPONENT_LIMIT) {
    const int64_t degree = x.as_int();
    const Rational q = *item_to_rational(y);
    // A negative radicand has a real root only for an odd degree; the bit test holds for negative
    // degrees as well.
    if (q.sign() >= 0 || (degree & 1)) {
      const unsigned long n = (unsigned long)(degree < 0 ? -degree : degree);
      BigInt num = q.numerator();
      mpz_abs(num.raw(), num.raw());
      auto [rn, exact_n] = root_floor(num, n);
      // A reduced fraction has a rational root only when both parts are perfect powers: the cube
      // root of 8/27 is 2/3, while 8/9 fails on the 9.
      if (exact_n) {
        auto [rd, exact_d] = root_floor(q.denominator(), n);
        if (exact_d) {
          if (q.sign() < 0) rn = -rn;
          Rational r = Rational::from_parts(rn, rd);
          if (degree > 0) return item_from_rational(std::move(r));
          // Degree -2 of 9/4 gives 2/3, but a zero root has no reciprocal.
          if (r.sign() == 0) return Item::real(INF);
          return item_from_rational(r.reciprocal());
        }
      }
    }
  }

  if (!x.is(Tag::Complex) && !y.is(Tag::Complex)) {
    const double degree = real_number_f64(x), radicand = real_number_f64(y);
    if (!std::isfinite(degree)) return std::unexpected(DEGREE_NOT_FINITE);
    // None for a negative radicand whose degree is not odd; the complex roads below take it.
    if (auto r = float_root_f64(degree, radicand)) return Item::real(*r);
  }

  if (number_total_compare(x, Item::integer(2)) == Ordering::Equal) {
    const Complex r = number_as_complex(y);
    return complex_result(complex_sqrt(r.re, r.im));
  }
  // The fourth root of -16 becomes -16 to the power 1/4: magnitude 2 at angle π/4.
  return number_power(y, TRY(number_monadic(MonadicOp::Reciprocal, x)));
}

namespace {

// The product of p - i·q for i from lo to hi - 1, as a balanced tree so that
// the large factors meet only at the top.
BigInt falling_product(const BigInt& p, const BigInt& q, uint64_t lo, uint64_t hi) {
  // An empty range lands here too and gives 1, the product for m = 0.
  if (hi - lo <= 16) {
    BigInt r(1), f;
    for (uint64_t i = lo; i < hi; i++) {
      mpz_mul_ui(f.raw(), q.raw(), i);
      mpz_sub(f.raw(), p.raw(), f.raw());
      mpz_mul(r.raw(), r.raw(), f.raw());
    }
    return r;
  }
  const uint64_t mid = lo + (hi - lo) / 2;
  return falling_product(p, q, lo, mid) * falling_product(p, q, mid, hi);
}

// n choose m factors for an exact n, exactly: the same value as the product
// r × (n - i) ÷ (i + 1), without its canonical step at every factor.
MsgResult<Item> exact_binomial(const Item& n, uint64_t m) {
  if (auto whole = exact_whole(n)) {
    // Each factor n - i is at most |n| + m in magnitude, also for a negative n.
    BigInt size = *whole;
    mpz_abs(size.raw(), size.raw());
    mpz_add_ui(size.raw(), size.raw(), m);
    if (product_result_bits(size, m) > EXACT_RESULT_BIT_CAP) return std::unexpected(BINOMIAL_TOO_LARGE);
    return item_from_rational(Rational(binomial_ui(*whole, m)));
  }
  const Rational& q = n.as_rational();
  // With n = p/d, every factor is (p - i·d)/d. For 1/2 choose 2 the top is 1 · -1, the bottom 2^2
  // · 2!, giving -1/8.
  const BigInt p = q.numerator(), d = q.denominator();
  // |p - i·d| < |p| + m·d; the denominator is d^m · m!.
  const uint64_t mb = BigInt::from_u64(m).bit_length();
  const uint64_t factor_bits = std::max(p.bit_length(), mb + d.bit_length()) + 1;
  // m! has at most m times the bits of m, hence mb per factor; 128 bits keep the product from
  // wrapping.
  const unsigned __int128 bits = (unsigned __int128)m * (factor_bits + d.bit_length() + mb);
  if (bits > EXACT_RESULT_BIT_CAP) return std::unexpected(BINOMIAL_TOO_LARGE);
  const BigInt top = falling_product(p, d, 0, m);
  const BigInt bottom = pow_ui(d, m) * factorial_ui(m);
  return item_from_rational(Rational::from_parts(top, bottom));
}

}  // namespace

MsgResult<Item> number_binomial(const Item& x0, const Item& y0) {
  KV_CHECK(x0.is_number() && y0.is_number(), "binomial of an item that is not a number");
  const Item k = integer_of_boolean(x0), n = integer_of_boolean(y0);
  const bool approximate = k.is(Tag::Float) || k.is(Tag::Complex) || n.is(Tag::Float) || n.is(Tag::Complex);
  // Constants take the operands' kind, so a float argument gives a float even for 0 or 1.
  auto unit_kind = [approximate](int64_t v) { return approximate ? Item::real(double(v)) : Item::integer(v); };

  const auto kk = item_to_integer(k);
  if (kk && *kk >= 0) {
    const auto nn = item_to_integer(n);
    int64_t m = *kk;
    if (nn && *nn >= 0) {
      if (*nn < *kk) return unit_kind(0);
      // Symmetry: 100 choose 98 is computed as 100 choose 2.
      m = std::min(*kk, *nn - *kk);
    }
    if (m > BINOMIAL_FACTOR_LIMIT) return std::unexpected(BINOMIAL_TOO_LARGE);
    if (!approximate) return exact_binomial(n, uint64_t(m));
    Item r = unit_kind(1);
    for (int64_t i = 0; i < m; i++) {
      // Multiplying before dividing keeps whole steps whole: 5.0 choose 2 runs 5, 20, 10.
      const Item factor = TRY(number_arith(DyadicOp::Subtract, n, unit_kind(i)));
      r = TRY(number_arith(DyadicOp::Multiply, r, factor));
      r = TRY(number_arith(DyadicOp::Divide, r, unit_kind(i + 1)));
    }
    return r;
  }

  if (kk) {  // a whole k below zero
    const auto nn = item_to_integer(n);
    // Nonzero only for whole k <= n < 0.
    if (!nn || *nn >= 0 || *nn < *kk) return unit_kind(0);
    if (*kk == INT64_MIN) return std::unexpected(BINOMIAL_TOO_LARGE);
    // n = -2, k = -3 gives lower 1 and upper 2, so -(2 choose 1) = -2. Both are nonnegative, so
    // the recursion goes one level deep.
    const int64_t lower = *nn - *kk, upper = -*kk - 1;
    const Item b = TRY(number_binomial(Item::integer(lower), Item::integer(upper)));
    return number_arith(DyadicOp::Multiply, unit_kind(lower & 1 ? -1 : 1), b);
  }

  if (!n.is(Tag::Complex)) {
    // Gamma has a pole at n + 1 for a negative whole n, so the formula below cannot be used.
    const auto whole = item_to_big_integer(n);
    if (whole && whole->sign() < 0) return std::unexpected(NEGATIVE_UPPER);
  }
  const Complex kc = number_as_complex(k), nc = number_as_complex(n);
  const Complex one{1.0, 0.0};
  auto log_gamma = [](Complex z) { return complex_log_gamma(z.re, z.im); };
  // Γ(n+1) ÷ (Γ(k+1) · Γ(n-k+1)), taken in logarithms so that large gammas do not overflow before
  // they cancel. The logs are complex because gamma can be negative, and the imaginary part
  // carries that sign.
  const Complex a = log_gamma(complex_add(nc, one));
  const Complex b = log_gamma(complex_add(kc, one));
  const Complex c = log_gamma(complex_add(complex_sub(nc, kc), one));
  const Complex l = complex_sub(complex_sub(a, b), c);
  const Complex r = complex_exp(l.re, l.im);
  if (!k.is(Tag::Complex) && !n.is(Tag::Complex)) return Item::real(r.re);
  return complex_result(r);
}

}  // namespace kavrel
