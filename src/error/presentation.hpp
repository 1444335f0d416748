// Errors as text for people: kind titles, kinds named in programs, source
// positions, excerpts with carets, and the full text with its calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "array/error.hpp"

namespace kavrel {

// Where the writers put text; write answers false when the sink failed.
class TextSink {
 public:
  virtual ~TextSink() = default;
  virtual bool write(std::string_view text) = 0;
};

class StringSink final : public TextSink {
 public:
  explicit StringSink(std::string& out) : out_(out) {}
  bool write(std::string_view text) override {
    out_ += text;
    return true;
  }

 private:
  std::string& out_;
};

// "DOMAIN ERROR"; UNSUPPORTED, INTERRUPT and TIMEOUT stand alone.
std::string error_kind_title(const ErrorKind& kind);

// The kind a name written in a program stands for: letters, digits and "_"
// of any script, compared in upper case; anything else gives nothing.
std::optional<ErrorKind> error_kind_from_name(std::string_view name);

struct LineColumn {
  uint64_t line = 1;
  uint64_t column = 1;
};
// Both from 1; the column counts the terminal columns of the rendered line.
LineColumn span_line_column(const SourceSpan& span);

// Tabs to the next stop of 4, control characters as \n, \r or \u{hex}.
std::string render_excerpt_text(std::string_view text);

// " LABEL name:line:col", the line, and carets under the span's first line;
// no line feed after the carets.
bool format_span_excerpt(const SourceSpan& span, std::string_view label, TextSink& sink);

// Title and message, the error's excerpt, then its calls innermost first:
// all of them up to six, else three, " ... N more calls" and the last three.
bool format_error_traceback(const EvalError& error, TextSink& sink);

// The full error text as an owned text.
std::string error_display_text(const EvalError& error);

}  // namespace kavrel
