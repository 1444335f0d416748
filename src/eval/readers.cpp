/*
 * Turns the spans and values that callers hand in into lists per element or per axis: symbol rows,
 * index views, key lists, positions and texts. Its functions keep no state between calls, except
 * for the glyph table that glyph_map builds once and only reads afterwards. Per-axis keys and
 * names are read through keys_at and text_at, so a list shorter than the axes counts as null
 * there, and a null entry travels on as an axis without keys or name. A walk that can fail returns
 * at its first error and drops what it had gathered.
 */
#include "eval/readers.hpp"

#include "array/list_walks.hpp"

#include "array/fixed.hpp"
#include "array/keys.hpp"
#include "array/readers.hpp"
#include "base/utf8.hpp"

namespace kavrel {

// ---------------------------------------------------------------------------
// The evaluator.

SymbolRow symbol_row_of_primitive(PrimitiveCode code) {
  const PrimitiveInfo& p = primitive_metadata(code);
  SymbolRow r;
  r.glyph = p.glyph;
  r.name = p.name;
  r.kind = "function";
  // Either valence may be missing, so each is tested before its name is read; a primitive with one
  // valence leaves the other text empty.
  if (p.monadic) r.monadic = p.monadic->name;
  if (p.dyadic) r.dyadic = p.dyadic->name;
  r.aliases = p.aliases;
  return r;
}

SymbolRow symbol_row_of_operator(OperatorCode op) {
  OperatorInfo o = operator_metadata(op);
  SymbolRow r;
  r.glyph = o.glyph;
  r.name = o.name;
  // An operator's arity goes into kind; monadic and dyadic stay empty, since they hold the names
  // of a function's two valences.
  r.kind = operator_is_monadic(op.kind) ? "monadic-operator" : "dyadic-operator";
  r.aliases = o.aliases;
  return r;
}

std::vector<SymbolRow> symbol_rows_of_primitives(std::span<const PrimitiveCode> codes) {
  std::vector<SymbolRow> out;
  out.reserve(codes.size());
  for (PrimitiveCode c : codes) out.push_back(symbol_row_of_primitive(c));
  return out;
}

std::vector<SymbolRow> symbol_rows_of_operators(std::span<const OperatorCode> ops) {
  std::vector<SymbolRow> out;
  out.reserve(ops.size());
  for (OperatorCode op : ops) out.push_back(symbol_row_of_operator(op));
  return out;
}

static char32_t first_code_point(std::string_view s) {
  // An empty glyph has no first code point to key the table by.
  KV_CHECK(!s.empty(), "primitive without a glyph");
  return utf8_first(s);
}

// Fibonacci hashing spreads the clustered code points of the glyph block.
static size_t slot_of(char32_t key, size_t mask) {
  // The bits from 32 up depend on every bit of the key, unlike the lowest ones. The mask must be a
  // power of two less one, or some slots could not be reached.
  return size_t((uint64_t(key) * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}

GlyphMap::GlyphMap(std::span<const PrimitiveCode> codes) {
  // Doubling from 16 keeps the size a power of two, which the masks in insert and find need, and
  // at least twice the number of codes: 8 codes stay at 16 slots, 9 go to 32. The free slots that
  // remain are what ends a probe.
  size_t n = 16;
  while (n < codes.size() * 2) n *= 2;
  slots_.assign(n, Slot{0, {}, false});
  for (PrimitiveCode c : codes) insert(first_code_point(primitive_metadata(c).glyph), c);
}

void GlyphMap::insert(char32_t key, PrimitiveCode code) {
  size_t mask = slots_.size() - 1;
  // Linear probing from the hashed slot, wrapping at the end of the table. The loop has no bound
  // of its own and relies on the constructor's sizing to meet a free slot or the key.
  for (size_t i = slot_of(key, mask);; i = (i + 1) & mask) {
    Slot& s = slots_[i];
    if (!s.used) {
      s = Slot{key, code, true};
      count_++;
      return;
    }
    // Replacing leaves count_ alone, so size() counts distinct first characters and may be less
    // than the number of codes given.
    if (s.key == key) {
      s.code = code;
      return;
    }
  }
}

std::optional<PrimitiveCode> GlyphMap::find(char32_t ch) const noexcept {
  size_t mask = slots_.size() - 1;
  for (size_t i = slot_of(ch, mask);; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    // A free slot proves the key absent: insert would have filled it before going further, and
    // slots are not released again.
    if (!s.used) return std::nullopt;
    if (s.key == ch) return s.code;
  }
}

const GlyphMap& glyph_map() {
  // The language runs this initializer once even when threads race to the first call; the
  // reference returned stays good for later calls.
  static const GlyphMap map = [] {
    std::vector<PrimitiveCode> codes;
    for (PrimitiveCode c : primitive_codes())
      if (c != prim::circle_inverse) codes.push_back(c);
    return GlyphMap(codes);
  }();
  return map;
}

std::string output_events_text(std::span<const OutputEvent> events) {
  std::string out;
  for (const OutputEvent& e : events) out += output_event_text(e);
  return out;
}

std::vector<std::string> names_with_prefix(std::span<const std::string_view> names, std::string_view prefix) {
  // Folds ASCII capitals only; the bytes of a longer UTF-8 character lie outside A to Z and pass
  // unchanged. The names themselves are not folded, so they match only where they are in lower
  // case already. An empty prefix matches every name.
  std::string lower(prefix);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  std::vector<std::string> out;
  for (std::string_view n : names)
    if (n.starts_with(lower)) out.emplace_back(n);
  return out;
}

// ---------------------------------------------------------------------------
// The operators.

std::vector<std::optional<size_t>> axes_paired_by_name(const Item& a, const Item& b) {
  size_t ra = value_rank(a), rb = value_rank(b);
  std::vector<std::optional<std::string>> an = axis_name_texts(a, 0, ra), bn = axis_name_texts(b, 0, rb);
  std::vector<std::optional<size_t>> out(ra);
  for (size_t i = 0; i < ra; i++) {
    if (!an[i]) continue;
    // The break keeps the lowest axis of b when several bear the name; two axes of a with the same
    // name both pair with that one.
    for (size_t j = 0; j < rb; j++)
      if (bn[j] && *bn[j] == *an[i]) {
        out[i] = j;
        break;
      }
  }
  return out;
}

std::vector<double> stencil_overhang(std::span<const int64_t> starts, std::span<const uint64_t> sizes,
                                     std::span<const uint64_t> lengths) {
  std::vector<double> out(starts.size());
  for (size_t i = 0; i < starts.size(); i++) {
    // In 128 bits: a start near the 64-bit bounds must not wrap.
    __int128 s = starts[i], k = sizes[i], n = lengths[i];
    // A negative start decides alone: −2 gives 2. From zero on the far end counts: start 9, size 3
    // and length 10 give 10 − 9 − 3 = −2, while start 4 leaves 3 to spare, which the minimum turns
    // into 0.
    __int128 v = s < 0 ? -s : std::min<__int128>(n - s - k, 0);
    out[i] = double(v);
  }
  return out;
}

static Ref<AxisKeys> keys_at(std::span<const Ref<AxisKeys>> keys, size_t j) {
  return j < keys.size() ? keys[j] : Ref<AxisKeys>();
}

// The keys of positions first .. first+k−1 as a new list.
static KindResult<Ref<AxisKeys>> keys_range(const AxisKeys& keys, uint64_t first, uint64_t k) {
  // With 5 keys, first 3 and k 2 take the last two; k 3 would copy past the end of the list.
  KV_CHECK(first + k <= keys.size(), "key range beyond the axis");
  std::vector<Text> texts(keys.keys.begin() + ptrdiff_t(first), keys.keys.begin() + ptrdiff_t(first + k));
  return axis_keys_new(std::move(texts));
}

KindResult<std::vector<Ref<AxisKeys>>> stencil_cell_keys(std::span<const Ref<AxisKeys>> keys, size_t cell_rank,
                                                         std::span<const int64_t> starts,
                                                         std::span<const uint64_t> sizes,
                                                         std::span<const double> overhang) {
  std::vector<Ref<AxisKeys>> out(cell_rank);
  for (size_t j = 0; j < cell_rank; j++) {
    Ref<AxisKeys> k = keys_at(keys, j);
    // Axes behind the window axes are taken whole, so their keys pass on unchanged.
    if (j >= starts.size()) {
      out[j] = std::move(k);
      continue;
    }
    // Fill positions have no keys, so a cell axis with any overhang gets none at all. Zero
    // overhang also means that the start is not negative and the window ends within the axis,
    // which the cast and keys_range below rely on; overhang must therefore come from the same
    // starts and sizes.
    if (overhang[j] != 0 || !k) continue;
    out[j] = TRY(keys_range(*k, uint64_t(starts[j]), sizes[j]));
  }
  return out;
}

KindResult<std::vector<KeyedAxisRead>> keyed_cells_reads(std::span<const Ref<AxisKeys>> value_keys,
                                                         std::span<const Ref<AxisKeys>> reference_keys,
                                                         std::span<const uint64_t> lengths,
                                                         std::span<const int64_t> strides, bool subset) {
  std::vector<KeyedAxisRead> out;
  out.reserve(lengths.size());
  for (size_t j = 0; j < lengths.size(); j++) {
    Ref<AxisKeys> v = keys_at(value_keys, j), w = keys_at(reference_keys, j);
    // Nothing needs reordering when either side lacks keys or both hold the same list; this also
    // spares comparing the texts.
    bool straight = !w || !v || v == w;
    // Separate lists with equal texts in the same order read straight too; the loop stops at the
    // first difference.
    if (!straight && v->size() == w->size()) {
      straight = true;
      for (size_t i = 0; i < v->size() && straight; i++) straight = texts_equal(v->keys[i], w->keys[i]);
    }
    if (straight) {
      // The result takes the value's own keys here, so it has none when only the reference is
      // keyed.
      out.push_back(KeyedAxisRead{IndexView{IndexView::Linear{0, lengths[j], strides[j]}}, std::move(v)});
      continue;
    }
    // One position on the value's axis per entry read, so the result axis is as long as this list,
    // not lengths[j].
    std::vector<uint64_t> pos = TRY(axis_keys_positions(*v, *w, subset));
    IndexView::Table table;
    table.entries.reserve(pos.size());
    // Positions become offsets: 2 and 0 with stride 4 give 8 and 0. The product is unsigned, so a
    // negative stride wraps instead of overflowing.
    for (uint64_t p : pos) table.entries.push_back({1, p * uint64_t(strides[j])});
    out.push_back(KeyedAxisRead{IndexView{std::move(table)}, std::move(w)});
  }
  return out;
}

// ---------------------------------------------------------------------------
// The structural primitives.

Result<std::vector<Item>> numeric_matrix_elements(const Item& value, uint64_t n, const SourceSpan& span) {
  // With rows of length one and the identity mapping, position p reads p mod 1 + 1 × p, which is p
  // itself.
  return numeric_matrix_elements(value, n, uint64_t(1), [](uint64_t p) { return p; }, span);
}

std::vector<IndexView> window_gather_views(std::span<const uint64_t> counts, std::span<const int64_t> strides,
                                           std::span<const uint64_t> movements) {
  std::vector<IndexView> out;
  out.reserve(counts.size());
  for (size_t i = 0; i < counts.size(); i++)
    out.push_back(IndexView{IndexView::Linear{0, counts[i], int64_t(uint64_t(strides[i]) * movements[i])}});
  return out;
}

KindResult<std::vector<Ref<AxisKeys>>> window_cell_keys(std::span<const Ref<AxisKeys>> keys, size_t cell_rank,
                                                        std::span<const WindowSpec> specs,
                                                        std::span<const uint64_t> lengths) {
  std::vector<Ref<AxisKeys>> out(cell_rank);
  for (size_t j = 0; j < cell_rank; j++) {
    Ref<AxisKeys> key = keys_at(keys, j);
    if (j >= specs.size()) {
      out[j] = std::move(key);
      continue;
    }
    if (!key) continue;
    const WindowSpec& s = specs[j];
    uint64_t k = s.size, t = s.movement, n = lengths[j];
    // A window of size zero on a keyed axis yields an empty key list, which differs from null: the
    // axis is keyed but holds no positions.
    if (k == 0) {
      out[j] = TRY(axis_keys_new({}));
      continue;
    }
    // Past this line n is at least k, so the subtractions below cannot go under zero.
    if ((s.padded && k > 2) || n < k) continue;
    // Unpadded, n 7, k 3 and t 2 make (7 − 3) / 2 + 1 = 3 windows. Padded, the division rounds up:
    // n 3, k 2 and t 2 make (3 − 1 + 1) / 2 = 1. The movement t must not be zero.
    uint64_t e = k % 2 == 0 ? 1 : 0;
    uint64_t windows = s.padded ? (n - e + t - 1) / t : (n - k) / t + 1;
    // One key list serves every cell, so it can name the positions only when there is a single
    // window, which starts at 0 and covers the first k keys. Several windows would need different
    // keys, and the axis gets none.
    if (windows == 1) out[j] = TRY(keys_range(*key, 0, k));
  }
  return out;
}

static Text text_at(std::span<const Text> names, size_t j) { return j < names.size() ? names[j] : Text(); }

std::vector<Text> catenated_axis_names(std::span<const Text> left, std::span<const Text> right, size_t rank) {
  std::vector<Text> out(rank);
  for (size_t j = 0; j < rank; j++) {
    Text a = text_at(left, j), b = text_at(right, j);
    if (a && b) {
      if (a->text == b->text) out[j] = std::move(a);
    } else {
      // At least one of the two is null here, so b is either the only name or null itself.
      out[j] = a ? std::move(a) : std::move(b);
    }
  }
  return out;
}

std::vector<IndexView> bounded_gather_views(size_t first, size_t end, std::span<const uint64_t> lengths,
                                            std::span<const uint64_t> bounds, std::span<const uint64_t> strides,
                                            std::span<const __int128> offsets) {
  std::vector<IndexView> out;
  // The guard keeps end − first from wrapping to a huge size when end is below first; the loop
  // then adds nothing. The lists are indexed by the axis number itself, so each must reach end − 1
  // even if first is above zero.
  out.reserve(end > first ? end - first : 0);
  for (size_t j = first; j < end; j++)
    out.push_back(IndexView{IndexView::Bounded{lengths[j], bounds[j], strides[j], offsets[j]}});
  return out;
}

// The one argument axis that moves to each result axis, if exactly one does.
static std::vector<std::optional<size_t>> sole_sources(std::span<const size_t> to_result, size_t result_rank) {
  std::vector<std::optional<size_t>> src(result_rank);
  std::vector<uint32_t> count(result_rank, 0);
  for (size_t i = 0; i < to_result.size(); i++) {
    KV_CHECK(to_result[i] < result_rank, "transposed axis beyond the result");
    // Counting goes on after the first source is noted, so that shared axes can be cleared below:
    // to_result 0, 0, 1 leaves result axis 0 without a source and gives axis 1 the source 2.
    if (count[to_result[i]]++ == 0) src[to_result[i]] = i;
  }
  for (size_t j = 0; j < result_rank; j++)
    if (count[j] != 1) src[j].reset();
  return src;
}

std::vector<Text> transposed_axis_names(std::span<const Text> names, std::span<const size_t> to_result,
                                        size_t result_rank) {
  std::vector<Text> out(result_rank);
  std::vector<std::optional<size_t>> src = sole_sources(to_result, result_rank);
  for (size_t j = 0; j < result_rank; j++)
    if (src[j]) out[j] = text_at(names, *src[j]);
  return out;
}

std::vector<Ref<AxisKeys>> transposed_axis_keys(std::span<const Ref<AxisKeys>> keys, std::span<const size_t> to_result,
                                                size_t result_rank) {
  std::vector<Ref<AxisKeys>> out(result_rank);
  std::vector<std::optional<size_t>> src = sole_sources(to_result, result_rank);
  for (size_t j = 0; j < result_rank; j++)
    if (src[j]) out[j] = keys_at(keys, *src[j]);
  return out;
}

Result<std::vector<uint64_t>> named_selection_positions(std::span<const Text> selector, const AxisKeys& keys,
                                                        const SourceSpan& span) {
  std::vector<uint64_t> out;
  out.reserve(selector.size());
  for (const Text& k : selector) {
    std::string_view key = k ? std::string_view(k->text) : std::string_view();
    std::optional<uint64_t> p = axis_keys_find(keys, key);
    // A null selector text is refused whatever the lookup of the empty text finds. Repeated
    // selector keys are allowed and repeat their position.
    if (!k || !p) return std::unexpected(make_error(span, ErrorCode::Index, "missing key: " + std::string(key)));
    out.push_back(*p);
  }
  return out;
}

Result<std::vector<Buf<int64_t>>> pick_coordinate_fields(std::span<const Item> fields, const SourceSpan& span) {
  std::vector<Buf<int64_t>> out;
  out.reserve(fields.size());
  for (const Item& f : fields) {
    KindResult<Buf<int64_t>> v = view_to_i64_vector(value_typed_view(f));
    if (!v) return std::unexpected(make_error(span, v.error(), "Pick coordinates must be integers"));
    out.push_back(std::move(*v));
  }
  return out;
}

// ---------------------------------------------------------------------------
// Sorting and searching.

template <class At>
static Result<std::vector<uint64_t>> index_of_walk(std::span<const Item> sought, uint64_t count, At at,
                                                   uint64_t not_found, const MatchContext& ctx) {
  // Each sought item walks the searched ones from 0, so the cost is the product of both counts.
  // Items behind the first match are not compared, and an error they would raise does not show.
  std::vector<uint64_t> out;
  out.reserve(sought.size());
  for (const Item& x : sought) {
    uint64_t found = not_found;
    for (uint64_t g = 0; g < count; g++) {
      if (TRY(values_match(at(g), x, ctx))) {
        found = g;
        break;
      }
    }
    out.push_back(found);
  }
  return out;
}

Result<std::vector<uint64_t>> index_of_by_match(std::span<const Item> sought, std::span<const Item> searched,
                                                uint64_t not_found, const MatchContext& ctx) {
  // The spelled-out reference return keeps the lambda from copying an item for every comparison.
  return index_of_walk(
      sought, searched.size(), [&](uint64_t g) -> const Item& { return searched[size_t(g)]; }, not_found, ctx);
}

Result<std::vector<uint64_t>> index_of_by_match_in_value(std::span<const Item> sought, const Item& searched,
                                                         uint64_t not_found, const MatchContext& ctx) {
  // Elements are fetched one at a time as the walk asks for them, so an early match leaves the
  // rest unread.
  return index_of_walk(
      sought, value_count(searched), [&](uint64_t g) { return value_ravel_item(searched, size_t(g)); }, not_found,
      ctx);
}

std::optional<std::vector<double>> value_real_numbers(const Item& value) {
  ValueElements it = value_elements(value);
  return collect(it, [](Item e) { return single_number_of(e); });
}

// ---------------------------------------------------------------------------
// Display and the line editor.

std::u32string layout_characters(std::span<const LayoutEntry> entries, const Item& formatted) {
  std::u32string out;
  out.reserve(entries.size());
  for (const LayoutEntry& e : entries) {
    if (const char32_t* c = std::get_if<char32_t>(&e)) {
      out.push_back(*c);
    } else {
      // The position counts in ravel order, and the element there must be a character for as_char.
      out.push_back(value_ravel_item(formatted, size_t(std::get<uint64_t>(e))).as_char());
    }
  }
  return out;
}


std::string padded_cells_text(std::span<const std::string> cells, size_t width) {
  std::string out;
  for (const std::string& c : cells) {
    // Width counts code points while append counts bytes; a space is one of each, so an "é" of two
    // bytes still gets two spaces at width 3. The check must precede the subtraction, which would
    // wrap for a wider cell.
    size_t n = utf8_count(c);
    KV_CHECK(n <= width, "cell text wider than its column");
    out += c;
    out.append(width - n, ' ');
  }
  return out;
}

std::string code_points_text(std::span<const char32_t> code_points) {
  std::string out;
  for (char32_t c : code_points) append_utf8(out, c);
  return out;
}

}  // namespace kavrel
