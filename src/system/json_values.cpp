#include "system/json_values.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "array/cells.hpp"
#include "array/elements.hpp"
#include "array/kernels/kernels.hpp"
#include "array/list_walks.hpp"
#include "base/stack.hpp"
#include "base/utf8.hpp"
#include "csv/csv.hpp"
#include "files/bytes.hpp"
#include "handler/options.hpp"
#include "json/json5_reader.hpp"
#include "keyed/keyed.hpp"
#include "number/compare.hpp"
#include "number/convert.hpp"
#include "number/float_text.hpp"
#include "number/rational.hpp"

namespace kavrel {

namespace {

constexpr std::string_view FILL_ONLY[] = {"fill"};
constexpr std::string_view NOT_FINITE = "JSON numbers must be finite floats or integers";

// The reader's number texts: integers as decimal digits, everything else a float.
Item json5_number_item(std::string_view text) {
  // An integer of up to 18 digits (an id, a count) fits as it is read.
  const size_t from = !text.empty() && text[0] == '-' ? 1 : 0;
  if (text.size() > from && text.size() - from <= 18) {
    int64_t v = 0;
    size_t i = from;
    for (; i < text.size(); ++i) {
      const unsigned d = unsigned(uint8_t(text[i])) - '0';
      if (d > 9) break;
      v = v * 10 + int64_t(d);
    }
    if (i == text.size()) return Item::integer(from ? -v : v);
  }
  bool integer = true;
  for (const char c : text)
    if (c == '.' || c == 'e' || c == 'E' || c == 'I' || c == 'N') {
      integer = false;
      break;
    }
  if (!integer) {
    std::optional<double> x = float_from_decimal(text);
    KV_CHECK(x.has_value(), "a JSON5 float text that does not read");
    return Item::real(*x);
  }
  int64_t v;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec == std::errc() && r.ptr == text.data() + text.size()) return Item::integer(v);
  std::optional<BigInt> big = BigInt::from_decimal(text);
  KV_CHECK(big.has_value(), "a JSON5 integer text that is not decimal");
  return item_from_rational(Rational(*big));
}

bool is_code(const Item& item) { return item.is(Tag::Function) || item.is(Tag::Operator); }

const AxisKeys* axis_keys(const Array& a, size_t axis) {
  const AxisInfo* info = a.axis_info();
  return info && axis < info->keys.size() ? info->keys[axis].get() : nullptr;
}

constexpr std::string_view TOO_LONG = "JSON text exceeds array limits";
// Texts guessed shorter grow as they are written.
constexpr size_t RESERVE_GUESS_MIN = 4096;
constexpr size_t MAPPED_TEXT_BYTES = size_t(1) << 20;
// A large text keeps this much room past its end: the writer asks for room
// a little past the text it writes (a text's worst escapes, a number's
// whole-word stores), which a block cut to the text would grow for, and
// move, at the very end.
constexpr size_t TEXT_SLACK = 4096;

// A look at a value before its JSON text is written: a bound below the
// text's length, so that a text past the limits fails before any of it is
// made (arrays share their items: a short value may stand for a long text),
// and a guess at the length, so that the text's room is had at once. A
// shared array is looked through once.
//
// A first look samples: it goes through so many arrays in all, and so many
// in each list, the entries of a list being mostly alike; a list's unseen
// arrays are guessed as long as its seen ones, and bound as one number. A
// whole look, for the rest of a list whose text is on its way past the
// limits, goes through every array.
class JsonSize {
 public:
  JsonSize(const CallContext& ctx, bool whole) : ctx_(ctx), whole_(whole) {}
  struct Bound {
    double low = 0;
    double guess = 0;
    bool seen = true;  // false: the guess is unknown
  };
  Result<Bound> of(const Item& v) { return item(v, false, 0); }
  // The items of a list from p on, n of them, without the brackets.
  Result<double> low_of(const Item* p, size_t n, const AxisKeys* keys) {
    const Bound b = TRY(items(p, n, keys, 0));
    return b.low;
  }

 private:
  static constexpr size_t LOOK_ARRAYS = 1024;
  static constexpr size_t LOOK_IN_LIST = 16;
  static constexpr size_t LOOK_DEPTH = 64;
  static constexpr size_t FLOAT_SAMPLES = 64;

  // Bounds and guesses per element of a typed store, a number's digits
  // and its comma or bracket.
  struct PerElement {
    double low, guess;
  };
  static PerElement per_element(StorageKind k) {
    switch (k) {
      case StorageKind::Boolean: return {5, 5.5};
      case StorageKind::U8: return {2, 3.6};
      case StorageKind::I16: return {2, 5};
      case StorageKind::I32: return {2, 7};
      case StorageKind::I64:
      case StorageKind::I64Sentinel: return {2, 11};
      case StorageKind::Float: return {4, 12};
      // Complex numbers fail; characters are texts.
      case StorageKind::Complex:
      case StorageKind::Character:
      case StorageKind::Mixed: break;
    }
    return {1, 1};
  }
  // A float's text and its comma, by the first few of the first stores
  // seen: their digits go from 1 to 17 as the data has them.
  double float_guess(const double* p, size_t n) {
    if (float_samples_ >= FLOAT_SAMPLES) return float_chars_ / double(float_samples_);
    for (size_t i = 0; i < std::min<size_t>(n, 4); ++i) {
      char text[JSON_FLOAT_TEXT_MAX];
      float_chars_ += std::isfinite(p[i]) ? double(json_float_chars(p[i], text)) + 1 : 5;
      ++float_samples_;
    }
    return float_chars_ / double(float_samples_);
  }
  static double digits(int64_t x) {
    double d = x < 0 ? 2 : 1;
    for (uint64_t m = x < 0 ? 0 - uint64_t(x) : uint64_t(x); m >= 10; m /= 10) ++d;
    return d;
  }

  Result<Bound> item(const Item& v, bool in_list, size_t depth) {
    switch (v.tag()) {
      case Tag::Float: return Bound{3, 12};
      case Tag::Integer: return Bound{1, digits(v.as_int())};
      case Tag::Boolean: return Bound{4, v.as_bool() ? 4.0 : 5.0};
      // A character of a list may be one of a text's.
      case Tag::Char: return in_list ? Bound{0, 1} : Bound{3, 3};
      case Tag::Array: return array(v.as_array(), depth);
      case Tag::Rational: return Bound{1, 20};
      case Tag::Complex:
      case Tag::Function:
      case Tag::Operator:
      case Tag::None: break;
    }
    return Bound{0, 0};
  }

  Result<Bound> array(const Array& a, size_t depth) {
    if (const Bound* known = find(&a)) return *known;
    // An array unseen is one number at least.
    if ((!whole_ && looks_ == 0) || depth == LOOK_DEPTH) return Bound{1, 0, false};
    if (!whole_) --looks_;
    const Storage& s = a.store();
    const uint64_t n = s.size();
    const Dims& d = a.dims();
    if (a.rank() == 0) {
      if (n == 0) return Bound{};
      return item(item_at(s, 0), false, depth);
    }
    // Every cell along the last axis is one text or one list in brackets.
    const double cells = d.back() == 0 ? 1 : double(n) / double(d.back());
    if (!s.is_mixed()) {
      // The commas and brackets around the cells of a higher rank are a guess.
      const double around = a.rank() > 1 ? cells + 1 : 0;
      if (s.variant() == StoreVariant::Character) return Bound{double(n) + 2 * cells, double(n) + 2 * cells + around};
      PerElement e = per_element(s.kind());
      if (s.kind() == StorageKind::Float && n) e.guess = float_guess(s.elems<double>().data(), n);
      Bound b{double(n) * e.low + cells, double(n) * e.guess + cells + around};
      if (const AxisKeys* keys = axis_keys(a, a.rank() - 1)) add_keys(b, *keys, cells);
      return b;
    }
    const AxisKeys* keys = a.rank() == 1 ? axis_keys(a, 0) : nullptr;
    Bound b = TRY(items(s.items().data(), n, keys, depth));
    b.low += cells + 1;
    b.guess += cells + 1;
    if (a.refs.load(std::memory_order_relaxed) > 1) remember(&a, b);
    return b;
  }

  // A list's items with the commas between them (and, under keys, the
  // members' keys), the brackets left out.
  Result<Bound> items(const Item* p, size_t n, const AxisKeys* keys, size_t depth) {
    Bound b{n ? double(n - 1) : 0, n ? double(n - 1) : 0};
    size_t members = 0;
    const Array* last = nullptr;
    Bound last_bound;
    size_t unseen = 0, lists = 0;
    double list_guess = 0;
    for (size_t i = 0; i < n; ++i) {
      if (i % POLL_BLOCK_ITEMS == POLL_BLOCK_ITEMS - 1) TRY(call_poll(ctx_));
      const Item& e = p[i];
      // A function entry of an object is left out with its key.
      if (keys && is_code(e)) continue;
      ++members;
      Bound eb;
      if (e.is(Tag::Array)) {
        const Array* ea = &e.as_array();
        if (ea != last) {
          if (whole_ || lists < LOOK_IN_LIST) {
            last_bound = TRY(array(*ea, depth + 1));
          } else if (const Bound* known = find(ea)) {
            last_bound = *known;
          } else {
            last_bound = Bound{1, 0, false};
          }
          last = ea;
        }
        eb = last_bound;
        if (eb.seen) {
          ++lists;
          list_guess += eb.guess;
        } else {
          ++unseen;
        }
      } else {
        eb = TRY(item(e, true, depth));
      }
      b.low += eb.low;
      b.guess += eb.guess;
    }
    if (unseen) b.guess += double(unseen) * (lists ? list_guess / double(lists) : 2);
    if (keys) add_keys(b, *keys, double(members) / double(std::max<size_t>(1, keys->size())));
    return b;
  }

