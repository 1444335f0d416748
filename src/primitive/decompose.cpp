// •decompose: thin SVD, Householder QR, eigen and Cholesky factors, real
// when no entry has an imaginary part, complex otherwise.
#include "primitive/decompose.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstdint>

#include "array/assemble.hpp"
#include "call/context.hpp"
#include "keyed/keyed.hpp"
#include "matrix/dense.hpp"
#include "matrix/matrix_items.hpp"
#include "primitive/characters.hpp"
#include "primitive/matrix_divide.hpp"

namespace kavrel {

namespace {

using Factors = std::vector<std::pair<std::string_view, Item>>;

// Used wherever a factor's shape or element count is refused by the array constructor.
constexpr const char* TOO_LARGE = "factors exceed array limits";
// Given both for an input that is not Hermitian and for one whose factorization stops, so the
// caller sees one message for either cause.
constexpr const char* NOT_DEFINITE = "cholesky needs a Hermitian positive definite matrix";

// Whether a square float store equals its transpose bit for bit, read in
// tiles of rows against columns and left at the first pair that differs;
// `nan` says whether it holds a NaN (which compares unequal to itself).
bool bitwise_symmetric(const double* d, size_t n, bool& nan) {
  // A tile spans 32 rows and 32 columns, so the mirrored reads d[j * n + i] jump between at most
  // 32 rows before the tile is done. With n = 40 the tiles start at (0, 0), (0, 32) and (32, 32).
  constexpr size_t TILE = 32;
  unsigned unequal = 0;
  for (size_t i0 = 0; i0 < n; i0 += TILE)
    for (size_t j0 = i0; j0 < n; j0 += TILE) {
      // Differences are gathered over a whole tile and tested once after it, which keeps the inner
      // loop free of exits.
      uint64_t differ = 0;
      for (size_t i = i0, i1 = std::min(n, i0 + TILE); i < i1; ++i) {
        // A diagonal entry is its own mirror and needs only the NaN test. Tiles with j0 == i0 see
        // each row's diagonal exactly once.
        if (j0 == i0) unequal |= unsigned(!(d[i * n + i] == d[i * n + i]));
        for (size_t j = std::max(j0, i + 1), j1 = std::min(n, j0 + TILE); j < j1; ++j) {
          // Bits are compared, not values: 0.0 against -0.0 counts as a difference, while two NaNs
          // of the same bits count as equal.
          differ |= std::bit_cast<uint64_t>(d[i * n + j]) ^ std::bit_cast<uint64_t>(d[j * n + i]);
          // Testing the upper entry is enough, since its mirror has the same bits whenever the
          // function goes on to return true.
          unequal |= unsigned(!(d[i * n + j] == d[i * n + j]));
        }
      }
      // `nan` is not written on this path, so it means something only after a true result.
      if (differ) return false;
    }
  nan = unequal != 0;
  return true;
}

// Factors go straight into a store, row by row: real ones as floats,
// complex ones by the complex-entry rule.
Result<Item> store_array(Dims dims, Storage store, const CallContext& ctx) {
  return call_result(array_try_new(std::move(dims), std::move(store)), ctx, TOO_LARGE);
}

Result<Item> matrix_result_array(DenseRows<double> m, const CallContext& ctx) {
  return store_array(Dims{m.rows, m.cols}, Storage::floats(std::move(m.data)), ctx);
}

Result<Item> matrix_result_array(DenseRows<Complex> m, const CallContext& ctx) {
  return store_array(Dims{m.rows, m.cols}, complex_entries_store(std::move(m.data)), ctx);
}

Result<Item> vector_result_array(const std::vector<double>& v, const CallContext& ctx) {
  Buf<double> values(v.size());
  values.append(v.data(), v.data() + v.size());
  return store_array(Dims{v.size()}, Storage::floats(std::move(values)), ctx);
}

Result<Item> vector_result_array(const std::vector<Complex>& v, const CallContext& ctx) {
  Buf<Complex> values(v.size());
  values.append(v.data(), v.data() + v.size());
  return store_array(Dims{v.size()}, complex_entries_store(std::move(values)), ctx);
}

std::unexpected<EvalError> factorization_failed(std::string_view kind, const CallContext& ctx) {
  return call_error(ctx, ErrorCode::Domain, fmt::format("{} factorization failed", kind));
}

// Picks the factorization by name and returns its factors in the order the record will show them.
// `hermitian` matters only to eigen and cholesky. The matrix is used up by the one factor call a
// branch makes.
template <class T>
Result<Factors> decompose(std::string_view kind, DenseMatrix<T> matrix, bool hermitian, const CallContext& ctx) {
  const size_t rows = matrix.rows, cols = matrix.cols;
  // The factors of one kind, computed where an interrupt can leave them.
  auto factor = [&](DenseWork work, auto of) {
    // The closure takes the matrix over and then gives it away to `of`, so neither `factor` nor
    // the closure can be run a second time with the same data.
    return dense_call(ctx.session.control, ctx.span, rows, cols, work,
                      [m = std::move(matrix), of]() mutable { return of(std::move(m)); });
  };
  if (kind == "qr") {
    // Two failures are kept apart: TRY passes on an error of the call itself, while an empty
    // optional means the factorization gave no answer.
    std::optional<DenseQr<T>> f = TRY(factor(DenseWork::Qr, [](DenseMatrix<T> m) { return dense_qr(std::move(m)); }));
    if (!f) return factorization_failed(kind, ctx);
    return Factors{{"q", TRY(matrix_result_array(std::move(f->q), ctx))},
                   {"r", TRY(matrix_result_array(std::move(f->r), ctx))}};
  }
  if (kind == "svd") {
    std::optional<DenseSvd<T>> f =
        TRY(factor(DenseWork::Svd, [](DenseMatrix<T> m) { return dense_svd(std::move(m)); }));
    if (!f) return factorization_failed(kind, ctx);
    return Factors{{"u", TRY(matrix_result_array(std::move(f->u), ctx))},
                   {"s", TRY(vector_result_array(f->s, ctx))},
                   {"v", TRY(matrix_result_array(std::move(f->v), ctx))}};
  }
  if (kind == "eigen") {
    // A Hermitian matrix has real eigenvalues, so they go out as floats and the vectors keep the
    // type T. The general case is complex even for real input: the rows 0 -1 and 1 0 have the
    // eigenvalues i and -i.
    if (hermitian) {
      std::optional<DenseSelfAdjointEigen<T>> f = TRY(factor(
          DenseWork::SelfAdjointEigen, [](DenseMatrix<T> m) { return dense_self_adjoint_eigen(std::move(m)); }));
      if (!f) return factorization_failed(kind, ctx);
      return Factors{{"values", TRY(vector_result_array(f->values, ctx))},
                     {"vectors", TRY(matrix_result_array(std::move(f->vectors), ctx))}};
    }
    std::optional<DenseEigen> f =
        TRY(factor(DenseWork::Eigen, [](DenseMatrix<T> m) { return dense_general_eigen(std::move(m)); }));
    if (!f) return factorization_failed(kind, ctx);
    return Factors{{"values", TRY(vector_result_array(f->values, ctx))},
                   {"vectors", TRY(matrix_result_array(std::move(f->vectors), ctx))}};
  }
  if (kind == "cholesky") {
    // L times its conjugate transpose is always Hermitian, so no factor can exist for other input,
    // and it is refused before any work is done.
    if (!hermitian) return call_error(ctx, ErrorCode::Domain, NOT_DEFINITE);
    std::optional<RowsOf<T>> l =
        TRY(factor(DenseWork::Cholesky, [](DenseMatrix<T> m) { return dense_cholesky(std::move(m)); }));
    if (!l) return call_error(ctx, ErrorCode::Domain, NOT_DEFINITE);
    return Factors{{"l", TRY(matrix_result_array(std::move(*l), ctx))}};
  }
  // An unknown kind is found only here, after the matrix has passed its own checks and been
  // converted.
  return call_error(ctx, ErrorCode::Domain, R"(•decompose takes "svd", "qr", "eigen" or "cholesky")");
}

}  // namespace

// Checks rank, then emptiness, then squareness, so dims is indexed only once two axes are certain.
// Float stores and all others take separate roads to column-major data and meet again at the list
// of factors.
Result<Item> matrix_decompose(std::string_view kind, const Item& m, const CallContext& ctx) {
  if (value_rank(m) != 2) return call_error(ctx, ErrorCode::Rank, "•decompose needs a matrix");
  const auto dims = value_dims(m);
  const size_t r = size_t(dims[0]), c = size_t(dims[1]);
  if (r == 0 || c == 0) return call_error(ctx, ErrorCode::Domain, "•decompose needs a nonempty matrix");
  // The svd and qr kinds take any nonempty shape.
  if ((kind == "eigen" || kind == "cholesky") && r != c)
    return call_error(ctx, ErrorCode::Length, "eigen and cholesky need a square matrix");
  Factors factors;
  if (m.as_array().store().variant() == StoreVariant::Float) {
    // A float store turned into columns, in a block of their own size for
    // the Cholesky factor, which is made in place and handed back.
    // A store equal to its transpose bit for bit is its own columns: copied,
    // not turned, and symmetric unless a NaN compares unequal to itself.
    const auto d = m.as_array().store().elems<double>();
    RealDense matrix{r, c, kind == "cholesky" ? dense_answer<double>(d.size()) : dense_work<double>(d.size())};
    bool symmetric = false, nan = false;
    // The test r == c must come first, because bitwise_symmetric indexes the store as r × r.
    if (r == c && bitwise_symmetric(d.data(), r, nan)) {
      std::copy(d.data(), d.data() + d.size(), matrix.data.data());
      symmetric = !nan;
    } else {
      transpose_doubles(d.data(), r, c, matrix.data.data());
      // The matrix now holds the transpose in the store's own order, so comparing the two
      // sequences decides symmetry. Unequal sides rule it out beforehand.
      symmetric = r == c && same_doubles(matrix.data.span(), d.span());
    }
    TRY(call_poll(ctx));
    factors = TRY(decompose(kind, std::move(matrix), symmetric, ctx));
  } else {
    // Any other store is read item by item as complex entries, and the first item that is not a
    // number ends the call with a Domain error.
    const std::vector<Complex> entries =
        TRY(expect_numeric_matrix(m, [&](const Item& it) { return matrix_float_entry(it, ctx); }, ctx));
    bool hermitian = r == c, real = true;
    // One imaginary part other than zero, NaN included, makes the whole computation complex. A
    // negative zero still counts as real.
    for (const Complex& a : entries) real = real && a.im == 0.0;
    // Only a square matrix may enter, as the mirrored index j * c + i would otherwise leave the
    // entries or hit the wrong one.
    if (hermitian)
      for_each_entry_tiled(entries.data(), r, c, [&](size_t i, size_t j, const Complex& a) {
        const Complex b = entries[j * c + i];
        // An entry 2+3i at (0, 1) needs 2-3i at (1, 0). On the diagonal an entry meets itself, so
        // its imaginary part must be zero, and a NaN anywhere makes the answer false.
        hermitian = hermitian && a.re == b.re && a.im == -b.im;
      });
    TRY(call_poll(ctx));
    const std::span<const Complex> all(entries);
    // With all imaginary parts zero, Hermitian means symmetric, so the same flag serves the real
    // matrix.
    if (real) factors = TRY(decompose(kind, dense_from_row_major<double>(all, r, c), hermitian, ctx));
    else factors = TRY(decompose(kind, dense_from_row_major<std::complex<double>>(all, r, c), hermitian, ctx));
  }
  TRY(call_poll(ctx));
  std::vector<Text> keys;
  std::vector<Item> items;
  // Keys and items are pushed in step, so position k of one belongs to position k of the other.
  for (const auto& [key, factor] : factors) {
    keys.push_back(make_text(key));
    items.push_back(factor);
  }
  return call_result(keyed_vector_from_items(std::move(keys), std::move(items)), ctx, "invalid factors");
}

}  // namespace kavrel
