#pragma once
// The interpreter worker: one detached thread that builds a language's state, owns it for the
// kernel's whole life and runs the jobs sent to it in order. The runtime's side keeps a handle and
// awaits answers, which are posted back to the runtime's thread; the worker never touches the
// runtime's objects itself.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <asio/post.hpp>

#include "gantrel/src/error.hpp"
#include "gantrel/src/runtime/runtime.hpp"
#include "gantrel/src/thread_worker/unique_function.hpp"

namespace gantrel {

// A one-shot answer from the worker thread to a task on the runtime. The slot itself is touched
// on the runtime's thread only: delivering or dropping it posts there.
template <class T>
class PostedReply {
 public:
  PostedReply(rt::Executor ex, rt::OneshotSender<T> tx)
      : ex_(std::move(ex)), slot_(std::make_shared<rt::OneshotSender<T>>(std::move(tx))) {}
  PostedReply(PostedReply&&) noexcept = default;
  PostedReply& operator=(PostedReply&&) = delete;
  ~PostedReply() {
    if (slot_) asio::post(ex_, [s = std::move(slot_)] {});
  }
  void deliver(T value) {
    asio::post(ex_, [s = std::move(slot_), v = std::make_shared<T>(std::move(value))] { s->send(std::move(*v)); });
  }

 private:
  rt::Executor ex_;
  std::shared_ptr<rt::OneshotSender<T>> slot_;
};

namespace worker_detail {

using StateJob = UniqueFunction<void(void*)>;
using Init = UniqueFunction<EngineResult<void*>()>;
using Release = void (*)(void*) noexcept;

// The untyped thread and queue behind every InterpreterWorker<S>; copies share them.
class Core {
 public:
  struct Shared;
  // Starts the thread, which runs `init` and hands its outcome to `report` before serving.
  static EngineResult<Core> spawn(std::string name, std::size_t stack_size, Init init, Release release,
                                  UniqueFunction<void(EngineResult<void>)> report);
  // False once the thread has ended: the job is released unrun, here.
  bool submit(StateJob job) const;
  // The thread releases the state, ends and then calls `ack`; false once it has ended.
  bool submit_shutdown(UniqueFunction<void()> ack) const;

 private:
  struct Owner;
  explicit Core(std::shared_ptr<Owner> o) : owner_(std::move(o)) {}
  std::shared_ptr<Owner> owner_;
};

}  // namespace worker_detail

// The handle of a worker whose state is an `S`. Copies share the thread; releasing the last one
// lets the thread finish the jobs already queued, release the state and end.
template <class S>
class InterpreterWorker {
 public:
  // Builds the state on the new thread; runs until that answers. `name` is cut to the 15
  // characters a thread name holds; a stack size of 0 keeps the platform's default.
  using InitStep = UniqueFunction<EngineResult<std::unique_ptr<S>>()>;

  static rt::Async<EngineResult<InterpreterWorker>> start(std::string name, std::size_t stack_size, InitStep init) {
    auto ex = co_await asio::this_coro::executor;
    auto [tx, rx] = rt::oneshot<EngineResult<void>>();
    PostedReply<EngineResult<void>> ready(ex, std::move(tx));
    worker_detail::Init untyped = [init = std::move(init)]() mutable -> EngineResult<void*> {
      auto made = init();
      if (!made) return std::unexpected(std::move(made.error()));
      return static_cast<void*>(made->release());
    };
    worker_detail::Release release = [](void* p) noexcept { delete static_cast<S*>(p); };
    UniqueFunction<void(EngineResult<void>)> report = [ready = std::move(ready)](EngineResult<void> r) mutable {
      ready.deliver(std::move(r));
    };
    auto core = worker_detail::Core::spawn(std::move(name), stack_size, std::move(untyped), release, std::move(report));
    if (!core) co_return std::unexpected(std::move(core.error()));
    auto answer = co_await rx.recv();
    if (!answer) co_return std::unexpected(reply_lost_error("interpreter worker during startup"));
    if (!*answer) co_return std::unexpected(std::move(answer->error()));
    co_return InterpreterWorker(std::move(*core));
  }

  // Runs `job` (with the state, or without an argument) on the worker and waits for its answer.
  // It takes the job from a named local: g++ 12 destroys a lambda made inside a co_await
  // expression twice, so a temporary does not compile here. "interpreter worker closed" when the
  // worker has ended, over "channel closed" when the answer was lost.
  template <class R, class F>
    requires(!std::is_const_v<F>)
  rt::Async<EngineResult<R>> call(F& job) const {
    UniqueFunction<R(S&)> owned = [job = std::move(job)](S& state) mutable -> R {
      if constexpr (std::is_invocable_v<F&, S&>) return job(state);
      else return job();
    };
    return call_owned<R>(std::move(owned));
  }

  // Waits until the thread has released the state and ended; jobs queued behind are discarded.
  rt::Async<EngineResult<void>> shutdown() const {
    auto ex = co_await asio::this_coro::executor;
    auto [tx, rx] = rt::oneshot<bool>();
    PostedReply<bool> ack(ex, std::move(tx));
    UniqueFunction<void()> send = [ack = std::move(ack)]() mutable { ack.deliver(true); };
    if (!core_.submit_shutdown(std::move(send))) co_return std::unexpected(closed_error("interpreter worker"));
    auto got = co_await rx.recv();
    if (!got) co_return std::unexpected(reply_lost_error("interpreter worker during shutdown"));
    co_return EngineResult<void>{};
  }

  // Queues a job whose answer nobody awaits; false once the worker has ended.
  bool submit(UniqueFunction<void(S&)> job) const {
    return core_.submit([job = std::move(job)](void* state) mutable { job(*static_cast<S*>(state)); });
  }

 private:
  explicit InterpreterWorker(worker_detail::Core core) : core_(std::move(core)) {}

  template <class R>
  rt::Async<EngineResult<R>> call_owned(UniqueFunction<R(S&)> job) const {
    auto ex = co_await asio::this_coro::executor;
    auto [tx, rx] = rt::oneshot<R>();
    PostedReply<R> back(ex, std::move(tx));
    worker_detail::StateJob run = [back = std::move(back), job = std::move(job)](void* state) mutable {
      back.deliver(job(*static_cast<S*>(state)));
    };
    if (!core_.submit(std::move(run))) co_return std::unexpected(closed_error("interpreter worker"));
    auto value = co_await rx.recv();
    if (!value) co_return std::unexpected(reply_lost_error("interpreter worker"));
    co_return std::move(*value);
  }

  worker_detail::Core core_;
};

}  // namespace gantrel
