// Small loops over lists that are not a value's elements: window steps and
// window keys, keys of rearranged axes, search probes, per-field loops of the
// data formats and plots, and the index texts of source form.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "array/indexlist.hpp"
#include "array/match.hpp"

namespace kavrel {

// A UTF-8 text as a character vector.
Item char_vector_of_text(std::string_view text);

// ---- Windows and stencils ----

// One axis of a window or stencil: the signed size d (negative: padded, of size
// |d|) and the movement at `axis` of `movements` (1 beyond its end).
// "window movements must be positive"; "padded window is too large for the argument".
Result<WindowSpec> window_step(int64_t size, std::span<const int64_t> movements, size_t axis, uint64_t length,
                               const SourceSpan& span);
// Keys of one window axis: only a padded window over a keyed axis gets keys,
// those of `keys` at `picks`; DOMAIN when two picked keys are equal.
KindResult<Ref<AxisKeys>> window_axis_keys(const WindowSpec& spec, const Ref<AxisKeys>& keys,
                                           std::span<const uint64_t> picks);

// ---- Keys of rearranged axes ----

// The key at new position j is the old key at (j + k) mod n.
std::vector<Text> rotated_keys(std::span<const Text> keys, int64_t k);
std::vector<Text> reversed_keys(std::span<const Text> keys);
struct ExtendedPosition {
  uint64_t position;
  bool old;
};
// Positions 0 .. n−1 of an axis extended from length d, old below d.
std::vector<ExtendedPosition> extended_axis_positions(uint64_t d, uint64_t n);

// ---- Selections ----

// Each selector resolved for its axis, its position in the list, by the
// caller's named selection; the first error stops the list, and a null
// selector (an absent item) ends it.
template <class Resolve>
auto resolved_selectors(std::span<const Item* const> selectors, Resolve named_selection)
    -> Result<std::vector<typename std::invoke_result_t<Resolve&, const Item&, size_t>::value_type>> {
  std::vector<typename std::invoke_result_t<Resolve&, const Item&, size_t>::value_type> out;
  for (size_t axis = 0; axis < selectors.size() && selectors[axis]; axis++) {
    auto r = named_selection(*selectors[axis], axis);
    if (!r) return std::unexpected(std::move(r.error()));
    out.push_back(std::move(*r));
  }
  return out;
}

// ---- Per-axis copies ----

// One entry per axis of a window or stencil: the list's entry, 0 beyond its end.
struct SignedAxisEntry {
  int64_t value;
  bool negative;
};
std::vector<SignedAxisEntry> signed_axis_entries(std::span<const int64_t> list, size_t rank);
// The key lists and names of the listed axes, shared; an axis without any
// (or a shape without keys or names at all) stays absent.
std::vector<Ref<AxisKeys>> axis_keys_at(const std::vector<Ref<AxisKeys>>& keys, std::span<const size_t> axes);
std::vector<Text> axis_names_at(const std::vector<Text>& names, std::span<const size_t> axes);
// Clones of the operands that are present, in order.
std::vector<Item> optional_operand_list(const Item* a, const Item* b);

// One output of a differentiated function: its value and its cotangents, if any.
struct GradientOutput {
  Item value;
  std::optional<std::vector<Item>> cotangent;
};
// Output i pairs values[i] with cotangents[i], none beyond that list.
std::vector<GradientOutput> gradient_outputs(std::span<const Item> values,
                                             std::span<const std::optional<std::vector<Item>>> cotangents);
// One vector per field of a record; the first kind-only failure stops.
KindResult<std::vector<Item>> field_vectors(std::vector<std::vector<Item>> fields, const Item& fill);

// Every token of every run in order, through the caller's step; its first
// failure stops the visit.
template <class Runs, class Step>
auto visit_nested_tokens(Runs& runs, Step step) -> std::invoke_result_t<Step&, decltype(*std::begin(*std::begin(runs)))> {
  for (auto& run : runs)
    for (auto& token : run) {
      auto r = step(token);
      if (!r) return r;
    }
  return {};
}

// ---- Search probes ----

// Whether an item is one real number (Boolean, integer, float, or a rank-0 array
// of one), with its value; never for rationals, complex numbers or characters.
std::optional<double> single_number_of(const Item& item);

// The bucket of a float for tolerant search: its order-preserving image shifted
// right by 9 (−0 as +0, NaN in the last bucket), and the neighbouring bucket a
// probe visits as well (none below bucket 0).
uint64_t float_bucket_key(double x);
std::optional<uint64_t> float_neighbour_bucket(double x);
// Tolerant equality of two stored floats; NaN matches NaN.
bool floats_match_tolerantly(double c, double d);

// Positions of floats by bucket: the least table that tolerant probes walk.
struct FloatBuckets {
  std::unordered_map<uint64_t, std::vector<uint64_t>> buckets;
  void insert(double x, uint64_t position) { buckets[float_bucket_key(x)].push_back(position); }
};
// The candidate walk of one probe over its bucket, then the neighbouring one.
struct SearchIter {
  const std::vector<uint64_t>* lists[2] = {nullptr, nullptr};
  size_t list = 0;
  size_t at = 0;
};
SearchIter float_probe_candidates(const FloatBuckets& table, double x);
std::optional<uint64_t> search_iter_next(SearchIter& it);

// The smallest position whose float matches x tolerantly, else not_found. The
// context's poll runs before the probe and its error stops the search.
Result<uint64_t> tolerant_float_probe(const FloatBuckets& table, std::span<const double> stored, double x,
                                      uint64_t not_found, const MatchContext& ctx);
// The same over items compared by match; `key` is the probe's float image.
Result<uint64_t> tolerant_item_probe(const FloatBuckets& table, std::span<const Item> stored, double key,
                                     const Item& probe, uint64_t not_found, const MatchContext& ctx);

// Positions chained by hash code: the first from `first`, the next from `links`,
// −1 ending a chain.
struct HashChains {
  std::unordered_map<uint64_t, int32_t> first;
  std::vector<int32_t> links;
};
// The first position of the probe's chain that matches it, else not_found.
Result<uint64_t> exact_chain_probe(const HashChains& chains, uint64_t code, std::span<const Item> stored,
                                   const Item& probe, uint64_t not_found, const MatchContext& ctx);

// ---- Data formats ----

struct PathParts {
  std::string parent, name, stem, extension;
};
// The four parts of a path made absolute against the current directory (links
// not followed), after `resolve` when given; DOMAIN "path: reason" for an
// empty path or when the current directory cannot be read.
Result<PathParts> path_parts(std::string_view path, const std::function<std::string(std::string_view)>* resolve,
                             const SourceSpan& span);

// One CSV row: fields of a text row or column stay text, others become the
// number `number_of` reads, or text when it reads none.
std::vector<Item> csv_row_items(std::span<const std::string> fields, bool text_row, std::span<const bool> text_columns,
                                const std::function<std::optional<Item>(std::string_view)>& number_of);
// The position of the first option character equal to one before it.
std::optional<size_t> csv_option_clash(std::u32string_view options);

struct XmlAttribute {
  std::string name, value;
};
struct XmlNamespace {
  std::string prefix;  // empty: the default namespace
  std::string uri;
};
// The "xmlns" attributes an element declares: "xml" never, pairs already in
// `declared` (or earlier in the list) skipped.
std::vector<XmlAttribute> xml_namespace_attributes(std::span<const XmlNamespace> wanted,
                                                   std::span<const XmlNamespace> declared);

// The members of a JSON object from a keyed vector: each keyed entry's key and
// converted item, in order; an entry without a key is passed over.
template <class J, class ToJson>
Result<std::vector<std::pair<std::string, J>>> json_record_members(const AxisKeys& keys, const Item& value,
                                                                   ToJson to_json) {
  std::vector<std::pair<std::string, J>> out;
  for (KeyEntry& e : keyed_entry_pairs(keys, value)) {
    if (!e.key) continue;
    Result<J> j = to_json(e.item);
    if (!j) return std::unexpected(std::move(j.error()));
    out.emplace_back(e.key->text, std::move(*j));
  }
  return out;
}

// Date parts as integer items.
std::vector<Item> integer_items(std::span<const int32_t> parts);

// ---- Mathematics ----

// Whether any item of the lists is not Boolean, integer or rational.
bool any_inexact_item(std::span<const std::span<const Item>> lists);

// ---- Source form ----

struct IndexEntry {
  Text key;  // null: none
  uint64_t number;
};
// "key:number", or the number alone, for each entry.
std::vector<std::string> keyed_index_texts(std::span<const IndexEntry> entries);
// "⍬" for none, "[piece]" for one, pieces joined by a blank for several.
std::string index_texts_source(std::span<const std::string> pieces);

}  // namespace kavrel