  // The members' keys as JSON strings and their colons, for `times` the
  // table's count of members.
  void add_keys(Bound& b, const AxisKeys& keys, double times) {
    if (&keys != key_table_) {
      key_table_ = &keys;
      key_bytes_ = 0;
      for (const Text& k : keys.keys) key_bytes_ += k ? double(k->text.size()) + 3 : 0;
    }
    b.low += 3 * double(keys.keys.size()) * times;
    b.guess += key_bytes_ * times;
  }

  // The shared arrays looked through: open addressing by address, the
  // table doubled past half full.
  struct Seen {
    const Array* array = nullptr;
    Bound bound;
  };
  static size_t slot_of(const Array* a, size_t size) {
    return size_t((reinterpret_cast<uintptr_t>(a) * 0x9E3779B97F4A7C15u) >> 32) & (size - 1);
  }
  const Bound* find(const Array* a) const {
    if (seen_count_ == 0) return nullptr;
    for (size_t i = slot_of(a, seen_.size());; i = (i + 1) & (seen_.size() - 1)) {
      if (seen_[i].array == a) return &seen_[i].bound;
      if (!seen_[i].array) return nullptr;
    }
  }
  void remember(const Array* a, const Bound& b) {
    if (2 * (seen_count_ + 1) > seen_.size()) {
      std::vector<Seen> old = std::exchange(seen_, std::vector<Seen>(std::max<size_t>(64, 2 * seen_.size())));
      for (const Seen& e : old)
        if (e.array) place(e);
    }
    place({a, b});
    ++seen_count_;
  }
  void place(const Seen& e) {
    size_t i = slot_of(e.array, seen_.size());
    while (seen_[i].array) i = (i + 1) & (seen_.size() - 1);
    seen_[i] = e;
  }

  const CallContext& ctx_;
  const bool whole_;
  size_t looks_ = LOOK_ARRAYS;
  std::vector<Seen> seen_;
  size_t seen_count_ = 0;
  const AxisKeys* key_table_ = nullptr;
  double key_bytes_ = 0;
  size_t float_samples_ = 0;
  double float_chars_ = 0;
};

// The compact JSON text of a value, written as characters straight into the
// result's store: texts are copied from their stores with their escapes,
// numbers written in place, and no value is copied on the way. A vector's
// elements are read from its store; a major cell of a typed array is the run
// of the store it covers.
//
// The writer looks for an interrupt once per array and per block of its
// entries, and guards the stack once per level of nesting (a mixed array or
// a frame of cells), not per value: a number or a text written in place
// neither recurses nor takes long.
class JsonWriter {
 public:
  // `sized`: the room reserved is a length borne out by a text like this
  // one, which a reserve at the rate of a loop's first entries only spoils.
  JsonWriter(const std::optional<Item>& fill, Buf<char32_t>& out, const CallContext& ctx, bool sized = false)
      : fill_(fill), out_(out), ctx_(ctx), sized_(sized) {}

  Result<void> value(const Item& v) {
    TRY(poll());
    return with_stack_guard(bound_, [&]() -> Result<void> { return item(v); });
  }

 private:
  // Texts up to this many characters are written through a pointer with
  // room for every one escaped; longer ones in runs, looking for interrupts.
  static constexpr size_t SHORT_TEXT = 256;
  // Lists of numbers up to this long are written in one stretch.
  static constexpr size_t SHORT_LIST = 16;
  // Records of up to this many members (a post, its author) are written by
  // one loop, the members' look-aheads their own.
  static constexpr size_t SHORT_RECORD = 64;
  // Lists at least this long are sized on their way; those of records at
  // least the second, whose records lie further than the caches reach,
  // ask for the records ahead of them.
  static constexpr size_t LOOK_AHEAD_MIN = 32;
  static constexpr size_t FETCH_AHEAD_MIN = 256;
  static constexpr size_t FETCH_BLOCK_AHEAD = 8;
  // Loops at least this long reserve the room of their text ahead.
  static constexpr size_t RESERVE_AHEAD_MIN = 4 * POLL_BLOCK_ITEMS;

  Result<void> poll() {
    if (out_.size() > MAX_ITEMS) return call_error(ctx_, ErrorCode::Limit, TOO_LONG);
    return call_poll(ctx_);
  }
  // A short list or record does little: one in SHORT_POLL_EVERY polls.
  static constexpr uint32_t SHORT_POLL_EVERY = 8;
  [[gnu::always_inline]] Result<void> poll_short() {
    if (--short_polls_ != 0) [[likely]]
      return {};
    short_polls_ = SHORT_POLL_EVERY;
    return poll();
  }
  // The poll of a loop over n entries before entry i, the text of the loop
  // begun at `start`: once, early in a long loop, the rest is reserved
  // at the rate of the entries so far. One allocation then stands for the
  // chain of growths, and one near the text's size takes the block a text
  // like it left (faulted in already) where a fresh one is cleared page by
  // page. A little under the rate, since a kept block serves only a request
  // no larger than itself; an estimate past the limits is left to growth,
  // and so is one that cannot be had: the guess may be far above the text.
  Result<void> poll_in_loop(size_t start, size_t i, size_t n) {
    if (i == POLL_BLOCK_ITEMS - 1 && n >= RESERVE_AHEAD_MIN && !sized_) {
      const double rest = double(out_.size() - start) / double(i) * double(n - i) * 0.98;
      const double want = double(out_.size()) + rest;
      if (want <= double(MAX_ITEMS)) out_.try_reserve(size_t(want));
    }
    return poll();
  }

  // Inline in the loops over items: only arrays other than plain texts recurse.
  [[gnu::always_inline]] Result<void> item(const Item& v) {
    switch (v.tag()) {
      case Tag::Float: return real(v.as_f64());
      case Tag::Integer: integer(v.as_int()); return {};
      case Tag::Boolean: boolean(v.as_bool()); return {};
      case Tag::Array: {
        const Array& a = v.as_array();
        const Storage& s = a.store();
        if (a.rank() == 1) {
          const AxisInfo* info = a.axis_info();
          if (!info) {
            if (s.variant() == StoreVariant::Character) return string(s.elems<char32_t>().span());
            if (s.size() <= SHORT_LIST && !fill_ && short_numbers(s)) return {};
          }
          if (s.is_mixed()) {
            const size_t n = s.size();
            if (n - 1 < (info ? SHORT_RECORD : SHORT_LIST) && stack_room(bound_)) {
              if (!info) {
                if (!s.items()[0].is(Tag::Char)) return short_list(s.items());
              } else if (info->keys.size() == 1 && info->keys[0] && !info->keys[0]->keys.empty()) {
                return short_record(s.items(), *info->keys[0]);
              }
            } else if (n == 0 && !info) {
              if (&a != empty_seen_) {
                empty_seen_ = &a;
                empty_is_text_ = fill_item(v).is(Tag::Char);
              }
              put(empty_is_text_ ? std::string_view("\"\"") : std::string_view("[]"));
              return {};
            }
          }
        }
        return array(v);
      }
      case Tag::Char: {
        const char32_t c = v.as_char();
        return string(std::span<const char32_t>(&c, 1));
      }
      case Tag::Function:
      case Tag::Operator: return call_error(ctx_, ErrorCode::Domain, "JSON cannot encode functions or operators");
      default: return number(v);
    }
  }

