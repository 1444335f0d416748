// Collection loops that end the numeric functions: result cells joined into
// one typed vector, machine numbers turned into items, exact normal
// equations, factors, primes and random draws.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "array/error.hpp"
#include "array/item.hpp"
#include "array/storage.hpp"
#include "base/core.hpp"
#include "number/rational.hpp"

namespace kavrel {

struct EvalControl;

// ---- Inner-product result cells, joined cell after cell ----
// Every cell must have a view of the loop's kind; one without is an internal fault.

Buf<uint8_t> concat_bool_results(std::span<const Item> cells);
Buf<double> concat_float_results(std::span<const Item> cells);
// Integer views (kinds 0 to 3, or Boolean bytes) widened to 64 bits. A
// sentinel view is refused: its codes would read as finite integers.
Buf<int64_t> concat_int_results(std::span<const TypedView> views);
Buf<Complex> concat_complex_results(std::span<const Item> cells);

// The single number of every item (single_number_of); none as soon as one
// item holds no single number.
std::optional<Buf<double>> cell_items_as_floats(std::span<const Item> items);

// ---- Matrix results ----

// Element (i, j) at i × row_stride + j × col_stride of data; every position
// a loop reads is checked against data.
template <class T>
struct MatrixView {
  std::span<const T> data;
  size_t rows = 0;
  size_t cols = 0;
  ptrdiff_t row_stride = 0;
  ptrdiff_t col_stride = 1;
};

// The complex-entry rule: an imaginary part equal to zero (either sign)
// gives a float item of the real part, anything else (NaN too) a complex item.
Item complex_entry_item(Complex z);

// Rows first_row up to (not including) end_row of one column.
std::vector<Item> complex_column_items(const MatrixView<Complex>& m, size_t column, size_t first_row, size_t end_row);
std::vector<Item> complex_matrix_items(const MatrixView<Complex>& m);
std::vector<Item> real_matrix_items(const MatrixView<double>& m);
// A rows × cols solution stored column by column: (i, j) at i + j × col_stride.
std::vector<Item> divide_result_items(std::span<const Complex> data, size_t rows, size_t cols, size_t col_stride);

// ---- Exact normal equations ----

// Row-major rows × cols exact entries.
struct ExactMatrix {
  std::vector<Rational> entries;
  size_t rows = 0;
  size_t cols = 0;
  const Rational& at(size_t r, size_t c) const;
};

// AᵀA, n × n, row by row.
std::vector<Rational> exact_gram_entries(const ExactMatrix& a);
// The right side of the square system for A X = B, or for the inverse
// without B: n rows of B's columns (m columns without B), row by row.
std::vector<Rational> exact_normal_rhs_entries(const ExactMatrix& a, const ExactMatrix* b);

// ---- Factors and primes ----

// Each prime (a positive integer) repeated by its multiplicity; primes
// beyond 64 bits stay exact items.
std::vector<Item> factor_items(std::span<const std::pair<BigInt, uint64_t>> factors);
// base + position of every candidate whose flag has bit 0 set.
Buf<int64_t> sieve_primes(std::span<const uint8_t> flags, uint64_t base);

// ---- Random draws ----
// The generators do not exist yet: each loop takes the uniform range
// sampling of its generator as draw(N) → a value from 0 to N − 1.

template <class Draw>
Buf<int64_t> roll_draws_in_place(Buf<int64_t> bounds, Draw& draw) {
  for (int64_t& b : bounds) {
    KV_CHECK(b >= 1, "roll bound below 1");
    const uint64_t r = draw(uint64_t(b));
    KV_CHECK(r < uint64_t(b), "draw outside its range");
    b = int64_t(r);
  }
  return bounds;
}

// With a generator value's stream.
template <class Draw>
Buf<int64_t> roll_draws_generator(Buf<int64_t> bounds, Draw&& stream_draw) {
  return roll_draws_in_place(std::move(bounds), stream_draw);
}
// With the session's generator.
template <class Draw>
Buf<int64_t> roll_draws_session(Buf<int64_t> bounds, Draw&& session_draw) {
  return roll_draws_in_place(std::move(bounds), session_draw);
}

// n draws of sample() (the distribution with its parameters and generator),
// each preceded by check_interrupt; its error ends the loop and is returned.
std::expected<void, EvalError> sample_draws_check(EvalControl& control, const SourceSpan& span);
template <class Sample>
Result<Buf<double>> sample_draws(uint64_t n, Sample&& sample, EvalControl& control, const SourceSpan& span) {
  Buf<double> out(n);
  for (uint64_t i = 0; i < n; ++i) {
    TRY(sample_draws_check(control, span));
    out.push_back(sample());
  }
  return out;
}

// ---- Polynomial ----

// c one-item lists: [0], [1], …, [c − 1] as integer items.
std::vector<std::vector<Item>> polynomial_exponent_rows(uint64_t c);

}  // namespace kavrel
