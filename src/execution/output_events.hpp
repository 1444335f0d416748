// Output events: everything a program shows leaves the run as one of these.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "execution/control.hpp"

namespace kavrel {

enum class OutputKind : uint8_t { Explicit = 0, Display = 1, Text = 2 };

// "explicit", "display", "text"
std::string_view output_kind_name(OutputKind kind) noexcept;

struct MimeData {
  enum class Tag : uint8_t { Text = 0, Bytes = 1 };
  Tag tag = Tag::Text;
  std::string text;            // Text
  std::vector<uint8_t> bytes;  // Bytes

  static MimeData of_text(std::string t) { return MimeData{Tag::Text, std::move(t), {}}; }
  static MimeData of_bytes(std::vector<uint8_t> b) { return MimeData{Tag::Bytes, {}, std::move(b)}; }
};

// Ordered by the bytes of the MIME type (std::string compares as unsigned bytes).
using MimeBundle = std::map<std::string, MimeData>;

struct OutputEvent {
  MimeBundle data;
  OutputKind kind = OutputKind::Text;
};

OutputEvent plain_output_event(OutputKind kind, std::string text);
void emit_event(EvalControl& control, OutputEvent event);
void emit_after_flush(EvalControl& control, OutputEvent event);
// Program output; emits at most one text event per call, holding every
// complete line; a partial line stays pending.
void write_output_text(EvalControl& control, std::string_view text);
void flush_output_text(EvalControl& control);
// The plain text as printed: explicit and display events gain a line feed.
std::string output_event_text(const OutputEvent& event);

// Standard Base64 with padding (bytes of events in JSON).
std::string base64_encode(std::span<const uint8_t> bytes);

// One byte of a quoted text: the quote, the backslash, the C0 controls and
// DEL escaped, every other byte as it is.
void append_escaped(std::string& out, unsigned char b);
// A text between double quotes with the escapes of mismatch messages.
std::string quote_text(std::string_view text);

// Lines of a text and the widest line's width in terminal columns.
struct TextBlock {
  std::vector<std::string> lines;
  size_t width = 0;
};
// Terminal columns: 0 for controls, combining and format characters, 2 for
// East Asian wide and fullwidth characters, 1 otherwise.
size_t char_display_width(char32_t c) noexcept;

}  // namespace kavrel
