// Sorting and searching, each service named once. The entries that the
// primitives call (search_kernel, index_of_cells, unique_mask_kernel in
// search/cells.hpp, grade_kernel in primitive/search_kernels.hpp) choose among
// the roads declared here; every road gives the answer of the general one (the stable
// sort by compare_values, match_scan_search by values_match), only faster.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "search/cells.hpp"
#include "search/grade.hpp"
#include "search/hash_index.hpp"
#include "search/sort_orders.hpp"

namespace kavrel {

// One position per searched cell: the first matching table position, or n_t.
using Positions = Buf<int64_t>;

// The store of an array sorted as sort_store_typed sorts it, a long sort on
// a thread where an interrupt can leave it (none for kinds it declines).
Result<std::optional<Storage>> sorted_store(const Item& y, bool down, const CallContext& ctx);

// ---------------------------------------------------------------------------
// Search of cells

// The strategy ladder: small typed and tolerant scans, the general scan for
// small products, typed first-position maps, exact cell hashes, float buckets,
// buckets of leading numbers, and the general scan for the rest.
Result<Positions> cell_search(const CellList& table, const CellList& searched, const CallContext& ctx);
// The general road: values_match of every table cell, in order, against each searched cell.
Result<Positions> match_scan_search(const CellList& table, const CellList& searched, const CallContext& ctx);

// Exact search of typed elements, compared as 64-bit integers.
template <class T, class S = T>
Positions linear_index(std::span<const T> table, std::span<const S> searched);
template <class T, class S = T>
Positions hashed_index(std::span<const T> table, std::span<const S> searched);

// Both sides of one typed class: Booleans, characters, or integers of any
// widths (a sentinel side copied to 64 bits with its NaN codes as one); none
// otherwise, and none when a plain 64-bit store holding one of the four codes
// meets a sentinel store, where the same bits would read as infinities.
struct TypedPair {
  StorageKind table_kind, searched_kind;  // Boolean, Character, U8, I16, I32 or I64
  std::vector<int64_t> table_room, searched_room;
  const void* table = nullptr;
  const void* searched = nullptr;
  size_t n_t = 0, n_s = 0;
};
std::optional<TypedPair> typed_pair(const TypedView& t, const TypedView& s);
Positions typed_linear_search(const TypedPair& p);
Positions typed_hashed_search(const TypedPair& p);
// The positions of cell_search as a store of the width index_width_for_bound
// gives n_t + 1, written there directly, where both sides are whole and
// cell_search takes the typed first-position maps; none where it would not.
Result<std::optional<Storage>> typed_positions_store(const CellList& table, const CellList& searched,
                                                     const CallContext& ctx);
// Whether each searched value occurs in the table: a bitmap over its range
// where that range is direct, or small enough for the cache and the search,
// else the first-position map. The same bitmap spares hashed_index most
// probes of the map for a table of wide range.
Buf<uint8_t> typed_member_mask(const TypedPair& p);

// 1 where cell_search finds the searched cell, without the positions where
// both sides are typed; membership and the set functions need no more.
Result<Buf<uint8_t>> found_mask(const CellList& table, const CellList& searched, const CallContext& ctx);

// ---------------------------------------------------------------------------
// Tolerant search of reals

// A whole side as one float per cell, knowing which cells are floats (the
// others are exact integers, or Booleans, which compare exactly among
// themselves).
struct RealSide {
  std::vector<double> room;
  std::span<const double> values;
  TypedView view;
  const CellList* cells = nullptr;

