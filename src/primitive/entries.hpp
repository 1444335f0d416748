// The entries of the primitive dispatch table (primitive/dispatch.cpp), by
// the file of their family. Every entry has one signature; the dispatch has
// already checked the valence and whether an axis is allowed, and resolved
// the axis against the arguments.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "primitive/primitives.hpp"

namespace kavrel {

using MaybeLeft = std::optional<Item>;
using MaybeAxis = std::optional<size_t>;
using PrimitiveEntry = Result<Item> (*)(const MaybeLeft& left, const Item& right, MaybeAxis axis,
                                        const CallContext& ctx);

namespace entry {

#define KV_ENTRY(name) \
  Result<Item> name(const MaybeLeft& left, const Item& right, MaybeAxis axis, const CallContext& ctx)

// ---- primitive/structural.cpp ----
KV_ENTRY(same);   // ⊢Y ⊣Y
KV_ENTRY(right);  // X⊢Y
KV_ENTRY(left);   // X⊣Y
KV_ENTRY(iota);
KV_ENTRY(depth);
KV_ENTRY(match);
KV_ENTRY(not_match);
KV_ENTRY(shape);
KV_ENTRY(reshape);
KV_ENTRY(tally);
KV_ENTRY(ravel);
KV_ENTRY(catenate);
KV_ENTRY(table);
KV_ENTRY(catenate_first);
KV_ENTRY(enclose);
KV_ENTRY(nest);
KV_ENTRY(mix);
KV_ENTRY(partitioned_enclose);  // X⊂Y
KV_ENTRY(partition);            // X⊆Y
KV_ENTRY(split);                // ↓Y
KV_ENTRY(enlist);               // ∊Y
KV_ENTRY(windows);
KV_ENTRY(take);
KV_ENTRY(drop);
KV_ENTRY(reverse);
KV_ENTRY(rotate);
KV_ENTRY(reverse_first);
KV_ENTRY(rotate_first);
KV_ENTRY(transpose);
KV_ENTRY(reorder_axes);

// ---- primitive/select.cpp ----
KV_ENTRY(materialise);
KV_ENTRY(index);
KV_ENTRY(pick);
KV_ENTRY(first);
KV_ENTRY(replicate);

// ---- primitive/search.cpp ----
KV_ENTRY(index_of);
KV_ENTRY(membership);
KV_ENTRY(find);
KV_ENTRY(unique_mask);
KV_ENTRY(classify);
KV_ENTRY(unique);
KV_ENTRY(union_);
KV_ENTRY(intersection);
KV_ENTRY(without);

// ---- primitive/sort.cpp (both valences: a left argument is a collation) ----
KV_ENTRY(grade_up);
KV_ENTRY(grade_down);
KV_ENTRY(interval_index);

// ---- primitive/where.cpp ----
KV_ENTRY(where);

// ---- primitive/encode.cpp ----
KV_ENTRY(encode);  // ⊤Y and B⊤Y
KV_ENTRY(decode);  // ⊥Y (base 2) and B⊥Y
KV_ENTRY(real_imaginary);
KV_ENTRY(magnitude_angle);

// ---- primitive/format.cpp ----
KV_ENTRY(format);
KV_ENTRY(format_spec);

// ---- primitive/matrix_divide.cpp ----
KV_ENTRY(matrix_divide);  // ⌹Y and X⌹Y

#undef KV_ENTRY

}  // namespace entry

}  // namespace kavrel
