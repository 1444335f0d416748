// CSV records split from text by one byte-level state machine. Records end
// at LF, CR LF or a lone CR outside quotes; an empty line is no record. A
// field that opens with the quote byte is quoted: inside it the escape byte
// takes the next byte literally, two quote bytes stand for one under
// doublequote, and any other quote byte closes it; what follows up to the
// separator is kept, and a quote that never closes takes the rest of the
// text. Trimming strips ASCII white space from a field's value once
// unquoted. Every record must be as wide as the first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/core.hpp"

namespace kavrel {

struct CsvDialect {
  char separator = ',';
  std::optional<char> quote = '"';
  std::optional<char> escape;
  bool doublequote = true;
  bool trim = false;
};

// The values a reader copied (unquoted values that changed), in blocks that
// never move: the fields that point into them stay valid while they are kept.
struct CsvSavedValues {
  std::vector<std::unique_ptr<char[]>> blocks;
};

// A record of another width than the first: its number and line (counted
// from the reader's start), the byte where it starts and its width.
struct CsvWidthMismatch {
  uint64_t record = 0, line = 0, byte = 0;
  size_t found = 0, width = 0;
  // "CSV error: record R (line: L, byte: B): found record with N fields, but
  // the previous record has M fields"
  std::string message() const;
};

class CsvReader {
 public:
  // The text and every field handed out stay valid for the reader's life.
  // From `start` on, the first record found there fixing the width.
  CsvReader(std::string_view text, const CsvDialect& dialect, size_t start = 0);
  // From `start`, where a record starts, with records as wide as `width`;
  // records and lines are counted from there.
  CsvReader(std::string_view text, const CsvDialect& dialect, size_t start, size_t width);

  enum class Step : uint8_t { Record, End, WidthMismatch };
  // The next record's fields, valid until the reader goes. End, with the
  // line ends before `limit` passed, when no record starts before `limit`.
  Step next(size_t limit = SIZE_MAX);
  std::span<const std::string_view> fields() const { return fields_.span(); }

  // The number of the record just read, from 0.
  uint64_t record_number() const { return record_ - 1; }
  // The line ends passed so far.
  uint64_t lines_passed() const { return line_ - 1; }
  // The bytes read so far.
  size_t position() const { return at_; }
  size_t width() const { return width_; }
  // The record just read, as one of another width than the first.
  CsvWidthMismatch width_mismatch() const;
  // The values copied so far, to keep the fields in them valid past the reader.
  CsvSavedValues take_saved();

 private:
  std::string_view save(std::string_view value);
  [[gnu::always_inline]] void end_field(std::string_view value) {
    fields_.push_back(d_.trim ? trimmed(value) : value);
  }
  std::string_view trimmed(std::string_view value) const;
  size_t skip_line_end(size_t at);
  size_t field_end(size_t at);
  size_t field_end_past_window(size_t at);

  std::string_view text_;
  CsvDialect d_;
  uint8_t stops_[256] = {};
  size_t at_ = 0;
  uint64_t line_ = 1;
  uint64_t record_ = 0, record_line_ = 1, record_byte_ = 0;
  size_t width_ = 0;
  bool first_ = true;
  Buf<std::string_view> fields_;
  // The bytes that end an unquoted field among the 64 from window_at_, one
  // bit each: a record's fields are then found with a shift and a count.
  size_t window_at_ = SIZE_MAX / 2;  // none yet: far from every position
  uint64_t window_ = 0;
  std::string scratch_;
  // Unquoted values that changed live here.
  CsvSavedValues saved_;
  size_t block_left_ = 0;
  char* block_at_ = nullptr;
};

}  // namespace kavrel
