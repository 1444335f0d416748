// Our terminal line editor: Emacs keys, history in memory, list completion,
// hints after the cursor, and one handler consulted before every binding.
// `LineEditor` edits on key events and writes the screen's bytes to a text,
// so the terminal is only the loop around it (`read_terminal_line`).
#pragma once

#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "editor/glyph_entry.hpp"
#include "editor/keys.hpp"
#include "editor/symbol_names.hpp"

namespace kavrel {

struct EditorHooks {
  std::function<KeyCommand(const KeyEvent&, int count, bool positive, std::string_view line, size_t cursor)> key;
  std::function<Completion(std::string_view line, size_t cursor)> complete;
  std::function<std::optional<std::string>(std::string_view line, size_t cursor)> hint;
  std::function<std::optional<std::string>(std::string_view line)> validate;  // a message after the line
  std::function<std::string(std::string_view hint)> style_hint;
  std::function<std::string(std::string_view display)> style_candidate;
};

// At most `limit` entries; empty lines and repeats of the last entry are not added.
class History {
 public:
  static constexpr size_t LIMIT = 100;
  bool add(std::string_view line);
  const std::deque<std::string>& entries() const noexcept { return entries_; }

 private:
  std::deque<std::string> entries_;
};

class LineEditor {
 public:
  enum class Step : unsigned char { Editing, Accepted, Interrupted, EndOfInput };
  static constexpr size_t CONFIRM_ABOVE = 100;

  explicit LineEditor(EditorHooks hooks) : hooks_(std::move(hooks)) {}

  History& history() noexcept { return history_; }

  // A new line: writes the prompt.
  void begin(std::string_view prompt, size_t columns, std::string& screen);
  Step key(const KeyEvent& key, std::string& screen);
  void resize(size_t columns, std::string& screen);

  const std::string& line() const noexcept { return line_; }
  size_t cursor() const noexcept { return cursor_; }

 private:
  Step bound_key(const KeyEvent& key, std::string& screen);
  Step accept(std::string& screen);
  void insert(std::string_view text);
  void kill_char_before();
  void complete(std::string& screen);
  // Below the line that was left; the line is drawn again after the list.
  void list_entries(const Completion& completion, std::string& screen);
  void show_history(size_t index);
  void refresh(std::string& screen, bool with_hint = true);
  void leave_line(std::string& screen, std::string_view after);
  size_t previous_char(size_t at) const noexcept;
  size_t next_char(size_t at) const noexcept;
  size_t word_start(size_t at) const noexcept;
  size_t word_end(size_t at) const noexcept;

  EditorHooks hooks_;
  History history_;
  std::string prompt_;
  std::string line_;
  size_t cursor_ = 0;
  size_t columns_ = 80;
  size_t cursor_row_ = 0;  // rows between the prompt's first row and the cursor
  std::string kill_;
  size_t history_index_ = 0;  // entries().size(): the line being edited
  std::string edited_;        // that line, while an older entry is shown
  bool listing_armed_ = false;  // the last key rang the bell over several entries
  std::optional<Completion> confirming_;
};

// Terminal columns of the text as the editor lays it out.
size_t editor_text_width(std::string_view text) noexcept;

// ---- The terminal.

struct TerminalRead {
  enum class End : unsigned char { Line, Interrupted, EndOfInput };
  End end = End::Line;
  std::string line;
};

// Terminal I/O around one editor: raw mode on descriptor 0 only while a line
// is read, the screen on descriptor 1.
class TerminalEditor {
 public:
  static std::expected<TerminalEditor, std::string> open(EditorHooks hooks);
  std::expected<TerminalRead, std::string> read_line(std::string_view prompt);
  History& history() noexcept { return editor_.history(); }

 private:
  explicit TerminalEditor(EditorHooks hooks) : editor_(std::move(hooks)) {}
  LineEditor editor_;
  KeyDecoder decoder_;  // keeps the bytes after an accepted line for the next one
};

}  // namespace kavrel
