// The entries of searching and of the unique mask, over the cells of a
// search; search/search.hpp holds the roads they choose among.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "array/array.hpp"
#include "call/context.hpp"

namespace kavrel {

// The cells of a search: the items of a value (cells of rank 0, never built
// as arrays), a list of cells of one rank above 0, or the cells of one array
// read as blocks of its store, each built only when asked for alone.
struct SearchCells {
  const Item* value = nullptr;
  std::vector<Item> cells;
  std::optional<CellView> blocks;

  static SearchCells items_of(const Item& v) {
    SearchCells c;
    c.value = &v;
    return c;
  }
  uint64_t count() const { return value ? value_count(*value) : blocks ? blocks->frame_count : cells.size(); }
  Item at(uint64_t i) const {
    return value ? value_ravel_item(*value, size_t(i)) : blocks ? block_at(i) : cells[size_t(i)];
  }

 private:
  Item block_at(uint64_t i) const;
};

// The cells of rank k ≥ 1 of v: blocks of its store where the searches
// compare them as blocks (integer, Boolean and character stores), else
// built, with looks (KernelPolling: told to stop, fewer cells than v has);
// the kind of the failure where v has no such cells.
KindResult<SearchCells> search_cells_of_rank(const Item& v, size_t k);

// For each query cell, in order, the position of the first searched cell that
// tolerantly matches it (as values_match defines it), or the number of
// searched cells when none does.
Result<Buf<int64_t>> search_kernel(const SearchCells& searched, const SearchCells& query, const CallContext& ctx);

// For each cell the position of the first cell of the same list that matches
// it; the first member of a class gets its own position.
Result<Buf<int64_t>> index_of_cells(const SearchCells& cells, const CallContext& ctx);

// 1 for the first cell of each class of matching cells, 0 for the later ones.
Result<Buf<uint8_t>> unique_mask_kernel(const SearchCells& cells, const CallContext& ctx);

// The classes' first cells: their positions, rising, where the cells are
// the items of an integer, Boolean, character or whole-float store whose
// distinct values are few beside its count (so that a selection reads
// those alone); otherwise the unique mask.
struct UniqueCells {
  std::optional<Buf<int64_t>> positions;
  Buf<uint8_t> mask;
};
Result<UniqueCells> unique_cells_kernel(const SearchCells& cells, const CallContext& ctx);

}  // namespace kavrel
