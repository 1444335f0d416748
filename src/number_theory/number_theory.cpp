/*
 * Answers questions about primes on scalars and arrays of integers: primality, the next or
 * previous prime, totients, factorisations, primes by index, counts of primes below a bound, and
 * products of factors. number_theory_apply hands a call with neither left argument nor factor flag
 * to prime_batch. Otherwise it pairs left and right items by frame agreement, computes one Cell
 * for each pair and lets assemble_cells pad and join them. prime_count_below and factor_product
 * are separate entries that walk their argument themselves. Errors leave through TRY, as does a
 * failing call_poll, which the long loops call between steps.
 */
#include "number_theory/number_theory.hpp"

#include <algorithm>
#include <cmath>

#include "agreement/agreement.hpp"
#include "array/assemble.hpp"
#include "array/cells.hpp"
#include "call/context.hpp"
#include "number/convert.hpp"
#include "number/rational.hpp"
#include "number_theory/primes.hpp"

namespace kavrel {

namespace {

Item exact(const BigInt& n) { return item_from_rational(Rational(n)); }

Result<Item> expect_number_item(const Item& it, const CallContext& ctx) {
  if (!it.is_number()) return call_error(ctx, ErrorCode::Domain, "number theory requires numeric arguments");
  return it;
}

Result<BigInt> expect_integer(const Item& it, const CallContext& ctx, const char* message) {
  std::optional<BigInt> n = item_to_big_integer(it);
  if (!n) return call_error(ctx, ErrorCode::Domain, message);
  return std::move(*n);
}

// One cell's result: its dimensions and items in ravel order.
struct Cell {
  // The number of items must be the product of the dimensions, with one item when there are none,
  // because assemble_cells computes item positions from dims alone.
  Dims dims;
  std::vector<Item> items;
};

Cell scalar_cell(Item it) { return Cell{{}, {std::move(it)}}; }

Result<Item> number_theory_vector(Dims dims, std::vector<Item> items, const CallContext& ctx) {
  return call_result(array_from_items_or_empty(std::move(dims), std::move(items), Item::integer(0)), ctx,
                     "number theory result exceeds array limits");
}

// The first prime after (step 1) or before (step −1) n, n ≥ 2 below.
Result<BigInt> search_prime(BigInt n, int step, const CallContext& ctx) {
  // The candidate moves before it is tested, so n itself is never the answer, even when it is
  // prime. Going down, the caller must pass n above 2 so that a prime is there to be found.
  const BigInt one(1);
  for (;;) {
    n = step > 0 ? n + one : n - one;
    if (TRY(is_probable_prime(n, ctx))) return n;
    TRY(call_poll(ctx));
  }
}

// Selector 1 tests primality, 2 and −2 give the next and previous prime, and 3 gives the totient.
// The order of the checks matters: selectors 1 and 2 have answers for negative n and so come
// before the test that refuses it.
Result<Cell> selector_cell(const Item& k_item, const BigInt& n, const CallContext& ctx) {
  KindResult<int64_t> k = item_to_integer(k_item);
  if (!k) return call_error(ctx, k.error(), "prime selector must be integral");
  if (*k == 1) {
    // Numbers below 2, negative ones included, are not prime and are answered without the test.
    if (compare(n, BigInt(2)) < 0) return scalar_cell(Item::boolean(false));
    return scalar_cell(Item::boolean(TRY(is_probable_prime(n, ctx))));
  }
  if (*k == 2 && compare(n, BigInt(1)) <= 0) return scalar_cell(Item::integer(2));
  if (n.sign() < 0) return call_error(ctx, ErrorCode::Domain, "expected a nonnegative integer");
  switch (*k) {
    case 2: return scalar_cell(exact(TRY(search_prime(n, 1, ctx))));
    case -2:
      // 2 is the smallest prime, so a downward search from here would have nothing to find.
      if (compare(n, BigInt(2)) <= 0) return call_error(ctx, ErrorCode::Domain, "no prime below this argument");
      return scalar_cell(exact(TRY(search_prime(n, -1, ctx))));
    case 3: {
      if (n.sign() == 0) return scalar_cell(Item::integer(0));
      BigInt t = n;
      // Euler's totient, taking one copy of each distinct prime p out of t and multiplying by p −
      // 1: 12 goes to 12 / 2 · 1 = 6 and then 6 / 3 · 2 = 4. Dividing first is exact, because the
      // steps for other primes never remove a p from t.
      for (const auto& [p, multiplicity] : TRY(factorise(n, ctx))) {
        mpz_divexact(t.raw(), t.raw(), p.raw());
        t = t * (p - BigInt(1));
      }
      return scalar_cell(exact(t));
    }
    default: return call_error(ctx, ErrorCode::Domain, "unknown prime selector");
  }
}

// Without a count, the cell lists the prime factors with repeats. With k ≥ 0 it holds the
// exponents of the first k primes, zeros included; with negative k it is a table of the last |k|
// distinct primes over their exponents. An infinite k means as many as n needs.
Result<Cell> factor_cell(const std::optional<Item>& k_item, const BigInt& n, const CallContext& ctx) {
  if (n.sign() <= 0) return call_error(ctx, ErrorCode::Domain, "factorisation requires positive integers");
  const Factorisation f = TRY(factorise(n, ctx));
  if (!k_item) {
    std::vector<Item> items = factor_items(f);
    const uint64_t count = items.size();
    return Cell{{count}, std::move(items)};
  }
  bool infinite = false, negative = false;
  uint64_t k = 0;
  if (k_item->is(Tag::Float) && std::isinf(k_item->as_f64())) {
    infinite = true;
    negative = k_item->as_f64() < 0;
  } else {
    KindResult<int64_t> v = item_to_integer(*k_item);
    if (!v) return call_error(ctx, v.error(), "factor count must be integral or infinite");
    negative = *v < 0;
    // Negating in unsigned arithmetic also works for −2^63, whose positive counterpart does not
    // fit int64_t.
    k = negative ? uint64_t(0) - uint64_t(*v) : uint64_t(*v);
  }
  if (negative) {
    // Asking for more primes than n has gives them all. For 360 = 2^3 · 3^2 · 5 and k = −2 the
    // table is 3 5 over 2 1.
    const size_t take = infinite ? f.size() : size_t(std::min<uint64_t>(k, f.size()));
    Cell c{{2, take}, {}};
    // Two passes, since ravel order wants the whole row of primes before the row of exponents.
    for (size_t i = f.size() - take; i < f.size(); ++i) c.items.push_back(exact(f[i].first));
    for (size_t i = f.size() - take; i < f.size(); ++i) c.items.push_back(item_from_u64(f[i].second));
    return c;
  }
  Cell c{{0}, {}};
  PrimeSieve sieve;
  size_t passed = 0;  // distinct factors walked past
  // A finite k gives exactly k entries: 20 with k = 4 gives 2 0 1 0, and factors beyond the k-th
  // prime are left out. An infinite k stops after the largest factor, so 20 gives 2 0 1 and 1
  // gives an empty vector.
  while (infinite ? passed < f.size() : c.items.size() < k) {
    // Checked on each round because one large prime factor under an infinite k would need an entry
    // for every smaller prime.
    if (c.items.size() >= MAX_ITEMS) return call_error(ctx, ErrorCode::Limit, "exponent vector is too long");
    const uint64_t p = TRY(next_prime(sieve, ctx));
    uint64_t e = 0;
    // Only the next unpassed factor is compared, which relies on the factors coming in ascending
    // order like the primes from the sieve.
    if (passed < f.size() && f[passed].first == BigInt::from_u64(p)) e = f[passed++].second;
    c.items.push_back(item_from_u64(e));
  }
  // With an infinite k the length is known only now.
  c.dims[0] = c.items.size();
  return c;
}

// The cells joined under the frame: their shapes aligned at the last axes,
// the longest on each axis, the short ones padded with 0.
Result<Item> assemble_cells(const FrameAgreement& ag, std::vector<Cell> cells, const CallContext& ctx) {
  size_t rank = 0;
  for (const Cell& c : cells) rank = std::max(rank, c.dims.size());
  Dims cell_dims(rank, 0);
  // Shapes are matched from the right: cells of shape 2 and 3 both fit into 3, and the shorter one
  // gets a 0 at its end.
  for (const Cell& c : cells)
    for (size_t i = 0; i < c.dims.size(); ++i)
      cell_dims[rank - c.dims.size() + i] = std::max(cell_dims[rank - c.dims.size() + i], c.dims[i]);
  if (ag.n == 0) {
    Dims dims = ag.dims;
    dims.insert(dims.end(), cell_dims.begin(), cell_dims.end());
    const bool booleans = !cells[0].items.empty() && cells[0].items[0].is(Tag::Boolean);
    return call_result(array_empty(std::move(dims), booleans ? Item::boolean(false) : Item::integer(0), false), ctx,
                       "number theory result exceeds array limits");
  }
  uint64_t size = 1;
  for (uint64_t d : cell_dims) size *= d;
  std::vector<Item> items;
  items.reserve(cells.size() * size);
  std::vector<uint64_t> at(rank);
  for (const Cell& c : cells) {
    // Leading axes that a cell lacks count as length 1, so its items sit at index 0 there and the
    // rest is padding.
    const size_t lift = rank - c.dims.size();
    std::fill(at.begin(), at.end(), 0);
    for (uint64_t i = 0; i < size; ++i) {
      // The cell's position at `at`, or padding outside its shape.
      bool inside = true;
      uint64_t pos = 0;
      for (size_t a = 0; a < rank; ++a) {
        const uint64_t len = a < lift ? 1 : c.dims[a - lift];
        inside &= at[a] < len;
        // Builds the ravel position axis by axis: index 1 2 in a cell of shape 2 3 gives 1 · 3 + 2
        // = 5. Once an axis is out of range, pos no longer matters, as the item is padding.
        pos = pos * len + (inside ? at[a] : 0);
      }
      items.push_back(inside ? c.items[pos] : Item::integer(0));
      // Steps the index like an odometer, the last axis fastest, so items come out in ravel order.
      for (size_t a = rank; a-- > 0;) {
        if (++at[a] < cell_dims[a]) break;
        at[a] = 0;
      }
    }
    TRY(call_poll(ctx));
  }
  Dims dims = ag.dims;
  dims.insert(dims.end(), cell_dims.begin(), cell_dims.end());
  KindResult<Item> made = array_from_items_or_empty(std::move(dims), std::move(items), Item::integer(0));
  // Scalar cells add no axes, so the agreed frame's own shape fits the result and is put on it.
  if (made && rank == 0) made = value_with_shape(std::move(*made), agreement_shape(ag));
  return call_result(std::move(made), ctx, "number theory result exceeds array limits");
}

// Gives the prime at each zero-based index, so 0 stands for 2. The indices are sorted along with
// their positions, which lets a single run of the sieve serve them all: for 3 0 it yields 2 and
// then 7, stored back as 7 2.
Result<Item> prime_batch(const Item& right, const CallContext& ctx) {
  const size_t n = value_count(right);
  if (value_rank(right) > MAX_RANK || n > MAX_ITEMS)
    return call_error(ctx, ErrorCode::Limit, "prime result exceeds array limits");
  std::vector<std::pair<uint64_t, size_t>> wanted;  // (index, position)
  wanted.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const Item it = TRY(expect_number_item(value_ravel_item(right, i), ctx));
    KindResult<uint64_t> index = item_to_count(it);
    if (!index) return call_error(ctx, index.error(), "prime indices must be nonnegative integers");
    wanted.emplace_back(*index, i);
  }
  std::sort(wanted.begin(), wanted.end());
  Buf<int64_t> primes(n);
  // Filled up front because the loop below writes by original position, not in sequence.
  for (size_t i = 0; i < n; ++i) primes.push_back(0);
  PrimeSieve sieve;
  uint64_t taken = 0, last = 0;
  for (const auto& [index, position] : wanted) {
    // taken counts the primes drawn so far and last is the newest. A repeated index draws nothing
    // and uses last again.
    while (taken <= index) {
      last = TRY(next_prime(sieve, ctx));
      ++taken;
    }
    primes[position] = int64_t(last);
  }
  if (!right.is(Tag::Array)) return Item::integer(primes[0]);
  const Array& a = right.as_array();
  KindResult<Item> made = n == 0 ? array_empty(a.dims(), Item::integer(0), false) : array_from_i64s(a.dims(), std::move(primes));
  if (made) made = value_with_shape(std::move(*made), array_shape_clone(a.shape));
  return call_result(std::move(made), ctx, "invalid prime result");
}

}  // namespace

