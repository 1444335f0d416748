#include "system/json_values.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "array/cells.hpp"
#include "array/elements.hpp"
#include "array/list_walks.hpp"
#include "base/stack.hpp"
#include "base/utf8.hpp"
#include "csv/csv.hpp"
#include "files/bytes.hpp"
#include "handler/options.hpp"
#include "json/json5.hpp"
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
  JsonWriter(const std::optional<Item>& fill, Buf<char32_t>& out, const CallContext& ctx)
      : fill_(fill), out_(out), ctx_(ctx) {}

  Result<void> value(const Item& v) {
    TRY(poll());
    return with_stack_guard(bound_, [&]() -> Result<void> { return item(v); });
  }

 private:
  // Texts up to this many characters are written through a pointer with
  // room for every one escaped; longer ones in runs, looking for interrupts.
  static constexpr size_t SHORT_TEXT = 256;
  // Lists of records at least this long ask for the records ahead of them.
  static constexpr size_t FETCH_AHEAD_MIN = 32;
  // Loops at least this long reserve the room of their text ahead.
  static constexpr size_t RESERVE_AHEAD_MIN = 4 * POLL_BLOCK_ITEMS;

  Result<void> poll() {
    if (out_.size() > MAX_ITEMS) return call_error(ctx_, ErrorCode::Limit, TOO_LONG);
    return call_poll(ctx_);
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
    if (i == POLL_BLOCK_ITEMS - 1 && n >= RESERVE_AHEAD_MIN) {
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
        if (a.rank() == 1 && s.variant() == StoreVariant::Character && !axis_keys(a, 0))
          return string(s.elems<char32_t>().span());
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

  void put(std::string_view ascii) {
    char32_t* to = out_.grow(ascii.size());
    for (const char c : ascii) *to++ = char32_t(uint8_t(c));
  }
  void put(char c) { out_.push_back(char32_t(uint8_t(c))); }

  // n characters from `from`, in blocks of four: the source may be read and
  // the result written up to three characters past the n.
  [[gnu::always_inline]] void put_padded(const char32_t* from, size_t n) {
    char32_t* to = out_.grow(n + 3);
    for (size_t j = 0; j < n; j += 4) {
#if defined(__SSE2__)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + j), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + j)));
#else
      std::memcpy(to + j, from + j, 4 * sizeof(char32_t));
#endif
    }
    out_.truncate(out_.size() - 3);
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
    for (; i + 4 <= n; i += 4) {
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      const __m128i odd = _mm_or_si128(_mm_cmplt_epi32(c, _mm_set1_epi32(0x20)),
                                       _mm_or_si128(_mm_cmpeq_epi32(c, _mm_set1_epi32('"')),
                                                    _mm_cmpeq_epi32(c, _mm_set1_epi32('\\'))));
      if (_mm_movemask_epi8(odd) == 0) [[likely]] {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), c);
        to += 4;
        continue;
      }
      for (size_t k = i; k < i + 4; ++k) to = put_char(p[k], to);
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
  void boolean(bool b) { put(b ? "true" : "false"); }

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
    if (n < FETCH_AHEAD_MIN) return sequence(n, keys, drops ? p : nullptr, [&](size_t i) { return item(p[i]); });
    return sequence(n, keys, drops ? p : nullptr, [&](size_t i) {
      fetch_ahead(p, i, n);
      return item(p[i]);
    });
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
    bool first = true;
    for (size_t i = 0; i < n; ++i) {
      if (i % POLL_BLOCK_ITEMS == POLL_BLOCK_ITEMS - 1) TRY(poll_in_loop(start, i, n));
      if (items && is_code(items[i])) continue;
      TRY(key(keys, i, first));
      first = false;
      TRY(each(i));
    }
    put('}');
    return {};
  }

  // The "," before a member (unless first), its key as a JSON string and
  // ":"; the keys of a table written last are kept as that text, since
  // records side by side share their table.
  [[gnu::always_inline]] Result<void> key(const AxisKeys& keys, size_t i, bool first) {
    if (&keys == keys_of_.get() && i < key_at_.size() && key_at_[i].size != 0) [[likely]] {
      const KeyText& t = key_at_[i];
      put_padded(key_chars_.data() + t.start + (first ? 1 : 0), t.size - (first ? 1 : 0));
      return {};
    }
    return new_key(keys, i, first);
  }
  [[gnu::noinline]] Result<void> new_key(const AxisKeys& keys, size_t i, bool first) {
    if (&keys != keys_of_.get()) {
      keys_of_ = Ref<AxisKeys>::share(const_cast<AxisKeys*>(&keys));
      key_at_.assign(keys.keys.size(), KeyText{});
      key_chars_.clear();
    }
    if (i >= keys.keys.size() || !keys.keys[i])
      return call_error(ctx_, ErrorCode::Domain, "JSON objects need a key for every entry");
    if (!first) put(',');
    const size_t start = out_.size();
    const std::u32string chars = utf8_to_u32(keys.keys[i]->text);
    TRY(string(std::span<const char32_t>(chars.data(), chars.size())));
    put(':');
    KeyText& t = key_at_[i];
    t.start = key_chars_.size();
    key_chars_.push_back(U',');
    key_chars_.append(out_.data() + start, out_.data() + out_.size());
    t.size = key_chars_.size() - t.start;
    // put_padded reads up to three characters past a text.
    key_chars_.fill_n(3, U'\0');
    return {};
  }

  // A key's text in key_chars_: "," then the key as a JSON string and ":".
  struct KeyText {
    size_t start = 0;
    size_t size = 0;
  };

  const std::optional<Item>& fill_;
  Buf<char32_t>& out_;
  const CallContext& ctx_;
  Ref<AxisKeys> keys_of_;
  std::vector<KeyText> key_at_;
  Buf<char32_t> key_chars_;
  StackBound bound_;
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
  bool string(std::string&& s) override {
    if (s.size() > SHARED_STRING_BYTES) return place(char_vector_of_text(s, &string_runs_));
    SharedString& slot = strings_[std::hash<std::string_view>()(s) % SHARED_STRINGS];
    if (!slot.item || slot.text != s) {
      slot.text = s;
      slot.item = char_vector_of_text(s, &string_runs_);
    }
    return place(*slot.item);
  }
  bool begin_array() override { return open(false); }
  bool begin_object() override { return open(true); }
  bool key(std::string&& k) override {
    Frame& f = frames_[depth_ - 1];
    if (f.keys.size() < 16) {
      for (size_t i = 0; i < f.keys.size(); ++i)
        if (f.keys[i]->text == k) return f.slot = i, true;
    } else {
      if (f.positions.empty())
        for (size_t i = 0; i < f.keys.size(); ++i) f.positions.emplace(f.keys[i]->text, i);
      if (auto it = f.positions.find(k); it != f.positions.end()) return f.slot = it->second, true;
    }
    f.slot = f.keys.size();
    // Objects side by side mostly have the keys of the one before them at
    // this depth, in its order.
    if (f.slot < f.last_keys.size() && f.last_keys[f.slot]->text == k) f.keys.push_back(f.last_keys[f.slot]);
    else f.keys.push_back(interned(std::move(k)));
    if (!f.positions.empty()) f.positions.emplace(f.keys.back()->text, f.slot);
    f.items.emplace_back();
    return true;
  }
  bool end_array() override {
    Frame& f = frames_[--depth_];
    const Dims dims{f.items.size()};
    if (floats_only(f)) return built(float_vector(f), "invalid JSON array");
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
    if (f.items.empty()) return built(keyed_vector_from_items({}, {}), "invalid JSON object");
    Dims dims{f.items.size()};
    if (KindResult<uint64_t> n = element_count_checked(dims); !n)
      return built(std::unexpected(n.error()), "invalid JSON object");
    KindResult<Shape> shape = shape_set_axis_keys(Shape(std::move(dims)), {key_table(f.keys)});
    if (!shape) return built(std::unexpected(shape.error()), "invalid JSON object");
    Item made = array_item_of_items(std::move(*shape), std::span<Item>(f.items), &object_runs_);
    f.items.clear();
    return place(std::move(made));
  }

 private:
  struct Frame {
    bool object = false;
    std::vector<Item> items;
    std::vector<bool> nulls;
    std::vector<Text> keys;
    // The keys of the last object that had some at this depth.
    std::vector<Text> last_keys;
    // Past 16 members: each key's place; the views are of the key texts.
    std::unordered_map<std::string_view, size_t> positions;
    size_t slot = 0;
  };

  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>()(s); }
  };

  // Key texts and key tables kept for reuse; past these counts new ones are
  // made and not kept.
  static constexpr size_t KEPT_KEYS = size_t(1) << 16;
  static constexpr size_t KEPT_TABLES = 8;
  // Short strings that repeat (a tag, a category) share one vector: the last
  // string seen in each of these slots by its hash.
  static constexpr size_t SHARED_STRING_BYTES = 24;
  static constexpr size_t SHARED_STRINGS = 512;
  struct SharedString {
    std::string text;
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

  // The frame's items moved into a vector of their own length; the frame
  // keeps its room.
  static std::vector<Item> taken(std::vector<Item>& items) {
    std::vector<Item> out(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    items.clear();
    return out;
  }

  Text interned(std::string&& k) {
    if (auto it = keys_.find(std::string_view(k)); it != keys_.end()) return it->second;
    Text t = make_ref<SharedText>(std::move(k));
    if (keys_.size() < KEPT_KEYS) keys_.emplace(t->text, t);
    return t;
  }

  // The table of these keys (distinct, in order): a recent one holding the
  // same texts, or a new one.
  Ref<AxisKeys> key_table(const std::vector<Text>& keys) {
    for (size_t i = 0; i < tables_.size(); ++i) {
      const std::vector<Text>& known = tables_[i]->keys;
      if (known.size() != keys.size()) continue;
      bool same = true;
      for (size_t j = 0; j < keys.size() && same; ++j) same = known[j].get() == keys[j].get();
      if (!same) continue;
      if (i > 0) std::swap(tables_[i], tables_[0]);
      return tables_[0];
    }
    std::optional<Ref<AxisKeys>> made = axis_keys_from_texts(keys);
    KV_CHECK(made.has_value(), "the keys of a JSON object repeat");
    if (tables_.size() == KEPT_TABLES) tables_.pop_back();
    tables_.insert(tables_.begin(), *made);
    return *made;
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
    Frame& f = frames_[depth_++];
    f.object = object;
    f.items.clear();
    f.nulls.clear();
    if (object && !f.keys.empty()) f.last_keys.swap(f.keys);
    f.keys.clear();
    f.positions.clear();
    f.slot = 0;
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
  std::vector<Ref<AxisKeys>> tables_;
  std::vector<SharedString> strings_ = std::vector<SharedString>(SHARED_STRINGS);
  std::vector<SharedArray> arrays_ = std::vector<SharedArray>(SHARED_ARRAYS);
  // Objects, strings and short float arrays each fill runs of their own, so
  // that what a program keeps of every record (its name, its values) holds
  // the runs of that part alone.
  BlockArena object_runs_, string_runs_, number_runs_;
};

}  // namespace

Result<void> append_json_text(const Item& value, const std::optional<Item>& fill, Buf<char32_t>& out,
                              const CallContext& ctx) {
  TRY(JsonWriter(fill, out, ctx).value(value));
  if (out.size() > MAX_ITEMS) return call_error(ctx, ErrorCode::Limit, TOO_LONG);
  return {};
}

Result<Item> system_json(const std::optional<Item>& left, const Item& right, const CallContext& ctx) {
  const OptionRecord options = TRY(parse_keyed_options("•json", left, std::nullopt, FILL_ONLY, ctx));
  // The reader finds bytes that are no UTF-8 itself.
  const TextBytes text = TRY(text_bytes(right, ctx));
  // A bad fill is reported after the document's own errors.
  Result<Item> fill = option_fill(options, ctx);
  ItemSink sink(fill ? *fill : Item::real(std::nan("")), ctx);
  std::expected<bool, json::ParseError> read = json::read_json5(text.view(), sink);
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
  text.shrink_to_fit();
  const uint64_t n = text.size();
  return array_item_new(Dims{n}, Storage::characters(std::move(text)));
}

}  // namespace kavrel
