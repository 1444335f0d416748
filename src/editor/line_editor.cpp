/*
 * Keeps one line under edit and turns key events into changes to it, appending the terminal output
 * to a string the caller supplies. A key goes first to the key hook and, if that returns no
 * command, to the built-in bindings; edits then end in a refresh that redraws from the prompt's
 * first row. The cursor is a byte offset into the line, while the cursor row counts terminal rows
 * below the prompt's start. Code that moves the terminal cursor elsewhere must reset that row
 * before the next refresh, or the redraw starts on the wrong row.
 */
#include "editor/line_editor.hpp"

#include <algorithm>
#include <utility>

#include "base/core.hpp"
#include "base/utf8.hpp"
#include "execution/output_events.hpp"

namespace kavrel {

namespace {

using Code = KeyEvent::Code;

constexpr std::string_view BELL = "\a";

struct Pos {
  size_t row = 0;
  size_t col = 0;  // may equal the width: the terminal waits to wrap
};

// Where the terminal leaves the cursor after the text, wrapping at `columns`;
// a wide character that does not fit goes to the next row whole.
void advance(Pos& at, std::string_view text, size_t columns) {
  utf8_for_each(text, [&](char32_t c) {
    const size_t w = char_display_width(c);
    if (w == 0) return;
    // With 80 columns, a character of width 2 at column 79 would reach 81, so it starts the next
    // row and leaves the column at 2.
    if (at.col + w > columns) {
      ++at.row;
      at.col = 0;
    }
    at.col += w;
  });
}

// The cell where the next character would go.
Pos settled(Pos at, size_t columns) {
  if (at.col >= columns) return {at.row + 1, 0};
  return at;
}

void move_up(std::string& screen, size_t rows) {
  // Terminals read a count of 0 as 1, so no sequence is written for zero rows.
  if (rows) screen += "\x1b[" + std::to_string(rows) + "A";
}

bool word_char(char32_t c) noexcept {
  return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || c == U'_' || c >= 0x80;
}

}  // namespace

size_t editor_text_width(std::string_view text) noexcept {
  size_t w = 0;
  utf8_for_each(text, [&](char32_t c) { w += char_display_width(c); });
  return w;
}

bool History::add(std::string_view line) {
  if (line.empty() || (!entries_.empty() && entries_.back() == line)) return false;
  entries_.emplace_back(line);
  if (entries_.size() > LIMIT) entries_.pop_front();
  return true;
}

void LineEditor::begin(std::string_view prompt, size_t columns, std::string& screen) {
  prompt_ = prompt;
  line_.clear();
  cursor_ = 0;
  columns_ = std::max<size_t>(columns, 1);
  cursor_row_ = 0;
  history_index_ = history_.entries().size();
  edited_.clear();
  listing_armed_ = false;
  confirming_.reset();
  screen += prompt;
}

void LineEditor::resize(size_t columns, std::string& screen) {
  columns_ = std::max<size_t>(columns, 1);
  // The terminal rewrapped the old rows: start over on a row of our own.
  screen += "\r\n";
  cursor_row_ = 0;
  refresh(screen);
}

void LineEditor::refresh(std::string& screen, bool with_hint) {
  move_up(screen, cursor_row_);
  screen += "\r\x1b[J";
  screen += prompt_;
  screen += line_;
  std::optional<std::string> hint;
  if (with_hint && hooks_.hint) hint = hooks_.hint(line_, cursor_);
  if (hint) screen += hooks_.style_hint ? hooks_.style_hint(*hint) : *hint;

  Pos end;
  advance(end, prompt_, columns_);
  Pos at = end;
  advance(at, std::string_view(line_).substr(0, cursor_), columns_);
  advance(end, line_, columns_);
  if (hint) advance(end, *hint, columns_);
  // Text that exactly fills a row leaves the terminal waiting to wrap, so a line break forces it.
  // With 80 columns, a prompt of 2 and a line of 78, the end becomes row 1, column 0.
  if (end.col >= columns_) {
    screen += "\r\n";
    end = {end.row + 1, 0};
  }
  at = settled(at, columns_);
  cursor_row_ = at.row;
  if (at.row == end.row && at.col == end.col) return;
  move_up(screen, end.row - at.row);
  screen += '\r';
  if (at.col) screen += "\x1b[" + std::to_string(at.col) + "C";
}

void LineEditor::leave_line(std::string& screen, std::string_view after) {
  // Moving to the end first makes later output start below the whole line, even a wrapped one. A
  // caller that needs the old cursor must save it.
  cursor_ = line_.size();
  refresh(screen, false);
  screen += after;
  screen += "\r\n";
  cursor_row_ = 0;
}

size_t LineEditor::previous_char(size_t at) const noexcept { return at ? utf8_previous(line_, at) : 0; }

size_t LineEditor::next_char(size_t at) const noexcept {
  return at < line_.size() ? std::min(line_.size(), at + utf8_sequence_length(uint8_t(line_[at]))) : at;
}

// Skips non-word characters first, then the word: in foo bar, offset 7 gives 4 and offset 4 gives
// 0.
size_t LineEditor::word_start(size_t at) const noexcept {
  while (at && !word_char(utf8_decode_valid(line_, previous_char(at)).c)) at = previous_char(at);
  while (at && word_char(utf8_decode_valid(line_, previous_char(at)).c)) at = previous_char(at);
  return at;
}

size_t LineEditor::word_end(size_t at) const noexcept {
  while (at < line_.size() && !word_char(utf8_decode_valid(line_, at).c)) at = next_char(at);
  while (at < line_.size() && word_char(utf8_decode_valid(line_, at).c)) at = next_char(at);
  return at;
}

void LineEditor::kill_char_before() {
  const size_t from = previous_char(cursor_);
  line_.erase(from, cursor_ - from);
  cursor_ = from;
}

void LineEditor::insert(std::string_view text) {
  line_.insert(cursor_, text);
  cursor_ += text.size();
}

void LineEditor::show_history(size_t index) {
  const auto& entries = history_.entries();
  // The typed line is saved only when leaving it, so coming back down restores it. Changes made to
  // a recalled entry are lost on the next move.
  if (history_index_ == entries.size()) edited_ = line_;
  history_index_ = index;
  line_ = index == entries.size() ? edited_ : entries[index];
  cursor_ = line_.size();
}

LineEditor::Step LineEditor::accept(std::string& screen) {
  std::optional<std::string> message;
  // The message is shown after the line but does not hold it back.
  if (hooks_.validate) message = hooks_.validate(line_);
  leave_line(screen, message ? *message : std::string());
  return Step::Accepted;
}

// The line must already have been left, with the cursor row at 0, because the refresh at the end
// redraws the prompt below the list.
void LineEditor::list_entries(const Completion& completion, std::string& screen) {
  size_t widest = 0;
  for (const CompletionEntry& e : completion.entries) widest = std::max(widest, editor_text_width(e.display));
  const size_t cell = widest + 2;
  // The last column needs no gap, hence the added 2: with 80 columns and a widest entry of 39, 82
  // / 41 gives 2 across.
  const size_t across = std::max<size_t>(1, (columns_ + 2) / cell);
  const size_t n = completion.entries.size();
  // Rounds up: 7 entries at 3 across take 3 rows, and the first row shows entries 0, 3 and 6.
  const size_t rows = (n + across - 1) / across;
  // Down the columns, then across.
  for (size_t r = 0; r < rows; ++r) {
    for (size_t c = 0; c < across; ++c) {
      const size_t k = c * rows + r;
      if (k >= n) break;
      const std::string& display = completion.entries[k].display;
      if (c) screen.append("  ");
      screen += hooks_.style_candidate ? hooks_.style_candidate(display) : display;
      if (c + 1 < across && (c + 1) * rows + r < n) screen.append(widest - editor_text_width(display), ' ');
    }
    screen += "\r\n";
  }
  refresh(screen);
}

void LineEditor::complete(std::string& screen) {
  // Read and cleared at once: a first ambiguous completion sets it again below, and only the next
  // one after that shows the list.
  const bool second = std::exchange(listing_armed_, false);
  if (!hooks_.complete) {
    screen += BELL;
    return;
  }
  Completion completion = hooks_.complete(line_, cursor_);
  if (completion.entries.empty()) {
    screen += BELL;
    return;
  }
  if (completion.entries.size() == 1) {
    const size_t start = completion.start;
    // The bytes from start to the cursor are replaced and the text after the cursor is kept, so
    // start has to lie on a character boundary.
    KV_CHECK(start <= cursor_ && (start == line_.size() || (uint8_t(line_[start]) & 0xC0) != 0x80),
             "a completion starts inside a character or after the cursor");
    line_.replace(start, cursor_ - start, completion.entries[0].replacement);
    cursor_ = start + completion.entries[0].replacement.size();
    refresh(screen);
    return;
  }
  if (!second) {
    screen += BELL;
    listing_armed_ = true;
    return;
  }
  // Leaving the line moves the cursor to its end, so the offset is put back for the redraw after
  // the list.
  const size_t cursor = cursor_;
  leave_line(screen, "");
  cursor_ = cursor;
  if (completion.entries.size() > CONFIRM_ABOVE) {
    screen += "Display all " + std::to_string(completion.entries.size()) + " possibilities? (y or n)";
    confirming_ = std::move(completion);
    return;
  }
  list_entries(completion, screen);
}

LineEditor::Step LineEditor::key(const KeyEvent& key, std::string& screen) {
  if (confirming_) {
    // The next key of whatever kind answers the question and is used up by it. Anything but y, Y
    // or a space redraws the line without the list.
    Completion completion = std::move(*confirming_);
    confirming_.reset();
    const bool yes = key.is_char() && (key.ch == U'y' || key.ch == U'Y' || key.ch == U' ');
    screen += "\r\n";
    cursor_row_ = 0;
    if (yes) list_entries(completion, screen);
    else refresh(screen);
    return Step::Editing;
  }
  if (key.code == Code::Invalid) {
    screen += BELL;
    return Step::Editing;
  }
  KeyCommand command;
  if (hooks_.key) command = hooks_.key(key, 1, true, line_, cursor_);
  if (!command) return bound_key(key, screen);
  if (command->kind != EditorCommand::Kind::Complete) listing_armed_ = false;
  switch (command->kind) {
    case EditorCommand::Kind::Insert:
      insert(command->text);
      refresh(screen);
      break;
    case EditorCommand::Kind::Complete:
      complete(screen);
      break;
    case EditorCommand::Kind::AcceptLine:
      return accept(screen);
    case EditorCommand::Kind::Repaint:
      refresh(screen);
      break;
  }
  return Step::Editing;
}

LineEditor::Step LineEditor::bound_key(const KeyEvent& key, std::string& screen) {
  // Tab has to be handled before the flag is cleared, since complete reads it to tell a second Tab
  // from a first.
  if (key.code == Code::Tab && key.mods == 0) {
    complete(screen);
    return Step::Editing;
  }
  listing_armed_ = false;
  const auto& entries = history_.entries();
  auto kill = [&](size_t from, size_t to) {
    // The killed text replaces what was stored before, even when the range is empty; Control-Y
    // inserts it again.
    kill_ = line_.substr(from, to - from);
    line_.erase(from, to - from);
    cursor_ = from;
  };
  if (key.code == Code::Char && (key.mods == 0 || key.mods == MOD_SHIFT)) {
    std::string text;
    append_utf8(text, key.ch);
    insert(text);
  } else if (key.code == Code::Char && key.mods == MOD_CONTROL) {
    switch (key.ch) {
      case U'J':
      case U'M': return accept(screen);
      case U'C':
        leave_line(screen, "^C");
        return Step::Interrupted;
      case U'D':
        if (line_.empty()) {
          screen += "\r\n";
          cursor_row_ = 0;
          return Step::EndOfInput;
        }
        if (cursor_ < line_.size()) line_.erase(cursor_, next_char(cursor_) - cursor_);
        else screen += BELL;
        break;
      case U'A': cursor_ = 0; break;
      case U'E': cursor_ = line_.size(); break;
      case U'B': cursor_ = previous_char(cursor_); break;
      case U'F': cursor_ = next_char(cursor_); break;
      case U'K': kill(cursor_, line_.size()); break;
      case U'U': kill(0, cursor_); break;
      case U'W': kill(word_start(cursor_), cursor_); break;
      case U'Y': insert(kill_); break;
      case U'T': {
        if (line_.size() < 2 || cursor_ == 0) {
          screen += BELL;
          return Step::Editing;
        }
        // At the end of the line the last two characters swap, otherwise the ones on either side
        // of the cursor: abc with the cursor at 1 becomes bac with the cursor at 2. A lone
        // multi-byte character passes the size test, but left and right are then both 0 and
        // nothing changes.
        const size_t right = cursor_ == line_.size() ? previous_char(cursor_) : cursor_;
        const size_t left = previous_char(right);
        const size_t after = next_char(right);
        std::string swapped = line_.substr(right, after - right) + line_.substr(left, right - left);
        line_.replace(left, after - left, swapped);
        cursor_ = after;
        break;
      }
      case U'L':
        screen += "\x1b[H\x1b[2J";
        // The screen is now blank with the cursor at the top, so the refresh must not climb.
        cursor_row_ = 0;
        break;
      case U'P':
        if (history_index_ > 0) show_history(history_index_ - 1);
        break;
      case U'N':
        if (history_index_ < entries.size()) show_history(history_index_ + 1);
        break;
      default: return Step::Editing;
    }
  } else if (key.code == Code::Char && key.mods == MOD_ALT) {
    switch (key.ch) {
      case U'b': cursor_ = word_start(cursor_); break;
      case U'f': cursor_ = word_end(cursor_); break;
      case U'd': kill(cursor_, word_end(cursor_)); break;
      default: return Step::Editing;
    }
  } else {
    const bool control = key.mods & MOD_CONTROL;
    switch (key.code) {
      case Code::Enter: return accept(screen);
      case Code::Backspace:
        // With Alt the word goes to the stored kill text; a plain Backspace leaves that text
        // alone.
        if (key.mods & MOD_ALT) kill(word_start(cursor_), cursor_);
        else if (cursor_) kill_char_before();
        break;
      case Code::Delete:
        if (cursor_ < line_.size()) line_.erase(cursor_, next_char(cursor_) - cursor_);
        break;
      case Code::Left: cursor_ = control ? word_start(cursor_) : previous_char(cursor_); break;
      case Code::Right: cursor_ = control ? word_end(cursor_) : next_char(cursor_); break;
      case Code::Home: cursor_ = 0; break;
      case Code::End: cursor_ = line_.size(); break;
      case Code::Up:
        if (history_index_ > 0) show_history(history_index_ - 1);
        break;
      case Code::Down:
        if (history_index_ < entries.size()) show_history(history_index_ + 1);
        break;
      default: return Step::Editing;
    }
  }
  refresh(screen);
  return Step::Editing;
}

}  // namespace kavrel
