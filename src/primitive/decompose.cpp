// •decompose: thin SVD, Householder QR, eigen and Cholesky factors, real
// when no entry has an imaginary part, complex otherwise.
#include "primitive/decompose.hpp"

#include <fmt/format.h>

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

constexpr const char* TOO_LARGE = "factors exceed array limits";
constexpr const char* NOT_DEFINITE = "cholesky needs a Hermitian positive definite matrix";

// Real factors go straight into a float store, row by row.
template <class T>
Result<Item> matrix_result_array(const DenseMatrix<T>& m, const CallContext& ctx) {
  if constexpr (std::is_same_v<T, double>) {
    Buf<double> rows(m.data.size());
    dense_to_row_major(m, rows.grow(m.data.size()));
    return call_result(array_try_new(Dims{m.rows, m.cols}, Storage::floats(std::move(rows))), ctx, TOO_LARGE);
  } else {
    std::vector<Complex> entries;
    entries.reserve(m.data.size());
    for (const auto& e : m.data) entries.push_back({e.real(), e.imag()});
    std::vector<Item> items = complex_matrix_items(MatrixView<Complex>{entries, m.rows, m.cols, 1, ptrdiff_t(m.rows)});
    return call_result(array_matrix_assemble(Shape(Dims{m.rows, m.cols}), std::move(items), Item::real(0.0)), ctx,
                       TOO_LARGE);
  }
}

template <class T>
Result<Item> vector_result_array(const std::vector<T>& v, const CallContext& ctx) {
  if constexpr (std::is_same_v<T, double>) {
    Buf<double> values(v.size());
    for (double e : v) values.push_back(e);
    return call_result(array_try_new(Dims{v.size()}, Storage::floats(std::move(values))), ctx, TOO_LARGE);
  } else {
    std::vector<Item> items;
    items.reserve(v.size());
    for (const T& e : v) items.push_back(complex_entry_item({e.real(), e.imag()}));
    return call_result(array_matrix_assemble(Shape(Dims{v.size()}), std::move(items), Item::real(0.0)), ctx,
                       TOO_LARGE);
  }
}

std::unexpected<EvalError> factorization_failed(std::string_view kind, const CallContext& ctx) {
  return call_error(ctx, ErrorCode::Domain, fmt::format("{} factorization failed", kind));
}

template <class T>
Result<Factors> decompose(std::string_view kind, DenseMatrix<T> matrix, bool hermitian, const CallContext& ctx) {
  const size_t rows = matrix.rows, cols = matrix.cols;
  // The factors of one kind, computed where an interrupt can leave them.
  auto factor = [&](auto of) {
    return dense_call(ctx.session.control, ctx.span, rows, cols,
                      [m = std::move(matrix), of]() mutable { return of(std::move(m)); });
  };
  if (kind == "qr") {
    const std::optional<DenseQr<T>> f = TRY(factor([](DenseMatrix<T> m) { return dense_qr(std::move(m)); }));
    if (!f) return factorization_failed(kind, ctx);
    return Factors{{"q", TRY(matrix_result_array(f->q, ctx))}, {"r", TRY(matrix_result_array(f->r, ctx))}};
  }
  if (kind == "svd") {
    const std::optional<DenseSvd<T>> f = TRY(factor([](DenseMatrix<T> m) { return dense_svd(std::move(m)); }));
    if (!f) return factorization_failed(kind, ctx);
    return Factors{{"u", TRY(matrix_result_array(f->u, ctx))},
                   {"s", TRY(vector_result_array(f->s, ctx))},
                   {"v", TRY(matrix_result_array(f->v, ctx))}};
  }
  if (kind == "eigen") {
    if (hermitian) {
      const std::optional<DenseSelfAdjointEigen<T>> f =
          TRY(factor([](DenseMatrix<T> m) { return dense_self_adjoint_eigen(std::move(m)); }));
      if (!f) return factorization_failed(kind, ctx);
      return Factors{{"values", TRY(vector_result_array(f->values, ctx))},
                     {"vectors", TRY(matrix_result_array(f->vectors, ctx))}};
    }
    const std::optional<DenseEigen> f = TRY(factor([](DenseMatrix<T> m) { return dense_general_eigen(std::move(m)); }));
    if (!f) return factorization_failed(kind, ctx);
    return Factors{{"values", TRY(vector_result_array(f->values, ctx))},
                   {"vectors", TRY(matrix_result_array(f->vectors, ctx))}};
  }
  if (kind == "cholesky") {
    if (!hermitian) return call_error(ctx, ErrorCode::Domain, NOT_DEFINITE);
    const std::optional<DenseMatrix<T>> l = TRY(factor([](DenseMatrix<T> m) { return dense_cholesky(std::move(m)); }));
    if (!l) return call_error(ctx, ErrorCode::Domain, NOT_DEFINITE);
    return Factors{{"l", TRY(matrix_result_array(*l, ctx))}};
  }
  return call_error(ctx, ErrorCode::Domain, R"(•decompose takes "svd", "qr", "eigen" or "cholesky")");
}

}  // namespace

Result<Item> matrix_decompose(std::string_view kind, const Item& m, const CallContext& ctx) {
  if (value_rank(m) != 2) return call_error(ctx, ErrorCode::Rank, "•decompose needs a matrix");
  const auto dims = value_dims(m);
  const size_t r = size_t(dims[0]), c = size_t(dims[1]);
  if (r == 0 || c == 0) return call_error(ctx, ErrorCode::Domain, "•decompose needs a nonempty matrix");
  if ((kind == "eigen" || kind == "cholesky") && r != c)
    return call_error(ctx, ErrorCode::Length, "eigen and cholesky need a square matrix");
  Factors factors;
  if (m.as_array().store().variant() == StoreVariant::Float) {
    // A float store as it lies; a symmetric one is its own column-major form.
    const Buf<double>& d = m.as_array().store().elems<double>();
    bool symmetric = r == c;
    if (symmetric)
      for_each_entry_tiled(d.data(), r, c, [&](size_t i, size_t j, double a) {
        symmetric = symmetric && a == d[j * c + i];
      });
    RealDense matrix = symmetric ? RealDense{r, c, std::vector<double>(d.begin(), d.end())}
                                 : dense_from_row_major<double>(std::span<const double>(d.data(), d.size()), r, c);
    TRY(call_poll(ctx));
    factors = TRY(decompose(kind, std::move(matrix), symmetric, ctx));
  } else {
    const std::vector<Complex> entries =
        TRY(expect_numeric_matrix(m, [&](const Item& it) { return matrix_float_entry(it, ctx); }, ctx));
    bool hermitian = r == c, real = true;
    for (const Complex& a : entries) real = real && a.im == 0.0;
    if (hermitian)
      for_each_entry_tiled(entries.data(), r, c, [&](size_t i, size_t j, const Complex& a) {
        const Complex b = entries[j * c + i];
        hermitian = hermitian && a.re == b.re && a.im == -b.im;
      });
    TRY(call_poll(ctx));
    const std::span<const Complex> all(entries);
    if (real) factors = TRY(decompose(kind, dense_from_row_major<double>(all, r, c), hermitian, ctx));
    else factors = TRY(decompose(kind, dense_from_row_major<std::complex<double>>(all, r, c), hermitian, ctx));
  }
  TRY(call_poll(ctx));
  std::vector<Text> keys;
  std::vector<Item> items;
  for (const auto& [key, factor] : factors) {
    keys.push_back(make_text(key));
    items.push_back(factor);
  }
  return call_result(keyed_vector_from_items(std::move(keys), std::move(items)), ctx, "invalid factors");
}

}  // namespace kavrel