// A missing left argument is allowed only when factoring or for the plain prime lookup, which
// returns at once; past that line, left is present whenever factor is false. selector_cell relies
// on this when it is handed *l.
Result<Item> number_theory_apply(bool factor, const std::optional<Item>& left, const Item& right,
                                 const CallContext& ctx) {
  if (!factor && !left) return prime_batch(right, ctx);
  static const Shape scalar;
  KindResult<FrameAgreement> agreed = agree_frames(left ? value_shape(*left) : scalar, value_shape(right));
  if (!agreed) return call_error(ctx, agreed.error(), "number theory frames must agree");
  const FrameAgreement& ag = *agreed;
  std::vector<Cell> cells;
  cells.reserve(ag.n);
  // Runs at least once, so that an empty frame still yields a cell from which assemble_cells can
  // take the trailing shape and the kind.
  for (uint64_t pos = 0; pos < std::max<uint64_t>(ag.n, 1); ++pos) {
    TRY(call_poll(ctx));
    auto [l, r] = agreement_cell_pair(ag, left ? &*left : nullptr, right, pos);
    if (ag.n == 0) {  // the empty result's cell: the left's first item, if any, on 1
      r = Item::integer(1);
      if (left) l = value_count(*left) ? value_ravel_item(*left, 0) : fill_item(*left);
    }
    if (l) TRY(expect_number_item(*l, ctx));
    TRY(expect_number_item(r, ctx));
    const BigInt n = TRY(expect_integer(r, ctx, "number theory requires integers"));
    Result<Cell> cell = factor ? factor_cell(l, n, ctx) : selector_cell(*l, n, ctx);
    if (!cell && ag.n == 0) cell = scalar_cell(Item::integer(0));  // a prototype cell that fails shapes nothing
    cells.push_back(TRY(std::move(cell)));
  }
  // With no array on either side there is just one cell. It is returned directly, as a bare item
  // or as an array of its own dimensions.
  if (!(left && left->is(Tag::Array)) && !right.is(Tag::Array)) {
    Cell& c = cells[0];
    if (c.dims.empty()) return std::move(c.items[0]);
    return number_theory_vector(std::move(c.dims), std::move(c.items), ctx);
  }
  return assemble_cells(ag, std::move(cells), ctx);
}