  bool is_float(size_t i) const noexcept;
  // The exact integer of a cell that is not a float.
  int64_t exact_at(size_t i) const noexcept;
};
// Cells i and j hold the same value (the same float bits, or the same exact
// integer), so the earlier matches all that the later does.
bool same_real(const RealSide& side, size_t i, size_t j) noexcept;
// Floats of a store or scalar (integers, Booleans, a sentinel store's
// infinities and NaN), or of a mixed store of single numbers; none otherwise.
std::optional<RealSide> real_side(const CellList& cells);

// Few searched reals in a float or integer table, by scans.
template <class T>
Positions tolerant_index(std::span<const T> table, const RealSide& searched);
Result<Positions> float_bucket_search(const RealSide& table, const RealSide& searched, const CallContext& ctx);
Result<Positions> number_key_search(const std::vector<double>& table_numbers,
                                    const std::vector<double>& searched_numbers, const CellList& table,
                                    const CellList& searched, const CallContext& ctx);

// Float stores by flat tables. Whole floats below 2^40 in magnitude match
// tolerantly exactly where they are equal, as integers: whether every one
// is such, with the least and the greatest (none when told to stop), the search of floats or integers of
// any width in a table of such values (floats, or 64-bit integers in that
// range), as the floats they stand for, and the self-search and unique
// mask of such floats, by the integers' first-position maps; all look once
// per block (KernelPolling). The search of floats in floats, looking as the
// bucketed searches do, once per value.
std::optional<std::pair<int64_t, int64_t>> floats_whole(std::span<const double> xs);
template <class T>
Positions whole_table_search(std::span<const T> table, std::pair<int64_t, int64_t> range, const TypedView& searched);
// The first position of every value of such floats, found in the pass that
// tells them whole; none where one is not, or when told to stop.
std::optional<FirstIndexMap> whole_floats_first_map(std::span<const double> xs);
Positions whole_first_positions(std::span<const double> xs, const FirstIndexMap& m);
Buf<uint8_t> whole_unique_mask(size_t n, const FirstIndexMap& m);
Result<Positions> float_table_search(std::span<const double> table, std::span<const double> searched,
                                     const CallContext& ctx);
// The same answers by grading both sides and walking them together, for a
// table too large for the cache; it looks once per block (empty when told
// to stop).
Positions float_merge_search(std::span<const double> table, std::span<const double> searched);
// The same for such a table by parts of it that fit the cache, or by the
// merge where its values are too dense for them; few searched values are
// filed by their buckets instead and the table read once.
Positions float_large_table_search(std::span<const double> table, std::span<const double> searched);
// The self-search and unique mask of a float vector v whose floats are xs:
// the values sorted tell the few that may meet another, and only those are
// set against each other (for the mask, against the classes' heads alone).
// They look as the bucketed searches do, once per value (a long sort where
// an interrupt can leave it).
Result<Positions> float_first_positions(const Item& v, std::span<const double> xs, const CallContext& ctx);
Result<Buf<uint8_t>> float_unique_mask(const Item& v, std::span<const double> xs, const CallContext& ctx);
// The search of such a vector in itself: every value outside the crowd
// finds itself; none where the crowd is most of the values.
Result<std::optional<Positions>> float_self_search(const Item& v, std::span<const double> xs, const CallContext& ctx);

// Complex numbers by a grid of cells scaled to each number's binade, where
// its tolerant partners lie in the few cells its probe reads; a side of
// reals (Booleans, integers, sentinels and floats) reads as complex numbers
// whose imaginary part is zero, as its items meet complex ones. Both look
// as the bucketed searches do, once per number.
struct ComplexSide {
  Buf<Complex> room;
  std::span<const Complex> values;
};
// A complex or real store's numbers; none for other kinds.
std::optional<ComplexSide> complex_side(const TypedView& v);
Result<Positions> complex_table_search(std::span<const Complex> table, std::span<const Complex> searched,
                                       const CallContext& ctx);
Result<Positions> complex_first_positions(std::span<const Complex> zs, const CallContext& ctx);
// The unique mask of such numbers: whether each heads its class.
Result<Buf<uint8_t>> complex_unique_mask(std::span<const Complex> zs, const CallContext& ctx);

// ---------------------------------------------------------------------------
// Index of cells (the self-search): for each cell the first cell of the list
// that matches it (itself at the latest). Each road alone, for index_of_cells
// to choose and for tests to hold to the general search of the list in itself.

Result<Positions> index_linear_road(const CellList& cells, const CallContext& ctx);
// A typed integer, Boolean or character view; none for another kind.
std::optional<Positions> index_typed_road(const TypedView& v);
Result<Positions> index_exact_road(const CellList& cells, const std::vector<uint64_t>& keys, const CallContext& ctx);
Result<Positions> index_bucket_road_cells(const CellList& cells, const std::vector<double>& numbers,
                                          const CallContext& ctx);
Result<Positions> index_bucket_road_numbers(const RealSide& side, const CallContext& ctx);

// Cells held as blocks of a store (SearchCells::blocks): the self-search,
// and the search of one list in another, none where the two sides' blocks
// cannot be compared (then search the built cells).
Result<Positions> index_blocks_road(const CellList& cells, const CallContext& ctx);
Result<std::optional<Positions>> blocks_search(const CellList& table, const CellList& searched,
                                               const CallContext& ctx);
// The same cells, each built.
SearchCells search_cells_built(const SearchCells& cells);

// ---------------------------------------------------------------------------
// Unique mask and key groups

// 1 where first[i] = i.
Buf<uint8_t> mask_from_first_indices(const Positions& first);
// The unique mask of a typed integer, Boolean or character view, by its first-position map.
std::optional<Buf<uint8_t>> unique_mask_typed(const TypedView& v);

}  // namespace kavrel
