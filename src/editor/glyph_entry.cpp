/*
 * Decides for a key press whether the line editor should do something other than the key's own
 * binding; an empty result leaves the binding in force. The handler locks the shared state, then
 * any dead state is taken first, and without one the key is tried as an Alt key or as the end of a
 * backtick name. A replacement is not carried out here: its byte range and text are left in the
 * state, and the command returned only asks the editor to complete or accept the line.
 */
#include "editor/glyph_entry.hpp"

#include <unicode/uchar.h>

#include <utility>

#include "base/core.hpp"
#include "base/utf8.hpp"
#include "editor/symbol_names.hpp"

namespace kavrel {

namespace {

using Code = KeyEvent::Code;

bool ascii_letter(char32_t c) noexcept { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

const KeyAction* find_key(const KeyMap& keys, char32_t c) noexcept {
  for (const auto& [key, action] : keys)
    if (key == c) return &action;
  return nullptr;
}

const KeyAction* alt_action(char32_t c) noexcept {
  const KeyboardLayout& layout = keyboard_layout();
  if (const KeyAction* a = find_key(layout.alt_aliases, c)) return a;
  return find_key(layout.option, c);
}

// A line feed byte is decoded as Control-J, so it has to count as Enter here too.
bool is_enter(const KeyEvent& key) noexcept {
  return (key.code == Code::Enter && key.mods == 0) || (key.is_char(MOD_CONTROL) && key.ch == U'J');
}

std::string utf8_of(char32_t c) {
  std::string s;
  append_utf8(s, c);
  return s;
}

KeyCommand entry_without_dead_state(EditorState& state, const KeyEvent& key, std::string_view line, size_t cursor) {
  if (key.is_char(MOD_ALT)) {
    state.armed = false;
    if (const KeyAction* action = alt_action(key.ch)) return apply_key_action(state, *action);
  }
  const bool enter = is_enter(key);
  const bool tab = key.code == Code::Tab && key.mods == 0;
  const bool plain = key.is_char();
  bool tries = false;
  // Tab may end a name even when entry is not armed. Other keys need the armed flag, and a typed
  // letter does not end a name because it may still extend it.
  if (tab) tries = true;
  else if (plain) tries = !(ascii_letter(key.ch) || (key.ch >= 0xAA && u_hasBinaryProperty(UChar32(key.ch), UCHAR_ALPHABETIC))) && state.armed;
  else if (enter) tries = state.armed;

  if (tries) {
    if (auto found = find_backtick_name(line, cursor)) {
      const auto candidates = glyph_candidates(found->name);
      // Only a name with exactly one glyph is replaced. If rho is such a name, the line `rho with
      // the cursor at 4 and the key + gives start 0, end 4 and the glyph followed by + as the
      // text.
      if (candidates.size() == 1) {
        state.armed = plain && key.ch == U'`';
        std::string text(candidates[0].glyph);
        // The returned command displaces the key's own insertion, so the typed character has to
        // travel with the glyph.
        if (plain) append_utf8(text, key.ch);
        state.start = found->start;
        state.end = cursor;
        state.pending = std::move(text);
        return EditorCommand::of(enter ? EditorCommand::Kind::AcceptLine : EditorCommand::Kind::Complete);
      }
      if (tab) {
        state.armed = true;
        return EditorCommand::of(EditorCommand::Kind::Complete);
      }
    }
  }

  // The key keeps its own binding.
  if (key.code == Code::Backspace) {
    // A plain Backspace leaves the flag alone, so a name can be corrected and still be replaced.
    if (key.mods != 0) state.armed = false;
  } else if (key.code != Code::Char || key.mods != 0) {
    state.armed = false;
  } else if (key.ch == U'`') {
    state.armed = scan_source_text(line.substr(0, cursor));
  } else if (!ascii_letter(key.ch)) {
    state.armed = false;
  }
  return std::nullopt;
}

}  // namespace

bool scan_source_text(std::string_view text) noexcept {
  enum class In { Code, Comment, Literal, String } in = In::Code;
  // Counts the quoted character and the closing quote instead of looking for a quote, so ''' is
  // one whole literal: 2, then 1, then 0.
  int literal_left = 0;
  for (size_t i = 0; i < text.size();) {
    const DecodedChar d = utf8_decode_valid(text, i);
    i += d.length;
    switch (in) {
      case In::Code:
        if (d.c == U'⍝') in = In::Comment;
        else if (d.c == U'\'') in = In::Literal, literal_left = 2;
        else if (d.c == U'"') in = In::String;
        break;
      case In::Comment:
        if (d.c == U'\n') in = In::Code;
        break;
      case In::Literal:
        if (--literal_left == 0) in = In::Code;
        break;
      case In::String:
        if (d.c == U'"') in = In::Code;
        break;
    }
  }
  return in == In::Code;
}

std::optional<BacktickName> find_backtick_name(std::string_view line, size_t cursor) noexcept {
  const std::string_view before = line.substr(0, cursor);
  const size_t tick = before.rfind('`');
  if (tick == std::string_view::npos) return std::nullopt;
  // The name is empty when the cursor sits right after the backtick. For x+`io with the cursor at
  // 5, the start is 2 and the name is io. It is a view into the caller's line.
  const std::string_view name = before.substr(tick + 1);
  for (char c : name)
    if (!ascii_letter(static_cast<unsigned char>(c))) return std::nullopt;
  if (!scan_source_text(before.substr(0, tick))) return std::nullopt;
  return BacktickName{tick, name};
}

KeyCommand apply_key_action(EditorState& state, const KeyAction& action) {
  if (action.kind == KeyAction::Kind::State) {
    state.dead_state = action.text;
    return EditorCommand::of(EditorCommand::Kind::Repaint);
  }
  return EditorCommand::insert(action.text);
}

KeyCommand glyph_entry_key(EditorState& state, const KeyEvent& key, std::string_view line, size_t cursor) {
  // The state is taken out up front, so it ends with this key unless an action below sets a new
  // one.
  const std::optional<std::string> dead = std::exchange(state.dead_state, std::nullopt);
  if (!dead) return entry_without_dead_state(state, key, line, cursor);

  const KeyboardLayout& layout = keyboard_layout();
  const auto it = layout.states.find(*dead);
  if (it == layout.states.end()) internal_fault("no entry found for key");
  const StateRecord& record = it->second;
  const std::string& terminator = record.terminator;

  if (key.code == Code::Backspace || key.code == Code::Esc) return EditorCommand::of(EditorCommand::Kind::Repaint);
  if (key.is_char()) {
    if (key.ch == U' ') return EditorCommand::insert(terminator);
    if (const KeyAction* action = find_key(record.keys, key.ch)) return apply_key_action(state, *action);
  } else if (key.is_char(MOD_SHIFT)) {
    if (const KeyAction* action = find_key(record.keys, key.ch)) return apply_key_action(state, *action);
  } else if (key.is_char(MOD_ALT)) {
    const KeyAction* action = alt_action(key.ch);
    if (action && action->kind == KeyAction::Kind::State && action->text == *dead)
      return EditorCommand::insert(terminator);
  }

  // A key the state does not take ends it with its terminator.
  if (is_enter(key)) {
    // The range is empty, so the terminator is added at the cursor and replaces nothing.
    state.start = state.end = cursor;
    state.pending = terminator;
    return EditorCommand::of(EditorCommand::Kind::AcceptLine);
  }
  // The key now gets its ordinary handling. If that starts another dead state, the new state stays
  // set while the old one's terminator is inserted.
  KeyCommand second = entry_without_dead_state(state, key, line, cursor);
  if (second && second->kind == EditorCommand::Kind::Insert) return EditorCommand::insert(terminator + second->text);
  // The second command is dropped, and with it any replacement it meant.
  if (second) state.pending.reset();
  if (key.is_char() || key.is_char(MOD_SHIFT)) return EditorCommand::insert(terminator + utf8_of(key.ch));
  return EditorCommand::insert(terminator);
}

KeyCommand editor_key_handler(SharedEditorState& shared, const KeyEvent& key, int count, bool positive,
                              std::string_view line, size_t cursor) {
  std::lock_guard lock(shared.mutex);
  if (count != 1 || !positive) {
    shared.state.armed = false;
    return std::nullopt;
  }
  return glyph_entry_key(shared.state, key, line, cursor);
}

}  // namespace kavrel