  // A short list, or a short record (an object of few members), written in
  // one loop: no look ahead, one look for an interrupt, and the stack's room
  // known by the caller. The first item of such a list is no character, so
  // the list is no text.
  [[gnu::noinline]] Result<void> short_list(std::span<const Item> items) {
    TRY(poll_short());
    put('[');
    for (size_t i = 0; i < items.size(); ++i) {
      if (i) put(',');
      TRY(item(items[i]));
    }
    put(']');
    return {};
  }
  [[gnu::noinline]] Result<void> short_record(std::span<const Item> items, const AxisKeys& keys) {
    TRY(poll_short());
    put('{');
    KeyTexts* texts = &key_texts(keys);
    bool first = true;
    for (size_t i = 0; i < items.size(); ++i) {
      const Item& v = items[i];
      if (is_code(v)) continue;
      // The members written may have taken this table's place.
      if (texts->keys.get() != &keys) [[unlikely]] texts = &key_texts(keys);
      // A member of a number (an id, a count, a null) or a Boolean: its key
      // and its text in one stretch of room.
      if (!fill_ && !v.is(Tag::Array) && i < texts->at.size() && texts->at[i].size != 0) {
        const KeyText& t = texts->at[i];
        const size_t skip = first ? 1 : 0, n = t.size - skip;
        constexpr size_t ROOM = KEY_PAD + SCALAR_TEXT_MAX;
        char32_t* to = out_.grow(n + ROOM);
        copy_padded(texts->chars.data() + t.start + skip, n, to);
        if (const size_t k = scalar_text(v, to + n)) [[likely]] {
          out_.truncate(out_.size() - ROOM + k);
          first = false;
          continue;
        }
        out_.truncate(out_.size() - n - ROOM);
      }
      TRY(key(*texts, i, first));
      first = false;
      TRY(item(v));
    }
    put('}');
    return {};
  }
  // The text of an integer, a float or a Boolean, written without a fill (no
  // float is null but one that is no number); 0 for any other item, and for
  // an infinity, which fails on the long road.
  static constexpr size_t SCALAR_TEXT_MAX = std::max(INTEGER_TEXT_MAX, JSON_FLOAT_TEXT_MAX);
  // false, true and null, each in a block of eight written whole.
  static constexpr char32_t WORDS[3][8] = {{U'f', U'a', U'l', U's', U'e'}, {U't', U'r', U'u', U'e'},
                                           {U'n', U'u', U'l', U'l'}};
  [[gnu::always_inline]] static size_t scalar_text(const Item& v, char32_t* to) {
    switch (v.tag()) {
      case Tag::Integer: return integer_text(v.as_int(), to);
      case Tag::Float: {
        const double x = v.as_f64();
        if (std::isfinite(x)) [[likely]]
          return json_float_text(x, to);
        if (!std::isnan(x)) return 0;
        std::memcpy(to, WORDS[2], sizeof WORDS[2]);
        return 4;
      }
      case Tag::Boolean:
        std::memcpy(to, WORDS[v.as_bool()], sizeof WORDS[0]);
        return v.as_bool() ? 4 : 5;
      default: return 0;
    }
  }

  // A short list of numbers (a point, a pair of ids) in one stretch of
  // room, without the look for an interrupt a long one has; false for one
  // with a float that is no number, left to the long road.
  [[gnu::always_inline]] bool short_numbers(const Storage& s) {
    const size_t n = s.size();
    switch (s.kind()) {
      case StorageKind::Float: {
        const double* p = s.elems<double>().data();
        bool finite = true;
        for (size_t i = 0; i < n; ++i) finite &= std::isfinite(p[i]);
        if (!finite) return false;
        char32_t* to = out_.grow(n * (1 + JSON_FLOAT_TEXT_MAX) + 2);
        to[0] = U'[';
        const size_t k = 1 + json_float_list(p, n, false, to + 1);
        to[k] = U']';
        out_.truncate(out_.size() - (n * (1 + JSON_FLOAT_TEXT_MAX) + 2) + k + 1);
        return true;
      }
      case StorageKind::U8: short_integers(s.elems<uint8_t>().data(), n); return true;
      case StorageKind::I16: short_integers(s.elems<int16_t>().data(), n); return true;
      case StorageKind::I32: short_integers(s.elems<int32_t>().data(), n); return true;
      case StorageKind::I64: short_integers(s.elems<int64_t>().data(), n); return true;
      default: return false;
    }
  }
  template <class T>
  [[gnu::always_inline]] void short_integers(const T* p, size_t n) {
    constexpr size_t ROOM = 1 + INTEGER_TEXT_MAX;
    char32_t* to = out_.grow(n * ROOM + 2);
    size_t k = 0;
    to[k++] = U'[';
    for (size_t i = 0; i < n; ++i) {
      to[k] = U',';
      k += size_t(i != 0);
      k += integer_text(int64_t(p[i]), to + k);
    }
    to[k++] = U']';
    out_.truncate(out_.size() - (n * ROOM + 2) + k);
  }

  // A word of up to eight letters in two stores of four.
  [[gnu::always_inline]] void put(std::string_view ascii) {
    if (ascii.size() > 8) {
      char32_t* to = out_.grow(ascii.size());
      for (const char c : ascii) *to++ = char32_t(uint8_t(c));
      return;
    }
    char32_t* to = out_.grow(8);
    char32_t word[8] = {};
    for (size_t i = 0; i < ascii.size() && i < 8; ++i) word[i] = char32_t(uint8_t(ascii[i]));
    std::memcpy(to, word, sizeof word);
    out_.truncate(out_.size() - 8 + ascii.size());
  }
  void put(char c) { out_.push_back(char32_t(uint8_t(c))); }

  // n characters from `from`, in blocks of eight: the source may be read and
  // the result written up to KEY_PAD characters past the n.
  static constexpr size_t KEY_PAD = 7;
  [[gnu::always_inline]] void put_padded(const char32_t* from, size_t n) {
    char32_t* to = out_.grow(n + KEY_PAD);
    copy_padded(from, n, to);
    out_.truncate(out_.size() - KEY_PAD);
  }
  [[gnu::always_inline]] static void copy_padded(const char32_t* from, size_t n, char32_t* to) {
    for (size_t j = 0; j < n; j += 8) {
#if defined(__SSE2__)
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + j));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + j + 4));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + j), a);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + j + 4), b);
#else
      std::memcpy(to + j, from + j, 8 * sizeof(char32_t));
#endif
    }
  }

  // A string of n characters cannot fit when the result would outgrow an
  // array: it fails before it is copied.
  Result<void> room_for(size_t n) {
    if (n > MAX_ITEMS - std::min<size_t>(MAX_ITEMS, out_.size() + 2))
      return call_error(ctx_, ErrorCode::Limit, TOO_LONG);
    out_.reserve_more(n + 2);
    return {};
  }

  static bool plain(char32_t c) { return c >= 0x20 && c != '"' && c != '\\'; }

  // A string of n characters, char_at(source, i) the i-th; a long one looks
  // for an interrupt once per block of characters.
  template <class Source, class CharAt>
  Result<void> string(const Source* source, size_t n, CharAt char_at) {
    TRY(room_for(n));
    put('"');
    for (size_t i = 0; i < n; ++i) {
      if (i % POLL_BLOCK_ELEMENTS == POLL_BLOCK_ELEMENTS - 1) TRY(poll());
      const char32_t c = char_at(source, i);
      if (plain(c)) out_.push_back(c);
      else escaped(c);
    }
    put('"');
    return {};
  }
  Result<void> string(std::span<const char32_t> cs) {
    const size_t n = cs.size();
    if (n > SHORT_TEXT) return long_string(cs);
    // Room for every character as the six of a \u escape and the quotes.
    const size_t room = 6 * n + 2;
    char32_t* const start = out_.grow(room);
    char32_t* to = start;
    *to++ = U'"';
    const char32_t* p = cs.data();
    size_t i = 0;
#if defined(__SSE2__)
    // Four characters at a time; a block with one to escape goes one by one
    // (as does any value past 2^31, the lanes comparing signed).
    auto odd = [](__m128i c) {
      return _mm_movemask_epi8(_mm_or_si128(_mm_cmplt_epi32(c, _mm_set1_epi32(0x20)),
                                            _mm_or_si128(_mm_cmpeq_epi32(c, _mm_set1_epi32('"')),
                                                         _mm_cmpeq_epi32(c, _mm_set1_epi32('\\')))));
    };
    for (; i + 4 <= n; i += 4) {
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      if (odd(c) == 0) [[likely]] {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), c);
        to += 4;
        continue;
      }
      for (size_t k = i; k < i + 4; ++k) to = put_char(p[k], to);
    }
    // The last few as the block of the last four, written again where they
    // stand when nothing before them was escaped.
    if (i < n && n >= 4 && size_t(to - start) == i + 1) {
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 4));
      if (odd(c) == 0) [[likely]] {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(start + 1 + n - 4), c);
        to = start + 1 + n;
        i = n;
      }
    }
