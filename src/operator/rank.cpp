#include <cmath>
#include <limits>

#include "array/cells.hpp"
#include "array/rebuild.hpp"
#include "eval/apply.hpp"
#include "number/convert.hpp"
#include "operator/operators.hpp"
#include "operator/reduce.hpp"

namespace kavrel {

namespace {

std::unexpected<EvalError> fail(const SourceSpan& span, ErrorKind kind, std::string_view msg) {
  return std::unexpected(make_error(span, kind, msg));
}

// ---- The cell loop ----
// The operand on the paired cells of two cell arrays, the results mixed under
// the frame. It pairs frames by leading agreement and makes one
// prototype-mode call on an empty frame; each's own loop takes its place
// once it exists (the whole of this section then goes).

// The session's prototype-mode flag raised for one application, the old
// value kept and restored on every exit.
class PrototypeMode {
 public:
  explicit PrototypeMode(Session& s) : s_(s), old_(s.cell_loop_flag) { s.cell_loop_flag = true; }
  ~PrototypeMode() { s_.cell_loop_flag = old_; }
  PrototypeMode(const PrototypeMode&) = delete;
  PrototypeMode& operator=(const PrototypeMode&) = delete;

 private:
  Session& s_;
  bool old_;
};

struct CellPairing {
  Dims dims;
  uint64_t count = 0;
  const Shape* shape = nullptr;  // a side whose frame is the result's, names and keys included
};

Result<CellPairing> pair_frames(const Item* left, const Item& right, const SourceSpan& span) {
  const auto l = left ? value_dims(*left) : std::span<const uint64_t>();
  const auto r = value_dims(right);
  CellPairing p;
  const size_t rank = std::max(l.size(), r.size());
  for (size_t k = 0; k < rank; ++k) {
    const uint64_t el = k < l.size() ? l[k] : 1, er = k < r.size() ? r[k] : 1;
    if (el != er && el != 1 && er != 1) return fail(span, ErrorCode::Length, "frames do not agree");
    p.dims.push_back(el == er || er == 1 ? el : er);
  }
  KindResult<uint64_t> n = element_count_checked(p.dims);
  if (!n) return fail(span, n.error(), "frames do not agree");
  p.count = *n;
  if (std::ranges::equal(r, p.dims))
    p.shape = &shape_of_any(right);
  else if (left && std::ranges::equal(l, p.dims))
    p.shape = &shape_of_any(*left);
  return p;
}

// The ravel position of a side serving result position i.
uint64_t side_position(std::span<const uint64_t> side, const Dims& dims, uint64_t i) {
  uint64_t pos = 0, stride = 1;
  for (size_t k = dims.size(); k-- > 0;) {
    const uint64_t coord = i % dims[k];
    i /= dims[k];
    if (k < side.size()) {
      if (side[k] != 1) pos += coord * stride;
      stride *= side[k];
    }
  }
  // The side's axes are leading: positions inside it count only its own axes.
  return pos;
}

Item cell_at(const Item& cells, const Dims& dims, uint64_t i) {
  if (!cells.is(Tag::Array)) return cells;
  const auto d = value_dims(cells);
  if (d.empty()) return value_ravel_item(cells, 0);
  return value_ravel_item(cells, size_t(side_position(d, dims, i)));
}

Item prototype_cell(const Item& cells) {
  if (!cells.is(Tag::Array)) return cells;
  return value_count(cells) ? value_ravel_item(cells, 0) : fill_item(cells);
}

Result<Outcome> cell_loop(Session& s, const Ref<FunctionValue>& f, const std::optional<Item>& left,
                          const Item& right, const SourceSpan& span) {
  if (!right.is(Tag::Array) && !(left && left->is(Tag::Array))) return apply_function(s, f, left, right, span);
  const CellPairing p = TRY(pair_frames(left ? &*left : nullptr, right, span));
  auto gather = [](Outcome o, const SourceSpan& sp) -> Result<std::optional<Item>> {
    if (auto* v = std::get_if<Item>(&o)) return std::optional<Item>(std::move(*v));
    if (auto* fn = std::get_if<Ref<FunctionValue>>(&o)) return std::optional<Item>(Item::function(std::move(*fn)));
    if (std::holds_alternative<NoValue>(o)) return std::optional<Item>();
    return fail(sp, ErrorCode::Syntax, "the operand must return an array, function or no result");
  };
  std::vector<Item> results;
  Item prototype;
  bool none = false;
  if (p.count == 0) {
    std::optional<Item> x;
    if (left) x = prototype_cell(*left);
    Outcome o;
    {
      PrototypeMode mode(s);
      o = TRY(apply_function(s, f, x, prototype_cell(right), span));
    }
    std::optional<Item> v = TRY(gather(std::move(o), span));
    if (!v) none = true;
    else prototype = std::move(*v);
  } else {
    results.reserve(size_t(p.count));
    for (uint64_t i = 0; i < p.count; ++i) {
      std::optional<Item> x;
      if (left) x = cell_at(*left, p.dims, i);
      Outcome o = TRY(apply_function(s, f, x, cell_at(right, p.dims, i), span));
      std::optional<Item> v = TRY(gather(std::move(o), span));
      if (!v) none = true;
      else if (!none) results.push_back(std::move(*v));
    }
  }
  if (none) return Outcome(NoValue{});
  Shape frame = p.shape ? array_shape_clone(*p.shape) : Shape(p.dims);
  KindResult<Item> mixed = array_mix_cells(std::move(frame), results, prototype, false);
  if (!mixed) return fail(span, mixed.error(), "cannot assemble cells");
  return Outcome(std::move(*mixed));
}

// ---- Rank ----

// The rank of the cells an argument of rank n gives for a requested rank k.
size_t effective_rank(int64_t k, size_t n) {
  if (k >= 0) return uint64_t(k) < n ? size_t(k) : n;
  const uint64_t magnitude = uint64_t(-(k + 1)) + 1;
  return n >= magnitude ? size_t(n - magnitude) : 0;
}

Result<Item> cells_of(const Item& value, size_t c, const SourceSpan& span) {
  if (!value.is(Tag::Array)) return value;
  KindResult<CellView> view = value_frame_count(value, c);
  if (!view) return fail(span, view.error(), "invalid rank cells");
  KindResult<Item> cells = value_enclose_cells(*view);
  if (!cells) return fail(span, cells.error(), "invalid rank cells");
  return std::move(*cells);
}

}  // namespace

Result<std::vector<int64_t>> cell_ranks_from_value(const Item& rank_operand, const SourceSpan& span) {
  if (rank_operand.is(Tag::Array)) {
    if (value_rank(rank_operand) > 1) return fail(span, ErrorCode::Rank, "rank operand must be a unit or vector");
    const size_t n = value_count(rank_operand);
    if (n < 1 || n > 3) return fail(span, ErrorCode::Length, "rank operand needs one to three items");
  }
  std::vector<int64_t> out;
  for (size_t i = 0; i < value_item_count(rank_operand); ++i) {
    const Item it = value_item_at(rank_operand, i);
    if (!it.is_number()) return fail(span, ErrorCode::Domain, "cell ranks must be numeric");
    if (it.is(Tag::Float) && std::isinf(it.as_f64())) {
      out.push_back(it.as_f64() > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min());
      continue;
    }
    KindResult<int64_t> k = item_to_integer(it);
    if (!k) return fail(span, k.error(), "cell ranks must be integers");
    out.push_back(*k);
  }
  return out;
}

Result<Outcome> apply_rank(Session& s, const Ref<FunctionValue>& f, const Item& rank_operand,
                           const std::optional<Item>& left, const Item& right, const SourceSpan& span) {
  const std::vector<int64_t> ranks = TRY(cell_ranks_from_value(rank_operand, span));
  const int64_t monadic = ranks.back(), right_rank = ranks.back();
  const int64_t left_rank = ranks.size() == 1 ? ranks[0] : ranks[ranks.size() - 2];
  const int64_t requested = ranks.size() == 3 ? ranks[0] : monadic;
  const size_t ny = value_rank(right), cy = effective_rank(left ? right_rank : requested, ny);
  const size_t nx = left ? value_rank(*left) : 0, cx = left ? effective_rank(left_rank, nx) : 0;
  const bool y_frame = right.is(Tag::Array) && ny > cy;
  const bool x_frame = left && left->is(Tag::Array) && nx > cx;
  if (!y_frame && !x_frame) return apply_function(s, f, left, right, span);
  if (!left && is_primitive(*f)) {
    // A primitive that already works cell by cell takes the whole argument.
    const auto& m = primitive_metadata(f->primitive).monadic;
    if (m && m->cellwise && m->rank <= cy) return apply_function(s, f, left, right, span);
  }
  const Item ycells = TRY(cells_of(right, cy, span));
  std::optional<Item> xcells;
  if (left) xcells = TRY(cells_of(*left, cx, span));
  return cell_loop(s, f, xcells, ycells, span);
}

}  // namespace kavrel
