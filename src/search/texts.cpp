#include "search/texts.hpp"

#include <bit>
#include <cstring>

#include "array/packed_texts.hpp"
#include "base/utf8.hpp"
#include "execution/control.hpp"
#include "search/hash_index.hpp"

namespace kavrel {

namespace {

// A character vector of rank 1 and nothing more: compared and matched by
// its code points alone.
bool is_text(const Item& it) {
  if (!it.is(Tag::Array)) return false;
  const Array& a = it.as_array();
  return a.rank() == 1 && !a.axis_info() && a.store().kind() == StorageKind::Character;
}

}  // namespace

namespace {

std::optional<TextList> read_text_list(const Item& v, bool unchecked) {
  if (!v.is(Tag::Array)) return std::nullopt;
  const Storage& store = v.as_array().store();
  if (!store.is_mixed()) return std::nullopt;
  TextList list;
  KernelBlocks blocks;
  if (const PackedTexts* packed = store.packed_texts()) {
    list.form = TextList::Form::Bytes;
    size_t texts = 1;
    for (const PackedTexts::Part& part : packed->parts) texts += part.ends.size();
    if (texts >= UINT32_MAX) return std::nullopt;
    TextSpan<uint8_t>* t = list.utf8.grow(texts);
    uint32_t* o = list.rows.grow(packed->size());
    *t++ = {nullptr, 0};
    uint32_t first = 1;  // the part's first text
    for (const PackedTexts::Part& part : packed->parts) {
      for (size_t k = 0; k < part.ends.size(); k++) {
        const std::string_view x = part.text(k);
        *t++ = {reinterpret_cast<const uint8_t*>(x.data()), x.size()};
      }
      for (const uint32_t row : part.rows) *o++ = row ? first + row - 1 : 0;
      first += uint32_t(part.ends.size());
      if (blocks.stop_after(part.rows.size() + part.ends.size())) return TextList::stopped_list();
    }
    return list;
  }
  list.items = store.items();
  const size_t n = list.items.size();
  if (n >= UINT32_MAX) return std::nullopt;  // the tables hold positions of 32 bits
  if (unchecked) {
    list.unchecked = true;
    return list;
  }
  for (size_t first = 0; first < n; first += POLL_BLOCK_ELEMENTS) {
    const size_t end = std::min<size_t>(n, first + POLL_BLOCK_ELEMENTS);
    for (size_t i = first; i < end; i++)
      if (!is_text(list.items[i])) return std::nullopt;
    if (blocks.stop_after(end - first)) return TextList::stopped_list();
  }
  return list;
}

}  // namespace

std::optional<TextList> text_list(const Item& v) { return read_text_list(v, false); }
std::optional<TextList> text_list_unchecked(const Item& v) { return read_text_list(v, true); }

namespace {

enum class Encoded : uint8_t { Done, Declined, Stopped };

// The items' texts as UTF-8 bytes, the list then read as bytes, each row its
// own text. Declined where a code point is a surrogate or beyond U+10FFFF:
// no valid UTF-8 holds it, and the decoded road compares it as it is.
Encoded encode_items(TextList& l, KernelBlocks& blocks) {
  const size_t n = l.items.size();
  Buf<uint8_t> bytes;
  Buf<uint64_t> ends(n);
  uint64_t* e = ends.grow(n);
  const ItemTexts items{l.items.data(), n};
  constexpr size_t AHEAD = 8;
  for (size_t first = 0; first < n; first += POLL_BLOCK_ELEMENTS) {
    const size_t end = std::min<size_t>(n, first + POLL_BLOCK_ELEMENTS);
    for (size_t i = first; i < end; i++) {
      if (i + 2 * AHEAD < n) items.prefetch(i + 2 * AHEAD, 0);
      if (i + AHEAD < n) items.prefetch(i + AHEAD, 1);
      const TextSpan<char32_t> t = item_text(l.items[i]);
      uint8_t* o = bytes.grow(4 * size_t(t.n));
      uint8_t* const from = o;
      bool scalar = true;
      for (size_t k = 0; k < t.n; k++) {
        const char32_t c = t.p[k];
        if (c < 0x80) {
          *o++ = uint8_t(c);
          continue;
        }
        scalar &= c < 0xD800 || (c >= 0xE000 && c <= 0x10FFFF);
        o = put_utf8(scalar ? c : 0, o);
      }
      if (!scalar) return Encoded::Declined;
      bytes.truncate(bytes.size() - 4 * size_t(t.n) + size_t(o - from));
      e[i] = bytes.size();
    }
    if (blocks.stop_after(end - first)) return Encoded::Stopped;
  }
  TextSpan<uint8_t>* spans = l.utf8.grow(n);
  uint32_t* rows = l.rows.grow(n);
  for (size_t i = 0; i < n; i++) {
    const uint64_t from = i ? e[i - 1] : 0;
    spans[i] = {bytes.data() + from, e[i] - from};
    rows[i] = uint32_t(i);
  }
  l.encoded = std::move(bytes);
  l.items = {};
  l.form = TextList::Form::Bytes;
  return Encoded::Done;
}

}  // namespace

bool text_lists_alike(TextList& a, TextList& b) {
  if ((a.form == TextList::Form::Bytes) == (b.form == TextList::Form::Bytes)) return true;
  TextList& l = a.form == TextList::Form::Bytes ? a : b;
  TextList& other = a.form == TextList::Form::Bytes ? b : a;
  KernelBlocks blocks;
  // Encoding reads each item once and spares the bytes' decoding; the rows
  // must stay below 2^32.
  if (other.form == TextList::Form::Items && other.items.size() <= 2 * l.utf8.size() &&
      other.items.size() < UINT32_MAX) {
    const Encoded done = encode_items(other, blocks);
    if (done != Encoded::Declined) return done == Encoded::Done;
  }
  uint64_t total = 0;
  if (!blocks.each(l.utf8.size(), [&](size_t i) { total += utf8_count({reinterpret_cast<const char*>(l.utf8[i].p), l.utf8[i].n}); }))
    return false;
  char32_t* o = l.decoded.grow(total);
  TextSpan<char32_t>* spans = l.points.grow(l.utf8.size());
  if (!blocks.each(l.utf8.size(), [&](size_t i) {
        char32_t* from = o;
        utf8_for_each({reinterpret_cast<const char*>(l.utf8[i].p), l.utf8[i].n}, [&](char32_t c) { *o++ = c; });
        spans[i] = {from, uint64_t(o - from)};
      }))
    return false;
  l.utf8 = Buf<TextSpan<uint8_t>>();
  l.form = TextList::Form::Points;  // the rows name the same texts
  return true;
}

namespace {

// ---------------------------------------------------------------------------
// The key of a text: a text of at most 8 units that fit a byte each is its
// own key, those bytes beside its length, so that a probe decides it in the
// table without reading the text; any other is keyed by the hash of its
// units, read a word at a time where they lie, and compared where a probe
// meets its hash. Keyed by the search's seed; equal texts of one list kind
// key alike.

inline uint64_t word_at(const uint8_t* p) noexcept {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

struct TextKey {
  uint64_t hash;  // where the probe starts
  uint64_t word;  // the units, or the hash
  uint32_t meta;  // SHORT_KEY | the length, or 0 for a hashed text
};
constexpr uint32_t SHORT_KEY = uint32_t(1) << 31;
constexpr uint64_t KEY_M = 0x9E3779B97F4A7C15ull;

template <class U>
[[gnu::always_inline]] inline TextKey text_key(TextSpan<U> t, uint64_t seed) noexcept {
  const auto* p = reinterpret_cast<const uint8_t*>(t.p);
  if (t.n <= 8) {
    uint64_t w;
    bool bytes = true;
    if constexpr (sizeof(U) == 1) {
      w = short_text_word(reinterpret_cast<const char*>(p), size_t(t.n));
    } else {
      w = 0;
      uint32_t high = 0;
      for (size_t k = 0; k < t.n; k++) {
        high |= uint32_t(t.p[k]);
        w |= uint64_t(uint8_t(t.p[k])) << (8 * k);
      }
      bytes = high < 0x100;
    }
    if (bytes) return {hash_mix(w ^ seed ^ (KEY_M * (t.n + 1))), w, SHORT_KEY | uint32_t(t.n)};
  }
  const size_t n = size_t(t.n) * sizeof(U);
  uint64_t h = seed ^ (KEY_M * (n + 1));
  if (n > 8) {
    size_t i = 0;
    for (; i + 8 < n; i += 8) {
      h = (h ^ word_at(p + i)) * KEY_M;
      h ^= h >> 29;
    }
    h = (h ^ word_at(p + n - 8)) * KEY_M;
  } else {
    h = (h ^ short_text_word(reinterpret_cast<const char*>(p), n)) * KEY_M;
  }
  h = hash_mix(h);
  return {h, h, 0};
}

// Equal units, short texts compared a word at a time without a call.
template <class U>
[[gnu::always_inline]] inline bool same_units(TextSpan<U> a, TextSpan<U> b) noexcept {
  if (a.n != b.n) return false;
  const size_t n = size_t(a.n) * sizeof(U);
  const auto *p = reinterpret_cast<const uint8_t*>(a.p), *q = reinterpret_cast<const uint8_t*>(b.p);
  if (n <= 8)
    return short_text_word(reinterpret_cast<const char*>(p), n) == short_text_word(reinterpret_cast<const char*>(q), n);
  if (n <= 16) return word_at(p) == word_at(q) && word_at(p + n - 8) == word_at(q + n - 8);
  if (n <= 32)
    return word_at(p) == word_at(q) && word_at(p + 8) == word_at(q + 8) && word_at(p + n - 16) == word_at(q + n - 16) &&
           word_at(p + n - 8) == word_at(q + n - 8);
  return std::memcmp(p, q, n) == 0;
}

// An open table of first positions by text: a slot holds a text's key
// beside 1 + its position, 0 when free; at most half the slots full, so a
// probe meets a free slot soon. Positions stay below 2^32 − 1 (text_list
// declines longer lists).
template <class L>
class FirstTexts {
  using U = typename L::Unit;
  struct Slot {
    uint64_t word;
    uint32_t meta;
    uint32_t at;
  };
  static_assert(sizeof(Slot) == 16);

 public:
  FirstTexts(const L& texts, uint64_t seed) : texts_(texts), seed_(seed), whole_(whole_slots(texts.size())) {
    const size_t cap = first_slots(whole_);
    mask_ = cap - 1;
    slots_.fill_n(cap, Slot{0, 0, 0});
  }
  // Room for `more` texts to come after `seen` (slots_for); false when told
  // to stop.
  bool make_room(size_t seen, size_t more, KernelBlocks& blocks) {
    const size_t grown = slots_for(mask_ + 1, whole_, count_, seen, more);
    return grown == mask_ + 1 ||
           regrow_slots(slots_, mask_, grown, Slot{0, 0, 0}, [](const Slot& e) { return e.at != 0; },
                        [this](const Slot& e) { return slot_hash(e); }, blocks);
  }
  void prefetch(const TextKey& k) const noexcept { __builtin_prefetch(&slots_[size_t(k.hash) & mask_]); }
  // The hashed text a probe of k will compare first, asked for in two steps
  // (its record, then what the record points to), the slot read by now.
  void prefetch_candidate(const TextKey& k, int step) const noexcept {
    if (k.meta != 0) return;
    const Slot& e = slots_[size_t(k.hash) & mask_];
    if (e.at != 0 && e.word == k.word && e.meta == 0) texts_.prefetch(size_t(e.at) - 1, step);
  }
  // The first position of a text of the table equal to text j of a list of
  // the same units, found through its key k; none there yet, the table's
  // count. The text is read only where a hash has to be confirmed.
  template <class S>
  [[gnu::always_inline]] uint64_t find(const S& list, size_t j, const TextKey& k) const noexcept {
    for (size_t s = size_t(k.hash) & mask_;; s = (s + 1) & mask_) {
      const Slot& e = slots_[s];
      if (e.at == 0) return texts_.size();
      if (e.word == k.word && e.meta == k.meta && (k.meta != 0 || same_units(texts_[size_t(e.at) - 1], list[j])))
        return e.at - 1;
    }
  }
  // Text i, keyed k: the first position of its equal, itself when it is the first.
  [[gnu::always_inline]] uint64_t add(size_t i, const TextKey& k) noexcept {
    for (size_t s = size_t(k.hash) & mask_;; s = (s + 1) & mask_) {
      Slot& e = slots_[s];
      if (e.at == 0) {
        e = Slot{k.word, k.meta, uint32_t(i + 1)};
        count_++;
        return i;
      }
      if (e.word == k.word && e.meta == k.meta && (k.meta != 0 || same_units(texts_[size_t(e.at) - 1], texts_[i])))
        return e.at - 1;
    }
  }

 private:
  // Where a slot's key starts its probe: a hashed text's word is its hash.
  uint64_t slot_hash(const Slot& e) const noexcept {
    if (e.meta == 0) return e.word;
    return hash_mix(e.word ^ seed_ ^ (KEY_M * ((e.meta & ~SHORT_KEY) + 1)));
  }

  const L& texts_;
  uint64_t seed_;
  size_t whole_;
  size_t mask_ = 0;
  size_t count_ = 0;
  Buf<Slot> slots_;  // of the kept mappings: fresh pages cost as much as the probes
};

// The slot a probe of this many texts on will read is asked for first; the
// texts are keyed as far ahead, and their records asked for farther still.
constexpr size_t PROBE_AHEAD = 16;

enum class Keyed : uint8_t { Done, Stopped, NotTexts };

// f(i, key) for each text in order, keyed PROBE_AHEAD texts ahead and the
// slot of its key then fetched; the keys wait in a ring the first cache
// holds, and a hashed text is still there when its probe compares it. An
// unchecked list's items are asked as they are keyed whether they are texts.
// Where f adds to the table, the table makes room for each block first.
template <bool Adds = false, class L, class Table, class F>
Keyed each_keyed_checked(const L& texts, Table& table, uint64_t seed, F&& f) {
  constexpr size_t RING = 2 * PROBE_AHEAD, A = PROBE_AHEAD;
  TextKey ring[RING];
  const size_t n = texts.size();
  bool no_text = false;
  auto key_ahead = [&](size_t i) {
    if (i + 2 * A < n) texts.prefetch(i + 2 * A, 0);
    if (i + A < n) texts.prefetch(i + A, 1);
    if constexpr (std::is_same_v<L, ItemTexts>)
      if (texts.unchecked && !is_text(texts.items[i])) [[unlikely]] {
        no_text = true;
        ring[i % RING] = TextKey{0, 0, 0};
        return;
      }
    const TextKey k = text_key(texts[i], seed);
    table.prefetch(k);
    ring[i % RING] = k;
  };
  for (size_t i = 0; i < std::min(n, A); i++) key_ahead(i);
  KernelBlocks blocks;
  for (size_t first = 0; first < n; first += POLL_BLOCK_ELEMENTS) {
    const size_t end = std::min<size_t>(n, first + POLL_BLOCK_ELEMENTS);
    if constexpr (Adds)
      if (!table.make_room(first, end - first, blocks)) return Keyed::Stopped;
    for (size_t i = first; i < end; i++) {
      if (i + A < n) key_ahead(i + A);
      if (no_text) [[unlikely]] return Keyed::NotTexts;
      if (i + A / 2 < n) table.prefetch_candidate(ring[(i + A / 2) % RING], 0);
      if (i + A / 4 < n) table.prefetch_candidate(ring[(i + A / 4) % RING], 1);
      f(i, ring[i % RING]);
    }
    if (blocks.stop_after(end - first)) return Keyed::Stopped;
  }
  return no_text ? Keyed::NotTexts : Keyed::Done;
}

// The same over a checked list; false when told to stop.
template <bool Adds = false, class L, class Table, class F>
bool each_keyed(const L& texts, Table& table, uint64_t seed, F&& f) {
  return each_keyed_checked<Adds>(texts, table, seed, f) == Keyed::Done;
}

inline uint64_t text_search_seed() { return draw_hash_seed() ^ hash_process_seed(); }

// The first equal text of each of a list's texts, by their hashes.
template <class L>
Buf<int64_t> distinct_firsts(const L& texts) {
  const uint64_t seed = text_search_seed();
  FirstTexts<L> table(texts, seed);
  Buf<int64_t> first(texts.size());
  int64_t* o = first.grow(texts.size());
  if (!each_keyed<true>(texts, table, seed, [&](size_t i, const TextKey& k) { o[i] = int64_t(table.add(i, k)); }))
    return {};
  return first;
}

// For each distinct text that is its own first equal, the first row that
// names one of its equals (−1 where no row does); the others' entries unread.
Buf<int64_t> first_rows(const Buf<int64_t>& firsts, const uint32_t* rows, size_t n, KernelBlocks& blocks) {
  Buf<int64_t> at(firsts.size());
  at.fill_n(firsts.size(), -1);
  if (!blocks.each(n, [&](size_t i) {
        int64_t& f = at[size_t(firsts[rows[i]])];
        if (f < 0) f = int64_t(i);
      }))
    return {};
  return at;
}

// f(table rows, its distinct texts, searched rows, their distinct texts)
// for two lists of one unit.
template <class F>
bool with_alike(const TextList& table, const TextList& searched, F&& f) {
  return with_texts(table, [&](const auto& t, const auto& td) {
    return with_texts(searched, [&](const auto& s, const auto& sd) -> bool {
      using T = std::decay_t<decltype(t)>;
      using S = std::decay_t<decltype(s)>;
      if constexpr (!std::is_same_v<typename T::Unit, typename S::Unit>)
        internal_fault("texts of two kinds searched together");
      else
        return f(t, td, s, sd);
    });
  });
}

// put(j, position) for each searched row. A packed side's distinct texts
// are hashed, each once, and its rows read their answers. False when told
// to stop.
template <class Put>
bool search_lists(const TextList& table, const TextList& searched, Put&& put) {
  return with_alike(table, searched, [&](const auto& t, const auto& td, const auto& s, const auto& sd) -> bool {
    using LT = std::decay_t<decltype(td)>;
    const uint64_t seed = text_search_seed();
    const uint64_t n_t = t.size();
    FirstTexts<LT> index(td, seed);
    Buf<int64_t> firsts(td.size());
    int64_t* fo = firsts.grow(td.size());
    if (!each_keyed<true>(td, index, seed, [&](size_t i, const TextKey& k) { fo[i] = int64_t(index.add(i, k)); })) return false;
    KernelBlocks blocks;
    const bool items = table.form == TextList::Form::Items;
    // The table's position of each of its first texts.
    Buf<int64_t> at;
    if (!items) {
      at = first_rows(firsts, table.rows.data(), size_t(n_t), blocks);
      if (at.size() != firsts.size()) return false;
    }
    auto position = [&](uint64_t found) -> uint64_t {
      if (found == td.size()) return n_t;
      if (items) return found;
      const int64_t p = at[size_t(found)];
      return p < 0 ? n_t : uint64_t(p);
    };
    if (searched.form == TextList::Form::Items)
      return each_keyed(s, index, seed, [&](size_t j, const TextKey& k) { put(j, position(index.find(s, j, k))); });
    Buf<int64_t> answers(sd.size());
    int64_t* a = answers.grow(sd.size());
    if (!each_keyed(sd, index, seed, [&](size_t d, const TextKey& k) { a[d] = int64_t(position(index.find(sd, d, k))); }))
      return false;
    const uint32_t* rows = searched.rows.data();
    return blocks.each(s.size(), [&](size_t j) { put(j, uint64_t(a[rows[j]])); });
  });
}

}  // namespace

Buf<int64_t> text_first_positions(const TextList& texts) {
  return with_texts(texts, [&](const auto& rows, const auto& distinct) -> Buf<int64_t> {
    Buf<int64_t> firsts = distinct_firsts(distinct);
    if (firsts.size() != distinct.size()) return {};
    if (texts.form == TextList::Form::Items) return firsts;
    KernelBlocks blocks;
    const size_t n = rows.size();
    const Buf<int64_t> at = first_rows(firsts, texts.rows.data(), n, blocks);
    if (at.size() != firsts.size()) return {};
    Buf<int64_t> out(n);
    int64_t* o = out.grow(n);
    const uint32_t* r = texts.rows.data();
    if (!blocks.each(n, [&](size_t i) { o[i] = at[size_t(firsts[r[i]])]; })) return {};
    return out;
  });
}

std::optional<Buf<uint8_t>> text_unique_mask(const TextList& texts) {
  if (texts.form == TextList::Form::Items) {
    const size_t n = texts.items.size();
    Buf<uint8_t> mask(n);
    uint8_t* o = mask.grow(n);
    const ItemTexts items{texts.items.data(), n, texts.unchecked};
    const uint64_t seed = text_search_seed();
    FirstTexts<ItemTexts> table(items, seed);
    switch (each_keyed_checked<true>(items, table, seed,
                               [&](size_t i, const TextKey& k) { o[i] = table.add(i, k) == i; })) {
      case Keyed::Done: return mask;
      case Keyed::Stopped: return Buf<uint8_t>();
      case Keyed::NotTexts: break;
    }
    return std::nullopt;
  }
  return with_texts(texts, [&](const auto& rows, const auto& distinct) -> Buf<uint8_t> {
    const size_t n = rows.size();
    Buf<uint8_t> mask(n);
    uint8_t* o = mask.grow(n);
    // A packed list's rows: the first to name each class of its texts.
    const Buf<int64_t> firsts = distinct_firsts(distinct);
    if (firsts.size() != distinct.size()) return {};
    Buf<uint8_t> seen;
    seen.fill_n(firsts.size(), 0);
    const uint32_t* r = texts.rows.data();
    KernelBlocks blocks;
    if (!blocks.each(n, [&](size_t i) {
          uint8_t& s = seen[size_t(firsts[r[i]])];
          o[i] = !s;
          s = 1;
        }))
      return {};
    return mask;
  });
}

Buf<int64_t> text_positions(const TextList& table, const TextList& searched) {
  Buf<int64_t> out(searched.size());
  int64_t* o = out.grow(searched.size());
  if (!search_lists(table, searched, [o](size_t j, uint64_t p) { o[j] = int64_t(p); })) return {};
  return out;
}

Buf<uint8_t> text_member_mask(const TextList& table, const TextList& searched) {
  Buf<uint8_t> out(searched.size());
  uint8_t* o = out.grow(searched.size());
  const uint64_t n_t = table.size();
  if (!search_lists(table, searched, [o, n_t](size_t j, uint64_t p) { o[j] = p < n_t; })) return {};
  return out;
}

}  // namespace kavrel