#endif
    for (; i < n; ++i) to = put_char(p[i], to);
    *to++ = U'"';
    out_.truncate(out_.size() - room + size_t(to - start));
    return {};
  }
  // Runs that need no escape are copied whole.
  Result<void> long_string(std::span<const char32_t> cs) {
    const size_t n = cs.size();
    TRY(room_for(n));
    put('"');
    const char32_t* p = cs.data();
    for (size_t from = 0; from < n; from += POLL_BLOCK_ELEMENTS) {
      if (from) TRY(poll());
      const size_t to = std::min<size_t>(n, from + POLL_BLOCK_ELEMENTS);
      size_t run = from;
      for (size_t i = from; i < to; ++i) {
        if (plain(p[i])) continue;
        out_.append(p + run, p + i);
        escaped(p[i]);
        run = i + 1;
      }
      out_.append(p + run, p + to);
    }
    put('"');
    return {};
  }
  void escaped(char32_t c) {
    char32_t* to = out_.grow(6);
    out_.truncate(out_.size() - 6 + size_t(escape(c, to) - to));
  }
  static char32_t* put_char(char32_t c, char32_t* to) {
    if (plain(c)) [[likely]] {
      *to = c;
      return to + 1;
    }
    return escape(c, to);
  }
  // The escape of a character that needs one, at `to`; past its end.
  static char32_t* escape(char32_t c, char32_t* to) {
    static constexpr char HEX[] = "0123456789abcdef";
    char32_t short_form;
    switch (c) {
      case '"': short_form = U'"'; break;
      case '\\': short_form = U'\\'; break;
      case '\b': short_form = U'b'; break;
      case '\f': short_form = U'f'; break;
      case '\n': short_form = U'n'; break;
      case '\r': short_form = U'r'; break;
      case '\t': short_form = U't'; break;
      default:
        for (const char e : {'\\', 'u', '0', '0', HEX[c >> 4], HEX[c & 15]}) *to++ = char32_t(uint8_t(e));
        return to;
    }
    *to++ = U'\\';
    *to++ = short_form;
    return to;
  }

  bool is_null(const Item& v) const { return fill_ && number_total_compare(v, *fill_) == Ordering::Equal; }

  Result<void> real(double x) {
    if (fill_ || !std::isfinite(x)) [[unlikely]] {
      if (std::isnan(x) || is_null(Item::real(x))) {
        put("null");
        return {};
      }
      if (!std::isfinite(x)) return call_error(ctx_, ErrorCode::Domain, NOT_FINITE);
    }
    char32_t* to = out_.grow(JSON_FLOAT_TEXT_MAX);
    out_.truncate(out_.size() - JSON_FLOAT_TEXT_MAX + json_float_text(x, to));
    return {};
  }
  void integer(int64_t x) {
    if (fill_ && is_null(Item::integer(x))) [[unlikely]]
      return put("null");
    char32_t* to = out_.grow(INTEGER_TEXT_MAX);
    out_.truncate(out_.size() - INTEGER_TEXT_MAX + integer_text(x, to));
  }
  void boolean(bool b) {
    char32_t* to = out_.grow(8);
    std::memcpy(to, WORDS[b], sizeof WORDS[b]);
    out_.truncate(out_.size() - 8 + (b ? 4 : 5));
  }

  // A scalar other than a float, an integer or a Boolean.
  Result<void> number(const Item& v) {
    if (is_null(v)) {
      put("null");
      return {};
    }
    if (!v.is(Tag::Rational) || mpz_cmp_ui(v.as_rational().den(), 1) != 0)
      return call_error(ctx_, ErrorCode::Domain, NOT_FINITE);
    put(v.as_rational().numerator().to_decimal());
    return {};
  }

  Result<void> array(const Item& v) {
    const Array& a = v.as_array();
    const Storage& s = a.store();
    if (a.rank() == 0) return value(item_at(s, 0));
    if (a.rank() == 1) {
      const AxisKeys* keys = axis_keys(a, 0);
      if (s.is_mixed()) {
        const std::span<const Item> items = s.items();
        if (!keys && TRY(mixed_text(v)))
          return string(items.data(), items.size(), [](const Item* p, size_t i) { return p[i].as_char(); });
        return with_stack_guard(bound_, [&]() { return mixed(items.data(), items.size(), keys, true); });
      }
      if (!keys && s.variant() == StoreVariant::Character) return string(s.elems<char32_t>().span());
      return run(s, 0, s.size(), keys);
    }
    KindResult<CellView> view = value_frame_count(v, a.rank() - 1);
    if (!view) return call_error(ctx_, view.error(), "invalid JSON array");
    if (!s.is_mixed()) return cells(a, 0, 0);
    // Mixed cells are arrays of their own, as every other reading of the value makes them.
    const AxisKeys* keys = axis_keys(a, 0);
    return sequence(view->frame_count, keys, nullptr, [&](size_t p) -> Result<void> {
      KindResult<Item> cell = item_in_array_at(*view, p);
      if (!cell) return call_error(ctx_, cell.error(), "invalid JSON array");
      return value(*cell);
    });
  }

  // A mixed vector is text when it holds characters only, or none and a character prototype.
  Result<bool> mixed_text(const Item& v) {
    const std::span<const Item> items = v.as_array().store().items();
    if (items.empty()) return fill_item(v).is(Tag::Char);
    for (size_t i = 0; i < items.size(); ++i) {
      if (i % POLL_BLOCK_ELEMENTS == POLL_BLOCK_ELEMENTS - 1) TRY(poll());
      if (!items[i].is(Tag::Char)) return false;
    }
    return true;
  }

  // The major cells of a typed array from `axis` on, from element `at`.
  Result<void> cells(const Array& a, size_t axis, uint64_t at) {
    const Dims& d = a.dims();
    const AxisKeys* keys = axis_keys(a, axis);
    const Storage& s = a.store();
    if (axis + 1 == d.size()) {
      if (!keys && s.variant() == StoreVariant::Character)
        return string(std::span<const char32_t>(s.elems<char32_t>().data() + at, d[axis]));
      return run(s, at, d[axis], keys);
    }
    uint64_t cell = 1;
    for (size_t k = axis + 1; k < d.size(); ++k) cell *= d[k];
    return with_stack_guard(bound_, [&]() -> Result<void> {
      return sequence(d[axis], keys, nullptr, [&](size_t i) { return cells(a, axis + 1, at + i * cell); });
    });
  }

  // The items of a mixed vector as an array, or as an object under keys
  // (function entries left out with their keys when `drops`).
  Result<void> mixed(const Item* p, size_t n, const AxisKeys* keys, bool drops) {
    if (n < LOOK_AHEAD_MIN) return sequence(n, keys, drops ? p : nullptr, [&](size_t i) { return item(p[i]); });
    Ahead ahead{out_.size()};
    // A list of typed arrays (points, texts) has each in one block, the
    // array and its elements: that block alone is asked for ahead.
    if (p[0].is(Tag::Array) && !p[0].as_array().store().is_mixed()) {
      if (!keys && !fill_) return points(p, n);
      return sequence(n, keys, drops ? p : nullptr, [&](size_t i) -> Result<void> {
        TRY(look_ahead(ahead, p, i, n, keys));
        if (i + FETCH_BLOCK_AHEAD < n && p[i + FETCH_BLOCK_AHEAD].is(Tag::Array))
          fetch_whole(&p[i + FETCH_BLOCK_AHEAD].as_array());
        return item(p[i]);
      });
    }
    if (n < FETCH_AHEAD_MIN)
      return sequence(n, keys, drops ? p : nullptr, [&](size_t i) -> Result<void> {
        TRY(look_ahead(ahead, p, i, n, keys));
        return item(p[i]);
      });
    return sequence(n, keys, drops ? p : nullptr, [&](size_t i) -> Result<void> {
      TRY(look_ahead(ahead, p, i, n, keys));
      fetch_ahead(p, i, n);
      return item(p[i]);
    });
  }

  // A long list of typed arrays, without keys or a fill: each entry that is
  // a short float vector (a point of a ring) is written with its comma in
  // one stretch of room, the rest by item(). A ring of points spends as
  // much on each point's way as on its two numbers.
  Result<void> points(const Item* p, size_t n) {
    constexpr size_t ROOM = 1 + JSON_FLOAT_TEXT_MAX;
    TRY(poll());
    const size_t start = out_.size();
    Ahead ahead{start};
    put('[');
    for (size_t i = 0; i < n; ++i) {
      if (i % POLL_BLOCK_ITEMS == POLL_BLOCK_ITEMS - 1) TRY(poll_in_loop(start, i, n));
      TRY(look_ahead(ahead, p, i, n, nullptr));
      if (i + FETCH_BLOCK_AHEAD < n && p[i + FETCH_BLOCK_AHEAD].is(Tag::Array))
        fetch_whole(&p[i + FETCH_BLOCK_AHEAD].as_array());
      size_t m = 0;
      if (const double* xs = short_floats(p[i], m)) [[likely]] {
        char32_t* to = out_.grow(m * ROOM + 3);
        size_t k = 0;
        to[k] = U',';
        k += size_t(i != 0);
        to[k++] = U'[';
        k += json_float_list(xs, m, false, to + k);
        to[k++] = U']';
        out_.truncate(out_.size() - (m * ROOM + 3) + k);
        continue;
      }
      if (i) put(',');
      TRY(item(p[i]));
    }
    put(']');
    return {};
  }
  // The elements of v when it is a float vector of at most SHORT_LIST
  // numbers, none of them infinite or no number, with no keys; else null.
  [[gnu::always_inline]] static const double* short_floats(const Item& v, size_t& n) {
    if (!v.is(Tag::Array)) return nullptr;
    const Array& a = v.as_array();
    if (a.rank() != 1 || a.axis_info()) return nullptr;
    const Storage& s = a.store();
    if (s.variant() != StoreVariant::Float) return nullptr;
    n = s.size();
    if (n > SHORT_LIST) return nullptr;
    const double* xs = s.elems<double>().data();
    bool finite = true;
    for (size_t i = 0; i < n; ++i) finite &= std::isfinite(xs[i]);
    return finite ? xs : nullptr;
  }

  // A long list's text on its way: at entries 1, 2, 4, … its length so far,
  // at its rate, is set against the limits; once past them, the rest is
  // bound by a whole look (the first look sampled such a list), once.
  struct Ahead {
    size_t start;
    size_t next = 1;
  };
  [[gnu::always_inline]] Result<void> look_ahead(Ahead& a, const Item* p, size_t i, size_t n, const AxisKeys* keys) {
    if (i != a.next) [[likely]]
      return {};
    a.next = 2 * i;
    const double rate = double(out_.size() - a.start) / double(i);
    if (double(out_.size()) + rate * double(n - i) <= double(MAX_ITEMS)) return {};
    a.next = SIZE_MAX;
    const double rest = TRY(JsonSize(ctx_, true).low_of(p + i, n - i, keys));
    if (double(out_.size()) + rest > double(MAX_ITEMS)) return call_error(ctx_, ErrorCode::Limit, TOO_LONG);
    return {};
  }

  // Elements first..first+n of a typed store as an array, or as an object under keys.
  Result<void> run(const Storage& s, size_t first, size_t n, const AxisKeys* keys) {
    switch (s.kind()) {
      case StorageKind::Float: {
        const double* p = s.elems<double>().data() + first;
        if (!keys) return numbers(p, n);
        return sequence(n, keys, nullptr, [&](size_t i) { return real(p[i]); });
      }
      case StorageKind::Boolean: {
        const uint8_t* p = s.elems<uint8_t>().data() + first;
        return sequence(n, keys, nullptr, [&](size_t i) -> Result<void> {
          boolean(p[i] != 0);
          return {};
        });
      }
      case StorageKind::U8: return integers<uint8_t>(s, first, n, keys);
      case StorageKind::I16: return integers<int16_t>(s, first, n, keys);
      case StorageKind::I32: return integers<int32_t>(s, first, n, keys);
      case StorageKind::I64: return integers<int64_t>(s, first, n, keys);
      case StorageKind::Mixed:
        return with_stack_guard(bound_, [&]() { return mixed(s.items().data() + first, n, keys, false); });
      case StorageKind::I64Sentinel:
      case StorageKind::Complex:
      case StorageKind::Character: break;
    }
    return sequence(n, keys, nullptr, [&](size_t i) { return value(item_at(s, first + i)); });
  }

  // The lines of an array's or a store's first 64 bytes, where every part
  // the writer reads lies: two lines unless the object starts one.
  static void fetch_whole(const void* p) {
    __builtin_prefetch(p);
    __builtin_prefetch(static_cast<const char*>(p) + 63);
  }
  // A walk over many small records waits on their loads: the parts of the
  // records further on are asked for ahead, one level nearer each step (the
  // record, its store and shape, the store's items, the arrays they hold,
  // the stores of those and their elements).
  static void fetch_ahead(const Item* p, size_t i, size_t n) {
    auto array_at = [&](size_t k) { return k < n && p[k].is(Tag::Array) ? &p[k].as_array() : nullptr; };
    // The arrays a record holds, up to eight of them, each to f.
    auto each_held = [](const Array* a, auto f) {
      if (!a || !a->store().is_mixed()) return;
      const std::span<const Item> items = a->store().items();
      for (size_t k = 0; k < std::min<size_t>(items.size(), 8); ++k)
        if (items[k].is(Tag::Array)) f(items[k].as_array());
    };
    if (const Array* a = array_at(i + 16)) fetch_whole(a);
    if (const Array* a = array_at(i + 10)) {
      fetch_whole(&a->store());
      __builtin_prefetch(a->axis_info());
    }
    if (const Array* a = array_at(i + 6)) {
      // A record's items span a few lines; every one of them is read next.
      const Storage& s = a->store();
      if (s.is_mixed()) {
        const char* items = reinterpret_cast<const char*>(s.items().data());
        const size_t bytes = std::min<size_t>(s.items().size() * sizeof(Item), 256);
        for (size_t at = 0; at < bytes; at += 64) __builtin_prefetch(items + at);
      } else {
        __builtin_prefetch(s.data());
      }
    }
    each_held(array_at(i + 4), [](const Array& a) { fetch_whole(&a); });
    each_held(array_at(i + 2), [](const Array& a) { fetch_whole(&a.store()); });
    each_held(array_at(i + 1), [](const Array& a) { __builtin_prefetch(a.store().data()); });
  }

  template <class T>
  Result<void> integers(const Storage& s, size_t first, size_t n, const AxisKeys* keys) {
    const T* p = s.elems<T>().data() + first;
    if (!keys) return numbers(p, n);
    return sequence(n, keys, nullptr, [&](size_t i) -> Result<void> {
      integer(int64_t(p[i]));
      return {};
    });
  }

  // The numbers of a typed store as an array, each written with the comma
  // before it; a float that may be null or is no number goes by real().
  template <class T>
  Result<void> numbers(const T* p, size_t n) {
    constexpr bool REAL = std::is_same_v<T, double>;
    constexpr size_t ROOM = 1 + (REAL ? JSON_FLOAT_TEXT_MAX : INTEGER_TEXT_MAX);
    TRY(poll());
    const size_t start = out_.size();
    put('[');
    if constexpr (REAL)
      if (!fill_) return floats(p, n, start);
    for (size_t i = 0; i < n; ++i) {
      if (i % POLL_BLOCK_ITEMS == POLL_BLOCK_ITEMS - 1) TRY(poll_in_loop(start, i, n));
      if (fill_ || (REAL && !std::isfinite(double(p[i])))) [[unlikely]] {
        if (i) put(',');
        if constexpr (REAL) TRY(real(p[i]));
        else integer(int64_t(p[i]));
        continue;
      }
      char32_t* to = out_.grow(ROOM);
      size_t k = 0;
      if (i) to[k++] = U',';
      if constexpr (REAL) k += json_float_text(p[i], to + k);
      else k += integer_text(int64_t(p[i]), to + k);
      out_.truncate(out_.size() - ROOM + k);
    }
    put(']');
    return {};
  }

  // The floats of a vector after its "[" (written at `start`), without a
  // fill: the blocks between polls written by one call each, but for a
  // block holding a float that is no number, which goes one by one.
  Result<void> floats(const double* p, size_t n, size_t start) {
    constexpr size_t ROOM = 1 + JSON_FLOAT_TEXT_MAX;
    for (size_t i = 0; i < n;) {
      if (i) TRY(poll_in_loop(start, i, n));
      const size_t end = std::min<size_t>(n, ((i + 1) / POLL_BLOCK_ITEMS + 1) * POLL_BLOCK_ITEMS - 1);
      bool finite = true;
      for (size_t j = i; j < end; ++j) finite &= std::isfinite(p[j]);
      if (finite) [[likely]] {
        char32_t* to = out_.grow((end - i) * ROOM);
        out_.truncate(out_.size() - (end - i) * ROOM + json_float_list(p + i, end - i, i != 0, to));
      } else {
        for (size_t j = i; j < end; ++j) {
          if (j) put(',');
          TRY(real(p[j]));
        }
      }
      i = end;
    }
    put(']');
    return {};
  }

  // "[" each "," … "]", or under keys "{" key ":" each … "}"; with `items`,
  // function entries are left out of an object. A number's digits cost as
  // much as a call, so the loop looks for an interrupt as often as one over
  // items does.
  template <class Each>
  Result<void> sequence(size_t n, const AxisKeys* keys, const Item* items, Each each) {
    TRY(poll());
    if (keys) return object(n, *keys, items, each);
    const size_t start = out_.size();
    put('[');
    for (size_t i = 0; i < n; ++i) {
      if (i % POLL_BLOCK_ITEMS == POLL_BLOCK_ITEMS - 1) TRY(poll_in_loop(start, i, n));
      if (i) put(',');
      TRY(each(i));
    }
    put(']');
    return {};
  }
  template <class Each>
  Result<void> object(size_t n, const AxisKeys& keys, const Item* items, Each& each) {
    const size_t start = out_.size();
    put('{');
    KeyTexts* texts = &key_texts(keys);
    bool first = true;
    for (size_t i = 0; i < n; ++i) {
      if (i % POLL_BLOCK_ITEMS == POLL_BLOCK_ITEMS - 1) TRY(poll_in_loop(start, i, n));
      if (items && is_code(items[i])) continue;
      // The members written may have taken this table's place.
      if (texts->keys.get() != &keys) [[unlikely]] texts = &key_texts(keys);
      TRY(key(*texts, i, first));
      first = false;
      TRY(each(i));
    }
    put('}');
    return {};
  }

  // A key's text in its table's chars: "," then the key as a JSON string and ":".
  struct KeyText {
    size_t start = 0;
    size_t size = 0;
  };
  // The texts of one table's keys, each made when first written.
  struct KeyTexts {
    Ref<AxisKeys> keys;
    std::vector<KeyText> at;
    Buf<char32_t> chars;
  };
  // Records of a few shapes take turns (a post, its author, their links):
  // each table's texts are kept, found by its address. Past half the slots
  // all are let go.
  static constexpr size_t KEPT_KEY_TABLES = 128;

  KeyTexts& key_texts(const AxisKeys& keys) {
    std::vector<KeyTexts>& tables = key_tables_;
    size_t i = size_t((reinterpret_cast<uintptr_t>(&keys) * 0x9E3779B97F4A7C15u) >> 57);
    for (; tables[i].keys; i = (i + 1) % KEPT_KEY_TABLES)
      if (tables[i].keys.get() == &keys) [[likely]]
        return tables[i];
    if (++key_tables_used() > KEPT_KEY_TABLES / 2) {
      for (KeyTexts& t : tables) t.keys = nullptr;
      key_tables_used() = 1;
      i = size_t((reinterpret_cast<uintptr_t>(&keys) * 0x9E3779B97F4A7C15u) >> 57);
    }
    KeyTexts& t = tables[i];
    t.keys = Ref<AxisKeys>::share(const_cast<AxisKeys*>(&keys));
    t.at.assign(keys.keys.size(), KeyText{});
    t.chars.clear();
    return t;
  }

  // The "," before a member (unless first), its key as a JSON string and
  // ":"; each key's text is kept with its table, since records side by side
  // share their table.
  [[gnu::always_inline]] Result<void> key(KeyTexts& texts, size_t i, bool first) {
    if (i < texts.at.size() && texts.at[i].size != 0) [[likely]] {
      const KeyText& t = texts.at[i];
      put_padded(texts.chars.data() + t.start + (first ? 1 : 0), t.size - (first ? 1 : 0));
      return {};
    }
    return new_key(texts, i, first);
  }
  [[gnu::noinline]] Result<void> new_key(KeyTexts& texts, size_t i, bool first) {
    const AxisKeys& keys = *texts.keys;
    if (i >= keys.keys.size() || !keys.keys[i])
      return call_error(ctx_, ErrorCode::Domain, "JSON objects need a key for every entry");
    if (!first) put(',');
    const size_t start = out_.size();
    key_scratch_.clear();
    extend_chars_from_bytes(key_scratch_, keys.keys[i]->text);
    TRY(string(key_scratch_.span()));
    put(':');
    KeyText& t = texts.at[i];
    t.start = texts.chars.size();
    texts.chars.push_back(U',');
    texts.chars.append(out_.data() + start, out_.data() + out_.size());
    t.size = texts.chars.size() - t.start;
    // put_padded reads up to KEY_PAD characters past a text.
    texts.chars.fill_n(KEY_PAD, U'\0');
    return {};
  }

  const std::optional<Item>& fill_;
  Buf<char32_t>& out_;
  const CallContext& ctx_;
  const bool sized_;
  // Kept from one text to the next on a thread: records written again and
  // again (the answers of a service) have their tables' texts made once.
  struct KeptTables {
    std::vector<KeyTexts> tables = std::vector<KeyTexts>(KEPT_KEY_TABLES);
    size_t used = 0;
  };
  static KeptTables& thread_key_tables() {
    static thread_local KeptTables kept;
    return kept;
  }
  KeptTables& kept_ = thread_key_tables();
  std::vector<KeyTexts>& key_tables_ = kept_.tables;
  size_t& key_tables_used() { return kept_.used; }
  Buf<char32_t> key_scratch_;
  StackBound bound_;
  uint32_t short_polls_ = 1;
  // The empty list last written, and whether it is an empty text: the lists
  // a reader makes of every [] are one.
  const Array* empty_seen_ = nullptr;
  bool empty_is_text_ = false;
};

}  // namespace

