/*
 * Matches typed names against the symbol records and turns the result into completions, hints and
 * coloured text. A name found before the cursor goes through glyph_candidates, which keeps the
 * records with the best score from name_match_score; format_symbol_text then makes the display
 * that the style functions take apart again at its spaces and commas. A change to that format must
 * therefore be made on both sides. The hooks share the pending replacement and the dead state with
 * the key handler and read them under the mutex.
 */
#include "editor/symbol_names.hpp"

#include <mutex>
#include <utility>

#include "base/utf8.hpp"

#include "symbols/keyboard.hpp"
#include "symbols/symbol_table.hpp"

namespace kavrel {

namespace {

constexpr std::string_view BOLD_CYAN = "\x1b[1;36m";
constexpr std::string_view DIM = "\x1b[2m";
constexpr std::string_view RESET = "\x1b[0m";

std::string without_hyphens(std::string_view name) {
  std::string out;
  for (char c : name)
    if (c != '-') out += c;
  return out;
}

bool white(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The record's own name, its monad and dyad names, then its aliases.
template <class F>
void for_each_searched_name(const SymbolRecord& r, F&& f) {
  // Counts the names handed on, so an empty monad or dyad name takes no place.
  size_t position = 0;
  auto one = [&](std::string_view name) {
    if (!name.empty()) f(name, position++);
  };
  one(r.name);
  one(r.monad);
  one(r.dyad);
  std::string_view words = r.aliases;
  while (!words.empty()) {
    size_t i = 0;
    while (i < words.size() && white(words[i])) ++i;
    size_t j = i;
    while (j < words.size() && !white(words[j])) ++j;
    // White space at the end of the aliases leaves an empty word here, which `one` drops.
    one(words.substr(i, j - i));
    words.remove_prefix(j);
  }
}

}  // namespace

// Scores are 0 for the whole name, 2 for a prefix and 4 for beginnings of successive words, plus 1
// when the name is not the record's first. Hyphens in the name are ignored for the first two. For
// "leeq" against "less-equal", "less" takes "le" and "equal" takes "eq", which gives 4 or 5.
std::optional<int> name_match_score(std::string_view typed, std::string_view name, size_t position) {
  const int worse = position == 0 ? 0 : 1;
  const std::string compact = without_hyphens(name);
  if (compact == typed) return 0 + worse;
  if (std::string_view(compact).starts_with(typed)) return 2 + worse;
  std::string_view rest = typed;
  std::string_view words = name;
  for (;;) {
    const size_t hyphen = words.find('-');
    const std::string_view word = words.substr(0, hyphen);
    // Each word takes as many letters as it can and gives none back: "seast" fails on "set-east",
    // because "set" takes "se" and "ast" does not begin "east".
    size_t common = 0;
    while (common < word.size() && common < rest.size() && word[common] == rest[common]) ++common;
    // A word that takes no letter ends the match, so words cannot be skipped.
    if (common == 0) return std::nullopt;
    rest.remove_prefix(common);
    if (rest.empty()) return 4 + worse;
    if (hyphen == std::string_view::npos) return std::nullopt;
    words.remove_prefix(hyphen + 1);
  }
}

std::vector<GlyphCandidate> glyph_candidates(std::string_view typed) {
  std::string lower(typed);
  // Only ASCII letters change; the bytes of other UTF-8 characters stay as they are.
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  std::vector<const SymbolRecord*> kept;
  int best = 0;
  for (const SymbolRecord& r : symbol_records()) {
    std::optional<int> score;
    for_each_searched_name(r, [&](std::string_view name, size_t position) {
      const auto s = name_match_score(lower, name, position);
      if (s && (!score || *s < *score)) score = s;
    });
    if (!score) continue;
    // The empty check lets the first match in while `best` is still its initial 0. Scores 4, 2, 3,
    // 2 in turn leave the two records with 2.
    if (kept.empty() || *score < best) {
      kept.clear();
      best = *score;
    }
    if (*score == best) kept.push_back(&r);
  }
  // A record whose name begins every kept name stands for them all.
  if (kept.size() > 1) {
    std::vector<std::string> compact;
    for (const SymbolRecord* r : kept) compact.push_back(without_hyphens(r->name));
    for (size_t i = 0; i < kept.size(); ++i) {
      bool begins_all = true;
      for (const std::string& other : compact) begins_all = begins_all && other.starts_with(compact[i]);
      // Typing "les" keeps both "less" and "less-equal" with score 2; "less" begins both, so it
      // alone remains.
      if (begins_all) {
        kept = {kept[i]};
        break;
      }
    }
  }
  std::vector<GlyphCandidate> out;
  out.reserve(kept.size());
  for (const SymbolRecord* r : kept) out.push_back({r->glyph, r->name});
  return out;
}

std::string format_symbol_text(const GlyphCandidate& candidate) {
  std::string out(candidate.glyph);
  out += ' ';
  out += candidate.name;
  out += glyph_key_sequence(candidate.glyph);
  return out;
}

Completion editor_complete(SharedEditorState& shared, std::string_view line, size_t cursor) {
  std::optional<std::string> pending;
  size_t start = 0;
  {
    std::lock_guard lock(shared.mutex);
    // Completion uses up the replacement: once it is returned as the single entry, accepting the
    // line must not apply it a second time.
    pending = std::exchange(shared.state.pending, std::nullopt);
    start = shared.state.start;
  }
  if (pending) return {start, {{*pending, *pending}}};
  const auto found = find_backtick_name(line, cursor);
  if (!found) return {cursor, {}};
  Completion out{found->start, {}};
  // The replacement is the typed text itself, so a name's entries show glyphs and their keys but
  // leave the line unchanged.
  const std::string typed(line.substr(found->start, cursor - found->start));
  for (const GlyphCandidate& c : glyph_candidates(found->name)) out.entries.push_back({format_symbol_text(c), typed});
  return out;
}

std::optional<std::string> editor_hint(SharedEditorState& shared, std::string_view line, size_t cursor) {
  {
    std::lock_guard lock(shared.mutex);
    // A dead state takes precedence over a name before the cursor. Its hint lists the keys that
    // state accepts and has none of the brackets style_hint looks for.
    if (shared.state.dead_state) {
      const StateMap& states = keyboard_layout().states;
      const auto it = states.find(*shared.state.dead_state);
      if (it == states.end()) return std::nullopt;
      std::string hint = "  " + it->second.terminator + ":";
      for (const auto& [key, action] : it->second.keys) append_utf8(hint, key);
      return hint;
    }
  }
  const auto found = find_backtick_name(line, cursor);
  if (!found) return std::nullopt;
  std::string inner;
  if (found->name.empty()) {
    inner = "Tab: symbol names";
  } else {
    const auto candidates = glyph_candidates(found->name);
    if (candidates.empty()) inner = "unknown symbol";
    // Eight candidates show the first six, then "… (Tab)".
    for (size_t i = 0; i < candidates.size() && i < 6; ++i) {
      if (i) inner += ", ";
      inner += format_symbol_text(candidates[i]);
    }
    if (candidates.size() > 6) inner += ", … (Tab)";
  }
  return "  [" + inner + "]";
}

std::optional<std::string> editor_validate(SharedEditorState& shared) {
  std::lock_guard lock(shared.mutex);
  // The replacement is read but not taken, because apply_pending_replacement still needs it after
  // the read.
  if (!shared.state.pending) return std::nullopt;
  return "  → " + *shared.state.pending;
}

std::string style_candidate(std::string_view display) {
  const size_t space = display.find(' ');
  if (space == std::string_view::npos) return std::string(display);
  const std::string_view glyph = display.substr(0, space);
  const std::string_view after = display.substr(space + 1);
  const size_t second = after.find(' ');
  const std::string_view name = after.substr(0, second);
  // Text whose first word is not a known glyph comes back uncoloured, which lets style_hint pass
  // plain messages through here too.
  if (name.empty() || !symbol_by_glyph(glyph)) return std::string(display);
  std::string out;
  out.append(BOLD_CYAN).append(glyph).append(RESET).append(" ").append(name);
  if (second != std::string_view::npos) out.append(" ").append(DIM).append(after.substr(second + 1)).append(RESET);
  return out;
}

std::string style_hint(std::string_view hint) {
  if (hint.size() < 4 || !hint.starts_with("  [") || !hint.ends_with("]")) return std::string(hint);
  // Drops the three bytes of "  [" and the closing "]", four in all; the size check above keeps
  // this from wrapping.
  std::string_view inner = hint.substr(3, hint.size() - 4);
  std::string out = "  [";
  for (bool first = true;; first = false) {
    const size_t comma = inner.find(", ");
    if (!first) out += ", ";
    out += style_candidate(inner.substr(0, comma));
    // The last part has no comma after it, so the loop ends here once that part is styled.
    if (comma == std::string_view::npos) break;
    inner.remove_prefix(comma + 2);
  }
  return out + "]";
}

}  // namespace kavrel
