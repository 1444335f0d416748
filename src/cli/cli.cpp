#include "cli/cli.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <expected>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "base/posix_io.hpp"
#include "base/utf8.hpp"
#include "editor/repl_editor.hpp"
#include "error/presentation.hpp"
#include "eval/session.hpp"
#include "execution/control.hpp"
#include "execution/output_events.hpp"
#include "syntax/parser.hpp"
#include "syntax/source.hpp"
#include "system/host.hpp"
#include "worker/worker.hpp"

namespace kavrel {

const std::string_view USAGE_TEXT =
    "Usage: kvr [-e EXPR [ARG...] | FILE [ARG...] | - [ARG...] | --worker | --kernel -f CONNECTION_FILE]\n"
    "\n"
    "No arguments: persistent KVR REPL (Ctrl-D to exit, Ctrl-C to cancel input or interrupt an evaluation).\n"
    "Type `name then Tab or a non-letter to enter a symbol, e.g. `iota5 becomes \u2373" "5.\n"
    "Use - to execute all of stdin as one source.\n"
    "`\u2022host \"args\"` gives the ARGs.\n"
    "Use --worker for JSON-lines requests with deadlines and interruption.\n"
    "Use --kernel -f CONNECTION_FILE to run a Jupyter kernel.\n";

namespace {

struct IoError {
  std::error_code code;
  std::string text;  // when set, said instead of the code's description

  std::string description() const { return text.empty() ? code.message() : text; }
  bool broken_pipe() const noexcept { return code == std::errc::broken_pipe; }
};

template <class T>
using IoResult = std::expected<T, IoError>;

IoError io_error(std::string text) { return IoError{std::make_error_code(std::errc::io_error), std::move(text)}; }
IoError errno_error() { return IoError{std::error_code(errno, std::generic_category()), {}}; }

// A failed write to standard error has nowhere to be reported.
void write_stderr(std::string_view text) { (void)write_all(STDERR_FILENO, text); }

// An error's text, whose failed write ends the run as an I/O error (a
// closed standard error is a broken pipe, status 0).
IoResult<void> write_error_text(const EvalError& error) {
  if (std::error_code ec = write_all(STDERR_FILENO, error_display_text(error) + "\n"))
    return std::unexpected(IoError{ec, {}});
  return {};
}

IoResult<void> write_stdout(std::string_view text) {
  if (std::error_code ec = write_all(STDOUT_FILENO, text)) return std::unexpected(IoError{ec, {}});
  return {};
}

const CliHooks* current_hooks = nullptr;

bool host_interrupted() { return current_hooks && current_hooks->host_interrupt && current_hooks->host_interrupt(); }

// A failed read. One that `host_interrupted` ended is told as the system
// tells an interrupted call: the read failed, nothing ran.
IoError read_failure(std::error_code e) {
  if (e == std::errc::operation_canceled) e = std::make_error_code(std::errc::interrupted);
  return IoError{e, {}};
}

// A program's whole text, bounded as a text value is.
const ReadBound SOURCE_BOUND{MAX_ITEMS, true};

IoResult<std::string> source_text(std::expected<Buf<uint8_t>, std::error_code> read) {
  if (!read) return std::unexpected(read_failure(read.error()));
  std::string text(reinterpret_cast<const char*>(read->data()), read->size());
  if (!utf8_valid(text)) return std::unexpected(io_error("stream did not contain valid UTF-8"));
  return text;
}

// A file name, which is bytes, as text.
std::string path_text(std::string_view path) { return utf8_lossy(path); }

// A script's read never waits in the open (of a FIFO, say), and it and the read
// of standard input end on a Ctrl-C.
IoResult<std::string> read_file(const std::string& path) {
  IoResult<std::string> text = source_text(read_file_bounded(path, SOURCE_BOUND, host_interrupted));
  if (!text) text.error().text = path_text(path) + ": " + text.error().description();
  return text;
}

// ---- Ctrl-C: the signal handler only posts a semaphore; a thread does the rest.

sem_t sigint_semaphore;
std::atomic<bool> sigint_registered{false};

void on_sigint(int) { sem_post(&sigint_semaphore); }

std::expected<void, std::string> register_ctrl_c(std::function<void()> handler) {
  if (sigint_registered.exchange(true)) return std::unexpected("Ctrl-C signal handler already registered");
  if (sem_init(&sigint_semaphore, 0, 0) != 0) return std::unexpected("Unexpected system error");
  struct sigaction sa {};
  sa.sa_handler = on_sigint;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  if (sigaction(SIGINT, &sa, nullptr) != 0) return std::unexpected("Signal could not be found from the system");
  std::thread([handler = std::move(handler)] {
    pthread_setname_np(pthread_self(), "ctrl-c");
    for (;;) {
      if (sem_wait(&sigint_semaphore) != 0) continue;  // EINTR
      handler();
    }
  }).detach();
  return {};
}

// ---- Standard input for programs and for the interactive REPL.

// Standard input read ahead of the lines taken from it. What is held unread is
// bounded as a text value is, so that a line without an end (/dev/zero, say)
// is refused rather than held until memory runs out. Each byte is looked at
// once for a line end, and taken lines leave the buffer a half at a time.
class LineBuffer {
 public:
  // The length of the next line with its line feed, or of the rest at the end
  // of input; none while more must be read.
  std::optional<size_t> next_line() {
    const size_t lf = buf_.find('\n', scanned_);
    if (lf != std::string::npos) return lf + 1 - start_;
    scanned_ = buf_.size();
    if (eof_ && start_ < buf_.size()) return buf_.size() - start_;
    return std::nullopt;
  }
  std::string take(size_t n) {
    std::string line = buf_.substr(start_, n);
    start_ += n;
    scanned_ = start_;
    if (start_ >= buf_.size() / 2) {
      buf_.erase(0, start_);
      scanned_ = start_ = 0;
    }
    held_.restart();
    return line;
  }
  std::string take_all() { return take(buf_.size() - start_); }
  bool at_end() const noexcept { return eof_; }
  // Reads once, up to a block, straight into the buffer; an end of input ends
  // every later read.
  std::error_code read_block() {
    constexpr size_t BLOCK = size_t(1) << 20;
    const size_t before = buf_.size();
    ssize_t n = 0;
    int failure = 0;
    buf_.resize_and_overwrite(before + BLOCK, [&](char* p, size_t) {
      n = read_retrying(STDIN_FILENO, p + before, BLOCK);
      failure = errno;
      return before + size_t(std::max<ssize_t>(n, 0));
    });
    if (n < 0) return std::error_code(failure, std::generic_category());
    if (n == 0) eof_ = true;
    if (held_.passed(std::string_view(buf_).substr(start_))) return std::make_error_code(std::errc::file_too_large);
    return {};
  }

