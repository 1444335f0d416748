#include <algorithm>
#include <numeric>

#include "agreement/agreement.hpp"
#include "array/assemble.hpp"
#include "array/cells.hpp"
#include "array/rebuild.hpp"
#include "eval/apply_function.hpp"
#include "execution/dense_library.hpp"
#include "operator/cell_loop.hpp"
#include "operator/operators.hpp"
#include "pervasive/inner.hpp"
#include "primitive/apply_scalar.hpp"
#include "matrix/dense.hpp"

namespace kavrel {

namespace {

// The largest intermediate table the scalar road builds in one piece; past
// it the road goes row by row of X's frame.
constexpr uint64_t WHOLE_TABLE_LIMIT = uint64_t(1) << 22;

struct Product {
  const Item& x;
  const Item& y;
  Ref<FunctionValue> f, g;
  uint64_t x_frame = 1, y_frame = 1, k = 0;
  PositionalMap contraction;
};

// Item (i, k) of X and (k, j) of Y, as the contraction reads them: a
// non-array or a single item extends, an empty contraction reads the fill.
Item left_item(const Product& p, uint64_t i, uint64_t k, uint64_t a) {
  if (!p.x.is(Tag::Array)) return p.x;
  if (p.k == 0 || value_count(p.x) == 0) return fill_item(p.x);
  if (value_count(p.x) == 1) return value_ravel_item(p.x, 0);
  return value_ravel_item(p.x, size_t(i * a + k));
}

Item right_item(const Product& p, uint64_t base, uint64_t j) {
  if (!p.y.is(Tag::Array)) return p.y;
  if (p.k == 0 || value_count(p.y) == 0) return fill_item(p.y);
  if (value_count(p.y) == 1) return value_ravel_item(p.y, 0);
  return value_ravel_item(p.y, size_t(base + j));
}

// One item per result position (i, j) in ravel order: each the reduction by
// f of the K results of g along the contraction. An empty result makes one
// such item in prototype mode.
Result<std::vector<Item>> product_cells_loop(Session& s, bool prototype, const Product& p, uint64_t a,
                                             const SourceSpan& span) {
  PrototypeModeGuard guard(s, prototype);
  const uint64_t rows = prototype ? 1 : p.x_frame, cols = prototype ? 1 : p.y_frame;
  const uint64_t steps = p.k == 0 ? 1 : p.k;
  std::vector<Item> out;
  out.reserve(size_t(rows * cols));
  std::vector<std::vector<Item>> lists(static_cast<size_t>(cols));
  for (uint64_t i = 0; i < rows; ++i) {
    for (auto& l : lists) {
      l.clear();
      l.reserve(size_t(steps));
    }
    for (uint64_t k = 0; k < steps; ++k) {
      const Item x = left_item(p, i, k, a);
      const std::optional<uint64_t> m = positional_map_get(p.contraction, k);
      KV_CHECK(m.has_value(), "a contraction position without a source");
      const uint64_t base = *m * p.y_frame;
      for (uint64_t j = 0; j < cols; ++j) {
        PrototypeModeGuard empty(s, p.k == 0);
        lists[size_t(j)].push_back(TRY(apply_function_value(s, p.g, x, right_item(p, base, j), span)));
      }
    }
    for (auto& l : lists) {
      KindResult<Item> vec = p.k == 0 ? array_empty(Dims{0}, item_prototype(l[0]), false)
                                      : array_from_items(Dims{p.k}, std::move(l));
      if (!vec) return fail(span, vec.error(), "invalid product cell");
      out.push_back(TRY(apply_fold_scan(s, p.f, FoldForm{}, nullptr, std::nullopt, *vec, span)));
    }
  }
  return out;
}

// The table left g right over the contraction (left's last axis meets
// right's first), reduced by f along it: both primitives, through the
// pervasive entry and the fold entry.
Result<Item> contract_scalar(Session& s, const Product& p, const Item& left, const SourceSpan& span) {
  const size_t rl = value_rank(left), ry = value_rank(p.y);
  std::vector<size_t> left_axes(rl), right_axes(ry);
  std::iota(left_axes.begin(), left_axes.end(), size_t(0));
  std::iota(right_axes.begin(), right_axes.end(), rl - 1);
  const Shape ls(Dims(value_dims(left).begin(), value_dims(left).end()));
  const Shape rs(Dims(value_dims(p.y).begin(), value_dims(p.y).end()));
  KindResult<FrameAgreement> agreed = agree_positions(ls, rs, left_axes, right_axes);
  if (!agreed) return fail(span, agreed.error(), "inner product is too large");
  const CallContext ctx{s, span};
  Item table = TRY(primitive_result_assemble(p.g->primitive, left, p.y, ctx, false, std::move(*agreed)));
  const Item axis = Item::integer(int64_t(rl - 1));
  return apply_fold_scan(s, p.f, FoldForm{}, &axis, std::nullopt, table, span);
}

// The result with the frame's names and keys, where it has any.
Result<Item> named_product(Item made, const Shape& shape, const SourceSpan& span) {
  if (shape.rank() == 0) return made;
  if (!shape.axis_info || shape.axis_info->is_empty()) return made;
  KindResult<Item> named = value_with_shape(std::move(made), array_shape_clone(shape));
  if (!named) return fail(span, named.error(), "invalid inner product result");
  return std::move(*named);
}

Result<Item> product_scalar(Session& s, const Product& p, const Shape& shape, const SourceSpan& span) {
  Item made;
  if (p.x_frame * p.k * p.y_frame <= WHOLE_TABLE_LIMIT || p.x_frame <= 1) {
    made = TRY(contract_scalar(s, p, p.x, span));
  } else {
    KindResult<CellView> rows = value_frame_count(p.x, 1);
    if (!rows) return fail(span, rows.error(), "invalid product frame");
    std::vector<Item> cells;
    cells.reserve(size_t(p.x_frame));
    for (uint64_t i = 0; i < p.x_frame; ++i) {
      KindResult<Item> row = item_in_array_at(*rows, i);
      if (!row) return fail(span, row.error(), "invalid product frame");
      cells.push_back(TRY(contract_scalar(s, p, *row, span)));
    }
    const Dims frame(shape.dims.begin(), shape.dims.begin() + ptrdiff_t(value_rank(p.x) - 1));
    KindResult<Item> mixed = array_mix_cells(Shape(frame), cells, cells[0], true);
    if (!mixed) return fail(span, mixed.error(), "invalid inner product result");
    made = std::move(*mixed);
  }
  return named_product(std::move(made), shape, span);
}

// The product's time as steps of a factorization: its multiply-adds, of
// which the library's product does some sixteen in the time a factorization
// takes for one, or the memory it reads and writes, whichever is longer. A
// row against a matrix, or a short contraction into a large result, waits
// on memory: it reads an element in half a step and writes one, into pages
// not yet touched, in a step and a half.
uint64_t product_steps(const ProductExtent& e) {
  using Wide = unsigned __int128;
  const Wide multiply_adds = Wide(e.rows) * e.contraction * e.columns;
  const Wide read = Wide(e.rows) * e.contraction + Wide(e.contraction) * e.columns;
  const Wide written = Wide(e.rows) * e.columns;
  const Wide steps = std::max(multiply_adds / 16, read / 2 + written * 3 / 2);
  return steps > UINT64_MAX ? UINT64_MAX : uint64_t(steps);
}

// The rows of each panel of a long dense product on the calling thread,
// some 1.5 ms of work: a multiple of 8, the library's rows at a time, so
// that each result has the bits of one call, where the right argument,
// which the library copies again for each, is a small part of a panel's
// work. 0 where one call on the facility's thread is quicker: there the
// copies would cost more than the hand-over (some 0.2 ms), and a single
// row's panels of columns read its matrix a third slower.
constexpr uint64_t PANEL_STEPS = DENSE_THREAD_FROM / 2;
uint64_t dense_panel(const ProductExtent& e) {
  if (product_steps(e) < DENSE_THREAD_FROM) return 0;
  if (e.rows == 1 || e.contraction * e.columns > PANEL_STEPS / 32) return 0;
  const uint64_t row = std::max(e.contraction * e.columns / 16, e.contraction / 2 + e.columns * 3 / 2) + 1;
  const uint64_t rows = PANEL_STEPS / row / 8 * 8;
  return rows != 0 && rows < e.rows ? rows : 0;
}

// Both arguments' elements straight through the typed kernels; none where
// they decline. The dense product runs where an interrupt can leave it: in
// panels with looks between them, or on the facility's thread.
Result<std::optional<Item>> product_typed(Session& s, const Product& p, const Shape& shape, const SourceSpan& span) {
  if (!p.x.is(Tag::Array) || !p.y.is(Tag::Array)) return std::nullopt;
  const ProductExtent extent{p.x_frame, p.k, p.y_frame};
  const PrimitiveCode f = p.f->primitive, g = p.g->primitive;
  auto typed = [f, g, x = p.x, y = p.y, dims = shape.dims](const ProductExtent& e) {
    return pervasive_inner_product(f, g, x, y, e, dims);
  };
  KernelResult kr;
  bool ran = false;
  if (!inner_product_is_dense(f, g, p.x, p.y, extent)) {
    KernelPolling polling(s.control, span);
    kr = typed(extent);
    TRY(polling.outcome());
    ran = true;
  } else if (ProductExtent panels = extent; (panels.panel = dense_panel(extent))) {
    // A library busy with a call left running is waited for where the wait looks.
    if (DenseLibraryLock lock(std::try_to_lock); lock.owns()) {
      KernelPolling polling(s.control, span);
      kr = typed(panels);
      TRY(polling.outcome());
      ran = true;
    }
  }
  if (!ran) kr = TRY(dense_call_steps(s.control, span, product_steps(extent), [typed, extent] { return typed(extent); }));
  if (!kr.has_value()) return std::nullopt;
  if (shape.rank() == 0) return value_ravel_item(kr.value, 0);
  return std::move(kr.value);
}

}  // namespace

Result<Outcome> apply_inner_product(Session& s, const Ref<FunctionValue>& f, const Ref<FunctionValue>& g,
                                    const std::optional<Item>& left, const Item& right, const SourceSpan& span) {
  if (!left) return fail(span, ErrorCode::Syntax, "inner product needs a left argument");
  const Item& x = *left;
  const Shape& xs = value_shape(x);
  const Shape& ys = value_shape(right);
  const size_t rx = xs.rank(), ry = ys.rank();
  KindResult<PositionalMap> map = axis_keys_match(xs, rx == 0 ? 0 : rx - 1, ys, 0);
  if (!map) return fail(span, map.error(), "product contraction keys must agree");
  const uint64_t a = rx == 0 ? 1 : xs.dims[rx - 1];
  const uint64_t b = ry == 0 ? 1 : ys.dims[0];
  const bool x_single = !x.is(Tag::Array) || value_count(x) == 1;
  const bool y_single = !right.is(Tag::Array) || value_count(right) == 1;
  if (x.is(Tag::Array) && a != b && !x_single && !y_single)
    return fail(span, ErrorCode::Length, "product contraction lengths must agree");
  Product p{x, right, f, g, 1, 1, 0, MAP_IDENTITY};
  p.k = x_single ? b : a;
  p.contraction = std::move(*map);
  Shape shape = shape_concat(shape_axes_range(xs, 0, rx == 0 ? 0 : rx - 1), shape_axes_range(ys, ry == 0 ? 0 : 1, ry));
  KindResult<uint64_t> count = element_count_checked(shape.dims);
  if (!count || shape.rank() > MAX_RANK) return fail(span, ErrorCode::Limit, "inner product is too large");
  const Dims x_frame(xs.dims.begin(), xs.dims.begin() + ptrdiff_t(rx == 0 ? 0 : rx - 1));
  const Dims y_frame(ys.dims.begin() + ptrdiff_t(ry == 0 ? 0 : 1), ys.dims.end());
  KindResult<uint64_t> xc = element_count_checked(x_frame), yc = element_count_checked(y_frame);
  if (!xc || !yc) return fail(span, ErrorCode::Limit, "invalid product frame");
  p.x_frame = *xc;
  p.y_frame = *yc;
  KindResult<uint64_t> room = element_count_checked(Dims{std::max<uint64_t>(p.k, 1), std::max<uint64_t>(p.y_frame, 1)});
  if (!room) return fail(span, room.error(), "product contraction is too large");
  if (is_scalar_primitive(*f, true) && is_scalar_primitive(*g, true) && a == b && rx >= 1 && ry >= 1 && *count != 0 && p.k != 0 &&
      map_is_identity(p.contraction)) {
    if (std::optional<Item> typed = TRY(product_typed(s, p, shape, span)))
      return Outcome(TRY(named_product(std::move(*typed), shape, span)));
    return Outcome(TRY(product_scalar(s, p, shape, span)));
  }
  std::vector<Item> items = TRY(product_cells_loop(s, *count == 0, p, a, span));
  if (shape.rank() == 0) return Outcome(std::move(items[0]));
  Item fill = item_prototype(items[0]);
  if (*count == 0) items.clear();
  KindResult<Item> made = array_from_items_promoting(std::move(shape), std::move(items), std::move(fill));
  if (!made) return fail(span, made.error(), "invalid inner product result");
  return Outcome(std::move(*made));
}

}  // namespace kavrel
