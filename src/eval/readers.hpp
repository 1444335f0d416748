// The element walks of the evaluator, the operators, the structural
// primitives, searching and display: what each element becomes and which
// error ends the walk. Services that arrive later (the record lookup, the item
// hash, frame agreement, the system-name table) come in as callbacks or spans.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "array/elements.hpp"
#include "array/indexlist.hpp"
#include "array/kernels/kernels.hpp"
#include "array/match.hpp"
#include "execution/output_events.hpp"
#include "symbols/vocabulary.hpp"

namespace kavrel {

// ---------------------------------------------------------------------------
// The evaluator.

// One row of the symbol table; an absent text is empty.
struct SymbolRow {
  std::string glyph;
  std::string name;
  std::string kind;  // "function", "monadic-operator", "dyadic-operator"
  std::string monadic;
  std::string dyadic;
  std::string aliases;
  friend bool operator==(const SymbolRow&, const SymbolRow&) = default;
};

SymbolRow symbol_row_of_primitive(PrimitiveCode code);
SymbolRow symbol_row_of_operator(OperatorCode op);
std::vector<SymbolRow> symbol_rows_of_primitives(std::span<const PrimitiveCode> codes);
std::vector<SymbolRow> symbol_rows_of_operators(std::span<const OperatorCode> ops);

// From the first code point of a primitive's glyph to the primitive; open
// addressing over a power-of-two table, never more than half full.
class GlyphMap {
 public:
  // A later primitive whose glyph starts with the same character replaces the earlier.
  explicit GlyphMap(std::span<const PrimitiveCode> codes);
  std::optional<PrimitiveCode> find(char32_t ch) const noexcept;
  size_t size() const noexcept { return count_; }