 private:
  std::string buf_;
  size_t start_ = 0;    // of the bytes not yet taken
  size_t scanned_ = 0;  // bytes before this hold no line feed not yet taken
  TextLimit held_{MAX_ITEMS};
  bool eof_ = false;
};

// Reads standard input with poll() on it and on a wake-up pipe, so that a
// Ctrl-C ends a wait for a line. A signal that only interrupts the poll is
// not the end of the wait: the wake-up that the same Ctrl-C sends is.
class CliStdin final : public StdinAccess {
 public:
  static std::shared_ptr<CliStdin> create() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
    return std::shared_ptr<CliStdin>(new CliStdin(fds[0], fds[1]));
  }
  ~CliStdin() override {
    ::close(wake_r_);
    ::close(wake_w_);
  }
  CliStdin(const CliStdin&) = delete;
  CliStdin& operator=(const CliStdin&) = delete;

  LineResult read_line(std::string_view prompt) override {
    drain();  // a Ctrl-C before this read was meant for something else
    if (std::error_code ec = write_all(STDOUT_FILENO, prompt)) return std::unexpected(ec);
    for (;;) {
      if (std::optional<size_t> n = buf_.next_line()) {
        std::string line = buf_.take(*n);
        if (line.back() == '\n') {
          line.pop_back();
          if (!line.empty() && line.back() == '\r') line.pop_back();
        }
        return std::optional<std::string>(std::move(line));
      }
      if (buf_.at_end()) return std::optional<std::string>();
      if (std::error_code ec = fill()) return std::unexpected(ec);
    }
  }

  InputResult read_all() override {
    drain();
    while (!buf_.at_end())
      if (std::error_code ec = fill()) return std::unexpected(ec);
    // Bytes as they came: •nget "-" reads them as bytes, or checks them as text itself.
    return buf_.take_all();
  }

  // Async-signal-safe; a full pipe already wakes the reader.
  void wake() noexcept {
    char b = 1;
    ssize_t n = ::write(wake_w_, &b, 1);
    (void)n;
  }

 private:
  CliStdin(int r, int w) : wake_r_(r), wake_w_(w) {}

  void drain() noexcept {
    char bytes[64];
    while (::read(wake_r_, bytes, sizeof bytes) > 0) {
    }
  }

  std::error_code fill() {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wake_r_, POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return std::error_code(errno, std::generic_category());
      }
      if (fds[1].revents & POLLIN) {
        drain();
        return std::make_error_code(std::errc::interrupted);
      }
      if (fds[0].revents) break;
    }
    return buf_.read_block();
  }

  int wake_r_, wake_w_;
  LineBuffer buf_;
};

// ---- One run's context.

struct InterruptHub {
  std::mutex mutex;
  InterruptFlag flag = make_interrupt_flag();
  std::shared_ptr<CliStdin> input;  // woken so that a waiting ⎕ sees the interrupt
};

