// Lists that the system names build from the fields they read: texts as
// character vectors, CSV fields and column choices, picture samples, and the
// byte texts of fetched headers and digests. One rule each, in input order.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "array/item.hpp"

namespace kavrel {

// One character vector per text.
std::vector<Item> texts_to_items(std::span<const std::string> texts);
// One character vector per field; an empty vector for a field marked missing.
std::vector<Item> csv_fields_to_items(std::span<const std::optional<std::string>> fields);
// For each column name whether it equals one of the names, byte for byte.
std::vector<uint8_t> csv_names_selected(std::span<const std::string> columns, std::span<const std::string> names);
// Each 16-bit sample divided by 65535.
std::vector<double> samples_to_unit_floats(std::span<const uint16_t> samples);
// A to Z replaced by a to z; every other byte unchanged.
std::string ascii_lowercase(std::string_view bytes);
// Two lower-case hexadecimal digits per byte.
std::string hex_digest_text(std::span<const uint8_t> bytes);

}  // namespace kavrel
