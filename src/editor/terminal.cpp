// The terminal loop around LineEditor: raw mode, reading keys, the window size.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <system_error>
#include <utility>

#include "base/posix_io.hpp"
#include "editor/line_editor.hpp"

namespace kavrel {

namespace {

constexpr int ESCAPE_WAIT_MS = 50;  // an ESC alone this long is the Esc key

std::atomic<bool> window_resized{false};
// Only sets a flag; the loop in read_line does the redrawing, outside the signal handler.
void on_window_change(int) { window_resized.store(true); }

// For the signal handlers: the mode to put back, and their predecessors.
termios saved_mode;
struct sigaction previous_term, previous_hup;

void restore_and_reraise(int sig) {
  tcsetattr(STDIN_FILENO, TCSANOW, &saved_mode);
  // The predecessor must be back before the raise, or the signal would come to this handler again.
  sigaction(sig, sig == SIGTERM ? &previous_term : &previous_hup, nullptr);
  raise(sig);  // delivered once this handler returns
}

std::string system_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// Raw mode for one read; the saved mode comes back on every way out,
// SIGTERM and SIGHUP included.
class RawMode {
 public:
  // The order matters: the mode is saved before the handlers that restore it are installed, and
  // they are installed before the terminal turns raw.
  RawMode() {
    if (tcgetattr(STDIN_FILENO, &saved_mode) != 0) {
      error_ = errno;
      return;
    }
    struct sigaction sa {};
    sa.sa_handler = restore_and_reraise;
    sigemptyset(&sa.sa_mask);
    // A signal ignored from the start (nohup) stays ignored: caught, it would
    // leave the editor reading in the terminal's own mode.
    for (auto [sig, previous] : {std::pair{SIGTERM, &previous_term}, std::pair{SIGHUP, &previous_hup}}) {
      sigaction(sig, nullptr, previous);
      // With SA_SIGINFO set, sa_handler is not the member in use, so its value cannot be taken to
      // mean "ignored".
      if (previous->sa_handler != SIG_IGN || (previous->sa_flags & SA_SIGINFO)) sigaction(sig, &sa, nullptr);
    }
    handlers_ = true;
    termios raw = saved_mode;
    // Without ICRNL the Enter key arrives as a carriage return, and without IXON Ctrl-S and Ctrl-Q
    // arrive as keys.
    raw.c_iflag &= ~tcflag_t(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
    // Line feeds are no longer expanded, so the screen text has to carry "\r\n" itself.
    raw.c_oflag &= ~tcflag_t(OPOST);
    raw.c_cflag |= CS8;
    // Bytes come unechoed and without waiting for a line end, and Ctrl-C is a byte to decode
    // instead of a signal.
    raw.c_lflag &= ~tcflag_t(ECHO | ICANON | IEXTEN | ISIG);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // On failure the constructor still completes, so the destructor runs: it puts the handlers
    // back and leaves the mode alone.
    if (tcsetattr(STDIN_FILENO, TCSADRAIN, &raw) != 0) error_ = errno;
    else raw_ = true;
  }
  ~RawMode() {
    // The mode goes back before the handlers do, so a signal arriving in between still finds the
    // restoring handler.
    if (raw_) tcsetattr(STDIN_FILENO, TCSADRAIN, &saved_mode);
    if (handlers_) {
      sigaction(SIGTERM, &previous_term, nullptr);
      sigaction(SIGHUP, &previous_hup, nullptr);
    }
  }
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;
  int error() const noexcept { return error_; }

 private:
  int error_ = 0;
  bool raw_ = false;
  bool handlers_ = false;
};

size_t terminal_columns() {
  winsize ws{};
  // A terminal may report zero columns when its size was never set; that counts as unknown.
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

}  // namespace

std::expected<TerminalEditor, std::string> TerminalEditor::open(EditorHooks hooks) {
  termios mode;
  if (tcgetattr(STDIN_FILENO, &mode) != 0) return std::unexpected("the terminal cannot be set up: " + system_text(errno));
  // A static initialiser runs once, so opening more editors does not install the handler again.
  static const bool winch_installed = [] {
    struct sigaction sa {};
    sa.sa_handler = on_window_change;
    sa.sa_flags = SA_RESTART;  // poll() still wakes up; other reads go on
    sigemptyset(&sa.sa_mask);
    return sigaction(SIGWINCH, &sa, nullptr) == 0;
  }();
  (void)winch_installed;
  return TerminalEditor(std::move(hooks));
}

std::expected<TerminalRead, std::string> TerminalEditor::read_line(std::string_view prompt) {
  RawMode raw;
  if (raw.error()) return std::unexpected("the terminal cannot be set up: " + system_text(raw.error()));
  std::string screen;
  auto flush = [&]() -> std::error_code {
    std::error_code ec = write_all(STDOUT_FILENO, screen);
    screen.clear();
    return ec;
  };
  auto finished = [&](LineEditor::Step step) -> std::expected<TerminalRead, std::string> {
    if (std::error_code ec = flush()) return std::unexpected(ec.message());
    switch (step) {
      case LineEditor::Step::Interrupted: return TerminalRead{TerminalRead::End::Interrupted, {}};
      case LineEditor::Step::EndOfInput: return TerminalRead{TerminalRead::End::EndOfInput, {}};
      default: return TerminalRead{TerminalRead::End::Line, editor_.line()};
    }
  };
  // Cleared before the width is read: a resize after this point sets the flag again and is handled
  // in the loop, while clearing it later could lose one.
  window_resized.store(false);
  editor_.begin(prompt, terminal_columns(), screen);
  for (;;) {
    // Held bytes are used before new ones are read. If "a\rb\r" arrives in one read, the first
    // line returns at its "\r" and the rest serves the next call.
    while (auto key = decoder_.next()) {
      const LineEditor::Step step = editor_.key(*key, screen);
      if (step != LineEditor::Step::Editing) return finished(step);
    }
    if (window_resized.exchange(false)) editor_.resize(terminal_columns(), screen);
    if (std::error_code ec = flush()) return std::unexpected(ec.message());

    pollfd in{STDIN_FILENO, POLLIN, 0};
    // Held bytes may be the start of an escape sequence, so the wait for the rest is short; with
    // nothing held it has no limit.
    const int ready = ::poll(&in, 1, decoder_.holding() ? ESCAPE_WAIT_MS : -1);
    if (ready < 0) {
      // A window change interrupts the poll, and going round again reaches the resize check above.
      if (errno == EINTR) continue;
      return std::unexpected(system_text(errno));
    }
    if (ready == 0) {
      // No more bytes came in time, so the decoder settles what it holds, such as a lone ESC.
      if (auto key = decoder_.finish()) {
        const LineEditor::Step step = editor_.key(*key, screen);
        if (step != LineEditor::Step::Editing) return finished(step);
      }
      continue;
    }
    char bytes[4096];
    const ssize_t n = ::read(STDIN_FILENO, bytes, sizeof bytes);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::unexpected(system_text(errno));
    }
    // Zero bytes mean the input has closed; the cursor moves to a new line before the end is
    // reported.
    if (n == 0) {
      screen += "\r\n";
      return finished(LineEditor::Step::EndOfInput);
    }
    decoder_.push(std::string_view(bytes, size_t(n)));
  }
}

}  // namespace kavrel