struct OutputFailure {
  std::mutex mutex;
  std::optional<IoError> error;
};

struct CliRunContext {
  std::shared_ptr<InterruptHub> hub;
  std::shared_ptr<OutputFailure> output_failure;
  std::shared_ptr<CliStdin> input;
};

IoResult<CliRunContext> install_sigint_handler(bool input_allowed) {
  auto hub = std::make_shared<InterruptHub>();
  std::shared_ptr<CliStdin> input;
  if (input_allowed) {
    input = CliStdin::create();
    if (!input) return std::unexpected(errno_error());
  }
  hub->input = input;
  auto registered = register_ctrl_c([hub] {
    std::lock_guard lock(hub->mutex);
    hub->flag->store(true);
    if (hub->input) hub->input->wake();
  });
  if (!registered) return std::unexpected(io_error(registered.error()));
  return CliRunContext{std::move(hub), std::make_shared<OutputFailure>(), std::move(input)};
}

RunOptions arm_evaluation(const CliRunContext& ctx) {
  InterruptFlag flag = make_interrupt_flag();
  {
    std::lock_guard lock(ctx.hub->mutex);
    ctx.hub->flag = flag;
  }
  RunOptions options;
  options.interrupt = flag;
  options.event_sink = std::make_shared<std::function<void(OutputEvent&&)>>(
      [failure = ctx.output_failure, flag](OutputEvent&& event) {
        std::lock_guard lock(failure->mutex);
        if (failure->error) return;
        if (std::error_code ec = write_all(STDOUT_FILENO, output_event_text(event))) {
          failure->error = IoError{ec, {}};
          flag->store(true);
        }
      });
  options.stdin_access = ctx.input;
  options.echo = true;
  return options;
}

// Whether the evaluation succeeded; a failed write of its error is the I/O
// error of that write.
IoResult<bool> print_outcome(const CliRunContext& ctx, RunResult&& outcome) {
  std::optional<IoError> failure;
  {
    std::lock_guard lock(ctx.output_failure->mutex);
    failure.swap(ctx.output_failure->error);
  }
  if (failure) return std::unexpected(*failure);
  if (!outcome.error) return true;
  if (auto written = write_error_text(*outcome.error); !written) return std::unexpected(written.error());
  return false;
}

IoResult<int> run_cli_source(const Ref<SourceText>& source, bool input_allowed) {
  auto ctx = install_sigint_handler(input_allowed);
  if (!ctx) return std::unexpected(ctx.error());
  RunResult result;
  {
    auto session = session_new();
    result = run_serving_faults(*session, source->name, source->text,
                                [&] { return session_run_source(*session, source, arm_evaluation(*ctx)); });
  }
  auto ok = print_outcome(*ctx, std::move(result));
  if (!ok) return std::unexpected(ok.error());
  return *ok ? 0 : 1;
}

// ---- The REPL.

// Lines of standard input with their own line ends, for a piped REPL.
class LineReader {
 public:
  // Appends one line to `pending`; gives the bytes read, 0 at the end.
  IoResult<size_t> read_line(std::string& pending) {
    for (;;) {
      if (std::optional<size_t> n = buf_.next_line()) {
        const std::string line = buf_.take(*n);
        if (!utf8_valid(line)) return std::unexpected(io_error("stream did not contain valid UTF-8"));
        pending += line;
        return *n;
      }
      if (buf_.at_end()) return 0;
      if (std::error_code ec = buf_.read_block()) return std::unexpected(IoError{ec, {}});
    }
  }

 private:
  LineBuffer buf_;
};

bool is_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_user_command(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    DecodedChar d = utf8_decode_at(text, i);
    if (!is_white_space(d.c)) break;
    i += d.length;
  }
  return i < text.size() && text[i] == ']';
}

constexpr std::string_view REPL_NAME = "<repl>";
constexpr std::string_view PROMPT = "      ";
constexpr std::string_view CONTINUATION_PROMPT = "    \u00B7 ";

