#include "display/display_value.hpp"

#include "display/format.hpp"
#include "display/layout.hpp"
#include "display/measure.hpp"
#include "display/poll.hpp"
#include "execution/grapheme_width.hpp"

namespace kavrel {

namespace {

// Every line no wider than the limit; a carriage return before a line feed is
// not part of its line.
bool fits(const std::string& text, uint64_t width) {
  size_t from = 0;
  for (;;) {
    display_poll();
    size_t lf = text.find('\n', from);
    std::string_view line = std::string_view(text).substr(from, lf == std::string::npos ? std::string::npos : lf - from);
    if (lf != std::string::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (text_display_width_graphemes(line) > width) return false;
    if (lf == std::string::npos) return true;
    from = lf + 1;
  }
}

// A display of more characters than a formatted array may hold is not made.
constexpr uint64_t DISPLAY_CHARACTER_LIMIT = FORMAT_CHARACTER_LIMIT;
constexpr const char* TOO_LARGE = "display is too large";

bool too_large(const DisplaySettings& s, const Item& value) {
  const ShownSettings shown{s.limit, s.edges, s.column_budget, s.prec};
  return shown_characters_at_least(value, shown, DISPLAY_CHARACTER_LIMIT) > DISPLAY_CHARACTER_LIMIT;
}

std::string render_display(const DisplaySettings& settings, const Item& value, bool boxed) {
  return boxed ? boxed_display_text(settings, value) : unboxed_display_text(settings, value);
}

}  // namespace

DisplaySettings explicit_output_settings(const DisplaySettings& session) {
  DisplaySettings s = session;
  s.limit = UNBOUNDED;
  s.edges = 0;
  s.prec = UNBOUNDED;
  s.width = UNBOUNDED;
  s.column_budget = UNBOUNDED;
  return s;
}

// The layout of arrays is called from here alone.
std::string unboxed_display_text(const DisplaySettings& settings, const Item& value) {
  return layout_array_text(value, settings);
}

std::string boxed_display_text(const DisplaySettings& settings, const Item& value) {
  return join_lines(render_value_lines(value, settings).lines);
}

std::string display_value_with(const DisplaySettings& settings, const Item& value, bool inside_function,
                               DisplayRenderer render) {
  DisplaySettings s = settings;
  s.column_budget = UNBOUNDED;
  const bool boxed = s.box && (!inside_function || s.fns);
  // The size is known from the shown positions before any text is made: a
  // display too large to make is one that does not fit, or one that fails.
  if (!too_large(s, value)) {
    std::string text = render(s, value, boxed);
    if (s.width == UNBOUNDED || fits(text, s.width)) return text;
  } else if (s.width == UNBOUNDED) {
    display_fail(ErrorCode::Limit, TOO_LARGE);
    return render(s, value, boxed);
  }
  uint64_t budget = 1;
  if (s.width > 2) {
    uint64_t low = 1, high = s.width;
    while (high - low > 1) {
      uint64_t mid = low + (high - low) / 2;
      s.column_budget = mid;
      if (!too_large(s, value) && fits(render(s, value, boxed), s.width)) low = mid;
      else high = mid;
    }
    budget = low;
  }
  s.column_budget = budget;
  if (too_large(s, value)) display_fail(ErrorCode::Limit, TOO_LARGE);
  return render(s, value, boxed);
}

std::string display_value(const DisplaySettings& settings, const Item& value, bool inside_function) {
  return display_value_with(settings, value, inside_function, &render_display);
}

}  // namespace kavrel
