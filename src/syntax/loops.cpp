/*
 * Three independent passes over lists: one filters names against those already taken, one turns
 * integer pairs into canonical rationals, and one collects the ⍝ lines that open a text. They
 * share no state, and what they return is in input order.
 */
#include "syntax/loops.hpp"

#include "base/utf8.hpp"
#include "syntax/token.hpp"

namespace kavrel {

namespace {

constexpr std::string_view LAMP = "⍝";

// Trims characters the tokenizer counts as whitespace from both ends.
std::string_view trim(std::string_view s) {
  // Gives the byte length of a whitespace character at the front, or 0 for empty text, an invalid
  // sequence or another character; 0 is what ends both trimming loops.
  auto ws_len_at_front = [&](std::string_view t) -> size_t {
    if (t.empty()) return 0;
    const DecodedChar d = utf8_decode_at(t, 0);
    return d.valid && is_whitespace_char(d.c) ? d.length : 0;
  };
  while (size_t n = ws_len_at_front(s)) s.remove_prefix(n);
  for (;;) {
    if (s.empty()) break;
    const size_t start = utf8_previous(s, s.size());
    size_t n = ws_len_at_front(s.substr(start));
    // The decoded character must reach exactly to the end, so malformed trailing bytes are never
    // cut off as whitespace.
    if (n == 0 || start + n != s.size()) break;
    s.remove_suffix(n);
  }
  return s;
}

}  // namespace

std::vector<Text> names_not_taken(std::span<const Text> names, std::span<const std::optional<Text>> taken) {
  std::vector<Text> out;
  for (const Text& n : names) {
    bool used = false;
    // An absent entry matches nothing, and a name repeated in the input stays repeated.
    for (const std::optional<Text>& t : taken)
      if (t && texts_equal(*t, n)) {
        used = true;
        break;
      }
    if (!used) out.push_back(n);
  }
  return out;
}

std::vector<Rational> rationals_from_parts(std::span<const std::pair<BigInt, BigInt>> parts) {
  std::vector<Rational> out;
  out.reserve(parts.size());
  for (const auto& [num, den] : parts) {
    KV_CHECK(den.sign() != 0, "exact solution with a zero denominator");
    out.push_back(Rational::from_parts(num, den));
  }
  return out;
}

std::vector<std::string> doc_comment_lines(std::string_view text) {
  std::vector<std::string> out;
  size_t from = 0;
  while (from <= text.size()) {
    size_t lf = text.find('\n', from);
    std::string_view line = text.substr(from, lf == std::string_view::npos ? std::string_view::npos : lf - from);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim(line);
    // The mark is three bytes in UTF-8. "⍝⍝ Adds", "⍝", "x" gives "Adds" and an empty line, then
    // stops at x.
    if (line.size() < 3 || !line.starts_with(LAMP)) break;
    while (line.starts_with(LAMP)) line.remove_prefix(LAMP.size());
    out.emplace_back(trim(line));
    if (lf == std::string_view::npos) break;
    from = lf + 1;
  }
  return out;
}

}  // namespace kavrel