namespace {

// json_to_value as the reader goes, without a document tree: null is a copy of
// fill, arrays become vectors through numeric_vector_from_items (nulls
// flagged), objects keyed vectors; one frame per open array or object, and a
// later member replacing an earlier one of its key in place.
//
// A document is mostly many small containers of one shape: the frames keep
// their room from one container to the next, each key text is made once,
// objects whose keys repeat those of a recent one share its key table, and
// short strings seen recently share their vector, as do short lists of
// shared strings.
class ItemSink final : public json::Json5Sink {
 public:
  ItemSink(Item fill, const CallContext& ctx) : fill_(std::move(fill)), ctx_(ctx) {}

  std::optional<Item> root;
  std::optional<EvalError> error;

  bool null() override { return place(fill_, true); }
  bool boolean(bool b) override { return place(Item::boolean(b)); }
  bool number(std::string_view text) override { return place(json5_number_item(text)); }
  bool string(std::string_view s, bool ascii) override {
    auto made = [&] { return ascii ? char_vector_of_ascii(s, &string_runs_) : char_vector_of_text(s, &string_runs_); };
    if (s.size() > SHARED_STRING_BYTES) return place(made());
    SharedString& slot = strings_[short_hash(s) % SHARED_STRINGS];
    if (!slot.item || slot.size != s.size() || !json::json5_detail::same_bytes(slot.text, s.data(), s.size())) {
      slot.size = uint8_t(s.size());
      std::memcpy(slot.text, s.data(), s.size());
      slot.item = made();
    }
    return place(*slot.item);
  }
  bool begin_array() override { return open(false); }
  bool begin_object() override { return open(true); }
  bool key(std::string_view k) override {
    Frame& f = frames_[depth_ - 1];
    const size_t n = f.items.size();
    if (f.in_order) {
      // The keys so far are the expected table's first ones, distinct from this next one.
      if (f.expected->has(n, k)) [[likely]] {
        f.slot = n;
        f.items.emplace_back();
        return true;
      }
      f.in_order = false;
      f.keys.assign(f.expected->keys().begin(), f.expected->keys().begin() + ptrdiff_t(n));
      f.prefix = n;
    }
    // A key of the expected table is a repeat when it stands in the prefix
    // kept; a later one of its keys is at hand without a search for its text
    // (as is one of the table a frame had last, which names keys all the same).
    Text known;
    if (f.prefix || f.expected) {
      if (std::optional<uint64_t> at = f.expected ? f.expected->table->find(k) : std::nullopt) {
        if (*at < f.prefix) return f.slot = size_t(*at), true;
        known = f.expected->keys()[*at];
      }
    }
    const size_t own = f.keys.size() - f.prefix;
    if (own < 16) {
      for (size_t i = f.prefix; i < f.keys.size(); ++i)
        if (f.keys[i]->text == k) return f.slot = i, true;
    } else {
      if (f.positions.empty())
        for (size_t i = f.prefix; i < f.keys.size(); ++i) f.positions.emplace(f.keys[i]->text, i);
      if (auto it = f.positions.find(k); it != f.positions.end()) return f.slot = it->second, true;
    }
    f.slot = f.keys.size();
    f.keys.push_back(known ? std::move(known) : interned(k));
    if (!f.positions.empty()) f.positions.emplace(f.keys.back()->text, f.slot);
    f.items.emplace_back();
    return true;
  }
  std::string_view next_key() override {
    const Frame& f = frames_[depth_ - 1];
    if (!f.in_order) return {};
    const size_t n = f.items.size();
    return n < f.expected->size() ? f.expected->plain[n] : std::string_view();
  }
  // The expected table's next key, distinct from those before it.
  bool expected_key(std::string_view) override {
    Frame& f = frames_[depth_ - 1];
    f.slot = f.items.size();
    f.items.emplace_back();
    return true;
  }
  bool end_array() override {
    Frame& f = frames_[--depth_];
    const Dims dims{f.items.size()};
    if (f.items.empty()) {
      if (!empty_array_) {
        KindResult<Item> v = numeric_vector_from_items(dims, {}, &f.nulls, Item::integer(0));
        if (!v) return built(std::move(v), "invalid JSON array");
        empty_array_ = std::move(*v);
      }
      return place(*empty_array_);
    }
    if (floats_only(f)) return built(float_vector(f), "invalid JSON array");
    if (std::optional<Item> v = integer_vector(f)) return place(std::move(*v));
    SharedArray* slot = shared_array_slot(f);
    if (slot && slot->item) return place(*slot->item);
    KindResult<Item> v = numeric_vector_from_items(dims, taken(f.items), &f.nulls, Item::integer(0));
    if (slot && v) slot->item = *v;
    return built(std::move(v), "invalid JSON array");
  }
  // The keyed shape is made whole before the array, so the array's
  // dimensions are not made twice.
  bool end_object() override {
    Frame& f = frames_[--depth_];
    if (f.items.empty()) {
      if (!empty_object_) {
        KindResult<Item> v = keyed_vector_from_items({}, {});
        if (!v) return built(std::move(v), "invalid JSON object");
        empty_object_ = std::move(*v);
      }
      return place(*empty_object_);
    }
    Dims dims{f.items.size()};
    if (KindResult<uint64_t> n = element_count_checked(dims); !n)
      return built(std::unexpected(n.error()), "invalid JSON object");
    if (!(f.in_order && f.items.size() == f.expected->size())) {
      if (f.in_order) f.keys.assign(f.expected->keys().begin(), f.expected->keys().begin() + ptrdiff_t(f.items.size()));
      f.expected = key_table(f.keys);
    }
    Expected& next = expected_entry(f.context);
    if (next.table != f.expected) next.table = f.expected;
    Shape shape(std::move(dims));
    shape.axis_info = f.expected->info;
    Item made = array_item_of_items(std::move(shape), std::span<Item>(f.items), &object_runs_);
    f.items.clear();
    return place(std::move(made));
  }

