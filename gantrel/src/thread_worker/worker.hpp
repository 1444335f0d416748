#pragma once
// The interpreter worker: one detached thread that owns a language's state and runs its jobs in
// order. The runtime hands it jobs and awaits their results, which are posted back to the
// runtime's thread; the worker never touches the runtime's objects itself.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <asio/post.hpp>

#include "gantrel/src/error.hpp"
#include "gantrel/src/runtime/runtime.hpp"
#include "gantrel/src/thread_worker/unique_function.hpp"

namespace gantrel {

using Job = UniqueFunction<void()>;

class InterpreterWorker {
 public:
  // `name` is cut to the 15 characters a thread name holds; a stack size of 0 keeps the default.
  static EngineResult<InterpreterWorker> start(std::string name, std::size_t stack_size);

  // Copies share the thread; the last one released lets the thread finish its queue and end.
  InterpreterWorker(const InterpreterWorker&) = default;
  InterpreterWorker(InterpreterWorker&&) noexcept = default;
  InterpreterWorker& operator=(const InterpreterWorker&) = default;
  InterpreterWorker& operator=(InterpreterWorker&&) noexcept = default;

  // False once the worker is stopping: the job is dropped unrun.
  bool submit(Job job) const;
  // Asks the thread to end after the jobs already queued.
  void shutdown() const;

  // Runs `job` on the worker and waits for its value on the runtime: "interpreter worker closed"
  // when the worker has stopped, with "channel closed" as its source when the answer was lost.
  template <class R, class F>
  rt::Async<EngineResult<R>> call(F job) const {
    auto ex = co_await asio::this_coro::executor;
    auto [tx, rx] = rt::oneshot<R>();
    // The slot is released on the runtime's thread only, run or not.
    struct PostBack {
      rt::Executor ex;
      std::shared_ptr<rt::OneshotSender<R>> slot;
      PostBack(rt::Executor e, std::shared_ptr<rt::OneshotSender<R>> s) : ex(std::move(e)), slot(std::move(s)) {}
      PostBack(PostBack&&) noexcept = default;
      ~PostBack() {
        if (slot) asio::post(ex, [s = std::move(slot)] {});
      }
    };
    PostBack back(ex, std::make_shared<rt::OneshotSender<R>>(std::move(tx)));
    bool queued = submit([back = std::move(back), job = std::move(job)]() mutable {
      std::optional<R> value(job());
      asio::post(back.ex, [s = std::move(back.slot), v = std::move(value)]() mutable { s->send(std::move(*v)); });
    });
    if (!queued) co_return std::unexpected(closed_error("interpreter worker"));
    auto value = co_await rx.recv();
    if (!value) co_return std::unexpected(reply_lost_error("interpreter worker"));
    co_return std::move(*value);
  }

  struct Shared;

 private:
  struct Owner;
  explicit InterpreterWorker(std::shared_ptr<Owner> o) : owner_(std::move(o)) {}
  std::shared_ptr<Owner> owner_;
};

}  // namespace gantrel
