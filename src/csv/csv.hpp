// •csv and •csv⁻¹: CSV text as typed columns and back. The settings of both
// directions, the number syntax of cells and the numeric vectors that CSV and
// JSON reading share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "csv/reader.hpp"
#include "handler/options.hpp"

namespace kavrel {

struct CsvSettings {
  OptionRecord options;
  CsvDialect dialect;
  char32_t decimal = '.';
  std::optional<char32_t> thousands;
};

// The options of •csv (reading) or •csv⁻¹, validated in their fixed order.
Result<CsvSettings> read_csv_options(const std::optional<Item>& options, bool reading, const CallContext& ctx);

// A cell as a number: an exact integer (of any size), a float, or none.
std::optional<Item> parse_csv_number(const CsvSettings& settings, std::string_view cell);

// A whole text in the decimal float grammar (no sign handling beyond
// from_chars: "-" only), beyond the float range as the nearest of ±0 and ±∞.
std::optional<double> float_from_decimal(std::string_view text);

// One flag per column for the selectors of the option (names need headers).
Result<std::vector<bool>> csv_column_selection(const CsvSettings& settings, std::string_view option, size_t columns,
                                               const std::vector<Text>* headers, const CallContext& ctx);

// Number items as a float vector when some unflagged item is a finite float
// and a float holds every item exactly; else the store the items call for (a
// list of integers joined only by infinities or NaN stays exact). No items:
// an empty array with the prototype.
KindResult<Item> numeric_vector_from_items(Dims dims, std::vector<Item> items, const std::vector<bool>* flags,
                                           const Item& prototype);

// How •csv cuts a text: chunks of about this many bytes, read on helper
// threads from a text of this many bytes on.
struct CsvChunking {
  size_t chunk_bytes = size_t(1) << 20;
  size_t parallel_from = size_t(1) << 20;
};

// •csv, with the text cut as given.
Result<Item> read_csv(const std::optional<Item>& left, const Item& right, const CsvChunking& chunking,
                      const CallContext& ctx);
Result<Item> system_csv(const std::optional<Item>& left, const Item& right, const CallContext& ctx);
Result<Item> system_csv_inverse(const std::optional<Item>& left, const Item& right, const CallContext& ctx);

}  // namespace kavrel
