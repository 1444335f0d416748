/*
 * Reads elements, cells, masks and axis information out of a value into plain vectors and strings,
 * leaving the value as it was. The range readers check their bounds first, then walk a
 * ValueElements or index the ravel directly, while the tests and text readers stop at the first
 * element that settles the answer. The axis readers go through axis_info_of, whose null stands for
 * a value that carries no axis information.
 */
#include "array/readers.hpp"

#include <algorithm>

#include "array/cells.hpp"
#include "base/utf8.hpp"
#include "number/convert.hpp"

namespace kavrel {

static ValueElements elements_range(const Item& value, uint64_t first, uint64_t end) {
  KV_CHECK(first <= end && end <= value_count(value), "element range outside the value");
  // The walk keeps a pointer to the value, so the value must outlive it.
  return ValueElements{&value, first, end};
}

std::vector<Item> collect_items_from_range(const Item& value, uint64_t first, uint64_t end) {
  ValueElements it = elements_range(value, first, end);
  return collect_plain(it, [](Item e) { return e; });
}

KindResult<std::vector<Item>> value_cells_collect(const CellView& view, uint64_t first, uint64_t end) {
  KV_CHECK(first <= end && end <= view.frame_count, "cell range outside the frame");
  std::vector<Item> out;
  out.reserve(size_t(end - first));
  // The first cell that fails ends the call, and the cells already built are dropped.
  for (uint64_t p = first; p < end; p++) out.push_back(TRY(item_in_array_at(view, p)));
  return out;
}

template <class T, class Selected>
static std::vector<Item> select_by(const Item& value, uint64_t c, std::span<const T> mask, uint64_t first, uint64_t end,
                                   Selected selected) {
  KV_CHECK(first <= end && end <= mask.size(), "mask range outside the mask");
  // An empty range reads no item, so c may then lie anywhere. Otherwise the last position is c +
  // end − 1: c = 10 with end = 4 needs 14 items.
  KV_CHECK(end - first == 0 || c + end <= value_count(value), "mask positions outside the value");
  std::vector<Item> out;
  for (uint64_t i = first; i < end; i++)
    if (selected(mask[i])) out.push_back(value_ravel_item(value, size_t(c + i)));
  return out;
}

std::vector<Item> items_selected_by_mask(const Item& value, uint64_t c, std::span<const uint8_t> mask, uint64_t first, uint64_t end) {
  // The higher bits are ignored: 3 selects, 2 does not.
  return select_by(value, c, mask, first, end, [](uint8_t b) { return (b & 1) != 0; });
}

std::vector<Item> items_selected_by_counts(const Item& value, uint64_t c, std::span<const uint64_t> counts, uint64_t first,
                                           uint64_t end) {
  // A count of 2 or more selects nothing here; it does not repeat the item.
  return select_by(value, c, counts, first, end, [](uint64_t n) { return n == 1; });
}

bool any_element_is_array(const Item& value) {
  ValueElements it = value_elements(value);
  return any_element(it, [](const Item& e) { return e.is(Tag::Array); });
}

bool any_element_not_character(const Item& value) {
  ValueElements it = value_elements(value);
  return any_element(it, [](const Item& e) { return !e.is(Tag::Char); });
}

std::optional<std::string> characters_to_text(std::span<const Item> items, std::string start) {
  for (const Item& e : items) {
    if (!e.is(Tag::Char)) return std::nullopt;
    append_utf8(start, e.as_char());
  }
  return start;
}

std::optional<std::string> characters_to_text(ValueElements& it, std::string start) {
  while (std::optional<Item> e = it.step()) {
    // The walk has already stepped past this item, so a caller cannot resume at it.
    if (!e->is(Tag::Char)) return std::nullopt;
    append_utf8(start, e->as_char());
  }
  return start;
}

static const AxisInfo* axis_info_of(const Item& value) {
  return value.is(Tag::Array) ? value.as_array().axis_info() : nullptr;
}

std::vector<std::optional<std::string>> axis_name_texts(const Item& value, size_t first, size_t end) {
  KV_CHECK(first <= end, "axis range reversed");
  const AxisInfo* info = axis_info_of(value);
  std::vector<std::optional<std::string>> out;
  out.reserve(end - first);
  for (size_t a = first; a < end; a++) {
    // The list of names may be shorter than the rank, so the index is checked before it is read.
    if (info && a < info->names.size() && info->names[a]) out.emplace_back(info->names[a]->text);
    else out.emplace_back(std::nullopt);
  }
  return out;
}

std::vector<BorrowedKeys> axis_key_text_lists(const Item& value, size_t first, size_t end) {
  KV_CHECK(first <= end, "axis range reversed");
  const AxisInfo* info = axis_info_of(value);
  std::vector<BorrowedKeys> out;
  out.reserve(end - first);
  for (size_t a = first; a < end; a++) {
    if (info && a < info->keys.size() && info->keys[a]) out.emplace_back(std::span<const Text>(info->keys[a]->keys));
    else out.emplace_back(std::nullopt);
  }
  return out;
}

// With rank 4, axes {1} and bound 3, axes 0 and 2 are counted, axis 1 is skipped and axis 3 ends
// the loop: the result is 2.
size_t free_axes_below(size_t rank, std::span<const size_t> axes, std::optional<size_t> bound, size_t default_count) {
  if (!bound) return default_count;
  size_t count = 0;
  for (size_t a = 0; a < rank; a++) {
    if (std::find(axes.begin(), axes.end(), a) != axes.end()) continue;
    if (a >= *bound) break;
    count++;
  }
  return count;
}

std::vector<Item> items_from_big_integers(std::span<const BigInt> integers) {
  std::vector<Item> out;
  out.reserve(integers.size());
  for (const BigInt& n : integers) out.push_back(item_from_rational(Rational(n)));
  return out;
}

}  // namespace kavrel
