// Appending a source value's elements to a growing store through positions,
// index views, cycles, replication counts and selection masks. Each operation
// promotes the store once for the source, then copies, converts through a
// typed kernel, or, when no typed store holds both, appends items.
//
// Callers validate positions, views and counts: a position outside the source
// is an internal fault.
#pragma once

#include <span>
#include <vector>

#include "array/growing.hpp"
#include "array/kernels/kernels.hpp"

namespace kavrel {

// Cells of c elements at each position p: elements c·p to c·p + c − 1.
void storage_gather(GrowingStorage& b, const Item& value, std::span<const uint64_t> positions, uint64_t c);
// Row-major over the views (the first slowest): the element at base plus the
// views' positions, the store's fill where a view has no position.
void storage_gather_mapped(GrowingStorage& b, const Item& value, uint64_t base, std::span<const IndexView> views);
// The views a mapped gather walks: a length-1 view with a position folds into
// base; contiguous Linear neighbours merge into one run.
std::vector<IndexView> index_views_simplified(uint64_t& base, std::span<const IndexView> views);
// n elements taken cyclically from the value's elements, from element first on.
void storage_append_cyclic(GrowingStorage& b, const Item& value, uint64_t n, uint64_t first = 0);
// Element i counts[i] times, or every element counts[0] times; total is the sum.
void storage_append_replicated(GrowingStorage& b, const Item& value, std::span<const uint64_t> counts,
                               uint64_t total);
// The same for the elements [first, end): counts pair with them in order.
void storage_append_replicated(GrowingStorage& b, const Item& value, uint64_t first, uint64_t end,
                               std::span<const uint64_t> counts, uint64_t total);

// The source's elements at each position; a negative signed position counts
// from the end. False where one lies outside the source, checked as the
// positions are read.
bool storage_append_positions_u8(GrowingStorage& b, const Item& source, std::span<const uint8_t> positions);
bool storage_append_positions_i16(GrowingStorage& b, const Item& source, std::span<const int16_t> positions);
bool storage_append_positions_i32(GrowingStorage& b, const Item& source, std::span<const int32_t> positions);
bool storage_append_positions_i64(GrowingStorage& b, const Item& source, std::span<const int64_t> positions);

// The source's elements whose entry is 1 (entries all 0 or 1; n the number of ones).
void storage_append_compressed_mask(GrowingStorage& b, const Item& source, std::span<const uint8_t> mask,
                                    uint64_t n);
void storage_append_compressed_counts(GrowingStorage& b, const Item& source, std::span<const int64_t> counts,
                                      uint64_t n);

}  // namespace kavrel