 private:
  struct Slot {
    char32_t key;
    PrimitiveCode code;
    bool used;
  };
  void insert(char32_t key, PrimitiveCode code);
  std::vector<Slot> slots_;
  size_t count_ = 0;
};

// The process's map, built once on first use from every code the glyphs name
// (the inverse of the circular function has no glyph of its own).
const GlyphMap& glyph_map();

// The plain texts of the events, in order, as one text.
std::string output_events_text(std::span<const OutputEvent> events);

// The names that begin with the prefix turned to lower case, in table order;
// the caller sorts them.
std::vector<std::string> names_with_prefix(std::span<const std::string_view> names, std::string_view prefix);

// An assignment target of a destructuring: its name when it is a single plain
// name, else none.
struct DestructureTarget {
  std::optional<std::string_view> name;
  SourceSpan span;
};

// The item of the record under each target's name; `find(name)` is the
// record's lookup by key (none when the record lacks the key).
template <class Find>
Result<std::vector<Item>> destructure_record(std::span<const DestructureTarget> targets, Find find) {
  std::vector<Item> out;
  out.reserve(targets.size());
  for (const DestructureTarget& t : targets) {
    if (!t.name) return std::unexpected(make_error(t.span, ErrorCode::Syntax, "a keyed value destructures into names"));
    std::optional<Item> it = find(*t.name);
    if (!it) return std::unexpected(make_error(t.span, ErrorCode::Value, "no item has the key " + std::string(*t.name)));
    out.push_back(std::move(*it));
  }
  return out;
}

// ---------------------------------------------------------------------------
// The operators.

// For each axis of a, the axis of b that bears the same name; none when the
// axis has no name or b has no axis of that name.
std::vector<std::optional<size_t>> axes_paired_by_name(const Item& a, const Item& b);

// Per window axis: the fill positions before the argument (positive), or
// minus those past its end, or zero.
std::vector<double> stencil_overhang(std::span<const int64_t> starts, std::span<const uint64_t> sizes,
                                     std::span<const uint64_t> lengths);

// The key lists of a stencil window cell of `cell_rank` axes (null: none).
// The window axes are the first starts.size(); keys holds the argument's key
// list per axis (empty: no keys at all).
KindResult<std::vector<Ref<AxisKeys>>> stencil_cell_keys(std::span<const Ref<AxisKeys>> keys, size_t cell_rank,
                                                         std::span<const int64_t> starts,
                                                         std::span<const uint64_t> sizes,
                                                         std::span<const double> overhang);

struct KeyedAxisRead {
  IndexView view;
  Ref<AxisKeys> keys;  // null: none
};
// Per axis j: how the value is read so that its keys follow the reference's,
// and the keys the result axis gets. Empty key spans mean no keys at all.
KindResult<std::vector<KeyedAxisRead>> keyed_cells_reads(std::span<const Ref<AxisKeys>> value_keys,
                                                         std::span<const Ref<AxisKeys>> reference_keys,
                                                         std::span<const uint64_t> lengths,
                                                         std::span<const int64_t> strides, bool subset);

// ---------------------------------------------------------------------------
// The structural primitives.

// The numbers at result positions 0 .. n−1, read straight; DOMAIN "expected
// numeric elements" for anything else.
Result<std::vector<Item>> numeric_matrix_elements(const Item& value, uint64_t n, const SourceSpan& span);
// Through a row mapping: position p reads (p mod r) + r × rows(p div r).
template <class RowMap>
Result<std::vector<Item>> numeric_matrix_elements(const Item& value, uint64_t n, uint64_t row_length, RowMap rows,
                                                  const SourceSpan& span);

// Linear views of base 0: the axis's window count, stride × movement.
std::vector<IndexView> window_gather_views(std::span<const uint64_t> counts, std::span<const int64_t> strides,
                                           std::span<const uint64_t> movements);

// The key lists of a window cell of `cell_rank` axes (null: none); specs
// cover the first specs.size() axes, lengths every axis of the argument.
KindResult<std::vector<Ref<AxisKeys>>> window_cell_keys(std::span<const Ref<AxisKeys>> keys, size_t cell_rank,
                                                        std::span<const WindowSpec> specs,
                                                        std::span<const uint64_t> lengths);

// Per result axis: the name both arguments agree on, or the one given; null
// when they differ or neither names it. An empty list names nothing.
std::vector<Text> catenated_axis_names(std::span<const Text> left, std::span<const Text> right, size_t rank);

// Bounded views of axes first .. end−1 from the caller's per-axis lists.
std::vector<IndexView> bounded_gather_views(size_t first, size_t end, std::span<const uint64_t> lengths,
                                            std::span<const uint64_t> bounds, std::span<const uint64_t> strides,
                                            std::span<const __int128> offsets);

// Per result axis: the name (or key list) of the one argument axis that moves
// there; null when none or several do. to_result[i] is where argument axis i goes.
std::vector<Text> transposed_axis_names(std::span<const Text> names, std::span<const size_t> to_result,
                                        size_t result_rank);
std::vector<Ref<AxisKeys>> transposed_axis_keys(std::span<const Ref<AxisKeys>> keys, std::span<const size_t> to_result,
                                                size_t result_rank);

// The position of each selector key in the axis's keys; INDEX "missing key: K".
Result<std::vector<uint64_t>> named_selection_positions(std::span<const Text> selector, const AxisKeys& keys,
                                                        const SourceSpan& span);

// Each coordinate field as 64-bit integers; the conversion's kind with
// "Pick coordinates must be integers".
Result<std::vector<Buf<int64_t>>> pick_coordinate_fields(std::span<const Item> fields, const SourceSpan& span);

// Each field's agreement with the reference frame: agree(dims) with none for a scalar.
template <class Agree>
auto pick_coordinate_frames(std::span<const Item> fields, Agree agree) {
  using R = std::invoke_result_t<Agree&, std::optional<std::span<const uint64_t>>>;
  std::vector<R> out;
  out.reserve(fields.size());
  for (const Item& f : fields)
    out.push_back(agree(f.is(Tag::Array) ? std::optional(value_dims(f)) : std::nullopt));
  return out;
}

// ---------------------------------------------------------------------------
// Sorting and searching.

// For each sought item, the first searched position whose value matches it,
// else not_found; the first error of the match ends the walk.
Result<std::vector<uint64_t>> index_of_by_match(std::span<const Item> sought, std::span<const Item> searched,
                                                uint64_t not_found, const MatchContext& ctx);
// The same over the elements of one array (any other value is one element).
Result<std::vector<uint64_t>> index_of_by_match_in_value(std::span<const Item> sought, const Item& searched,
                                                         uint64_t not_found, const MatchContext& ctx);

// The single real number of every element (single_number_of), all or nothing.
std::optional<std::vector<double>> value_real_numbers(const Item& value);

// hash(item, seed) gives none for an item that cannot be hashed, which makes
// the whole result none.
template <class Hash>
std::optional<std::vector<uint64_t>> value_hashes(const Item& value, uint64_t seed, Hash hash) {
  ValueElements it = value_elements(value);
  return collect(it, [&](Item e) -> std::optional<uint64_t> { return hash(e, seed); });
}

// ---------------------------------------------------------------------------
// Display and the line editor.

// A layout entry: a character given directly, or a position of the formatted array.
using LayoutEntry = std::variant<char32_t, uint64_t>;
std::u32string layout_characters(std::span<const LayoutEntry> entries, const Item& formatted);

// Each text followed by spaces up to width code points, all in one text.
std::string padded_cells_text(std::span<const std::string> cells, size_t width);

std::string code_points_text(std::span<const char32_t> code_points);

// ---------------------------------------------------------------------------

template <class RowMap>
Result<std::vector<Item>> numeric_matrix_elements(const Item& value, uint64_t n, uint64_t row_length, RowMap rows,
                                                  const SourceSpan& span) {
  KV_CHECK(row_length > 0 || n == 0, "rows of no length hold no positions");
  std::vector<Item> out;
  out.reserve(size_t(n));
  for (uint64_t p = 0; p < n; p++) {
    uint64_t source = p % row_length + row_length * uint64_t(rows(p / row_length));
    Item e = value_ravel_item(value, size_t(source));
    if (uint8_t(e.tag()) > uint8_t(Tag::Complex))
      return std::unexpected(make_error(span, ErrorCode::Domain, "expected numeric elements"));
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace kavrel
