/*
 * Joins the terminal editor to glyph entry through one shared state behind a mutex, which the key,
 * complete, hint and validate hooks capture. A read goes in a fixed order: the state is reset, the
 * terminal loop runs and calls the hooks, then a replacement still pending is put into the
 * accepted line. The history gets the line after that step, so recalling it shows the glyph and
 * not the typed name.
 */
#include "editor/repl_editor.hpp"

#include <mutex>
#include <utility>

#include "base/core.hpp"
#include "editor/symbol_names.hpp"

namespace kavrel {

namespace {

bool char_boundary(std::string_view s, size_t at) noexcept {
  return at == s.size() || (at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) != 0x80);
}

}  // namespace

EditorHooks repl_editor_hooks(const EditorStateRef& state) {
  EditorHooks hooks;
  hooks.key = [state](const KeyEvent& key, int count, bool positive, std::string_view line, size_t cursor) {
    return editor_key_handler(*state, key, count, positive, line, cursor);
  };
  hooks.complete = [state](std::string_view line, size_t cursor) { return editor_complete(*state, line, cursor); };
  hooks.hint = [state](std::string_view line, size_t cursor) { return editor_hint(*state, line, cursor); };
  hooks.validate = [state](std::string_view) { return editor_validate(*state); };
  hooks.style_hint = [](std::string_view hint) { return style_hint(hint); };
  hooks.style_candidate = [](std::string_view display) { return editor_highlight_candidate(display); };
  return hooks;
}

std::string apply_pending_replacement(SharedEditorState& shared, std::string line) {
  std::lock_guard lock(shared.mutex);
  EditorState& s = shared.state;
  // Taking the value out empties the state, so one replacement cannot be applied twice.
  std::optional<std::string> pending = std::exchange(s.pending, std::nullopt);
  if (!pending) return line;
  KV_CHECK(s.start <= s.end && s.end <= line.size() && char_boundary(line, s.start) && char_boundary(line, s.end),
           "a glyph replacement outside the line");
  // With the line "a`b", start 1, end 3 and pending "⍺", the result is "a⍺".
  line.replace(s.start, s.end - s.start, *pending);
  return line;
}

std::expected<std::unique_ptr<ReplEditor>, std::string> repl_editor_new() {
  auto state = std::make_shared<SharedEditorState>();
  auto terminal = TerminalEditor::open(repl_editor_hooks(state));
  if (!terminal) return std::unexpected(terminal.error());
  return std::make_unique<ReplEditor>(ReplEditor{std::move(state), std::move(*terminal)});
}

std::expected<TerminalRead, std::string> repl_read_line(ReplEditor& editor, std::string_view prompt) {
  {
    // The lock ends with this block: the hooks lock the same mutex during the read, and holding it
    // here would deadlock.
    std::lock_guard lock(editor.state->mutex);
    editor.state->state = EditorState{};
  }
  auto read = editor.terminal.read_line(prompt);
  if (!read || read->end != TerminalRead::End::Line) return read;
  read->line = apply_pending_replacement(*editor.state, std::move(read->line));
  editor.terminal.history().add(read->line);
  return read;
}

}  // namespace kavrel
