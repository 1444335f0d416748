// The kernels behind searching, unique masks and grading. Each is one entry
// that its primitives call and nothing else: a faster kernel (hashing, radix
// sorting) replaces what is behind an entry without touching its callers.
// The searches and the unique mask are search/cells.hpp's.
#pragma once

#include <cstdint>
#include <vector>

#include "array/array.hpp"
#include "array/cells.hpp"
#include "primitive/primitives.hpp"
#include "search/cells.hpp"
#include "search/grade.hpp"

namespace kavrel {

// One byte per element of y (in ravel order): whether the pattern, of rank at
// most y's, matches the window that starts there. A pattern of higher rank
// matches nowhere.
Result<Buf<uint8_t>> find_kernel(const Item& pattern, const Item& y, const CallContext& ctx);

// A stable permutation of y's l major cells (l > 0 for a rank of at least 1)
// in the total order of values, ascending or descending; DOMAIN "functions
// have no ordering" when two cells cannot be ordered.
Result<Permutation> grade_kernel(const Item& y, uint64_t l, bool down, const CallContext& ctx);
// The road every typed driver must equal: a stable sort of the major cells by
// compare_values.
Result<Permutation> general_grade(const Item& y, uint64_t l, bool down, const CallContext& ctx);

// The cells at frame positions first .. end−1; the kind of the first cell that cannot be built.
KindResult<std::vector<Item>> value_cells_collect(const CellView& view, uint64_t first, uint64_t end);

}  // namespace kavrel
