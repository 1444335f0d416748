/*
 * Turns primitive arguments into short lists: positions, dimensions, axes, window counts, and
 * pairs for keys, amendments, column formats and tick labels. The functions are independent and
 * share no state. An index outside the array is returned as an error to the user, whereas broken
 * preconditions on axes, window sizes or format pairs trip an internal check.
 */
#include "array/indexlist.hpp"

#include "number/float_text.hpp"

namespace kavrel {

// With length 5, index −1 gives back = 1 and position 4, and −5 gives 0. For −6, back exceeds the
// length, so p is set to 5 and the common range test refuses it. The first bad index ends the call
// and no partial list is returned.
Result<std::vector<uint64_t>> indices_to_positions(std::span<const int64_t> indices, uint64_t length,
                                                   const SourceSpan& span) {
  std::vector<uint64_t> out;
  out.reserve(indices.size());
  for (int64_t d : indices) {
    uint64_t p = uint64_t(d);
    if (d < 0) {
      uint64_t back = uint64_t(-(d + 1)) + 1;  // −d, safe for the least index
      p = back <= length ? length - back : length;
    }
    if (p >= length) return std::unexpected(make_error(span, ErrorCode::Index, "index is outside the array"));
    out.push_back(p);
  }
  return out;
}

std::vector<uint64_t> dims_at_axes(std::span<const uint64_t> dims, std::span<const size_t> axes) {
  std::vector<uint64_t> out;
  out.reserve(axes.size());
  for (size_t a : axes) {
    KV_CHECK(a < dims.size(), "axis outside the rank");
    out.push_back(dims[a]);
  }
  return out;
}

std::vector<uint64_t> dims_of_axis_ranges(const std::optional<AxisRange>& a, const std::optional<AxisRange>& b) {
  std::vector<uint64_t> out;
  for (const std::optional<AxisRange>* r : {&a, &b}) {
    if (!*r) continue;
    const AxisRange& range = **r;
    // Checked before the iterator arithmetic below, which would otherwise leave the span.
    KV_CHECK(range.first <= range.end && range.end <= range.dims.size(), "axis range outside the rank");
    out.insert(out.end(), range.dims.begin() + range.first, range.dims.begin() + range.end);
  }
  return out;
}

// A k outside the range removes nothing.
std::vector<size_t> axes_except(size_t first, size_t end, size_t k) {
  std::vector<size_t> out;
  for (size_t i = first; i < end; i++)
    if (i != k) out.push_back(i);
  return out;
}

std::vector<uint64_t> index_range_vec(uint64_t a, uint64_t b) {
  std::vector<uint64_t> out;
  // Returning here also keeps b - a from wrapping in the reservation below.
  if (b <= a) return out;
  out.reserve(b - a);
  for (uint64_t i = a; i < b; i++) out.push_back(i);
  return out;
}

std::vector<uint64_t> window_counts(std::span<const uint64_t> lengths, std::span<const WindowSpec> specs) {
  KV_CHECK(lengths.size() == specs.size(), "one window size per axis");
  std::vector<uint64_t> out;
  out.reserve(specs.size());
  for (size_t i = 0; i < specs.size(); i++) {
    uint64_t n = lengths[i];
    const WindowSpec& w = specs[i];
    KV_CHECK(w.movement >= 1, "window movement below 1");
    if (!w.padded) {
      // For n = 10, size 3 and movement 2 this is 7 / 2 + 1 = 4 windows. A window longer than the
      // axis gives 0, tested first because the unsigned subtraction would wrap.
      out.push_back(n < w.size ? 0 : (n - w.size) / w.movement + 1);
    } else {
      // This also forces n to be at least 1, so the subtraction for even sizes cannot wrap.
      KV_CHECK(w.size / 2 < n, "padded window larger than the axis");
      uint64_t span = n - (w.size % 2 == 0 ? 1 : 0);
      // Rounds up: n = 10 with movement 3 gives 4 windows for size 3 (span 10) and 3 for size 4
      // (span 9).
      out.push_back(span / w.movement + (span % w.movement != 0));
    }
  }
  return out;
}

std::vector<KeyEntry> keyed_entry_pairs(const AxisKeys& keys, const Item& value) {
  size_t n = std::min<size_t>(keys.size(), value_count(value));
  std::vector<KeyEntry> out;
  out.reserve(n);
  for (size_t i = 0; i < n; i++) out.push_back(KeyEntry{keys.keys[i], value_ravel_item(value, i)});
  return out;
}

// Each entry's path is a span onto the caller's memory, so the paths must outlive the result.
std::vector<AmendEntry> amend_path_items(std::span<const std::span<const uint64_t>> paths, const Item& replacement,
                                         uint64_t start, bool whole) {
  std::vector<AmendEntry> out;
  out.reserve(paths.size());
  uint64_t f = start;
  for (std::span<const uint64_t> path : paths) {
    if (whole || !replacement.is(Tag::Array)) {
      out.push_back(AmendEntry{path, replacement});
    } else {
      const Storage& s = replacement.as_array().store();
      // With start = 3, two paths take items 3 and 4. A replacement too short for the running
      // position is an internal fault in item_at.
      out.push_back(AmendEntry{path, item_at(s, s.size() == 1 ? 0 : f)});
    }
    f++;
  }
  return out;
}

std::vector<ColumnFormat> format_column_pairs(std::span<const int64_t> spec, size_t first, size_t end) {
  std::vector<ColumnFormat> out;
  if (end <= first) return out;
  out.reserve(end - first);
  for (size_t k = first; k < end; k++) {
    if (spec.size() == 1) {
      out.push_back(ColumnFormat{0, spec[0]});
    } else if (spec.size() == 2) {
      out.push_back(ColumnFormat{spec[0], spec[1]});
    } else {
      // For {8, 2, 10, 3}, column 1 reads entries 2 and 3, giving width 10 and precision 3. An
      // empty spec also fails here.
      KV_CHECK(2 * k + 1 < spec.size(), "format pairs fewer than the columns");
      out.push_back(ColumnFormat{spec[2 * k], spec[2 * k + 1]});
    }
  }
  return out;
}

std::vector<TickLabel> tick_labels_from_texts(std::span<const std::string> texts, uint64_t first) {
  std::vector<TickLabel> out;
  out.reserve(texts.size());
  for (size_t i = 0; i < texts.size(); i++) out.push_back(TickLabel{double(first + i), texts[i]});
  return out;
}

std::vector<TickLabel> tick_labels_from_step(double step, int64_t first, int64_t last) {
  std::vector<TickLabel> out;
  // The loop ends only on reaching last exactly, so a reversed range must be turned away first.
  if (last < first) return out;
  for (int64_t i = first;; i++) {  // stops at last itself, so last = INT64_MAX cannot overflow
    // Multiplying afresh for each tick keeps rounding errors from adding up, as repeated addition
    // of step would.
    double v = step * double(i);
    out.push_back(TickLabel{v, format_float_trimmed(v)});
    if (i == last) break;
  }
  return out;
}

}  // namespace kavrel
