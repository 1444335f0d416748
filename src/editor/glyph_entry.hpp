// Glyph entry: a backtick and a glyph's name, or the keyboard layout's Alt
// keys and dead-key states, become glyphs while a line is edited.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "editor/keys.hpp"
#include "symbols/keyboard.hpp"

namespace kavrel {

// What a key handler asks of the line editor instead of the key's binding.
struct EditorCommand {
  enum class Kind : unsigned char { Insert, Complete, AcceptLine, Repaint };
  Kind kind = Kind::Repaint;
  std::string text;  // Insert

  friend bool operator==(const EditorCommand&, const EditorCommand&) = default;
  static EditorCommand insert(std::string text) { return {Kind::Insert, std::move(text)}; }
  static EditorCommand of(Kind kind) { return {kind, {}}; }
};
using KeyCommand = std::optional<EditorCommand>;

struct EditorState {
  std::optional<std::string> dead_state;
  // The bytes start..end of the line are to become `pending`.
  size_t start = 0;
  size_t end = 0;
  std::optional<std::string> pending;
  bool armed = false;  // a backtick name is being typed
};

// The key handler and the editor's hooks each hold one.
struct SharedEditorState {
  std::mutex mutex;
  EditorState state;
};
using EditorStateRef = std::shared_ptr<SharedEditorState>;

struct BacktickName {
  size_t start = 0;  // the backtick's offset
  std::string_view name;
  friend bool operator==(const BacktickName&, const BacktickName&) = default;
};

// True when the end of the text lies in code, not inside a comment, a
// character literal or a string.
bool scan_source_text(std::string_view text) noexcept;
// The backtick and the letters right before the cursor, outside comments and
// strings.
std::optional<BacktickName> find_backtick_name(std::string_view line, size_t cursor) noexcept;

KeyCommand apply_key_action(EditorState& state, const KeyAction& action);
// The caller holds the state's lock; the line and cursor are as before the key.
KeyCommand glyph_entry_key(EditorState& state, const KeyEvent& key, std::string_view line, size_t cursor);
// Consulted by the editor before its own binding of every key.
KeyCommand editor_key_handler(SharedEditorState& shared, const KeyEvent& key, int count, bool positive,
                              std::string_view line, size_t cursor);

}  // namespace kavrel
