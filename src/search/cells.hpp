// The entries of searching and of the unique mask, over the cells of a
// search; search/search.hpp holds the roads they choose among.
#pragma once

#include <cstdint>
#include <vector>

#include "array/array.hpp"
#include "call/context.hpp"

namespace kavrel {

// The cells of a search: the items of a value (cells of rank 0, never built
// as arrays), or a list of cells of one rank above 0.
struct SearchCells {
  const Item* value = nullptr;
  std::vector<Item> cells;

  static SearchCells items_of(const Item& v) {
    SearchCells c;
    c.value = &v;
    return c;
  }
  uint64_t count() const { return value ? value_count(*value) : cells.size(); }
  Item at(uint64_t i) const { return value ? value_ravel_item(*value, size_t(i)) : cells[size_t(i)]; }
};

// For each query cell, in order, the position of the first searched cell that
// tolerantly matches it (as values_match defines it), or the number of
// searched cells when none does.
Result<Buf<int64_t>> search_kernel(const SearchCells& searched, const SearchCells& query, const CallContext& ctx);

// For each cell the position of the first cell of the same list that matches
// it; the first member of a class gets its own position.
Result<Buf<int64_t>> index_of_cells(const SearchCells& cells, const CallContext& ctx);

// 1 for the first cell of each class of matching cells, 0 for the later ones.
Result<Buf<uint8_t>> unique_mask_kernel(const SearchCells& cells, const CallContext& ctx);

}  // namespace kavrel
