// The system's own help: one Markdown document per glyph, syntax form,
// constant and system name, the `]help` command and the texts it answers.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "eval/help_command.hpp"
#include "inspection/names.hpp"

namespace kavrel {

struct HelpEntry {
  std::string_view key;  // a glyph's name, a syntax word, "$a", "•csv", ...
  std::string_view markdown;
};
std::span<const HelpEntry> help_entries() noexcept;

// Help is asked for by glyph, system name (any case), `$` constant or
// syntax word; the names are only the table's keys.
std::optional<std::string_view> help_entry_for(std::string_view name);

// The leading comment lines of a text, without their ⍝ marks and blanks: a
// function's own help.
std::vector<std::string> doc_comment_lines(std::string_view text);

// A dfn's leading comment lines, else the help entry of the text, else the text.
Description dfn_doc_text(std::string category, std::string source);
std::string function_help_markdown(const Description& d, bool source);
std::string join_help_sections(const Description& d, bool source);

}  // namespace kavrel