// Counts the primes strictly below each item: 10 gives 4, for 2, 3, 5 and 7, while 7 gives 3. Zero
// and negative limits give 0 without starting a sieve.
Result<Item> prime_count_below(const Item& right, const CallContext& ctx) {
  const size_t n = value_count(right);
  Buf<int64_t> counts(n);
  for (size_t i = 0; i < std::max<size_t>(n, 1); ++i) {
    TRY(call_poll(ctx));
    const Item it = n ? value_ravel_item(right, i) : Item::integer(1);
    TRY(expect_number_item(it, ctx));
    const BigInt limit = TRY(expect_integer(it, ctx, "number theory requires integers"));
    uint64_t count = 0;
    if (limit.sign() > 0) {
      if (!limit.fits_u64()) return call_error(ctx, ErrorCode::Limit, "prime enumeration exceeds machine range");
      PrimeSieve sieve;
      while (TRY(next_prime(sieve, ctx)) < limit.to_u64()) ++count;
    }
    counts.push_back(int64_t(count));
  }
  if (!right.is(Tag::Array)) return Item::integer(counts[0]);
  const Array& a = right.as_array();
  KindResult<Item> made = n == 0 ? array_empty(a.dims(), Item::integer(0), false) : array_from_i64s(a.dims(), std::move(counts));
  if (made) made = value_with_shape(std::move(*made), array_shape_clone(a.shape));
  return call_result(std::move(made), ctx, "number theory result exceeds array limits");
}

