/*
 * Answers help requests from a table of Markdown entries and from the comments that open a dfn's
 * source. A `]help` line is parsed into a command, the name in it is described elsewhere, and the
 * description comes back with its help text already chosen by dfn_doc_text. The last functions
 * only lay that description out, as help or as source. Nothing here keeps state between calls.
 */
#include "inspection/help.hpp"

#include <algorithm>
#include <array>

#include "base/utf8.hpp"
#include "eval/system_names.hpp"
#include "symbols/symbol_table.hpp"
#include "syntax/token.hpp"

namespace kavrel {

namespace {

#include "symbols/help_corpus.inc"

std::optional<std::string_view> entry_by_key(std::string_view key) {
  for (const HelpEntry& e : HELP_CORPUS)
    if (e.key == key) return e.markdown;
  return std::nullopt;
}

constexpr std::string_view LAMP = "⍝";

// Trims characters the tokenizer counts as whitespace from both ends.
std::string_view trim(std::string_view s) {
  // Zero means empty, an invalid byte or a character that is not blank, and ends either trimming
  // loop.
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
    // The last character must be blank and reach exactly to the end; otherwise removing n bytes
    // could cut the text in the wrong place.
    if (n == 0 || start + n != s.size()) break;
    s.remove_suffix(n);
  }
  return s;
}

}  // namespace

std::vector<std::string> doc_comment_lines(std::string_view text) {
  std::vector<std::string> out;
  size_t from = 0;
  // With <=, an empty text or one ending in a newline gives a last empty line, which the length
  // test below turns away.
  while (from <= text.size()) {
    size_t lf = text.find('\n', from);
    std::string_view line = text.substr(from, lf == std::string_view::npos ? std::string_view::npos : lf - from);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim(line);
    // The first line that does not begin with ⍝ ends the help, a blank one included. Three is the
    // length of ⍝ in UTF-8.
    if (line.size() < 3 || !line.starts_with(LAMP)) break;
    while (line.starts_with(LAMP)) line.remove_prefix(LAMP.size());
    // "⍝⍝ Sum" gives "Sum"; a bare ⍝ gives an empty line, which is kept and so can separate
    // paragraphs.
    out.emplace_back(trim(line));
    if (lf == std::string_view::npos) break;
    from = lf + 1;
  }
  return out;
}

std::span<const HelpEntry> help_entries() noexcept { return HELP_CORPUS; }

std::optional<std::string_view> help_entry_for(std::string_view name) {
  if (name.starts_with('$')) return entry_by_key(name);
  // The entry is looked up by the table's own spelling of the name, not the caller's. Without an
  // entry the search goes on below.
  if (const SystemFunctionEntry* f = lookup_system_function(name))
    if (auto doc = entry_by_key(f->name)) return doc;
  std::string_view key;
  if (name.size() == 1 && std::string_view("\"'()[]{}").find(name[0]) != std::string_view::npos) {
    switch (name[0]) {
      case '"':
      case '\'': key = "quote"; break;
      case '(':
      case ')': key = "parentheses"; break;
      case '[':
      case ']': key = "brackets"; break;
      default: key = "braces"; break;
    }
  } else if (name == "::") {
    key = "error-guard";
  } else if (const SymbolRecord* r = symbol_by_glyph(name)) {
    key = r->name;
  } else {
    return std::nullopt;
  }
  return entry_by_key(key);
}

std::optional<HelpCommand> parse_help_command(std::string_view line) {
  std::vector<std::string_view> words;
  for (size_t i = 0; i < line.size();) {
    DecodedChar d = utf8_decode_at(line, i);
    if (is_whitespace_char(d.c)) {
      i += d.length;
      continue;
    }
    size_t j = i;
    while (j < line.size()) {
      DecodedChar e = utf8_decode_at(line, j);
      if (is_whitespace_char(e.c)) break;
      j += e.length;
    }
    words.push_back(line.substr(i, j - i));
    i = j;
  }
  // The command word matches in any ASCII case, but -source only as written: "]HELP ⍳ -source"
  // gives the name ⍳ with source set.
  if (words.size() < 2 || words.size() > 3 || !ascii_iequal(words[0], "]help")) return std::nullopt;
  if (words.size() == 3 && words[2] != "-source") return std::nullopt;
  return HelpCommand{std::string(words[1]), words.size() == 3};
}

Description dfn_doc_text(std::string category, std::string source) {
  std::vector<std::string> lines;
  if (source.starts_with('{')) lines = doc_comment_lines(std::string_view(source).substr(1));
  std::string doc;
  if (!lines.empty()) {
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i) doc += '\n';
      doc += lines[i];
    }
  } else if (auto entry = help_entry_for(source)) {
    doc = *entry;
  } else {
    doc = source;
  }
  // source is moved last, since all the steps above read it.
  return Description{std::move(source), std::move(category), std::move(doc)};
}

std::string function_help_markdown(const Description& d, bool source) {
  if (source) return "```apl\n" + d.text + "\n```";
  // A function whose text has no entry, such as a dfn, gets a line on how it is called; one with
  // an entry has its page alone.
  if (d.category == "function" && !help_entry_for(d.text)) return "Calls: `f Y` or `X f Y`\n\n" + d.help;
  return d.help;
}

std::string join_help_sections(const Description& d, bool source) {
  return d.category + "\n\n" + function_help_markdown(d, source);
}

Result<std::optional<HelpAnswer>> help_answer(Session& s, const HelpCommand& command, const SourceSpan& span) {
  std::optional<Description> d = TRY(describe_by_category(s, command.name, span));
  if (!d) return std::nullopt;
  return HelpAnswer{function_help_markdown(*d, command.source), join_help_sections(*d, command.source)};
}

}  // namespace kavrel
