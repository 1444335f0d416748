// Typed names matched against the glyph vocabulary, and the hooks that the
// line editor calls to complete, hint, validate and style them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "editor/glyph_entry.hpp"

namespace kavrel {

struct GlyphCandidate {
  std::string_view glyph;
  std::string_view name;
  friend bool operator==(const GlyphCandidate&, const GlyphCandidate&) = default;
};

// The glyphs a typed name may mean, best first, in vocabulary order.
std::vector<GlyphCandidate> glyph_candidates(std::string_view typed);
// `typed` is lower case; `position` is the name's place among the record's
// searched names. Lower is better; none when the name does not match.
std::optional<int> name_match_score(std::string_view typed, std::string_view name, size_t position);
std::string format_symbol_text(const GlyphCandidate& candidate);

struct CompletionEntry {
  std::string display;
  std::string replacement;
  friend bool operator==(const CompletionEntry&, const CompletionEntry&) = default;
};
struct Completion {
  size_t start = 0;  // the text from here to the cursor is replaced
  std::vector<CompletionEntry> entries;
};

Completion editor_complete(SharedEditorState& shared, std::string_view line, size_t cursor);
std::optional<std::string> editor_hint(SharedEditorState& shared, std::string_view line, size_t cursor);
// Always valid; the message, if any, is shown after the accepted line.
std::optional<std::string> editor_validate(SharedEditorState& shared);
std::string style_candidate(std::string_view display);
std::string style_hint(std::string_view hint);
inline std::string editor_highlight_candidate(std::string_view display) { return style_candidate(display); }

}  // namespace kavrel