 private:
  // A table of keys, its axis information and its key texts side by side,
  // which the keys read are held against.
  struct Table : RefCounted {
    explicit Table(Ref<AxisKeys> k) : table(std::move(k)) {
      AxisInfo a;
      a.keys.push_back(table);
      info = SharedAxisInfo(std::move(a));
      starts.push_back(0);
      for (const Text& t : table->keys) {
        texts += t->text;
        starts.push_back(uint32_t(texts.size()));
      }
      for (size_t i = 0; i < size(); ++i) {
        const std::string_view k(texts.data() + starts[i], starts[i + 1] - starts[i]);
        plain.push_back(k.find_first_of("\"'\\\n\r") == std::string_view::npos ? k : std::string_view());
      }
    }
    friend void ref_destroy(Table* p) noexcept { delete p; }
    const std::vector<Text>& keys() const { return table->keys; }
    size_t size() const { return table->keys.size(); }
    // Whether key i is k.
    bool has(size_t i, std::string_view k) const {
      return i + 1 < starts.size() && starts[i + 1] - starts[i] == k.size() &&
             std::memcmp(texts.data() + starts[i], k.data(), k.size()) == 0;
    }
    Ref<AxisKeys> table;
    SharedAxisInfo info;
    std::string texts;
    std::vector<uint32_t> starts;
    // Each key as the reader may find it written, where it needs no escape
    // in either quote; else nothing.
    std::vector<std::string_view> plain;
  };

