// The remaining forms of an element walk (plain collection, test, fold) and the
// element readers that other subsystems call as services of the value model.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "array/elements.hpp"

namespace kavrel {

// Converts every element, in order; cannot fail.
template <class F>
auto collect_plain(ValueElements& it, F f) -> std::vector<std::invoke_result_t<F&, Item>> {
  std::vector<std::invoke_result_t<F&, Item>> out;
  out.reserve(size_t(it.remaining()));
  while (std::optional<Item> e = it.step()) out.push_back(f(std::move(*e)));
  return out;
}

// True at the first element that passes; reads nothing after it.
template <class P>
bool any_element(ValueElements& it, P pass) {
  while (std::optional<Item> e = it.step())
    if (pass(std::move(*e))) return true;
  return false;
}

template <class Acc, class F>
Acc fold_elements(ValueElements& it, Acc acc, F f) {
  while (std::optional<Item> e = it.step()) acc = f(std::move(acc), std::move(*e));
  return acc;
}

// The items at positions first .. end−1 (a value that is not an array has only position 0).
std::vector<Item> collect_items_from_range(const Item& value, uint64_t first, uint64_t end);

// The cells at frame positions first .. end−1; the kind of the first cell that cannot be built.
KindResult<std::vector<Item>> value_cells_collect(const CellView& view, uint64_t first, uint64_t end);

// Mask entries first .. end−1, entry i paired with the item at position c + i:
// a Boolean mask selects where bit 0 is set, a count mask where the count is exactly 1.
std::vector<Item> items_selected_by_mask(const Item& value, uint64_t c, std::span<const uint8_t> mask, uint64_t first, uint64_t end);
std::vector<Item> items_selected_by_counts(const Item& value, uint64_t c, std::span<const uint64_t> counts, uint64_t first,
                                           uint64_t end);

bool any_element_is_array(const Item& value);
bool any_element_not_character(const Item& value);

// The characters appended to `start` as UTF-8; none at the first item that is not a character.
std::optional<std::string> characters_to_text(std::span<const Item> items, std::string start = {});
std::optional<std::string> characters_to_text(ValueElements& it, std::string start = {});

// The names of axes first .. end−1; none for an axis without one, and for every
// axis of a value without axis information or that is not an array.
std::vector<std::optional<std::string>> axis_name_texts(const Item& value, size_t first, size_t end);

// The key lists of axes first .. end−1, borrowed from the value (a null text is
// an absent key); none for an axis without keys.
using BorrowedKeys = std::optional<std::span<const Text>>;
std::vector<BorrowedKeys> axis_key_text_lists(const Item& value, size_t first, size_t end);

// The axes below `rank` that are not in `axes` and lie below `bound`; without a
// bound, `default_count`.
size_t free_axes_below(size_t rank, std::span<const size_t> axes, std::optional<size_t> bound, size_t default_count);

// Integer items, or exact items over 1 beyond the 64-bit range.
std::vector<Item> items_from_big_integers(std::span<const BigInt> integers);

}  // namespace kavrel
