#include "execution/control.hpp"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <thread>

#include "execution/output_events.hpp"

namespace kavrel {

void InterruptSignal::store(bool raised, std::memory_order order) noexcept {
  raised_.store(raised, order);
  if (!raised) return;
  std::lock_guard lock(mutex_);
  // Sequentially consistent: a run that starts meanwhile without the lock
  // either keeps this zero or, writing its countdown after it, sees the flag.
  if (std::atomic<uint32_t>* w = watcher_.load(std::memory_order_relaxed)) w->store(0);
}

void InterruptSignal::watch_locked(std::atomic<uint32_t>* countdown) noexcept {
  std::lock_guard lock(mutex_);
  watcher_.store(countdown, std::memory_order_release);
}

void InterruptSignal::unwatch(const std::atomic<uint32_t>* countdown) noexcept {
  std::lock_guard lock(mutex_);
  if (watcher_.load(std::memory_order_relaxed) == countdown) watcher_.store(nullptr, std::memory_order_relaxed);
}

EvalControl::EvalControl() { interrupt->watch(&countdown); }
EvalControl::~EvalControl() {
  if (interrupt) interrupt->unwatch(&countdown);
}

namespace {

// now − then, zero when the reading lies before the reference.
std::chrono::nanoseconds elapsed_since(Instant then, Instant now) {
  if (now <= then) return std::chrono::nanoseconds{0};
  return std::chrono::duration_cast<std::chrono::nanoseconds>(now - then);
}

EvalError interrupted(const SourceSpan& span) {
  return make_error(span, ErrorCode::Interrupt, "evaluation interrupted");
}

bool flag_set(const EvalControl& c) { return c.interrupt && c.interrupt->load(std::memory_order_relaxed); }

}  // namespace

[[gnu::hot]] void begin_execution(EvalControl& c, RunOptions&& options) {
  // A flag given again is watched again below: something else may watch it now.
  if (options.interrupt) {
    if (c.interrupt != options.interrupt) {
      if (c.interrupt) c.interrupt->unwatch(&c.countdown);
      c.interrupt = std::move(options.interrupt);
    }
  } else if (c.interrupt && c.interrupt.use_count() == 1) {
    // A flag only this control holds can be raised by nobody: lowered, it
    // serves as a fresh one would.
    c.interrupt->store(false);
  } else {
    if (c.interrupt) c.interrupt->unwatch(&c.countdown);
    c.interrupt = make_interrupt_flag();
  }
  // A short run reads no clock: its first real look comes a full interval
  // in, unless a deadline (which may be zero) or a flag raised before the
  // watch asks for it at once. A raising after the watch zeroes the countdown.
  c.countdown = CHECK_INTERVAL - 1;
  c.interrupt->watch(&c.countdown);
  c.clock_skip = 0;
  c.clock_stride = 1;
  c.last_clock = Instant{};
  if (options.time_limit) {
    c.start = c.last_clock = c.now();
    c.time_limit = options.time_limit;
  } else {
    c.start.reset();
    c.time_limit.reset();
  }
  c.echo = options.echo;
  c.event_sink = std::move(options.event_sink);
  if (options.stdin_access || !options.keep_hooks) c.stdin_access = std::move(options.stdin_access);
  if (options.poll || !options.keep_hooks) c.poll = std::move(options.poll);
  c.hooks_kept = options.keep_hooks;
  c.host_lock = options.host_lock;
  c.poll_started = false;
  c.stack = stack_bound_here();
  if (c.time_limit || c.interrupt->load()) c.countdown = 0;
}

[[gnu::hot]] void end_execution(EvalControl& c) {
  c.host_lock = nullptr;
  c.event_sink.reset();
  if (c.hooks_kept) return;
  c.stdin_access.reset();
  c.poll.reset();
}

std::expected<void, EvalError> EvalControl::check_interrupt_slow(const SourceSpan& span) {
  // A run that looks for real is no longer short: other threads may run
  // (and interrupt it) from here on.
  let_go_host();
  countdown = CHECK_INTERVAL - 1;
  const bool timed = start && time_limit;
  // Without a deadline or a poll the clock tells nothing.
  if ((!timed && !poll) || clock_skip != 0) {
    if (clock_skip != 0) --clock_skip;
    if (flag_set(*this)) return std::unexpected(interrupted(span));
    return {};
  }
  const Instant t = now();
  const std::chrono::nanoseconds gap = elapsed_since(last_clock, t);
  last_clock = t;
  if (gap >= CLOCK_SLOW)
    clock_stride = 1;
  else if (gap < CLOCK_QUICK && clock_stride < CLOCK_STRIDE_MOST)
    clock_stride *= 2;
  clock_skip = clock_stride - 1;
  if (poll && !poll_started) {
    // The poll's interval counts from the run's first real look.
    poll_started = true;
    last_poll = t;
  } else if (poll && elapsed_since(last_poll, t) >= POLL_INTERVAL) {
    last_poll = t;
    if ((*poll)() && interrupt) interrupt->store(true, std::memory_order_relaxed);
  }
  if (flag_set(*this)) return std::unexpected(interrupted(span));
  if (timed && elapsed_since(*start, t) >= *time_limit)
    return std::unexpected(make_error(span, ErrorCode::Timeout, "evaluation deadline exceeded"));
  return {};
}

namespace {

// What a job and its waiter share; the job's thread holds it past an abandonment.
struct AbandonableJob {
  std::function<void()> job;
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::exception_ptr error;
  std::atomic<pid_t> thread_id{0};
  std::atomic<bool> abandoned{false};
};

// Left to finish where it no longer competes with the session's work. Both
// sides try, each after its own store, so that one of them sees the other's.
void lower_priority(pid_t id) { setpriority(PRIO_PROCESS, id_t(id), 19); }

constexpr std::chrono::milliseconds JOB_LOOK_INTERVAL{5};

}  // namespace

std::expected<void, EvalError> run_abandonable(EvalControl& control, const SourceSpan& span,
                                               std::function<void()> job) {
  control.look_at_next();
  if (auto r = control.check_interrupt(span); !r) return r;
  auto state = std::make_shared<AbandonableJob>();
  state->job = std::move(job);
  try {
    std::thread([state] {
      const auto id = pid_t(syscall(SYS_gettid));
      state->thread_id = id;
      if (state->abandoned) lower_priority(id);
      try {
        state->job();
      } catch (...) {
        state->error = std::current_exception();
      }
      state->job = nullptr;  // what it held goes with the thread that used it
      {
        std::lock_guard lock(state->mutex);
        state->done = true;
      }
      state->finished.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    state->job();
    return {};
  }
  std::unique_lock lock(state->mutex);
  while (!state->finished.wait_for(lock, JOB_LOOK_INTERVAL, [&] { return state->done; })) {
    lock.unlock();
    control.look_at_next();
    if (auto r = control.check_interrupt(span); !r) {
      state->abandoned = true;
      if (const pid_t id = state->thread_id) lower_priority(id);
      return r;
    }
    lock.lock();
  }
  if (state->error) std::rethrow_exception(state->error);
  return {};
}

EvalError depth_limit_error(const SourceSpan& span) {
  return make_error(span, ErrorCode::Limit, "evaluation depth exceeds " + std::to_string(EVAL_DEPTH_LIMIT));
}

namespace {

EvalError unavailable(const SourceSpan& span) {
  return make_error(span, ErrorCode::Io, "standard input is unavailable here");
}

// A read failure: interrupted when the flag is set; a stray signal with the
// flag clear asks for a retry (nullopt); anything else is an I/O error.
std::optional<EvalError> read_failure(const EvalControl& c, const SourceSpan& span, const StdinError& err) {
  if (flag_set(c)) return interrupted(span);
  if (err.code == std::errc::interrupted) return std::nullopt;
  if (!err.message.empty()) return make_error(span, ErrorCode::Io, err.message);
  return prefixed_io_error(span, "standard input", err.code);
}

}  // namespace

Result<std::optional<std::string>> read_input_line(EvalControl& c, const SourceSpan& span) {
  c.let_go_host();
  if (!c.stdin_access) return std::unexpected(unavailable(span));
  std::string prompt;
  {
    auto pending = c.pending_text.borrow();
    prompt = std::move(*pending);
    pending->clear();
  }
  for (;;) {
    LineResult r = c.stdin_access->read_line(prompt);
    if (r) return std::move(*r);
    if (auto e = read_failure(c, span, r.error())) return std::unexpected(std::move(*e));
    prompt.clear();  // shown once already
  }
}

Result<std::string> read_all_input(EvalControl& c, const SourceSpan& span) {
  c.let_go_host();
  flush_output_text(c);
  if (!c.stdin_access) return std::unexpected(unavailable(span));
  for (;;) {
    auto r = c.stdin_access->read_all();
    if (r) return std::move(*r);
    if (auto e = read_failure(c, span, r.error())) return std::unexpected(std::move(*e));
  }
}

}  // namespace kavrel