  struct Frame {
    bool object = false;
    std::vector<Item> items;
    std::vector<bool> nulls;
    // An object's keys, while they are the expected table's in its order
    // (in_order), are that table's alone; then they are the frame's own.
    bool in_order = false;
    Ref<Table> expected;
    // Once off the order: how many of the keys are the expected table's first.
    size_t prefix = 0;
    std::vector<Text> keys;
    // Past 16 members: each key's place; the views are of the key texts.
    std::unordered_map<std::string_view, size_t> positions;
    size_t slot = 0;
    // Where the container stands: a hash of the keys of the members it lies
    // in and of the arrays between them.
    uintptr_t context = 0;
  };

  // An object mostly has the keys of the last one that stood where it
  // stands (the user of every post, each line of an order): the table that
  // one had, by a hash of its place, with its axis information. The
  // places go in sets of two by their hash, the one used last first: a
  // document has a few dozen places, and two whose hashes meet would
  // otherwise take each other's tables away.
  static constexpr size_t EXPECTED_SETS = 256;
  struct Expected {
    uintptr_t context = 0;
    Ref<Table> table;
  };
  // The top eight bits of the hash: one of the 256 sets.
  Expected* expected_set(uintptr_t context) { return &expected_[2 * size_t((context * 0x9E3779B97F4A7C15u) >> 56)]; }
  // The entry of a place, first in its set from now; null when it has none.
  const Expected* expected_of(uintptr_t context) {
    Expected* set = expected_set(context);
    if (set[0].context == context) return &set[0];
    if (set[1].context != context) return nullptr;
    std::swap(set[0], set[1]);
    return &set[0];
  }
  // The entry of a place, made in place of the set's older one if need be.
  Expected& expected_entry(uintptr_t context) {
    Expected* set = expected_set(context);
    if (set[0].context == context) return set[0];
    if (set[1].context == context) {
      std::swap(set[0], set[1]);
      return set[0];
    }
    set[1] = std::move(set[0]);
    set[0].context = context;
    set[0].table = {};
    return set[0];
  }

  // Of a text up to SHARED_STRING_BYTES long, by words that may overlap.
  static size_t short_hash(std::string_view s) {
    const size_t n = s.size();
    auto word = [&](size_t at, auto w) {
      std::memcpy(&w, s.data() + at, sizeof w);
      return uint64_t(w);
    };
    uint64_t h = n * 0x9E3779B97F4A7C15u;
    if (n >= 8) {
      for (size_t i = 0; i + 8 < n; i += 8) h = (h ^ word(i, uint64_t())) * 0xBF58476D1CE4E5B9u;
      h ^= word(n - 8, uint64_t());
    } else if (n >= 4) {
      h ^= word(0, uint32_t()) | word(n - 4, uint32_t()) << 32;
    } else {
      for (size_t i = 0; i < n; ++i) h ^= uint64_t(uint8_t(s[i])) << (8 * i);
    }
    h *= 0x94D049BB133111EBu;
    return size_t(h ^ (h >> 31));
  }

  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>()(s); }
  };

  // Key texts and key tables kept for reuse; past these counts new ones are
  // made and not kept.
  static constexpr size_t KEPT_KEYS = size_t(1) << 16;
  static constexpr size_t KEPT_TABLES = 256;
  // Short strings that repeat (a tag, a category) share one vector: the last
  // string seen in each of these slots by its hash.
  static constexpr size_t SHARED_STRING_BYTES = 24;
  static constexpr size_t SHARED_STRINGS = 512;
  struct SharedString {
    uint8_t size = 0;
    char text[SHARED_STRING_BYTES];
    std::optional<Item> item;
  };
  // Likewise a short array of arrays (a list of tags, its strings shared):
  // the last one of each slot by the arrays it holds. The slot holds them
  // too, so an address it compares is never one reused by another array.
  static constexpr size_t SHARED_ARRAY_ITEMS = 4;
  static constexpr size_t SHARED_ARRAYS = 256;
  struct SharedArray {
    std::vector<Item> parts;
    std::optional<Item> item;
  };

  // An array of floats only, one of them a finite float that is no null, as
  // numeric_vector_from_items stores it, without the items' own vector.
  static bool floats_only(const Frame& f) {
    bool finite = false;
    for (size_t i = 0; i < f.items.size(); ++i) {
      if (!f.items[i].is(Tag::Float)) return false;
      finite = finite || (std::isfinite(f.items[i].as_f64()) && !f.nulls[i]);
    }
    return finite;
  }
  // Such an array as its float vector; one short enough for a block is
  // placed with its floats in the numbers' runs.
  KindResult<Item> float_vector(const Frame& f) {
    const size_t n = f.items.size();
    if (elements_fit_block(n, sizeof(double))) {
      double* to = nullptr;
      Item made = array_item_to_fill(Shape(Dims{n}), StorageKind::Float, n, to, &number_runs_);
      for (const Item& e : f.items) *to++ = e.as_f64();
      return made;
    }
    Buf<double> values(n);
    for (const Item& e : f.items) values.push_back(e.as_f64());
    std::optional<Item> v = array_from_f64s(Dims{n}, std::move(values));
    if (!v) return kind_error(ErrorCode::Limit);
    return std::move(*v);
  }

  // The slot of an array of up to SHARED_ARRAY_ITEMS arrays; its item is
  // set when it holds these same arrays, and cleared for them otherwise.
  // Nothing for any other array.
  SharedArray* shared_array_slot(const Frame& f) {
    const size_t n = f.items.size();
    if (n == 0 || n > SHARED_ARRAY_ITEMS) return nullptr;
    size_t h = n;
    for (const Item& e : f.items) {
      if (!e.is(Tag::Array)) return nullptr;
      h = h * 31 + std::hash<const void*>()(&e.as_array());
    }
    SharedArray& slot = arrays_[h % SHARED_ARRAYS];
    bool same = slot.parts.size() == n;
    for (size_t i = 0; i < n && same; ++i) same = &slot.parts[i].as_array() == &f.items[i].as_array();
    if (!same) {
      slot.parts.assign(f.items.begin(), f.items.end());
      slot.item.reset();
    }
    return &slot;
  }

  // An array of integers only, none a null, in the narrowest store; a
  // short one in the numbers' runs.
  std::optional<Item> integer_vector(const Frame& f) {
    const size_t n = f.items.size();
    if (!elements_fit_block(n, sizeof(int64_t))) return std::nullopt;
    int64_t lo = INT64_MAX, hi = INT64_MIN;
    for (size_t i = 0; i < n; ++i) {
      if (!f.items[i].is(Tag::Integer) || f.nulls[i]) return std::nullopt;
      lo = std::min(lo, f.items[i].as_int());
      hi = std::max(hi, f.items[i].as_int());
    }
    auto fill = [&]<class T>(StorageKind kind, T*) {
      T* to = nullptr;
      Item made = array_item_to_fill(Shape(Dims{n}), kind, n, to, &number_runs_);
      for (const Item& e : f.items) *to++ = T(e.as_int());
      return made;
    };
    switch (width_for_range(lo, hi)) {
      case IntegerWidth::U8: return fill(StorageKind::U8, static_cast<uint8_t*>(nullptr));
      case IntegerWidth::I16: return fill(StorageKind::I16, static_cast<int16_t*>(nullptr));
      case IntegerWidth::I32: return fill(StorageKind::I32, static_cast<int32_t*>(nullptr));
      case IntegerWidth::I64: return fill(StorageKind::I64, static_cast<int64_t*>(nullptr));
    }
    return std::nullopt;
  }

  // The frame's items moved into a vector of their own length; the frame
  // keeps its room.
  static std::vector<Item> taken(std::vector<Item>& items) {
    std::vector<Item> out(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    items.clear();
    return out;
  }

  Text interned(std::string_view k) {
    if (auto it = keys_.find(k); it != keys_.end()) return it->second;
    Text t = make_ref<SharedText>(std::string(k));
    if (keys_.size() < KEPT_KEYS) keys_.emplace(t->text, t);
    return t;
  }

  // The table of these keys (distinct, in order): a recent one holding the
  // same texts, or a new one.
  Ref<Table> key_table(const std::vector<Text>& keys) {
    uint64_t h = keys.size();
    for (const Text& k : keys) h = (h ^ reinterpret_cast<uintptr_t>(k.get())) * 0x9E3779B97F4A7C15u;
    Ref<Table>& slot = tables_[size_t(h >> 56) % KEPT_TABLES];
    if (slot && slot->size() == keys.size()) {
      bool same = true;
      for (size_t j = 0; j < keys.size() && same; ++j) same = slot->keys()[j].get() == keys[j].get();
      if (same) return slot;
    }
    std::optional<Ref<AxisKeys>> made = axis_keys_from_texts(keys);
    KV_CHECK(made.has_value(), "the keys of a JSON object repeat");
    slot = make_ref<Table>(std::move(*made));
    return slot;
  }

  bool place(Item v, bool null = false) {
    if (Result<void> polled = call_poll(ctx_); !polled) {
      error = std::move(polled.error());
      return false;
    }
    if (depth_ == 0) {
      root = std::move(v);
      return true;
    }
    Frame& f = frames_[depth_ - 1];
    if (f.object) {
      f.items[f.slot] = std::move(v);
    } else {
      f.items.push_back(std::move(v));
      f.nulls.push_back(null);
    }
    return true;
  }
  bool open(bool object) {
    if (depth_ == frames_.size()) frames_.emplace_back();
    uintptr_t context = 1;
    if (depth_ > 0) {
      const Frame& up = frames_[depth_ - 1];
      const SharedText* key = !up.object ? nullptr
                              : up.in_order ? up.expected->keys()[up.slot].get()
                                            : up.keys[up.slot].get();
      context = (up.context * 0x9E3779B97F4A7C15u) ^ reinterpret_cast<uintptr_t>(key);
    }
    Frame& f = frames_[depth_++];
    f.object = object;
    f.context = context;
    f.items.clear();
    f.nulls.clear();
    f.keys.clear();
    if (!f.positions.empty()) f.positions.clear();
    f.slot = 0;
    f.prefix = 0;
    if (object) {
      const Expected* e = expected_of(context);
      f.in_order = e && e->table;
      if (f.in_order && f.expected != e->table) f.expected = e->table;
    }
    return true;
  }
  bool built(KindResult<Item> v, std::string_view message) {
    if (!v) {
      error = make_error(ctx_.span, v.error(), message);
      return false;
    }
    return place(std::move(*v));
  }

  // Held by value: the caller's fill is often a temporary, and a rational's
  // box dies with it.
  const Item fill_;
  const CallContext& ctx_;
  // Frames below depth_ are open; those above keep their room for the next.
  std::vector<Frame> frames_;
  size_t depth_ = 0;
  std::unordered_map<std::string_view, Text, TextHash, std::equal_to<>> keys_;
  // Tables by a hash of their keys, each slot the last table of its hash.
  std::vector<Ref<Table>> tables_ = std::vector<Ref<Table>>(KEPT_TABLES);
  std::vector<Expected> expected_ = std::vector<Expected>(2 * EXPECTED_SETS);
  std::optional<Item> empty_array_, empty_object_;
  std::vector<SharedString> strings_ = std::vector<SharedString>(SHARED_STRINGS);
  std::vector<SharedArray> arrays_ = std::vector<SharedArray>(SHARED_ARRAYS);
  // Objects, strings and short float arrays each fill runs of their own, so
  // that what a program keeps of every record (its name, its values) holds
  // the runs of that part alone.
  BlockArena object_runs_, string_runs_, number_runs_;
};

