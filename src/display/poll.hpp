// A display's look for an interrupt and the deadline. An evaluation lends its
// control to one display at a time; the display's loops call display_poll
// once per line, cell or element (one decrement on the fast path), and a look
// that fails ends the display with its error where the display began.
#pragma once

#include <type_traits>
#include <utility>

#include "execution/control.hpp"

namespace kavrel {

// Thrown by display_poll through the display's frames, caught by polled_display.
struct DisplayStopped {
  EvalError error;
};

struct ActiveDisplayPoll {
  EvalControl* control = nullptr;
  const SourceSpan* span = nullptr;
};
extern constinit thread_local ActiveDisplayPoll active_display_poll;

// Nothing without a lent control: a display outside an evaluation runs to its end.
inline void display_poll() {
  const ActiveDisplayPoll& p = active_display_poll;
  if (!p.control) return;
  if (auto r = p.control->check_interrupt(*p.span); !r) throw DisplayStopped{std::move(r.error())};
}

// Ends the display with this error where it began. A display outside an
// evaluation has nowhere to end: it goes on.
inline void display_fail(ErrorCode kind, const char* message) {
  const ActiveDisplayPoll& p = active_display_poll;
  if (p.control) throw DisplayStopped{make_error(*p.span, kind, message)};
}

// render() with the control lent to the display's loops for its duration.
template <class F>
auto polled_display(EvalControl& control, const SourceSpan& span, F&& render)
    -> std::expected<std::invoke_result_t<F>, EvalError> {
  const ActiveDisplayPoll saved = active_display_poll;
  active_display_poll = ActiveDisplayPoll{&control, &span};
  try {
    auto out = render();
    active_display_poll = saved;
    return out;
  } catch (DisplayStopped& stopped) {
    active_display_poll = saved;
    return std::unexpected(std::move(stopped.error));
  } catch (...) {
    active_display_poll = saved;
    throw;
  }
}

}  // namespace kavrel
