// •decompose: thin SVD, Householder QR, eigen and Cholesky factors, real
// when no entry has an imaginary part, complex otherwise.
#include "primitive/decompose.hpp"

#include <fmt/format.h>

#include "array/assemble.hpp"
#include "array/system_readers.hpp"
#include "keyed/keyed.hpp"
#include "pervasive/loops_numeric.hpp"
#include "primitive/characters.hpp"
#include "primitive/dense.hpp"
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
    for (size_t i = 0; i < m.rows; ++i)
      for (size_t j = 0; j < m.cols; ++j) rows.push_back(m(i, j));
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

// A float store is read as it lies; any other matrix item by item.
Result<std::vector<Complex>> matrix_entries(const Item& m, const CallContext& ctx) {
  if (m.as_array().store().variant() == StoreVariant::Float) {
    const Buf<double>& d = m.as_array().store().elems<double>();
    std::vector<Complex> out;
    out.reserve(d.size());
    for (double x : d) out.push_back({x, 0.0});
    return out;
  }
  return expect_numeric_matrix(m, [&](const Item& it) { return matrix_float_entry(it, ctx); }, ctx);
}

std::unexpected<EvalError> factorization_failed(std::string_view kind, const CallContext& ctx) {
  return call_error(ctx, ErrorCode::Domain, fmt::format("{} factorization failed", kind));
}

template <class T>
Result<Factors> decompose(std::string_view kind, const DenseMatrix<T>& m, bool hermitian, const CallContext& ctx) {
  if (kind == "qr") {
    const DenseQr<T> f = dense_qr(m);
    return Factors{{"q", TRY(matrix_result_array(f.q, ctx))}, {"r", TRY(matrix_result_array(f.r, ctx))}};
  }
  if (kind == "svd") {
    const std::optional<DenseSvd<T>> f = dense_svd(m);
    if (!f) return factorization_failed(kind, ctx);
    return Factors{{"u", TRY(matrix_result_array(f->u, ctx))},
                   {"s", TRY(vector_result_array(f->s, ctx))},
                   {"v", TRY(matrix_result_array(f->v, ctx))}};
  }
  if (kind == "eigen") {
    if (hermitian) {
      const std::optional<DenseSelfAdjointEigen<T>> f = dense_self_adjoint_eigen(m);
      if (!f) return factorization_failed(kind, ctx);
      return Factors{{"values", TRY(vector_result_array(f->values, ctx))},
                     {"vectors", TRY(matrix_result_array(f->vectors, ctx))}};
    }
    const std::optional<DenseEigen> f = dense_general_eigen(m);
    if (!f) return factorization_failed(kind, ctx);
    return Factors{{"values", TRY(vector_result_array(f->values, ctx))},
                   {"vectors", TRY(matrix_result_array(f->vectors, ctx))}};
  }
  if (kind == "cholesky") {
    if (!hermitian) return call_error(ctx, ErrorCode::Domain, NOT_DEFINITE);
    const std::optional<DenseMatrix<T>> l = dense_cholesky(m);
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
  const std::vector<Complex> entries = TRY(matrix_entries(m, ctx));
  bool hermitian = r == c, real = true;
  for (size_t i = 0; i < r; ++i)
    for (size_t j = 0; j < c; ++j) {
      const Complex a = entries[i * c + j];
      real = real && a.im == 0.0;
      if (hermitian) {
        const Complex b = entries[j * c + i];
        hermitian = a.re == b.re && a.im == -b.im;
      }
    }
  TRY(call_poll(ctx));
  Factors factors;
  if (real) factors = TRY(decompose(kind, dense_from_row_major<double>(std::span(entries), r, c), hermitian, ctx));
  else factors = TRY(decompose(kind, dense_from_row_major<std::complex<double>>(std::span(entries), r, c), hermitian, ctx));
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
