#include "array/array.hpp"
#include "array/cells.hpp"
#include "array/elements.hpp"
#include "number/convert.hpp"
#include "primitive/entries.hpp"
#include "selection/named.hpp"

namespace kavrel {

Result<Item> entry::materialise(const MaybeLeft&, const Item& y, MaybeAxis, const CallContext&) { return y; }

// ---------------------------------------------------------------------------
// Index, pick, first and replicate stand in for the full primitives: each is
// exact for the vectors and matrices it accepts, keys in index and pick, and
// refuses every other case as not supported yet, an axis among them.

namespace {

// The position one index part names on an axis: an integer (negative from the
// end) or a key; none for a part the stand-ins do not take.
std::optional<Result<uint64_t>> part_position(const Item& p, const Item& y, size_t axis, const CallContext& ctx) {
  const Array& a = y.as_array();
  const uint64_t n = a.dims()[axis];
  if (value_as_text(p)) {
    Result<Item> pos = named_selection(p, y, axis, ctx);
    if (!pos) return Result<uint64_t>(std::unexpected(std::move(pos.error())));
    if (pos->is(Tag::Array)) return std::nullopt;
    return Result<uint64_t>(uint64_t(pos->as_int()));
  }
  if (p.is(Tag::Array) || !p.is_number()) return std::nullopt;
  auto i = item_to_integer(p);
  if (!i) return std::nullopt;
  int64_t v = *i < 0 ? *i + int64_t(n) : *i;
  if (v < 0 || uint64_t(v) >= n) return Result<uint64_t>(call_error(ctx, ErrorCode::Index, "index is outside the array"));
  return Result<uint64_t>(uint64_t(v));
}

// A text is one part; otherwise each item of a vector is one.
std::vector<Item> parts_of(const Item& x) {
  return value_as_text(x) || !x.is(Tag::Array) ? std::vector<Item>{x} : value_ravel_items(x);
}

}  // namespace

Result<Item> entry::index(const MaybeLeft& left, const Item& y, MaybeAxis axis, const CallContext& ctx) {
  if (axis || !y.is(Tag::Array) || value_rank(y) == 0 || value_rank(y) > 2) return not_supported(ctx);
  const Item& x = *left;
  const Array& a = y.as_array();
  std::vector<Item> parts = parts_of(x);
  if (value_rank(x) > 1 || parts.size() > a.rank()) return not_supported(ctx);
  std::vector<std::vector<uint64_t>> axes(a.rank());
  Dims shape;
  bool single = parts.size() == a.rank();
  for (size_t k = 0; k < a.rank(); ++k) {
    if (k >= parts.size()) {
      for (uint64_t i = 0; i < a.dims()[k]; ++i) axes[k].push_back(i);
      shape.push_back(a.dims()[k]);
      continue;
    }
    const Item& p = parts[k];
    if (p.is(Tag::Array) && !value_as_text(p)) {
      if (value_rank(p) != 1) return not_supported(ctx);
      for (const Item& e : value_ravel_items(p)) {
        auto pos = part_position(e, y, k, ctx);
        if (!pos) return not_supported(ctx);
        axes[k].push_back(TRY(std::move(*pos)));
      }
      shape.push_back(axes[k].size());
      single = false;
    } else {
      auto pos = part_position(p, y, k, ctx);
      if (!pos) return not_supported(ctx);
      axes[k].push_back(TRY(std::move(*pos)));
    }
  }
  std::vector<Item> out;
  const uint64_t cols = a.rank() == 2 ? a.dims()[1] : 1;
  if (a.rank() == 1)
    for (uint64_t i : axes[0]) out.push_back(value_ravel_item(y, i));
  else
    for (uint64_t r : axes[0])
      for (uint64_t c : axes[1]) out.push_back(value_ravel_item(y, r * cols + c));
  if (single) return std::move(out[0]);
  return call_result(array_from_items_or_empty(std::move(shape), std::move(out), fill_item(y)), ctx, "invalid result");
}

Result<Item> entry::pick(const MaybeLeft& x, const Item& y, MaybeAxis axis, const CallContext& ctx) {
  if (axis || value_rank(*x) > 1) return not_supported(ctx);
  Item cur = y;
  for (const Item& step : parts_of(*x)) {
    if (!cur.is(Tag::Array) || value_rank(cur) != 1) return not_supported(ctx);
    auto pos = part_position(step, cur, 0, ctx);
    if (!pos) return not_supported(ctx);
    cur = value_ravel_item(cur, size_t(TRY(std::move(*pos))));
  }
  return cur;
}

Result<Item> entry::first(const MaybeLeft&, const Item& y, MaybeAxis axis, const CallContext& ctx) {
  if (axis) return not_supported(ctx);
  if (!y.is(Tag::Array)) return y;
  return value_count(y) ? value_ravel_item(y, 0) : fill_item(y);
}

Result<Item> entry::replicate(const MaybeLeft& x, const Item& y, MaybeAxis axis, const CallContext& ctx) {
  if (axis || value_rank(*x) > 1 || value_rank(y) > 1 || has_axis_keys(y)) return not_supported(ctx);
  const size_t m = value_count(*x), n = value_count(y);
  if (m != 1 && m != n) return call_error(ctx, ErrorCode::Length, "replication counts and data do not agree");
  std::vector<uint64_t> counts;
  counts.reserve(m);
  uint64_t total = 0;
  bool overflow = false;
  for (size_t i = 0; i < m; ++i) {
    if (i % POLL_BLOCK_ITEMS == 0) TRY(call_poll(ctx));
    const Item c = value_ravel_item(*x, i);
    KindResult<int64_t> k = c.is_number() ? item_to_integer(c) : kind_error(ErrorCode::Domain);
    if (!k || *k < 0) return not_supported(ctx);
    counts.push_back(uint64_t(*k));
    overflow |= __builtin_add_overflow(total, counts.back(), &total);
  }
  // One count serves every item.
  if (m == 1) overflow = __builtin_mul_overflow(counts[0], uint64_t(n), &total);
  if (overflow) return call_error(ctx, ErrorCode::Limit, "replication count overflow");
  if (total > MAX_ITEMS) return call_error(ctx, ErrorCode::Limit, "replication result exceeds array limits");
  std::vector<Item> out;
  out.reserve(size_t(total));
  for (size_t i = 0; i < n; ++i) {
    const uint64_t c = counts[m == 1 ? 0 : i];
    if (c == 0) continue;
    const Item item = value_ravel_item(y, i);
    for (uint64_t k = 0; k < c; ++k) {
      if (out.size() % POLL_BLOCK_ITEMS == 0) TRY(call_poll(ctx));
      out.push_back(item);
    }
  }
  return call_result(vector_filled_as(std::move(out), y), ctx, "invalid result");
}

}  // namespace kavrel
