/*
 * Turns a run's output into events and formats text for display. Written text gathers in the
 * control's pending buffer until a newline or a flush makes it a text event; an event goes to the
 * run's sink if it has one and otherwise joins the control's list. The remaining routines are
 * independent helpers for Base64, quoted text and column widths.
 */
#include "execution/output_events.hpp"

#include <algorithm>

#include "base/core.hpp"

namespace kavrel {

std::string_view output_kind_name(OutputKind kind) noexcept {
  switch (kind) {
    case OutputKind::Explicit: return "explicit";
    case OutputKind::Display: return "display";
    default: return "text";
  }
}

OutputEvent plain_output_event(OutputKind kind, std::string text) {
  OutputEvent e;
  e.kind = kind;
  e.data.emplace("text/plain", MimeData::of_text(std::move(text)));
  return e;
}

void emit_event(EvalControl& c, OutputEvent event) {
  if (c.event_sink) {
    (*c.event_sink)(std::move(event));
    return;
  }
  auto events = c.events.borrow();
  events->push_back(std::move(event));
}

// Pending text goes first, so that an unfinished line written earlier still precedes this event.
void emit_after_flush(EvalControl& c, OutputEvent event) {
  flush_output_text(c);
  emit_event(c, std::move(event));
}

void write_output_text(EvalControl& c, std::string_view text) {
  // Only whole lines leave: with "ab" pending, writing "c\nd" emits "abc\n" and keeps "d". The
  // inner scope ends the borrow before the sink runs, since a sink that wrote text itself would
  // otherwise borrow the cell twice.
  std::string complete;
  {
    auto pending = c.pending_text.borrow();
    pending->append(text);
    size_t lf = pending->rfind('\n');
    if (lf == std::string::npos) return;
    complete = pending->substr(0, lf + 1);
    pending->erase(0, lf + 1);
  }
  emit_event(c, plain_output_event(OutputKind::Text, std::move(complete)));
}

[[gnu::hot]] void flush_output_text(EvalControl& c) {
  std::string text;
  {
    auto pending = c.pending_text.borrow();
    if (pending->empty()) return;  // most runs end with nothing pending
    text = std::move(*pending);
    // A moved-from string has unspecified contents, so it is emptied explicitly.
    pending->clear();
  }
  if (!text.empty()) emit_event(c, plain_output_event(OutputKind::Text, std::move(text)));
}

std::string output_event_text(const OutputEvent& event) {
  std::string out;
  auto it = event.data.find("text/plain");
  if (it != event.data.end() && it->second.tag == MimeData::Tag::Text) out = it->second.text;
  // Text events carry their own line endings; the other kinds get one here.
  if (event.kind != OutputKind::Text) out += '\n';
  return out;
}

std::string base64_encode(std::span<const uint8_t> in) {
  static constexpr char A[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    uint32_t v = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8 | in[i + 2];
    out += A[v >> 18];
    out += A[(v >> 12) & 63];
    out += A[(v >> 6) & 63];
    out += A[v & 63];
  }
  size_t rest = in.size() - i;
  if (rest) {
    // One or two bytes are left, padded with zero bits: the single byte 0x4D gives "TQ==".
    uint32_t v = uint32_t(in[i]) << 16 | (rest == 2 ? uint32_t(in[i + 1]) << 8 : 0);
    out += A[v >> 18];
    out += A[(v >> 12) & 63];
    out += rest == 2 ? A[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

void append_escaped(std::string& out, unsigned char b) {
  switch (b) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    default:
      if (b < 0x20 || b == 0x7F) {
        static constexpr char H[] = "0123456789abcdef";
        out += "\\u{";
        if (b >= 16) out += H[b >> 4];
        out += H[b & 15];
        out += '}';
      } else {
        out += static_cast<char>(b);
      }
  }
}

std::string quote_text(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) append_escaped(out, static_cast<unsigned char>(ch));
  return out + "\"";
}

namespace {

struct WidthRange {
  char32_t first, last;
  uint8_t width;
};
constexpr WidthRange WIDTHS[] = {
#include "execution/display_width.inc"
};

}  // namespace

size_t char_display_width(char32_t c) noexcept {
  // Finds the first range starting after c, so only the one before it can hold c. This needs
  // WIDTHS sorted by first and free of overlaps; a code point in a gap counts one column.
  auto it = std::upper_bound(std::begin(WIDTHS), std::end(WIDTHS), c,
                             [](char32_t x, const WidthRange& r) { return x < r.first; });
  if (it != std::begin(WIDTHS) && c <= (it - 1)->last) return (it - 1)->width;
  return 1;
}

}  // namespace kavrel