IoResult<int> run_repl() {
  const bool interactive = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
  auto ctx = install_sigint_handler(interactive);
  if (!ctx) return std::unexpected(ctx.error());
  std::unique_ptr<ReplEditor> editor;
  if (interactive) {
    auto made = repl_editor_new();
    if (!made) return std::unexpected(io_error(made.error()));
    editor = std::move(*made);
  }
  auto session = interactive ? session_new_terminal() : session_new();
  LineReader lines;
  std::string pending;
  std::optional<EvalError> saved;
  bool failed = false;

  for (;;) {
    if (interactive) {
      auto read = repl_read_line(*editor, pending.empty() ? PROMPT : CONTINUATION_PROMPT);
      if (!read) return std::unexpected(io_error(read.error()));
      if (read->end == TerminalRead::End::EndOfInput) break;
      if (read->end == TerminalRead::End::Interrupted) {
        pending.clear();
        saved.reset();
        continue;
      }
      pending += read->line;
      pending += '\n';
    } else {
      auto n = lines.read_line(pending);
      if (!n) return std::unexpected(n.error());
      if (*n == 0) break;
    }

    if (is_user_command(pending)) {
      auto ok = print_outcome(*ctx, run_serving_faults(*session, REPL_NAME, pending, [&] {
        return run_source(*session, pending, arm_evaluation(*ctx));
      }));
      if (!ok) return std::unexpected(ok.error());
      if (!*ok) failed = true;
      pending.clear();
      saved.reset();
      continue;
    }

    ParseOutcome parsed;
    try {
      parsed = parse_source(source_new(REPL_NAME, pending));
    } catch (const std::exception& fault) {  // the input's error, as a fault of its run
      parsed.status = ParseOutcome::Status::Invalid;
      parsed.error = run_fault_error(fault, REPL_NAME, pending);
    }
    switch (parsed.status) {
      case ParseOutcome::Status::Incomplete:
        saved = std::move(parsed.error);
        continue;
      case ParseOutcome::Status::Invalid:
        if (auto written = write_error_text(parsed.error); !written) return std::unexpected(written.error());
        failed = true;
        break;
      case ParseOutcome::Status::Complete: {
        auto ok = print_outcome(*ctx, run_serving_faults(*session, REPL_NAME, pending, [&] {
          return session_run_program(*session, parsed.program, arm_evaluation(*ctx));
        }));
        if (!ok) return std::unexpected(ok.error());
        if (!*ok) failed = true;
        break;
      }
    }
    pending.clear();
    saved.reset();
  }

  if (saved) {
    if (auto written = write_error_text(*saved); !written) return std::unexpected(written.error());
    return 1;
  }
  return !interactive && failed ? 1 : 0;
}

// ---- The argument grammar.

int usage_error() {
  write_stderr(USAGE_TEXT);
  return 2;
}

IoResult<int> dispatch(std::span<const std::string> args) {
  const size_t n = args.size();
  const std::string_view a = n ? std::string_view(args[0]) : std::string_view();
  size_t leading = n;
  if (n == 0)
    leading = 0;
  else if (a == "-e" && n >= 2)
    leading = 2;
  else if (a.size() < 2 || a[0] != '-')
    leading = 1;
  // Arguments are bytes; all but a file name become the program's text.
  const auto texts = args.subspan(leading);
  const bool expression = leading == 2 && a == "-e";
  if (!std::all_of(texts.begin(), texts.end(), [](const std::string& t) { return utf8_valid(t); }) ||
      (expression && !utf8_valid(args[1])))
    return std::unexpected(io_error("argument is not valid UTF-8"));
  store_cli_args(texts);

  if (leading == 0) return run_repl();
  if (leading == 2) {
    if (!expression) return usage_error();
    return run_cli_source(source_new("<expression>", args[1]), true);
  }
  if (leading != 1) return usage_error();
  if (a == "-") {
    auto text = source_text(read_descriptor_bounded(STDIN_FILENO, SOURCE_BOUND, host_interrupted));
    if (!text) return std::unexpected(text.error());
    return run_cli_source(source_new_owned("<stdin>", std::move(*text)), false);
  }
  if (a == "-h" || a == "--help") {
    if (auto w = write_stdout(USAGE_TEXT); !w) return std::unexpected(w.error());
    return 0;
  }
  if (a == "--version") {
    if (auto w = write_stdout(VERSION_LINE); !w) return std::unexpected(w.error());
    return 0;
  }
  if (a == "--worker") {
    if (auto w = worker_loop(); !w) return std::unexpected(IoError{w.error(), {}});
    return 0;
  }
  if (!a.empty() && a[0] == '-') return usage_error();
  auto text = read_file(args[0]);
  if (!text) return std::unexpected(text.error());
  return run_cli_source(source_from_file(path_text(args[0]), std::move(*text)), true);
}

}  // namespace

int cli_main(std::span<const std::string> args, const CliHooks& hooks) {
  current_hooks = &hooks;
  if (args.size() == 3 && args[0] == "--kernel" && args[1] == "-f") {
    current_hooks = nullptr;
    if (!hooks.run_kernel) {
      write_stderr("Kernel error: this build has no Jupyter kernel\n");
      return 1;
    }
    auto failed = hooks.run_kernel(args[2]);
    if (!failed) return 0;
    write_stderr("Kernel error: " + *failed + "\n");
    return 1;
  }
  IoResult<int> status = dispatch(args);
  current_hooks = nullptr;
  if (status) return *status;
  if (status.error().broken_pipe()) return 0;
  write_stderr("I/O error: " + status.error().description() + "\n");
  return 1;
}

}  // namespace kavrel
