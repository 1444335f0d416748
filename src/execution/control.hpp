// Evaluation control: per-run options, interrupts, deadlines, standard input
// and the depth limit.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "array/array.hpp"
#include "array/error.hpp"
#include "base/stack.hpp"

namespace kavrel {

inline constexpr uint32_t CHECK_INTERVAL = 64;
inline constexpr std::chrono::nanoseconds POLL_INTERVAL{10'000'000};
// A run whose real looks come close together reads the clock at one in up to
// CLOCK_STRIDE_MOST of them: the reading doubles its stride while readings
// come less than CLOCK_QUICK apart and falls back to every look once they
// come CLOCK_SLOW apart, so that a deadline is met within a few ms.
inline constexpr uint32_t CLOCK_STRIDE_MOST = 8;
inline constexpr std::chrono::nanoseconds CLOCK_QUICK{50'000};
inline constexpr std::chrono::nanoseconds CLOCK_SLOW{1'000'000};
inline constexpr uint32_t EVAL_DEPTH_LIMIT = 20000;

using MonotonicClock = std::chrono::steady_clock;
using Instant = MonotonicClock::time_point;

struct OutputEvent;

// The flag through which any thread may stop a run. Raising it also zeroes
// the countdown of the control that watches it, so that the next look is a
// real one however long the run went without looking (a kernel that does not
// poll, say): otherwise it would be seen only at the 64th look after.
class InterruptSignal {
 public:
  bool load(std::memory_order order = std::memory_order_seq_cst) const noexcept { return raised_.load(order); }
  void store(bool raised, std::memory_order order = std::memory_order_seq_cst) noexcept;
  // The countdown that raising zeroes: one at a time, the last given. A run
  // of the control that watched it last takes no lock.
  void watch(std::atomic<uint32_t>* countdown) noexcept {
    if (watcher_.load(std::memory_order_acquire) != countdown) watch_locked(countdown);
  }
  // Stops zeroing `countdown` if it is the one watched; when this returns,
  // no raising writes to it any more.
  void unwatch(const std::atomic<uint32_t>* countdown) noexcept;

 private:
  void watch_locked(std::atomic<uint32_t>* countdown) noexcept;

  std::atomic<bool> raised_{false};
  // Over changes of watcher_ and the raisings' writes through it, so that a
  // raising never writes to a countdown whose control has gone.
  std::mutex mutex_;
  std::atomic<std::atomic<uint32_t>*> watcher_{nullptr};
};

using InterruptFlag = std::shared_ptr<InterruptSignal>;
using EventSink = std::shared_ptr<std::function<void(OutputEvent&&)>>;
using PollCallback = std::shared_ptr<std::function<bool()>>;

inline InterruptFlag make_interrupt_flag() { return std::make_shared<InterruptSignal>(); }

// A failed read: the system's error, or a host's own text for it.
struct StdinError {
  std::error_code code;
  std::string message;  // when set, the whole text of the I/O error
  StdinError(std::error_code c) : code(c) {}  // NOLINT: implicit on purpose
  StdinError(std::error_code c, std::string m) : code(c), message(std::move(m)) {}
};

// A line without its line ending, or none at the end of input.
using LineResult = std::expected<std::optional<std::string>, StdinError>;
using InputResult = std::expected<std::string, StdinError>;

// The run's access to standard input.
class StdinAccess {
 public:
  virtual ~StdinAccess() = default;
  // Shows the prompt (possibly empty) and reads one line.
  virtual LineResult read_line(std::string_view prompt) = 0;
  virtual InputResult read_all() = 0;
};

// A lock of the host's that a run holds from its start (a Python session's
// interpreter lock): the run lets it go once, on its own thread, at its first
// real look and before anything that may wait for another thread, so that a
// run too short to look costs no handover. The host takes it back after the
// run if it went.
class HostLock {
 public:
  virtual void let_go() noexcept = 0;

 protected:
  ~HostLock() = default;
};

struct RunOptions {
  std::optional<std::chrono::nanoseconds> time_limit;
  InterruptFlag interrupt;
  EventSink event_sink;
  std::shared_ptr<StdinAccess> stdin_access;  // not "stdin": a macro of <cstdio> on some systems
  PollCallback poll;
  HostLock* host_lock = nullptr;  // the caller's, for the run's time
  // The input access and poll stay after the run, for the next one of an
  // owner that outlives the session's every run; empty here, they are the
  // ones the last such run left.
  bool keep_hooks = false;
  bool echo = false;
};

// A cell that one holder at a time may borrow; a second borrow is a fault.
template <class T>
class BorrowCell {
 public:
  class Guard {
   public:
    explicit Guard(BorrowCell& c) : c_(c) {
      KV_CHECK(!c_.borrowed_, "cell borrowed twice");
      c_.borrowed_ = true;
    }
    ~Guard() { c_.borrowed_ = false; }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    T& operator*() const noexcept { return c_.value_; }
    T* operator->() const noexcept { return &c_.value_; }

   private:
    BorrowCell& c_;
  };
  Guard borrow() { return Guard(*this); }

 private:
  T value_{};
  bool borrowed_ = false;
};

struct EvalControl {
  std::optional<Instant> start;
  std::optional<std::chrono::nanoseconds> time_limit;
  InterruptFlag interrupt = make_interrupt_flag();
  EventSink event_sink;
  BorrowCell<std::vector<OutputEvent>> events;
  std::shared_ptr<StdinAccess> stdin_access;  // not "stdin": a macro of <cstdio> on some systems
  BorrowCell<std::string> pending_text;
  PollCallback poll;
  bool hooks_kept = false;        // the input access and poll outlive the run
  HostLock* host_lock = nullptr;  // held until let_go_host
  Instant last_poll{};
  bool poll_started = false;  // last_poll read this run
  // Atomic only so that raising the flag may zero it from another thread;
  // the evaluating thread reads and writes it with plain loads and stores.
  std::atomic<uint32_t> countdown{0};
  // The real looks the clock lets go by before the next reading, the stride
  // of its readings and the last of them (when a deadline or poll needs it).
  uint32_t clock_skip = 0;
  uint32_t clock_stride = 1;
  Instant last_clock{};
  bool echo = false;
  // The stack of the thread that runs the evaluation, which each run looks
  // up anew (a session may move between threads from run to run).
  StackBound stack;
  // The time source; tests give a fake one.
  Instant (*now)() = &MonotonicClock::now;

  EvalControl();
  ~EvalControl();
  EvalControl(const EvalControl&) = delete;
  EvalControl& operator=(const EvalControl&) = delete;

  // Called from the innermost loops: one decrement and one compare on the
  // fast path, a real check on every 64th call.
  std::expected<void, EvalError> check_interrupt(const SourceSpan& span) {
    const uint32_t left = countdown.load(std::memory_order_relaxed);
    if (left != 0) [[likely]] {
      countdown.store(left - 1, std::memory_order_relaxed);
      return {};
    }
    return check_interrupt_slow(span);
  }

  // k looks at once, with the state and the outcome of k calls of
  // check_interrupt in a row: a step of a loop that did k blocks' work.
  std::expected<void, EvalError> check_interrupts(const SourceSpan& span, uint32_t k) {
    const uint32_t left = countdown.load(std::memory_order_relaxed);
    if (left >= k) [[likely]] {
      countdown.store(left - k, std::memory_order_relaxed);
      return {};
    }
    // Calls 1 to left count down and the next one looks. Of the real looks
    // in a row the last meets whatever an earlier one would have (the flag
    // stays raised, the clock goes on), so it alone is made, and the calls
    // after it count down as they would have.
    auto looked = check_interrupt_slow(span);
    if (!looked) return looked;
    countdown.store(CHECK_INTERVAL - 1 - (k - left - 1) % CHECK_INTERVAL, std::memory_order_relaxed);
    return {};
  }

  std::expected<void, EvalError> check_interrupt_slow(const SourceSpan& span);

  // The next look is real and reads the clock: before a wait on another
  // thread and at each of its rounds, whose time the clock's stride knows nothing of.
  void look_at_next() noexcept {
    countdown.store(0, std::memory_order_relaxed);
    clock_skip = 0;
  }

  // Before a wait on another thread (a system name's handler, standard
  // input): the host's lock goes, if the run still holds it.
  void let_go_host() noexcept {
    if (host_lock) [[unlikely]]
      std::exchange(host_lock, nullptr)->let_go();
  }
};

void begin_execution(EvalControl& control, RunOptions&& options);
// Drops the run's hooks, so that nothing a caller lent outlives its run
// (but the input access and poll a run with keep_hooks leaves in place).
void end_execution(EvalControl& control);

inline std::expected<void, EvalError> check_interrupt(EvalControl& control, const SourceSpan& span) {
  return control.check_interrupt(span);
}

// The typed kernels take no control of their own: a call lends them its
// control for as long as this lives on the thread. A kernel looks once per
// block of elements and, told to stop, gives up at once; its result is then
// not used, and the call answers with the error the look met.
class KernelPolling {
 public:
  KernelPolling(EvalControl& control, const SourceSpan& span) noexcept
      : control_(control), span_(span), outer_(std::exchange(current_, this)) {}
  ~KernelPolling() { current_ = outer_; }
  KernelPolling(const KernelPolling&) = delete;
  KernelPolling& operator=(const KernelPolling&) = delete;

  // The look of a kernel, standing for `looks` looks in a row (a kernel that
  // did that many blocks since it last looked): true when the run must stop
  // (always so once it stopped); false on a thread with nothing lent.
  static bool stop(uint32_t looks = 1) {
    KernelPolling* p = current_;
    if (!p) return false;
    if (!p->error_) {
      auto r = p->control_.check_interrupts(p->span_, looks);
      if (r) return false;
      p->error_ = std::move(r.error());
    }
    return true;
  }
  // After the kernels: the error that stopped them, if one did.
  std::expected<void, EvalError> outcome() const {
    if (error_) return std::unexpected(*error_);
    return {};
  }
  // Nothing lent while this lives: for work that must run to its end
  // whatever the call around it was told.
  class Paused {
   public:
    Paused() noexcept : outer_(std::exchange(current_, nullptr)) {}
    ~Paused() { current_ = outer_; }
    Paused(const Paused&) = delete;
    Paused& operator=(const Paused&) = delete;

   private:
    KernelPolling* outer_;
  };

 private:
  EvalControl& control_;
  SourceSpan span_;
  KernelPolling* outer_;
  std::optional<EvalError> error_;
  static inline thread_local KernelPolling* current_ = nullptr;
};

// A kernel's count of the elements it did since it last looked: it looks
// (KernelPolling::stop) each time a block's worth has passed.
struct KernelBlocks {
  uint64_t since = 0;
  bool stopped = false;
  // Inline: kernels call it once a block.
  __attribute__((always_inline)) bool stop_after(uint64_t k) {
    since += k;
    if (stopped || since < POLL_BLOCK_ELEMENTS) return stopped;
    // A long step counts as the blocks it did, so that the deadline comes
    // after as much work whatever the steps' length.
    const uint64_t blocks = std::min<uint64_t>(since / POLL_BLOCK_ELEMENTS, UINT32_MAX);
    since = 0;
    return stopped = KernelPolling::stop(uint32_t(blocks));
  }
  // body(first, end) for the blocks [first, end) of 0 to n − 1 in order,
  // looking after each; false when the run must stop, the rest undone.
  template <class F>
  bool each_block(uint64_t n, F&& body) {
    for (uint64_t first = 0; first < n; first += POLL_BLOCK_ELEMENTS) {
      const uint64_t end = std::min(n, first + POLL_BLOCK_ELEMENTS);
      body(first, end);
      if (stop_after(end - first)) return false;
    }
    return true;
  }
  // body(i) for i from 0 to n − 1, looking after each block.
  template <class F>
  bool each(uint64_t n, F&& body) {
    return each_block(n, [&body](uint64_t first, uint64_t end) {
      for (uint64_t i = first; i < end; i++) body(i);
    });
  }
  // The same from n − 1 down to 0.
  template <class F>
  bool each_backwards(uint64_t n, F&& body) {
    for (uint64_t end = n; end > 0;) {
      const uint64_t first = end > POLL_BLOCK_ELEMENTS ? end - POLL_BLOCK_ELEMENTS : 0;
      for (uint64_t i = end; i-- > first;) body(i);
      if (stop_after(end - first)) return false;
      end = first;
    }
    return true;
  }
};

// Runs `job` on a thread of its own for a library call that cannot look for
// interrupts itself, while this thread looks every few milliseconds. Told to
// stop, it answers with the error at once and abandons the job, which runs on
// to its end at the lowest priority and is then freed: so the job must own
// all it reads and writes. An exception the job throws is thrown here. Where
// no thread can be had, the job runs here.
std::expected<void, EvalError> run_abandonable(EvalControl& control, const SourceSpan& span,
                                               std::function<void()> job);

// The same for a job with a value.
template <class F>
std::expected<std::invoke_result_t<F&>, EvalError> run_abandonable(EvalControl& control, const SourceSpan& span, F f) {
  using R = std::invoke_result_t<F&>;
  auto slot = std::make_shared<std::optional<R>>();
  auto done = run_abandonable(control, span, std::function<void()>([slot, f = std::move(f)]() mutable { slot->emplace(f()); }));
  if (!done) return std::unexpected(std::move(done.error()));
  return std::move(**slot);
}

// Limit "evaluation depth exceeds 20000".
EvalError depth_limit_error(const SourceSpan& span);

// The session's count of nested evaluations (statements and applications
// share it): entering at the limit fails; otherwise the count rises until leave.
struct DepthCounter {
  uint32_t depth = 0;
  std::expected<void, EvalError> enter(const SourceSpan& span) {
    if (depth == EVAL_DEPTH_LIMIT) return std::unexpected(depth_limit_error(span));
    ++depth;
    return {};
  }
  void leave() noexcept { --depth; }
};

// The value of ⎕: a line, none at the end of input, or an error. The pending
// output text becomes the prompt and is not emitted.
Result<std::optional<std::string>> read_input_line(EvalControl& control, const SourceSpan& span);
// The input of •nget "-"; flushes the pending text first.
Result<std::string> read_all_input(EvalControl& control, const SourceSpan& span);

}  // namespace kavrel
