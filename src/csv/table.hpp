// The records of a CSV text as typed columns. A long text is read in chunks
// cut at line ends, on helper threads: each chunk finds its bytes UTF-8,
// splits its records and types its columns' cells as it goes, and a chunk
// whose start turns out to lie inside a record (a quoted line end) is read
// again from where the chunk before it ended. The chunks' columns are then
// joined: numbers into one store, texts through one vector for each
// distinct text of a column.
#pragma once

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "csv/csv.hpp"

namespace kavrel {

// The powers of ten that a float holds exactly.
inline constexpr double EXACT_POWERS_OF_TEN[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                                 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The common cells read without an item: at most 18 digits after one sign
// or none as an integer (no 64-bit integer overflows there); digits, a
// point and digits below 2^53 as a float (the digits and the power of ten
// are floats as they stand, and one division rounds their quotient as the
// exact reading does). Any other cell is left to parse_csv_number, whose
// first look this is once thousands and decimal marks are rewritten.
struct QuickNumber {
  enum class Kind : uint8_t { Integer, Float, Other };
  Kind kind = Kind::Other;
  int64_t integer = 0;
  double real = 0;
};
inline QuickNumber quick_csv_number(std::string_view s) noexcept {
  size_t signs = 0;
  while (signs < s.size() && signs < 2 && (s[signs] == '+' || s[signs] == '-')) ++signs;
  if (signs > 1 || s.size() <= signs || s.size() - signs > 18) return {};
  const bool negative = signs == 1 && s[0] == '-';
  uint64_t v = 0;
  size_t i = signs;
  for (unsigned d; i < s.size() && (d = unsigned(uint8_t(s[i])) - '0') <= 9; ++i) v = v * 10 + d;
  if (i == s.size()) return {QuickNumber::Kind::Integer, negative ? -int64_t(v) : int64_t(v), 0.0};
  if (s[i] != '.' || s.size() <= signs + 1) return {};
  const size_t point = i++;
  for (unsigned d; i < s.size() && (d = unsigned(uint8_t(s[i])) - '0') <= 9; ++i) v = v * 10 + d;
  const size_t decimals = s.size() - point - 1;
  if (i != s.size() || v > (uint64_t(1) << 53) || decimals >= std::size(EXACT_POWERS_OF_TEN)) return {};
  const double x = double(v) / EXACT_POWERS_OF_TEN[decimals];
  return {QuickNumber::Kind::Float, 0, negative ? -x : x};
}

// A number item as the float that holds it exactly: a Boolean, a float, an
// integer that survives the round trip, a whole rational that does; none
// for any other.
std::optional<double> exact_float(const Item& e);

struct CsvTableOptions {
  const CsvSettings& settings;
  bool header;
  const Item& fill;
  const std::vector<std::string>& missing;
  // The bytes are still to be found UTF-8.
  bool validate;
};

// The result of •csv for these bytes: the columns, keyed by the header
// texts when there is a header.
Result<Item> read_csv_table(std::string_view bytes, const CsvTableOptions& options, const CsvChunking& chunking,
                            const CallContext& ctx);

}  // namespace kavrel
