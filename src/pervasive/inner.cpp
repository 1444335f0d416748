// Fast cases: f.g of two scalar primitives on Boolean, integer, float,
// complex and character stores (and float or complex beside integers),
// one left row at a time: the table x[k] g R[k][j] by g's family rule, then
// the typed fold of f along its first axis; float +.× against a vector as
// dot products in the order of that fold, against a matrix as one matrix
// product. Declined (failed): sentinel stores beside integers, characters
// or mixed stores beside anything else, a g or f without a typed road,
// float ⌊ ⌈ beside integers when the float side holds NaN or an infinity,
// any failed step, and rows that come back in stores that cannot join.
#include "pervasive/inner.hpp"

#include <vector>

#include "pervasive/characters.hpp"
#include "pervasive/fold_kernels.hpp"
#include "pervasive/fold_walks.hpp"
#include "pervasive/kernel_results.hpp"
#include "pervasive/real_rule_maps.hpp"
#include "symbols/enums.hpp"

namespace kavrel {

namespace {

// One left row's table, as the array of dimensions n × columns; pair
// tables are never narrowed.
template <class Rule, class E>
KernelResult pair_table(const E* row, const E* right, const ProductExtent& e, KernelBlocks& looks) {
  using Res = walks::result_of<Rule, E>;
  const size_t n = size_t(e.contraction), m = size_t(e.columns);
  Buf<Res> out(n * m);
  if (walks::pair_table<Rule>(row, n, right, m, out.grow(n * m), looks)) return KernelResult::failed();
  Dims dims{e.contraction, e.columns};
  if constexpr (std::is_same_v<Res, uint8_t>) return array_from_byte_results(std::move(dims), std::move(out));
  else if constexpr (std::is_same_v<Res, int64_t>) return array_from_i64_results(std::move(dims), std::move(out));
  else if constexpr (std::is_same_v<Res, double>) return array_from_f64_results(std::move(dims), std::move(out));
  else return array_from_complex_results(std::move(dims), std::move(out));
}

template <class E>
using TableOf = KernelResult (*)(const E*, const E*, const ProductExtent&, KernelBlocks&);

// Each row's table reduced by f along its first axis; a contraction of
// one is the table itself.
template <class E>
std::optional<std::vector<Item>> product_rows(PrimitiveCode f, TableOf<E> table, const E* left, const E* right,
                                              const ProductExtent& e) {
  std::vector<Item> rows;
  rows.reserve(size_t(e.rows));
  const AxisSplit split{1, e.contraction, e.columns};
  // The tables look as they go, counting on from one to the next.
  KernelBlocks looks;
  for (uint64_t i = 0; i < e.rows; ++i) {
    KernelResult t = table(left + i * e.contraction, right, e, looks);
    if (!t.has_value()) return std::nullopt;
    if (e.contraction == 1) {
      rows.push_back(std::move(t.value));
      continue;
    }
    const TypedView view = value_typed_view(t.value);
    const FoldKernel fold = fold_kernel(f, view.kind, split);
    if (!fold) return std::nullopt;
    KernelResult r = fold(view, split, Dims{e.columns});
    if (!r.has_value()) return std::nullopt;
    rows.push_back(std::move(r.value));
  }
  return rows;
}

}  // namespace

// All Boolean, all float, all of the integer widths (narrowed as a whole),
// or float and complex together. A row may be long: its copy looks too.
KernelResult join_product_rows(const std::vector<Item>& rows, Dims dims) {
  bool booleans = true, floats = true, integers = true, complex = true;
  size_t count = 0;
  for (const Item& r : rows) {
    const StorageKind k = value_typed_view(r).kind;
    booleans &= k == StorageKind::Boolean;
    floats &= k == StorageKind::Float;
    integers &= k == StorageKind::U8 || k == StorageKind::I16 || k == StorageKind::I32 || k == StorageKind::I64;
    complex &= k == StorageKind::Float || k == StorageKind::Complex;
    count += value_count(r);
  }
  KernelBlocks looks;
  bool stopped = false;
  auto gather = [&]<class T>(auto read) {
    Buf<T> out(count);
    T* o = out.grow(count);
    for (const Item& r : rows) {
      if (!stopped) stopped = !read(value_typed_view(r), o);
      o += value_count(r);
    }
    return out;
  };
  // from[i] as a T at o[i], a block at a time.
  auto copy = [&]<class T, class S>(std::span<const S> from, T* o) {
    return looks.each_block(from.size(), [&](uint64_t first, uint64_t end) {
      for (uint64_t i = first; i < end; ++i) {
        if constexpr (std::is_same_v<T, Complex> && std::is_same_v<S, double>) o[i] = Complex{from[i], 0.0};
        else o[i] = from[i];
      }
    });
  };
  const auto joined = [&](auto made, auto build) {
    return stopped ? KernelResult::failed() : build(std::move(dims), std::move(made));
  };
  if (booleans)
    return joined(gather.template operator()<uint8_t>([&](const TypedView& v, uint8_t* o) {
      return copy(v.span<uint8_t>(), o);
    }), array_from_byte_results);
  if (floats)
    return joined(gather.template operator()<double>([&](const TypedView& v, double* o) {
      return copy(v.span<double>(), o);
    }), array_from_f64_results);
  if (integers)
    return joined(gather.template operator()<int64_t>([&](const TypedView& v, int64_t* o) {
      const Converted<int64_t> w = storage_as_i64(IntegerView{*kind_info(v.kind).width, v.data, v.count});
      return copy(w.span(), o);
    }), array_from_i64_results_narrowed);
  if (complex)
    return joined(gather.template operator()<Complex>([&](const TypedView& v, Complex* o) {
      if (v.kind == StorageKind::Float) return copy(v.span<double>(), o);
      return copy(v.span<Complex>(), o);
    }), array_from_complex_results);
  return KernelResult::failed();
}

namespace {

template <class E>
KernelResult row_road(PrimitiveCode f, TableOf<E> table, const E* left, const E* right, const ProductExtent& e,
                      Dims dims) {
  if (!table) return KernelResult::failed();
  std::optional<std::vector<Item>> rows = product_rows(f, table, left, right, e);
  if (!rows) return KernelResult::failed();
  return join_product_rows(*rows, std::move(dims));
}

template <class E>
struct Tables {
  template <class Rule>
  TableOf<E> operator()() const {
    return pair_table<Rule, E>;
  }
};

KernelResult integer_road(PrimitiveCode f, PrimitiveCode g, const TypedView& l, const TypedView& r,
                          const ProductExtent& e, Dims dims) {
  auto wide = [](const TypedView& v) {
    const IntegerWidth w = v.kind == StorageKind::Boolean ? IntegerWidth::U8 : *kind_info(v.kind).width;
    return storage_as_i64(IntegerView{w, v.data, v.count});
  };
  const Converted<int64_t> a = wide(l), b = wide(r);
  return row_road<int64_t>(f, by_integer_rule(g, Tables<int64_t>{}), a.data(), b.data(), e, std::move(dims));
}

// A contraction of one is its products as they are (a ¯0 stays ¯0).
bool sum_of_products(PrimitiveCode f, PrimitiveCode g, const ProductExtent& e) {
  return f == prim::plus && g == prim::times && e.contraction > 1;
}
// One column on the right: each result a dot product of a left row and the
// right vector, reduced in the order of the float sum of the products, as
// the table's own reduction would be, and looking for interrupts as it goes.
// Wider right arguments go to the dense library.
bool dot_products(PrimitiveCode f, PrimitiveCode g, const ProductExtent& e) {
  return sum_of_products(f, g, e) && e.columns == 1;
}
bool dense_product(PrimitiveCode f, PrimitiveCode g, const ProductExtent& e) {
  return sum_of_products(f, g, e) && e.columns > 1;
}

KernelResult dot_product_rows(const double* a, const double* b, const ProductExtent& e, Dims dims) {
  const size_t rows = size_t(e.rows);
  Buf<double> out(rows);
  if (!float_dot_rows(a, b, size_t(e.contraction), rows, out.grow(rows))) return KernelResult::failed();
  return array_from_f64_results(std::move(dims), std::move(out));
}

KernelResult float_road(PrimitiveCode f, PrimitiveCode g, const double* a, const double* b, const ProductExtent& e,
                        Dims dims) {
  if (dot_products(f, g, e)) return dot_product_rows(a, b, e, std::move(dims));
  if (dense_product(f, g, e)) return float_matrix_product(a, b, e, std::move(dims));
  return row_road<double>(f, by_float_rule(g, Tables<double>{}), a, b, e, std::move(dims));
}

bool integer_kind(StorageKind k) {
  return k == StorageKind::U8 || k == StorageKind::I16 || k == StorageKind::I32 || k == StorageKind::I64 ||
         k == StorageKind::Boolean;
}

}  // namespace

bool product_floats_screened(PrimitiveCode g, const TypedView& floats) {
  return (g != prim::floor && g != prim::ceiling) || !any_non_finite(floats.span<double>());
}

namespace {

bool exact_kind(StorageKind k) { return integer_kind(k) || k == StorageKind::I64Sentinel; }

}  // namespace

bool inner_product_is_dense(PrimitiveCode f, PrimitiveCode g, const Item& left, const Item& right,
                            const ProductExtent& e) {
  if (!dense_product(f, g, e)) return false;
  const StorageKind l = value_typed_view(left).kind, r = value_typed_view(right).kind;
  using K = StorageKind;
  return (l == K::Float && (r == K::Float || exact_kind(r))) || (exact_kind(l) && r == K::Float);
}

KernelResult pervasive_inner_product(PrimitiveCode f, PrimitiveCode g, const Item& left, const Item& right,
                                     const ProductExtent& e, Dims dims) {
  if (e.contraction == 0 || e.columns == 0 || e.rows == 0) return KernelResult::failed();
  const TypedView l = value_typed_view(left), r = value_typed_view(right);
  KV_CHECK(l.count == e.rows * e.contraction && r.count == e.contraction * e.columns,
           "inner product extent differs from the elements");
  using K = StorageKind;
  if (l.kind == K::Boolean && r.kind == K::Boolean) {
    const uint8_t* a = l.span<uint8_t>().data();
    const uint8_t* b = r.span<uint8_t>().data();
    KernelResult done = row_road<uint8_t>(f, by_bool_rule(g, Tables<uint8_t>{}), a, b, e, dims);
    if (done.has_value()) return done;
    return integer_road(f, g, l, r, e, std::move(dims));
  }
  if (l.kind == K::Float && r.kind == K::Float)
    return float_road(f, g, l.span<double>().data(), r.span<double>().data(), e, std::move(dims));
  if (l.kind == K::Complex && r.kind == K::Complex)
    return row_road<Complex>(f, by_complex_rule(g, Tables<Complex>{}), l.span<Complex>().data(),
                             r.span<Complex>().data(), e, std::move(dims));
  if (l.kind == K::Character && r.kind == K::Character) {
    TableOf<char32_t> table = g == prim::equal       ? pair_table<CharEqualRule<true>, char32_t>
                              : g == prim::not_equal ? pair_table<CharEqualRule<false>, char32_t>
                                                     : nullptr;
    return row_road<char32_t>(f, table, l.span<char32_t>().data(), r.span<char32_t>().data(), e, std::move(dims));
  }
  if (integer_kind(l.kind) && integer_kind(r.kind)) return integer_road(f, g, l, r, e, std::move(dims));
  const bool exact_l = exact_kind(l.kind), exact_r = exact_kind(r.kind);
  if (exact_l && exact_r) return KernelResult::failed();
  if ((l.kind == K::Float && exact_r) || (exact_l && r.kind == K::Float)) {
    if (!product_floats_screened(g, l.kind == K::Float ? l : r)) return KernelResult::failed();
    const std::optional<Converted<double>> a = values_as_f64(left), b = values_as_f64(right);
    if (!a || !b) return KernelResult::failed();
    return float_road(f, g, a->data(), b->data(), e, std::move(dims));
  }
  if (l.kind == K::Complex || r.kind == K::Complex) {
    const std::optional<Converted<Complex>> a = values_as_complex(left), b = values_as_complex(right);
    if (!a || !b) return KernelResult::failed();
    return row_road<Complex>(f, by_complex_rule(g, Tables<Complex>{}), a->data(), b->data(), e, std::move(dims));
  }
  return KernelResult::failed();
}

}  // namespace kavrel