// The guess and the length of the last text of LARGE_ALLOCATION bytes or
// more written on this thread.
struct LastLargeText {
  double guess = 0;
  size_t chars = 0;
};
LastLargeText& last_large_text() {
  static thread_local LastLargeText last;
  return last;
}

}  // namespace

Result<void> append_json_text(const Item& value, const std::optional<Item>& fill, Buf<char32_t>& out,
                              const CallContext& ctx) {
  const JsonSize::Bound size = TRY(JsonSize(ctx, false).of(value));
  if (double(out.size()) + size.low > double(MAX_ITEMS)) return call_error(ctx, ErrorCode::Limit, TOO_LONG);
  // A mapping kept from a text like this one serves a request no larger
  // than itself: a large text asks for a little under its guess, and grows
  // its last part in place if need be. A smaller one would be copied as it
  // grows: it asks for a little more.
  //
  // A text of a megabyte or more asks for a mapping of its own, which a like
  // text made after it takes again with its pages faulted in: malloc would
  // map a block of that size afresh each time, and clear it page by page.
  //
  // The guess is taken at the rate the last large text on this thread bore
  // out, when it was guessed about as long: the same value written again
  // asks for the length of its last text and takes back every page of it,
  // where a guess a little low would have its kept block cut and the rest
  // faulted in afresh.
  LastLargeText& last = last_large_text();
  const size_t start = out.size();
  bool sized = false;
  if (size.guess >= double(RESERVE_GUESS_MIN)) {
    const bool large = size.guess * sizeof(char32_t) >= double(LARGE_ALLOCATION);
    double scaled = size.guess * (large ? 0.95 : 1.2);
    if (large && last.guess > 0 && size.guess <= 1.5 * last.guess && last.guess <= 1.5 * size.guess) {
      scaled = (size.guess == last.guess ? double(last.chars) : size.guess * double(last.chars) / last.guess) +
               double(TEXT_SLACK);
      sized = true;
    }
    size_t want = size_t(std::min(scaled, double(MAX_ITEMS)));
    if (want * sizeof(char32_t) >= MAPPED_TEXT_BYTES) want = std::max(want, LARGE_ALLOCATION / sizeof(char32_t));
    out.try_reserve(out.size() + want);
  }
  TRY(JsonWriter(fill, out, ctx, sized).value(value));
  if (out.size() > MAX_ITEMS) return call_error(ctx, ErrorCode::Limit, TOO_LONG);
  if ((out.size() - start) * sizeof(char32_t) >= LARGE_ALLOCATION) last = {size.guess, out.size() - start};
  return {};
}

Result<Item> system_json(const std::optional<Item>& left, const Item& right, const CallContext& ctx) {
  const OptionRecord options = TRY(parse_keyed_options("•json", left, std::nullopt, FILL_ONLY, ctx));
  // The reader finds bytes that are no UTF-8 itself.
  const TextBytes text = TRY(text_bytes(right, ctx));
  // A bad fill is reported after the document's own errors.
  Result<Item> fill = option_fill(options, ctx);
  ItemSink sink(fill ? *fill : Item::real(std::nan("")), ctx);
  std::expected<bool, json::ParseError> read = json::read_json5_into(text.view(), sink);
  if (!read) return call_error(ctx, ErrorCode::Domain, "JSON " + read.error().text());
  if (!*read) return std::unexpected(std::move(*sink.error));
  if (!fill) return std::unexpected(std::move(fill.error()));
  return std::move(*sink.root);
}

Result<Item> system_json_inverse(const std::optional<Item>& left, const Item& right, const CallContext& ctx) {
  const OptionRecord options = TRY(parse_keyed_options("•json⁻¹", left, std::nullopt, FILL_ONLY, ctx));
  const Item fill = TRY(option_fill(options, ctx));
  const std::optional<Item> given = str_key_present(options, "fill") ? std::optional<Item>(fill) : std::nullopt;
  Buf<char32_t> text;
  TRY(append_json_text(right, given, text, ctx));
  // A mapping cut below the size of one would be copied out of it. A large
  // one keeps its slack, which the next text like it asks for again.
  const size_t chars = text.size();
  if (chars * sizeof(char32_t) >= LARGE_ALLOCATION) {
    text.grow(TEXT_SLACK);
    text.shrink_to_fit();
    text.truncate(chars);
  } else if (text.capacity() * sizeof(char32_t) < LARGE_ALLOCATION) {
    text.shrink_to_fit();
  }
  const uint64_t n = text.size();
  return array_item_new(Dims{n}, Storage::characters(std::move(text)));
}

}  // namespace kavrel
