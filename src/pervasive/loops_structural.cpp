/*
 * Builds lists of positions and axis numbers from borrowed spans, each call returning a new
 * container and keeping no state. Most loops are a filter over a counting index, so their results
 * come out ascending without a sort. The complement of a listed set of axes is computed in one
 * place and reused when an axis order is assembled. Both unpaired-axis loops read the same pairing
 * table, which is indexed by right axis and holds left axes.
 */
#include "pervasive/loops_structural.hpp"

#include <algorithm>

#include "array/array.hpp"
#include "array/kernels/kernels.hpp"
#include "array/storage.hpp"

namespace kavrel {

namespace {

bool lists(std::span<const uint64_t> l, uint64_t a) { return std::find(l.begin(), l.end(), a) != l.end(); }

}  // namespace

// A cell that is its own first occurrence is distinct: first_of 0, 1, 0, 3, 1 gives 0, 1, 3.
std::vector<uint64_t> first_occurrence_positions(std::span<const uint64_t> first_of) {
  std::vector<uint64_t> out;
  for (uint64_t i = 0; i < first_of.size(); ++i)
    if (first_of[i] == i) out.push_back(i);
  return out;
}

// With distinct 0, 1 and first_of 0, 1, 0 the rows are 1, 0, 1 and 0, 1, 0.
Buf<uint8_t> classification_table(std::span<const uint64_t> distinct, std::span<const uint64_t> first_of) {
  Buf<uint8_t> out(distinct.size() * first_of.size());
  for (uint64_t u : distinct)
    for (uint64_t f : first_of) out.push_back(uint8_t(f == u));
  return out;
}

// Several source axes may share a target: targets 0, 1, 0 with k = 0 give 0, 2. A k that no axis
// targets gives an empty list.
AxisList transpose_sources_of_axis(std::span<const uint64_t> targets, uint64_t k) {
  AxisList out;
  for (uint64_t s = 0; s < targets.size(); ++s)
    if (targets[s] == k) out.push_back(s);
  return out;
}

// Rank 4 with 1 both listed and appended gives 0, 2, 3, 1. The appended axes are not checked
// against the rank or for repeats.
AxisList cell_axis_order(uint64_t rank, std::span<const uint64_t> listed, std::span<const uint64_t> appended) {
  AxisList out = axes_not_listed(0, rank, listed);
  out.insert(out.end(), appended.begin(), appended.end());
  return out;
}

AxisList unpaired_left_axes(uint64_t left_rank, std::span<const std::optional<uint64_t>> pairing) {
  AxisList out;
  // The whole table is searched for each left axis, as it is indexed by right axis. An empty entry
  // equals no axis, so it pairs nothing.
  for (uint64_t a = 0; a < left_rank; ++a)
    if (std::none_of(pairing.begin(), pairing.end(), [a](const std::optional<uint64_t>& p) { return p == a; }))
      out.push_back(a);
  return out;
}

AxisList unpaired_right_axes(uint64_t right_rank, std::span<const std::optional<uint64_t>> pairing) {
  // The loop indexes the table directly by right axis; entries beyond right_rank are ignored.
  KV_CHECK(pairing.size() >= right_rank, "pairing table shorter than the right rank");
  AxisList out;
  for (uint64_t a = 0; a < right_rank; ++a)
    if (!pairing[a]) out.push_back(a);
  return out;
}

AxisList axes_not_listed(uint64_t lo, uint64_t hi, std::span<const uint64_t> listed) {
  AxisList out;
  for (uint64_t a = lo; a < hi; ++a)
    if (!lists(listed, a)) out.push_back(a);
  return out;
}

std::vector<uint64_t> compose_index_views(std::span<const uint64_t> bases, const IndexView& view) {
  const uint64_t n = index_view_length(view);
  std::vector<uint64_t> out;
  out.reserve(bases.size() * n);
  // Bases vary slowest: bases 0, 10 over view positions 2, 0 give 2, 0, 12, 10.
  for (uint64_t b : bases)
    for (uint64_t i = 0; i < n; ++i) {
      const ViewPosition p = index_view_get(view, i);
      // Skipping the entry instead would shift every later position and break the count of bases ×
      // n.
      if (!p.valid) internal_fault("index view without an entry for a selected position");
      out.push_back(b + p.position);
    }
  return out;
}

std::vector<AxisList> prefix_axis_lists(std::span<const uint64_t> prefix, std::span<const AxisList> lists) {
  std::vector<AxisList> out;
  out.reserve(lists.size());
  for (const AxisList& l : lists) {
    AxisList x(prefix.begin(), prefix.end());
    x.insert(x.end(), l.begin(), l.end());
    out.push_back(std::move(x));
  }
  return out;
}

std::vector<AxisList> single_axis_lists(std::span<const uint64_t> axes) {
  std::vector<AxisList> out;
  out.reserve(axes.size());
  for (uint64_t a : axes) out.push_back({a});
  return out;
}

std::vector<AxisList> prefix_single_axis_lists(std::span<const uint64_t> prefix, std::span<const uint64_t> axes) {
  std::vector<AxisList> out;
  out.reserve(axes.size());
  for (uint64_t a : axes) {
    AxisList x(prefix.begin(), prefix.end());
    x.push_back(a);
    out.push_back(std::move(x));
  }
  return out;
}

std::vector<const Item*> class_deciding_items(std::span<const Item* const> items) {
  std::vector<const Item*> out;
  out.reserve(items.size());
  for (const Item* v : items) {
    // The tag test must come first, as as_array is meant for arrays only. An empty array of class
    // None is kept, so its unknown class still counts in the joint decision.
    const bool silent =
        v->is(Tag::Array) && v->as_array().count() == 0 && item_storage_class(*v, false) != NumericClass::None;
    if (!silent) out.push_back(v);
  }
  return out;
}

}  // namespace kavrel
