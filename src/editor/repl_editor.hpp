// The REPL's line editor: the terminal editor with glyph entry and the
// symbol-name hooks.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "editor/glyph_entry.hpp"
#include "editor/line_editor.hpp"

namespace kavrel {

struct ReplEditor {
  EditorStateRef state;
  TerminalEditor terminal;
};

// The handler and hooks of glyph entry, each holding the state.
EditorHooks repl_editor_hooks(const EditorStateRef& state);
// The accepted line with the pending replacement, if any, put in.
std::string apply_pending_replacement(SharedEditorState& shared, std::string line);

std::expected<std::unique_ptr<ReplEditor>, std::string> repl_editor_new();
// A line without its line end, or how the read ended; the error is the editor's.
std::expected<TerminalRead, std::string> repl_read_line(ReplEditor& editor, std::string_view prompt);

}  // namespace kavrel
