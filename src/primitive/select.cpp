#include "array/array.hpp"
#include "array/cells.hpp"
#include "array/elements.hpp"
#include "number/convert.hpp"
#include "primitive/entries.hpp"
#include "selection/named.hpp"
#include "selection/positions.hpp"

namespace kavrel {

Result<Item> entry::materialise(const MaybeLeft&, const Item& y, MaybeAxis, const CallContext&) { return y; }

// ---------------------------------------------------------------------------
// Index, pick and first stand in for the full primitives: each is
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

Result<Item> entry::index(const MaybeLeft& x, const Item& y, MaybeAxis axis, const CallContext& ctx) {
  if (!axis) return primitive_squad(*x, y, std::nullopt, ctx);
  const size_t one[] = {*axis};
  return primitive_squad(*x, y, one, ctx);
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
  return primitive_replicate(*x, y, axis, false, ctx);
}

}  // namespace kavrel
