/*
 * Walks sequences and turns their elements into text or items for a caller: name and value pairs
 * go into the two parallel vectors of a builder, digits into a masked copy, and regular expression
 * matches into items. The regex readers each pull one match through a shared helper that also
 * polls for interrupts, so a caller repeats the call until an empty optional ends the sequence.
 * Whatever must last between calls, such as the running character count or the digit count,
 * belongs to the caller and is passed by reference.
 */
#include "eval/collect.hpp"

#include <unistd.h>

#include "array/list_walks.hpp"
#include "base/utf8.hpp"

extern char** environ;

namespace kavrel {

namespace {

// The next match, after the interrupt check that each match costs.
Result<std::optional<RegexMatch>> next_match(RegexMatches& matches, EvalControl& control, const SourceSpan& span) {
  std::optional<RegexMatch> m = matches.next();
  // The end is reported without an interrupt check; an interrupt seen after a match discards the
  // match just pulled.
  if (!m) return std::optional<RegexMatch>();
  TRY(control.check_interrupt(span));
  return m;
}

}  // namespace

void keyed_entries_push(KeyedEntryBuilder& b, Text key, Item item) {
  // Both vectors grow together, so keys[i] belongs to items[i]. A repeated key is appended again,
  // not merged.
  b.keys.push_back(std::move(key));
  b.items.push_back(std::move(item));
}

void keyed_entry_from_string(KeyedEntryBuilder& b, std::string_view name, std::string_view value) {
  keyed_entries_push(b, make_text(name), char_vector_of_text(value));
}

void join_input_lines(std::span<const std::string> lines, std::string& text) {
  for (const std::string& line : lines) {
    text += line;
    text += '\n';
  }
}

void xml_attribute_entries(std::span<const XmlAttributeRead> attributes, const XmlPrefixLookup& prefix_of,
                           KeyedEntryBuilder& b) {
  for (const XmlAttributeRead& a : attributes) {
    std::string name = a.local_name;
    if (!a.namespace_uri.empty())
      if (std::optional<std::string> prefix = prefix_of(a.namespace_uri); prefix && !prefix->empty())
        name = *prefix + ":" + a.local_name;
    keyed_entry_from_string(b, name, a.value);
  }
}

void environment_entries_of(std::span<const char* const> environ_list, KeyedEntryBuilder& b) {
  for (const char* entry : environ_list) {
    std::string_view e(entry);
    const size_t eq = e.find('=');
    // Only the first '=' splits, so A=b=c gives A and b=c. With no '=' eq is npos, which makes the
    // whole entry the name and leaves the value empty.
    std::string_view name = e.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view() : e.substr(eq + 1);
    keyed_entries_push(b, make_text(utf8_lossy(name)), char_vector_of_text(utf8_lossy(value)));
  }
}

void environment_entries(KeyedEntryBuilder& b) {
  std::vector<const char*> list;
  // The list ends at a null pointer, and environ itself may be null when the environment was
  // cleared.
  for (char** e = environ; e && *e; ++e) list.push_back(*e);
  environment_entries_of(list, b);
}

void mask_excess_digits(std::string_view number, bool& exponent_seen, uint32_t& digits, std::string& out) {
  constexpr std::string_view EXPONENT = "ₑ";
  for (size_t i = 0; i < number.size();) {
    // The marker takes several bytes in UTF-8, so it is matched and stepped over whole; the loop
    // below handles single bytes.
    if (number.substr(i).starts_with(EXPONENT)) {
      exponent_seen = true;
      out += EXPONENT;
      i += EXPONENT.size();
      continue;
    }
    const char c = number[i++];
    // Zeros before the first nonzero digit are not significant and exponent digits are not masked,
    // so neither is counted. 0.012345678901234567 has 17 counted digits and comes out as
    // 0.01234567890123456_.
    if (c < '0' || c > '9' || exponent_seen || (c == '0' && digits == 0)) {
      out += c;
      continue;
    }
    ++digits;
    out += digits <= 16 ? c : '_';
  }
}

Result<std::optional<Item>> regex_match_texts(RegexMatches& matches, std::string_view haystack, EvalControl& control,
                                              const SourceSpan& span) {
  std::optional<RegexMatch> m = TRY(next_match(matches, control, span));
  if (!m) return std::optional<Item>();
  return std::optional<Item>(char_vector_of_text(haystack.substr(m->start, m->end - m->start)));
}

Result<std::optional<Item>> regex_match_offsets(RegexMatches& matches, RegexOffsetMode mode, std::string_view haystack,
                                                uint64_t& count, size_t& last_offset, EvalControl& control,
                                                const SourceSpan& span) {
  std::optional<RegexMatch> m = TRY(next_match(matches, control, span));
  if (!m) return std::optional<Item>();
  // Length returns before the running count is touched, so count and last_offset matter to
  // Position alone.
  if (mode == RegexOffsetMode::Length)
    return std::optional<Item>(Item::integer(int64_t(utf8_count(haystack.substr(m->start, m->end - m->start)))));
  // Counts just the stretch since the previous match, not the haystack from its start. With count
  // and last_offset at 0, matches at bytes 2 and 3 of "éab" give 1 and then 2. The subtraction
  // needs starts that never go backwards.
  count += utf8_count(haystack.substr(last_offset, m->start - last_offset));
  last_offset = m->start;
  return std::optional<Item>(Item::integer(int64_t(count)));
}

Result<std::optional<Item>> regex_group_vectors(RegexMatches& matches, std::string_view haystack, const Item& fill,
                                                EvalControl& control, const SourceSpan& span) {
  std::optional<RegexMatch> m = TRY(next_match(matches, control, span));
  if (!m) return std::optional<Item>();
  std::vector<Item> texts;
  texts.reserve(m->groups.size());
  // A group that took no part still yields an empty vector, so item i stays with group i + 1.
  for (const auto& g : m->groups)
    texts.push_back(char_vector_of_text(g ? haystack.substr(g->first, g->second - g->first) : std::string_view()));
  return std::optional<Item>(TRY(regex_result_vector(std::move(texts), item_clone(fill), span)));
}

Result<Item> regex_result_vector(std::vector<Item> items, const Item& fill, const SourceSpan& span) {
  if (items.size() > MAX_ITEMS) return std::unexpected(make_error(span, ErrorCode::Limit, "regex result too large"));
  // Read before the items are moved away.
  const uint64_t n = items.size();
  auto built = value_from_items({n}, std::move(items), fill);
  if (!built) return std::unexpected(make_error(span, built.error(), "invalid regex result"));
  return std::move(*built);
}

}  // namespace kavrel
