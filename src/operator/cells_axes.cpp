/*
 * Turns axis operands into axis numbers counted from 0, in two stages. Names are first replaced by
 * their positions in the reference argument's axis info, other items staying as they came. The
 * single-axis and list checks then convert to integers, count negative axes from the end and test
 * them against a rank. They look up no names, so resolving has to come first.
 */
#include "operator/cells_axes.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "array/array.hpp"
#include "array/elements.hpp"
#include "number/convert.hpp"

namespace kavrel {

namespace {

std::unexpected<EvalError> fail(const SourceSpan& span, ErrorKind kind, std::string_view msg) {
  return std::unexpected(make_error(span, kind, msg));
}

std::vector<Item> items_of(const Item& v) {
  const size_t n = value_count(v);
  std::vector<Item> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) out.push_back(value_ravel_item(v, i));
  return out;
}

// A reference that is no array or has no axis info fails as an unknown name does. Unnamed axes are
// skipped and the first match wins.
Result<size_t> axis_named(const Text& name, const Item& reference, const SourceSpan& span) {
  const AxisInfo* info = reference.is(Tag::Array) ? reference.as_array().axis_info() : nullptr;
  if (info)
    for (size_t k = 0; k < info->names.size(); ++k)
      if (info->names[k] && info->names[k]->text == name->text) return k;
  return fail(span, ErrorCode::Index, fmt::format("unknown axis: {}", name->text));
}

Result<int64_t> axis_integer(const Item& it, const SourceSpan& span) {
  KindResult<int64_t> k = item_to_integer(it);
  if (!k) return fail(span, k.error(), "axis must be an integer");
  return *k;
}

}  // namespace

Result<Item> operator_resolve_axes(const Item& axes, const Item& reference, const SourceSpan& span) {
  // Tested before the array case, so that a value that reads as a text is one name and not a list
  // of items.
  if (std::optional<Text> name = value_as_text(axes))
    return Item::integer(int64_t(TRY(axis_named(*name, reference, span))));
  if (!axes.is(Tag::Array)) return axes;
  std::vector<Item> items = items_of(axes);
  if (std::ranges::none_of(items, [](const Item& it) { return value_as_text(it).has_value(); })) return axes;
  for (Item& it : items)
    if (std::optional<Text> name = value_as_text(it))
      it = Item::integer(int64_t(TRY(axis_named(*name, reference, span))));
  auto made = array_from_items_or_empty(axes.as_array().dims(), std::move(items), Item::integer(0));
  if (!made) return fail(span, made.error(), "invalid axes");
  return std::move(*made);
}

Result<size_t> operator_single_axis(const Item& axes, size_t rank, const SourceSpan& span) {
  Item one = axes;
  if (axes.is(Tag::Array)) {
    // A one-item vector passes, a 1 by 1 matrix does not.
    if (value_count(axes) != 1 || value_rank(axes) > 1) return fail(span, ErrorCode::Rank, "one axis is required");
    one = value_ravel_item(axes, 0);
  }
  int64_t k = TRY(axis_integer(one, span));
  // With rank 3, -1 becomes 2, while -4 becomes -1 and is refused below.
  if (k < 0) k += int64_t(rank);
  if (k < 0 || uint64_t(k) >= rank) return fail(span, ErrorCode::Domain, "axis must be within the array rank");
  return size_t(k);
}

Result<std::vector<size_t>> operator_axes_list(const Item& axes, size_t rank, const SourceSpan& span) {
  if (value_rank(axes) > 1) return fail(span, ErrorCode::Rank, "axes must be a unit or vector");
  std::vector<size_t> out;
  for (const Item& it : items_of(axes)) {
    int64_t k = TRY(axis_integer(it, span));
    if (k < 0) k += int64_t(rank);
    // Compared after the wrap, so with rank 3 the axes 2 and -1 count as the same one.
    const bool seen = k >= 0 && std::ranges::find(out, size_t(k)) != out.end();
    if (k < 0 || uint64_t(k) >= rank || seen)
      return fail(span, ErrorCode::Domain, "axes must be distinct and within the array rank");
    out.push_back(size_t(k));
  }
  return out;
}

}  // namespace kavrel
