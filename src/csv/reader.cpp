/*
 * Splits CSV text into records of string views, copying a value only when unquoting changes its
 * bytes. Each call of next() passes line ends, then walks one record: unquoted fields are cut by
 * field_end(), while quoted ones are scanned byte by byte through the stops_ table and, if
 * changed, assembled in scratch_ and moved by save() into owned blocks. All steps share the
 * position at_ and the line counter, so one reader serves one pass forward.
 */
#include "csv/reader.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kavrel {

namespace {

constexpr uint8_t STOP_FIELD = 1;   // ends an unquoted field
constexpr uint8_t STOP_QUOTED = 2;  // needs a look inside a quoted field
// The least a block holds; save() gives a longer value a block of its exact size.
constexpr size_t BLOCK_SIZE = 1 << 16;

bool is_trimmed_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The first byte from `at` that ends an unquoted field (the separator or a
// line end), or n; eight bytes are looked at together, in a word.
size_t unquoted_end(const char* t, size_t at, size_t n, char separator, const uint8_t* stops) {
  constexpr uint64_t ONES = 0x0101010101010101, HIGHS = 0x8080808080808080;
  // A high bit in each byte of w that is zero; a false one only above a
  // true one, so the lowest is exact.
  auto zeros = [](uint64_t w) { return (w - ONES) & ~w & HIGHS; };
  // XOR with a repeated byte turns each match into a zero byte, which zeros() then flags. With
  // "ab,c" at the start of the word, the lowest flag is bit 23, and 23 / 8 gives offset 2.
  const uint64_t sep = ONES * uint8_t(separator), lf = ONES * uint8_t('\n'), cr = ONES * uint8_t('\r');
  // The lowest set bit stands for the earliest byte only in little-endian order; elsewhere the
  // byte loop below does all the work.
  if constexpr (std::endian::native == std::endian::little) {
    for (; at + 8 <= n; at += 8) {
      uint64_t w;
      std::memcpy(&w, t + at, 8);
      if (const uint64_t hit = zeros(w ^ sep) | zeros(w ^ lf) | zeros(w ^ cr))
        return at + size_t(std::countr_zero(hit) / 8);
    }
  }
  while (at < n && !(stops[uint8_t(t[at])] & STOP_FIELD)) ++at;
  return at;
}

#if defined(__SSE2__)
// One bit for each of the 64 bytes at t that is the separator or a line end.
uint64_t field_stops(const char* t, char separator) {
  const __m128i sep = _mm_set1_epi8(separator), lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
  uint64_t bits = 0;
  for (int i = 0; i < 4; i++) {
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + 16 * i));
    const __m128i hit =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(w, sep), _mm_cmpeq_epi8(w, lf)), _mm_cmpeq_epi8(w, cr));
    bits |= uint64_t(uint32_t(_mm_movemask_epi8(hit))) << (16 * i);
  }
  return bits;
}
#endif

}  // namespace

// The windows are only read: the text does not change, so a window stays
// right wherever a quoted field moved the reader. Inline in the record loop,
// with a new window a call of its own.
[[gnu::always_inline]] inline size_t CsvReader::field_end(size_t at) {
#if defined(__SSE2__)
  // The subtraction is unsigned, so a position before the window wraps to a huge value and fails
  // the test too. The test also keeps the shift below 64, as the language requires.
  if (at - window_at_ < 64)
    if (const uint64_t rest = window_ >> (at - window_at_)) return at + size_t(std::countr_zero(rest));
#endif
  return field_end_past_window(at);
}

size_t CsvReader::field_end_past_window(size_t at) {
  const size_t n = text_.size();
#if defined(__SSE2__)
  for (;;) {
    if (at - window_at_ >= 64) {
      // field_stops() loads 64 bytes at once, so a shorter remainder goes to unquoted_end()
      // instead of being read past its end.
      if (at + 64 > n) break;
      window_at_ = at;
      window_ = field_stops(text_.data() + at, d_.separator);
    }
    if (const uint64_t rest = window_ >> (at - window_at_)) return at + size_t(std::countr_zero(rest));
    at = window_at_ + 64;
  }
#endif
  return unquoted_end(text_.data(), at, n, d_.separator, stops_);
}

CsvReader::CsvReader(std::string_view text, const CsvDialect& dialect, size_t start) : text_(text), d_(dialect) {
  // Indexes go through uint8_t because a plain char may be negative. The separator gets no
  // STOP_QUOTED, being ordinary content inside quotes.
  for (uint8_t c : {uint8_t(d_.separator), uint8_t('\n'), uint8_t('\r')}) stops_[c] |= STOP_FIELD;
  for (uint8_t c : {uint8_t('\n'), uint8_t('\r')}) stops_[c] |= STOP_QUOTED;
  if (d_.quote) stops_[uint8_t(*d_.quote)] |= STOP_QUOTED;
  if (d_.escape) stops_[uint8_t(*d_.escape)] |= STOP_QUOTED;
  at_ = std::min(start, text.size());
}

CsvReader::CsvReader(std::string_view text, const CsvDialect& dialect, size_t start, size_t width)
    : CsvReader(text, dialect, start) {
  width_ = width;
  first_ = false;
}

