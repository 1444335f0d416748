/*
 * Turns selectors written as axis keys into integer positions by looking each key up in the axis's
 * table.
 */
#include "selection/named.hpp"

#include "array/elements.hpp"

namespace kavrel {

Result<Item> named_selection(const Item& selector, const Item& y, size_t k, const CallContext& ctx) {
  return named_selection(selector, y, k, ctx.span);
}

Result<Item> named_selection(const Item& selector, const Item& y, size_t k, const SourceSpan& span) {
  KindResult<Selector> sel = selector_from_value(selector);
  if (!sel) return fail(span, sel.error(), "invalid axis selector");
  // Returned before y is examined, so plain selectors work on units and on axes without keys.
  if (sel->kind == Selector::Kind::Plain) return selector;
  const AxisInfo* info = y.is(Tag::Array) ? y.as_array().axis_info() : nullptr;
  // An axis past the stored keys, or one with a null table, counts as having no keys.
  const AxisKeys* table = info && k < info->keys.size() ? info->keys[k].get() : nullptr;
  if (!table) return fail(span, ErrorCode::Index, "axis has no keys");
  Buf<int64_t> positions(sel->keys.size());
  for (const Text& key : sel->keys) {
    std::optional<uint64_t> p = table->find(key->text);
    if (!p) return fail(span, ErrorCode::Index, "missing key: " + key->text);
    positions.push_back(int64_t(*p));
  }
  // One key gives a unit, not a one-element array, so the selection drops that axis.
  if (sel->kind == Selector::Kind::OneKey) return Item::integer(positions[0]);
  KindResult<Item> out = array_from_i64s(std::move(sel->dims), std::move(positions));
  if (!out) return fail(span, out.error(), "invalid named selector");
  return std::move(*out);
}

}  // namespace kavrel
