/*
 * Runs a small set of array primitives on flat lists of items: take, drop, reverse, rotate,
 * replicate, index and pick. apply_structural_standin finds the glyph of the primitive and hands
 * the arguments to one function. That function reads them as counts or positions, gathers the
 * chosen items in row order and, where the result is an array, rebuilds it with the fill of the
 * source. An empty answer leaves the call undecided for the caller, while a filled one is final,
 * be it a value or an error.
 */
#include <cmath>

#include "array/array.hpp"
#include "array/cells.hpp"
#include "array/elements.hpp"
#include "array/keys.hpp"
#include "eval/primitive_standins.hpp"
#include "number/convert.hpp"
#include "primitive/primitives.hpp"
#include "selection/named.hpp"

namespace kavrel {

namespace {

// Each stand-in answers none for an argument it does not know, and is exact
// for those it accepts: vectors and matrices, no keys but in index and pick.
using Answer = std::optional<Result<Outcome>>;

// A refusal is a filled answer that holds an error, so it differs from std::nullopt: the call was
// understood and has failed.
Answer refuse(const SourceSpan& span, ErrorKind kind, std::string_view msg) {
  return Result<Outcome>(std::unexpected(make_error(span, kind, msg)));
}

Answer value(Item v) { return Result<Outcome>(Outcome(std::move(v))); }

Answer built(KindResult<Item> r, const SourceSpan& span) {
  if (!r) return refuse(span, r.error(), "invalid result");
  return value(std::move(*r));
}


bool has_keys(const Item& v) {
  return v.is(Tag::Array) && v.as_array().axis_info() && !v.as_array().axis_info()->keys.empty();
}

Dims dims_of(const Item& v) {
  auto d = value_dims(v);
  return Dims(d.begin(), d.end());
}

// A one-item vector counts as a scalar, but a one-item matrix does not, since its rank is 2.
std::optional<int64_t> int_scalar(const Item& v) {
  Item x = v;
  if (x.is(Tag::Array)) {
    if (value_count(x) != 1 || value_rank(x) > 1) return std::nullopt;
    x = value_ravel_item(x, 0);
  }
  if (!x.is_number()) return std::nullopt;
  auto i = item_to_integer(x);
  if (!i) return std::nullopt;
  return *i;
}

std::optional<std::vector<int64_t>> int_list(const Item& v) {
  if (value_rank(v) > 1) return std::nullopt;
  std::vector<int64_t> out;
  for (const Item& it : value_ravel_items(v)) {
    if (!it.is_number()) return std::nullopt;
    auto i = item_to_integer(it);
    if (!i) return std::nullopt;
    out.push_back(*i);
  }
  return out;
}

// The fill comes from the source and not from the items, so a result without items still has one.
KindResult<Item> vector_of(std::vector<Item> items, const Item& fill_source) {
  // Read before the call, since the order in which arguments are evaluated is unspecified and the
  // move could empty items first.
  const uint64_t n = items.size();
  return array_from_items_or_empty({n}, std::move(items), fill_item(fill_source));
}

Answer take(int64_t n, const Item& y, const SourceSpan& span) {
  if (value_rank(y) > 1 || has_keys(y)) return std::nullopt;
  std::vector<Item> src = value_ravel_items(y), out;
  const uint64_t m = uint64_t(n < 0 ? -n : n);
  // Checked before the loop, since the length of the result comes from the count alone and not
  // from the data.
  if (m > MAX_ITEMS) return refuse(span, ErrorCode::Limit, "take exceeds array limits");
  const Item fill = fill_item(y);
  const size_t len = src.size();
  for (uint64_t i = 0; i < m; ++i) {
    // A negative count takes from the end; both pad with fill.
    int64_t at = n >= 0 ? int64_t(i) : int64_t(len) - int64_t(m) + int64_t(i);
    // Taking -5 from 3 items gives at = -2, -1, 0, 1, 2: two fills in front, then the items.
    // Taking 5 gives 0 to 4, with the fills behind.
    out.push_back(at >= 0 && size_t(at) < len ? src[size_t(at)] : fill);
  }
  return built(vector_of(std::move(out), y), span);
}

Answer drop(int64_t n, const Item& y, const SourceSpan& span) {
  if (value_rank(y) > 1 || has_keys(y)) return std::nullopt;
  std::vector<Item> src = value_ravel_items(y), out;
  const uint64_t m = uint64_t(n < 0 ? -n : n);
  // With 5 items, a count of 2 keeps i = 2, 3, 4 and -2 keeps i = 0, 1, 2, where i + 2 < 5. A
  // count beyond the length gives an empty vector, not an error.
  for (size_t i = 0; i < src.size(); ++i)
    if (n >= 0 ? i >= m : i + m < src.size()) out.push_back(src[i]);
  return built(vector_of(std::move(out), y), span);
}

// Without a shift each row is reversed; with one, each row is rotated left by it. A vector is a
// single row of the same loop, and a scalar comes back unchanged.
Answer reverse(const Item& y, std::optional<int64_t> shift, const SourceSpan& span) {
  if (!y.is(Tag::Array) || value_rank(y) == 0) return value(y);
  if (value_rank(y) > 2 || has_keys(y)) return std::nullopt;
  const Dims d = dims_of(y);
  // With no columns the divisor becomes 1 and the loop below runs over no rows, so neither the
  // division nor the remainder by w meets a zero.
  const uint64_t cols = d.back(), rows = value_count(y) / (cols ? cols : 1);
  std::vector<Item> src = value_ravel_items(y), out;
  out.reserve(src.size());
  for (uint64_t r = 0; r < (cols ? rows : 0); ++r)
    for (uint64_t c = 0; c < cols; ++c) {
      const int64_t w = int64_t(cols);
      // A remainder takes the sign of its dividend, hence the added w and the second remainder.
      // For 5 columns and a shift of -1, c = 0 gives -1, then 4, so the last item comes first.
      uint64_t from = !shift ? cols - 1 - c : uint64_t(((int64_t(c) + *shift % w) % w + w) % w);
      out.push_back(src[r * cols + from]);
    }
  return built(array_from_items_or_empty(d, std::move(out), fill_item(y)), span);
}

Answer replicate(const Item& x, const Item& y, const SourceSpan& span) {
  auto counts = int_list(x);
  if (!counts || value_rank(y) > 1 || has_keys(y)) return std::nullopt;
  std::vector<Item> src = value_ravel_items(y), out;
  // One count serves all items; otherwise each item has its own. Counts 2 0 1 on a b c give a a c.
  // A mismatch is an error even if a count is negative, as signs are tested later.
  if (counts->size() != 1 && counts->size() != src.size())
    return refuse(span, ErrorCode::Length, "replication counts and data do not agree");
  for (size_t i = 0; i < src.size(); ++i) {
    int64_t c = (*counts)[counts->size() == 1 ? 0 : i];
    if (c < 0) return std::nullopt;
    for (int64_t k = 0; k < c; ++k) out.push_back(src[i]);
  }
  return built(vector_of(std::move(out), y), span);
}

// The position one index part names on an axis: an integer (negative from the
// end) or a key.
std::optional<Result<uint64_t>> part_position(Session& s, const Item& p, const Item& y, size_t axis,
                                              const SourceSpan& span) {
  const Array& a = y.as_array();
  const uint64_t n = a.dims()[axis];
  if (value_as_text(p)) {
    Result<Item> pos = named_selection(p, y, axis, CallContext{s, span});
    if (!pos) return Result<uint64_t>(std::unexpected(std::move(pos.error())));
    // A key that yields an array names no single position, so the call is left undecided.
    if (pos->is(Tag::Array)) return std::nullopt;
    return Result<uint64_t>(uint64_t(pos->as_int()));
  }
  if (p.is(Tag::Array) || !p.is_number()) return std::nullopt;
  auto i = item_to_integer(p);
  if (!i) return std::nullopt;
  // On an axis of length 4, -1 becomes 3 and -4 becomes 0, while -5 becomes -1 and fails the range
  // test.
  int64_t v = *i < 0 ? *i + int64_t(n) : *i;
  if (v < 0 || uint64_t(v) >= n)
    return Result<uint64_t>(std::unexpected(make_error(span, ErrorCode::Index, "index is outside the array")));
  return Result<uint64_t>(uint64_t(v));
}

// Each part of x selects along one axis, and axes without a part are taken whole. A scalar part
// drops its axis from the shape; a vector part keeps it with its own length. On a 3 by 4 matrix,
// the parts 1 and (0 2) give a vector of 2 items.
Answer squad(Session& s, const Item& x, const Item& y, const SourceSpan& span) {
  if (!y.is(Tag::Array) || value_rank(y) == 0 || value_rank(y) > 2) return std::nullopt;
  const Array& a = y.as_array();
  // Text stays one part, since raveling it would make an index of each character.
  std::vector<Item> parts = value_as_text(x) || !x.is(Tag::Array) ? std::vector<Item>{x} : value_ravel_items(x);
  if (value_rank(x) > 1 || parts.size() > a.rank()) return std::nullopt;
  std::vector<std::vector<uint64_t>> axes(a.rank());
  Dims shape;
  // Stays true only when each axis has a scalar part; the answer is then the item itself and not
  // an array around it.
  bool single = parts.size() == a.rank();
  for (size_t k = 0; k < a.rank(); ++k) {
    if (k >= parts.size()) {
      for (uint64_t i = 0; i < a.dims()[k]; ++i) axes[k].push_back(i);
      shape.push_back(a.dims()[k]);
      continue;
    }
    const Item& p = parts[k];
    if (p.is(Tag::Array) && !value_as_text(p)) {
      if (value_rank(p) != 1) return std::nullopt;
      for (const Item& e : value_ravel_items(p)) {
        auto pos = part_position(s, e, y, k, span);
        if (!pos) return std::nullopt;
        if (!*pos) return Result<Outcome>(std::unexpected(pos->error()));
        axes[k].push_back(**pos);
      }
      shape.push_back(axes[k].size());
      single = false;
    } else {
      auto pos = part_position(s, p, y, k, span);
      if (!pos) return std::nullopt;
      if (!*pos) return Result<Outcome>(std::unexpected(pos->error()));
      axes[k].push_back(**pos);
    }
  }
  std::vector<Item> out;
  // Items lie row by row, so row 1, column 2 of a 3 by 4 matrix is at 1 * 4 + 2 = 6.
  const uint64_t cols = a.rank() == 2 ? a.dims()[1] : 1;
  if (a.rank() == 1)
    for (uint64_t i : axes[0]) out.push_back(value_ravel_item(y, i));
  else
    for (uint64_t r : axes[0])
      for (uint64_t c : axes[1]) out.push_back(value_ravel_item(y, r * cols + c));
  if (single) return value(std::move(out[0]));
  return built(array_from_items_or_empty(std::move(shape), std::move(out), fill_item(y)), span);
}

// Each step goes one level deeper: the item found by one step is what the next one indexes. An
// empty list of steps returns y unchanged. A step into something other than a vector gives none,
// but a position out of range is an error.
Answer pick(Session& s, const Item& x, const Item& y, const SourceSpan& span) {
  std::vector<Item> steps = value_as_text(x) || !x.is(Tag::Array) ? std::vector<Item>{x} : value_ravel_items(x);
  if (value_rank(x) > 1) return std::nullopt;
  Item cur = y;
  for (const Item& step : steps) {
    if (!cur.is(Tag::Array) || value_rank(cur) != 1) return std::nullopt;
    auto pos = part_position(s, step, cur, 0, span);
    if (!pos) return std::nullopt;
    if (!*pos) return Result<Outcome>(std::unexpected(pos->error()));
    cur = value_ravel_item(cur, size_t(**pos));
  }
  return value(std::move(cur));
}

}  // namespace

std::optional<Result<Outcome>> apply_structural_standin(Session& s, PrimitiveCode code, const std::optional<Item>& left,
                                                        const Item& y, const SourceSpan& span) {
  const std::string_view g = primitive_metadata(code).glyph;
  if (!left) {
    if (g == "⌽") return reverse(y, std::nullopt, span);
    if (g == "↑") {
      if (!y.is(Tag::Array)) return value(y);
      return value(value_count(y) ? value_ravel_item(y, 0) : fill_item(y));
    }
    return std::nullopt;
  }
  const Item& x = *left;
  if (g == "#") return replicate(x, y, span);
  if (g == "⌷") return squad(s, x, y, span);
  if (g == "⊃") return pick(s, x, y, span);
  // The glyphs above read x in their own way; those below need a single integer, so this test must
  // come after them.
  auto n = int_scalar(x);
  if (!n) return std::nullopt;
  if (g == "↑") return take(*n, y, span);
  if (g == "↓") return drop(*n, y, span);
  if (g == "⌽") return reverse(y, *n, span);
  return std::nullopt;
}

}  // namespace kavrel