CsvSavedValues CsvReader::take_saved() {
  // The blocks now belong to the caller, so the cursor is cleared and the next non-empty save()
  // opens a new block rather than writing into one given away.
  block_left_ = 0;
  block_at_ = nullptr;
  return std::exchange(saved_, {});
}

size_t CsvReader::skip_line_end(size_t at) {
  // CR LF counts as one line. The caller must already stand on a CR or LF, since any byte here
  // would be passed as a line end.
  ++line_;
  if (text_[at] == '\r' && at + 1 < text_.size() && text_[at + 1] == '\n') return at + 2;
  return at + 1;
}

std::string_view CsvReader::save(std::string_view value) {
  if (value.size() > block_left_) {
    const size_t size = std::max(BLOCK_SIZE, value.size());
    saved_.blocks.push_back(std::make_unique<char[]>(size));
    block_at_ = saved_.blocks.back().get();
    block_left_ = size;
  }
  if (!value.empty()) std::memcpy(block_at_, value.data(), value.size());
  std::string_view kept(block_at_, value.size());
  block_at_ += value.size();
  block_left_ -= value.size();
  return kept;
}

std::string_view CsvReader::trimmed(std::string_view value) const {
  if (!d_.trim) return value;
  size_t a = 0, b = value.size();
  while (a < b && is_trimmed_space(value[a])) ++a;
  while (b > a && is_trimmed_space(value[b - 1])) --b;
  return value.substr(a, b - a);
}

CsvReader::Step CsvReader::next(size_t limit) {
  fields_.clear();
  const size_t n = text_.size();
  const char* t = text_.data();
  // The limit bounds only where a record may start; one that starts before it is read to its own
  // end, even past the limit.
  limit = std::min(limit, n);
  while (at_ < limit && (t[at_] == '\n' || t[at_] == '\r')) at_ = skip_line_end(at_);
  if (at_ >= limit) return Step::End;
  record_byte_ = at_;
  record_line_ = line_;
  ++record_;
  for (;;) {
    const size_t start = at_;
    if (d_.quote && t[at_] == *d_.quote) {
      const char quote = *d_.quote;
      // `run` marks the start of the stretch not yet copied to scratch_; while nothing is copied,
      // the value can stay a view into the text.
      size_t run = ++at_;
      bool copied = false;
      scratch_.clear();
      for (;;) {
        while (at_ < n && !(stops_[uint8_t(t[at_])] & STOP_QUOTED)) ++at_;
        if (at_ >= n) break;  // never closed: the rest of the text
        const char c = t[at_];
        if (c == quote) {
          if (d_.doublequote && at_ + 1 < n && t[at_ + 1] == quote) {
            // Copies up to and including the first quote, then skips the second: for a""b the
            // scratch gets a" and the next run starts at b.
            scratch_.append(t + run, at_ + 1 - run);
            at_ += 2;
            run = at_;
            copied = true;
            continue;
          }
          break;
        }
        if (d_.escape && c == *d_.escape) {
          scratch_.append(t + run, at_ - run);
          // The escaped byte opens the next run and is stepped over unexamined, so an escaped
          // quote cannot close the field. An escape at the very end of the text adds nothing.
          at_ = std::min(n, at_ + 1);
          run = at_;
          if (at_ < n) ++at_;
          copied = true;
          continue;
        }
        if (c == '\r' && at_ + 1 < n && t[at_ + 1] == '\n') ++at_;
        ++at_;
        ++line_;
      }
      const size_t closed = at_;
      if (at_ < n) ++at_;  // past the closing quote
      const size_t tail = at_;
      while (at_ < n && !(stops_[uint8_t(t[at_])] & STOP_FIELD)) ++at_;
      if (!copied && tail == at_) {
        end_field(std::string_view(t + run, closed - run));
      } else {
        // Joins the last run to whatever follows the closing quote: "ab"c becomes abc. scratch_ is
        // reused by the next quoted field, hence the save().
        scratch_.append(t + run, closed - run);
        scratch_.append(t + tail, at_ - tail);
        end_field(save(scratch_));
      }
    } else {
      at_ = field_end(at_);
      end_field(std::string_view(t + start, at_ - start));
    }
    if (at_ >= n) break;
    if (t[at_] == d_.separator) {
      ++at_;
      // A separator as the last byte still opens a field, so "a," yields two fields, the second
      // empty.
      if (at_ >= n) {
        end_field({});
        break;
      }
      continue;
    }
    at_ = skip_line_end(at_);
    break;
  }
  if (first_) {
    first_ = false;
    width_ = fields_.size();
  } else if (fields_.size() != width_) {
    // The record is already consumed and its fields kept, which is what width_mismatch() reports
    // from.
    return Step::WidthMismatch;
  }
  return Step::Record;
}

CsvWidthMismatch CsvReader::width_mismatch() const {
  return {record_number(), record_line_, record_byte_, fields_.size(), width_};
}

std::string CsvWidthMismatch::message() const {
  return fmt::format(
      "CSV error: record {} (line: {}, byte: {}): found record with {} fields, but the previous record has {} fields",
      record, line, byte, found, width);
}

}  // namespace kavrel
