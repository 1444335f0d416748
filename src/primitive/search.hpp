// Looking up cells of one argument among the major cells of another: the
// shape rule that cuts both into search cells, and the results built from the
// positions found (index of, membership, interval index, the set masks).
#pragma once

#include <optional>

#include "array/array.hpp"
#include "primitive/primitives.hpp"
#include "primitive/search_kernels.hpp"

namespace kavrel {

// The searched argument's major cells have rank cell_rank; the query's axes
// outside its cells form the frame, absent when the query is one cell.
struct SearchLayout {
  size_t cell_rank = 0;
  std::optional<Shape> frame;
};
Result<SearchLayout> search_cells_setup(const Item& searched, const Item& query, const CallContext& ctx);

// Both arguments as search cells by the layout.
struct SearchSplit {
  SearchCells searched;
  SearchCells query;
  uint64_t n = 0;  // the searched argument's major cells
};
Result<SearchSplit> search_split(const Item& searched, const Item& query, const SearchLayout& layout,
                                 const CallContext& ctx);

// Positions named by the keys of the first axis of `source` where it has them,
// else exact integers, each below bound, in the narrowest width.
Result<Item> positions_result(const Item& source, std::optional<Shape> frame, Buf<int64_t> positions, uint64_t bound,
                              const CallContext& ctx, const char* message);

}  // namespace kavrel
