/*
 * Turns lists of fields and raw bytes into fresh containers, each in one pass that holds no state.
 * For the list functions, result k comes from input k, so the two can be matched by position.
 */
#include "array/field_lists.hpp"

#include <algorithm>

#include "array/list_walks.hpp"

namespace kavrel {

std::vector<Item> texts_to_items(std::span<const std::string> texts) {
  std::vector<Item> out;
  out.reserve(texts.size());
  for (const std::string& t : texts) out.push_back(char_vector_of_text(t));
  return out;
}

std::vector<Item> csv_fields_to_items(std::span<const std::optional<std::string>> fields) {
  std::vector<Item> out;
  out.reserve(fields.size());
  // A missing field and a present but empty one give the same item here.
  for (const std::optional<std::string>& f : fields) out.push_back(char_vector_of_text(f ? *f : std::string()));
  return out;
}

std::vector<uint8_t> csv_names_selected(std::span<const std::string> columns, std::span<const std::string> names) {
  std::vector<uint8_t> out;
  out.reserve(columns.size());
  // A name that matches no column leaves no trace, and repeated columns are each marked.
  for (const std::string& c : columns) out.push_back(std::find(names.begin(), names.end(), c) != names.end());
  return out;
}

std::vector<double> samples_to_unit_floats(std::span<const uint16_t> samples) {
  std::vector<double> out;
  out.reserve(samples.size());
  // The ends are exact: 0 gives 0.0 and 65535 gives 1.0.
  for (uint16_t s : samples) out.push_back(double(s) / 65535.0);
  return out;
}

std::string ascii_lowercase(std::string_view bytes) {
  std::string out(bytes);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

std::string hex_digest_text(std::span<const uint8_t> bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * bytes.size());
  for (uint8_t b : bytes) {
    // The high half goes first and leading zeros stay, so byte 10 gives "0a".
    out += DIGITS[b >> 4];
    out += DIGITS[b & 15];
  }
  return out;
}

}  // namespace kavrel