// Multiplies the integers along the last axis, so the prime list 2 2 3 goes back to 12. A scalar
// is treated as a cell of one item, and a cell without items gives 1, the value the product starts
// from.
Result<Item> factor_product(const Item& right, const CallContext& ctx) {
  const size_t rank = value_rank(right);
  KindResult<CellView> view = value_frame_count(right, rank == 0 ? 0 : 1);
  if (!view) return call_error(ctx, view.error(), "invalid factor cells");
  std::vector<Item> products;
  products.reserve(view->frame_count);
  for (uint64_t c = 0; c < view->frame_count; ++c) {
    TRY(call_poll(ctx));
    BigInt product(1);
    for (uint64_t i = 0; i < view->cell_count; ++i) {
      const Item it = TRY(expect_number_item(value_ravel_item(right, c * view->cell_count + i), ctx));
      product = product * TRY(expect_integer(it, ctx, "factors must be integral"));
    }
    products.push_back(exact(product));
  }
  if (rank <= 1) return products.empty() ? Item::integer(1) : std::move(products[0]);
  const auto dims = value_dims(right);
  // The result has the argument's shape without its last axis: a 2 by 3 matrix gives two products.
  return call_result(array_from_items_promoting(Shape(Dims(dims.begin(), dims.end() - 1)), std::move(products),
                                                Item::integer(0)),
                     ctx, "invalid factor product");
}

// Repeats each prime by its multiplicity, so 2 twice and 3 once give 2 2 3. Zero multiplicities
// must be skipped, because the push after the loop happens regardless; the loop adds the other
// copies as clones, and the original is moved in last.
std::vector<Item> factor_items(std::span<const std::pair<BigInt, uint64_t>> factors) {
  std::vector<Item> out;
  for (const auto& [prime, multiplicity] : factors) {
    if (multiplicity == 0) continue;
    Item it = item_from_rational(Rational(prime));
    for (uint64_t k = 1; k < multiplicity; ++k) out.push_back(item_clone(it));
    out.push_back(std::move(it));
  }
  return out;
}

}  // namespace kavrel
