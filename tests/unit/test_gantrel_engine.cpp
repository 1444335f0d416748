// The engine's pure helpers, the execution interrupt and the interpreter worker.

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "gantrel/src/engine/kernel.hpp"
#include "gantrel/src/engine/pending.hpp"
#include "gantrel/src/language/backend.hpp"
#include "gantrel/src/thread_worker/worker.hpp"
#include "runtime_harness.hpp"

namespace gantrel {
namespace {

using json::Value;

// The replacement is made wherever `_request` occurs, not just at the end, and a type without it
// comes back unchanged.
TEST(EngineReplies, ReplyTypeReplacesEveryRequestSuffix) {
  EXPECT_EQ(reply_type_for("execute_request"), "execute_reply");
  EXPECT_EQ(reply_type_for("a_request_b_request"), "a_reply_b_reply");
  EXPECT_EQ(reply_type_for("comm_msg"), "comm_msg");
  EXPECT_EQ(reply_type_for(""), "");
}

// The result lists the fields that are absent, in the order the message type sets. Content that is
// not an object lacks them all, while a field that is present but null counts as given, so
// `null_code` leaves nothing missing.
TEST(EngineReplies, RequiredFieldsInTheTypesOrder) {
  Value code_only = Value::object({{"code", Value::string("x")}});
  Value null_code = Value::object({{"code", Value::null()}});
  EXPECT_EQ(required_fields_for("complete_request", Value::array()), (std::vector<std::string>{"code", "cursor_pos"}));
  EXPECT_EQ(required_fields_for("inspect_request", code_only), (std::vector<std::string>{"cursor_pos"}));
  EXPECT_TRUE(required_fields_for("execute_request", null_code).empty());
  EXPECT_EQ(required_fields_for("history_request", code_only), (std::vector<std::string>{"hist_access_type"}));
  EXPECT_TRUE(required_fields_for("kernel_info_request", Value::object()).empty());
}

// The texts are compared as written, so the order of the members is checked as well: the four
// common ones first, then those of the request type. The count 3 shows up only for
// `execute_request`, and an unknown type gets just the common four.
TEST(EngineReplies, ErrorReplyContentCarriesTheTypesFields) {
  struct Case {
    const char* type;
    const char* written;
  };
  const Case cases[] = {
      {"execute_request",
       R"({"status":"error","ename":"E","evalue":"v","traceback":[],"execution_count":3,"user_expressions":{},"payload":[]})"},
      {"complete_request",
       R"({"status":"error","ename":"E","evalue":"v","traceback":[],"matches":[],"cursor_start":0,"cursor_end":0,"metadata":{}})"},
      {"inspect_request", R"({"status":"error","ename":"E","evalue":"v","traceback":[],"found":false,"data":{},"metadata":{}})"},
      {"history_request", R"({"status":"error","ename":"E","evalue":"v","traceback":[],"history":[]})"},
      {"is_complete_request", R"({"status":"error","ename":"E","evalue":"v","traceback":[],"indent":""})"},
      {"foo_request", R"({"status":"error","ename":"E","evalue":"v","traceback":[]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::write(error_reply_content(c.type, 3, "E", "v")), c.written) << c.type;
}

TEST(PendingQueueTest, PriorityThenArrivalAndTheRunnableRule) {
  using Queue = PendingQueue<std::string>;
  // Takes the entries by value, since taking executions hands over a whole vector of them.
  auto names = [](std::vector<Queue::Entry> entries) {
    std::vector<std::string> out;
    for (auto& e : entries) out.push_back(e.request);
    return out;
  };
  Queue q;
  // The arguments are the request, its priority and whether it is an execution. A greater priority
  // goes first, and equal ones keep their arrival order, so x3 leads, x1 and x2 follow, and the
  // negative one comes last.
  q.push("x1", 0, true);
  q.push("x2", 0, true);
  q.push("x3", 2, true);
  q.push("negative", -1, true);
  q.push("info", 0, false);
  // An execution running: only the other request may go, and the executions keep their order.
  auto next = q.take_runnable(true, std::nullopt);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->request, "info");
  EXPECT_FALSE(q.take_runnable(true, std::nullopt));
  EXPECT_EQ(q.take_runnable(false, std::nullopt)->request, "x3");
  EXPECT_EQ(names(q.take_executions()), (std::vector<std::string>{"x1", "x2", "negative"}));
  EXPECT_TRUE(q.empty());

  // A held execution lets through only a strictly greater priority.
  q.push("five", 5, true);
  // The second argument is the priority of the held execution. Five is not greater than 5.0 and
  // stays queued; six passes it, and five goes once the held priority is 4.0.
  EXPECT_FALSE(q.take_runnable(false, 5.0));
  EXPECT_EQ(q.size(), 1u);
  q.push("six", 6, true);
  EXPECT_EQ(q.take_runnable(false, 5.0)->request, "six");
  EXPECT_EQ(q.take_runnable(false, 4.0)->request, "five");

  // Requests that are no executions stay when the executions are taken.
  q.push("a", 0, true);
  q.push("complete", 0, false);
  q.push("b", 3, true);
  EXPECT_EQ(names(q.take_executions()), (std::vector<std::string>{"b", "a"}));
  // Both limits bind executions only: "complete" has priority 0, yet goes while an execution runs
  // and 9.0 is held.
  EXPECT_EQ(q.take_runnable(true, 9.0)->request, "complete");
}

// Joining must not move text across another stream or a flush. The c on stderr keeps b and d
// apart, and the flush keeps d and e apart, so what was written before the flush is still ahead of
// it.
TEST(OutputPumpTest, StreamRunsWithinABatchAreJoined) {
  auto stream = [](const char* name, const char* text) { return ServiceMessage(StreamItem{name, text}); };
  auto [ack, unused] = rt::oneshot<bool>();
  std::vector<ServiceMessage> batch;
  batch.push_back(stream("stdout", "a"));
  batch.push_back(stream("stdout", "b"));
  batch.push_back(stream("stderr", "c"));
  batch.push_back(stream("stdout", "d"));
  batch.push_back(ServiceMessage(FlushItem{std::move(ack)}));
  batch.push_back(stream("stdout", "e"));
  batch.push_back(stream("stdout", "f"));
  auto joined = join_stream_runs(std::move(batch));
  std::vector<std::string> seen;
  for (auto& item : joined) {
    if (auto* s = std::get_if<StreamItem>(&item)) seen.push_back(s->name + ":" + s->text);
    else seen.push_back("flush");
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"stdout:ab", "stderr:c", "stdout:d", "flush", "stdout:ef"}));
}

// Trigger and registration may come in either order, and the handler runs when the second of them
// happens. A repeated trigger does not run it again, so `calls` goes from 0 to 1 here and to 2
// with the late handler.
TEST(ExecutionInterruptTest, HandlerRunsOnceInEitherOrder) {
  int calls = 0;
  ExecutionInterrupt before;
  ASSERT_TRUE(before.register_handler([&]() -> EngineResult<void> {
    ++calls;
    return {};
  }));
  EXPECT_TRUE(before.trigger());
  EXPECT_TRUE(before.trigger());
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(before.is_interrupted());

  // Registered late: it runs at once, and its failure is the registration's.
  ExecutionInterrupt late;
  EXPECT_TRUE(late.trigger());
  auto r = late.register_handler([&]() -> EngineResult<void> {
    ++calls;
    return std::unexpected(EngineError{EngineErrorKind::Io, "handler failed", {}});
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "handler failed");
  EXPECT_EQ(calls, 2);

  // The late handler failed, but it still holds the only place, so another registration is
  // refused.
  auto again = late.register_handler([]() -> EngineResult<void> { return {}; });
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "execution interrupt handler already registered");
  EXPECT_EQ(again.error().kind, EngineErrorKind::InvalidInput);
}

// A worker state that records, from its destructor, that the worker released it.
struct Probe {
  // Shared with the test, because the count has to be readable after the probe itself is gone. It
  // must be set before a probe is destroyed, as the destructor dereferences it.
  std::shared_ptr<std::atomic<int>> released;
  // Needs no lock: jobs change it one after another on the worker's thread.
  std::vector<std::string> seen;
  ~Probe() { ++*released; }
};
using ProbeWorker = InterpreterWorker<Probe>;

// The returned step makes the state when the worker runs it, and fills in `released` before
// handing the probe over.
ProbeWorker::InitStep probe_init(std::shared_ptr<std::atomic<int>> released) {
  return [released]() -> EngineResult<std::unique_ptr<Probe>> {
    auto p = std::make_unique<Probe>();
    p->released = released;
    return p;
  };
}

// The parameters are taken by value so that they live in the coroutine's frame while it is
// suspended. A failed start is thrown, so tests using this helper need not check for it.
rt::Async<ProbeWorker> start_probe(std::string name, std::size_t stack, std::shared_ptr<std::atomic<int>> released) {
  auto init = probe_init(std::move(released));
  auto w = co_await ProbeWorker::start(std::move(name), stack, std::move(init));
  if (!w) throw std::runtime_error(engine_error_fmt(w.error()));
  co_return std::move(*w);
}

// Linux limits a thread name to 15 characters and a terminator, so 32 bytes are ample.
std::string thread_name() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// Polls for about two seconds at most and then returns without a failure, so the caller has to
// check the value afterwards.
void wait_for(const std::atomic<int>& n, int want) {
  for (int i = 0; i < 400 && n < want; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

TEST(InterpreterWorkerTest, JobsShareTheStateInOrderOnANamedThread) {
  asio::io_context io;
  auto released = std::make_shared<std::atomic<int>>(0);
  // The counter comes in as a parameter, which is copied into the coroutine's frame; a capture
  // would stay in the lambda object and be valid only as long as that is.
  auto results = rt::testing::run_main(io, [](std::shared_ptr<std::atomic<int>> released) -> rt::Async<std::vector<std::string>> {
    auto w = co_await start_probe("a-very-long-worker-name", 1 << 20, released);
    std::vector<std::string> order;
    for (int i = 0; i < 3; ++i) {
      // The size of `seen` grows from 1 to 3 only if the jobs share one state. The name in the
      // answer shows which thread ran the job, cut to 15 characters because Linux refuses longer
      // names outright.
      auto job = [i](Probe& p) {
        p.seen.push_back(std::to_string(i));
        return thread_name() + ":" + std::to_string(p.seen.size());
      };
      auto r = co_await w.call<std::string>(job);
      order.push_back(r ? *r : engine_error_fmt(r.error()));
    }
    co_return order;
  }(released));
  EXPECT_EQ(results, (std::vector<std::string>{"a-very-long-wor:1", "a-very-long-wor:2", "a-very-long-wor:3"}));
  // The last handle went with the task: the worker releases the state and ends.
  wait_for(*released, 1);
  EXPECT_EQ(*released, 1);
}

// The job asks the system about the thread it runs on, so the size is the real one and not the one
// requested. It may be rounded up, hence the comparison by at least. If the query fails, `got`
// stays 0 and the test fails.
TEST(InterpreterWorkerTest, TheStackIsTheSizeAskedFor) {
  constexpr std::size_t wanted = 64u << 20;
  asio::io_context io;
  auto size = rt::testing::run_main(io, []() -> rt::Async<std::size_t> {
    auto w = co_await start_probe("deep", wanted, std::make_shared<std::atomic<int>>(0));
    auto job = [] {
      pthread_attr_t attr;
      std::size_t got = 0;
      if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &got);
        pthread_attr_destroy(&attr);
      }
      return got;
    };
    auto r = co_await w.call<std::size_t>(job);
    co_return r ? *r : 0;
  }());
  EXPECT_GE(size, wanted);
}

// No worker handle comes out of a failed init step; its error reaches the caller through `start`.
TEST(InterpreterWorkerTest, AFailedInitStepIsTheStartsError) {
  asio::io_context io;
  auto text = rt::testing::run_main(io, []() -> rt::Async<std::string> {
    ProbeWorker::InitStep init = []() -> EngineResult<std::unique_ptr<Probe>> {
      return std::unexpected(EngineError{EngineErrorKind::Adapter, "no language here", {}});
    };
    auto w = co_await ProbeWorker::start("w", 0, std::move(init));
    co_return w ? std::string("started") : engine_error_fmt(w.error());
  }());
  EXPECT_EQ(text, "no language here");
}

TEST(InterpreterWorkerTest, AnAbandonedCallStillRunsAndTheNextGetsItsOwnAnswer) {
  auto ran = std::make_shared<std::atomic<int>>(0);
  asio::io_context io;
  auto answer = rt::testing::run_main(io, [](std::shared_ptr<std::atomic<int>> ran) -> rt::Async<int> {
    auto ex = co_await asio::this_coro::executor;
    auto w = co_await start_probe("w", 0, std::make_shared<std::atomic<int>>(0));
    // The possible answers tell the outcomes apart: 10 means the slow job ran first, 0 that it was
    // dropped, 7 that its answer went to the wrong caller, and -1 that the second call failed.
    auto slow = [ran] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ++*ran;
      return 7;
    };
    auto abandoned = rt::spawn(ex, w.call<int>(slow));
    co_await rt::sleep_until(rt::Clock::now() + std::chrono::milliseconds(5));
    // Aborting ends the waiting task, not the job on the worker's thread. The next job queues
    // behind it and so reads `ran` as 1.
    abandoned.abort();
    (void)co_await abandoned.join();
    auto next_job = [ran] { return ran->load() * 10; };
    auto next = co_await w.call<int>(next_job);
    co_return next ? *next : -1;
  }(ran));
  EXPECT_EQ(answer, 10);
}

// The sleeps set the order of arrival: the long job starts, the shutdown queues behind it at about
// 5 ms, and another call behind that at about 10 ms, all before the job's 30 ms are over.
TEST(InterpreterWorkerTest, AShutdownIsAnsweredAfterTheRunningJobAndDiscardsTheRest) {
  auto released = std::make_shared<std::atomic<int>>(0);
  asio::io_context io;
  auto answers = rt::testing::run_main(io, [](std::shared_ptr<std::atomic<int>> released) -> rt::Async<std::vector<std::string>> {
    auto ex = co_await asio::this_coro::executor;
    auto w = co_await start_probe("w", 0, released);
    auto slow = [] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      return std::string("long job");
    };
    auto running = rt::spawn(ex, w.call<std::string>(slow));
    co_await rt::sleep_until(rt::Clock::now() + std::chrono::milliseconds(5));
    auto stopping = rt::spawn(ex, w.shutdown());
    co_await rt::sleep_until(rt::Clock::now() + std::chrono::milliseconds(5));
    auto behind_job = [] { return std::string("never"); };
    auto behind = co_await w.call<std::string>(behind_job);
    auto stopped = co_await stopping.join();
    std::vector<std::string> out;
    auto first = co_await running.join();
    // The outer value is missing if the task gave no result, the inner one if the call failed;
    // both are checked before the text is read.
    out.push_back(first.value && *first.value ? **first.value : "lost");
    out.push_back(stopped.value && *stopped.value ? "acknowledged" : "not acknowledged");
    // Read without waiting: the state must already be released when the shutdown is acknowledged.
    out.push_back(std::to_string(released->load()));
    // This call was accepted into the queue and then discarded, so its error names the closed
    // channel. The later call and the second shutdown are refused with the shorter text.
    out.push_back(behind ? *behind : engine_error_fmt(behind.error()));
    auto late_job = [] { return std::string("never"); };
    auto late = co_await w.call<std::string>(late_job);
    out.push_back(late ? *late : engine_error_fmt(late.error()));
    auto again = co_await w.shutdown();
    out.push_back(again ? "acknowledged" : engine_error_fmt(again.error()));
    co_return out;
  }(released));
  EXPECT_EQ(answers, (std::vector<std::string>{"long job", "acknowledged", "1", "interpreter worker closed: channel closed",
                                               "interpreter worker closed", "interpreter worker closed"}));
}

// Unlike a shutdown, letting the last handle go discards nothing: the worker finishes its queue
// and then releases the state.
TEST(InterpreterWorkerTest, QueuedJobsStillRunAfterTheLastHandleGoes) {
  auto released = std::make_shared<std::atomic<int>>(0);
  auto ran = std::make_shared<std::atomic<int>>(0);
  asio::io_context io;
  rt::testing::run_main(io, [](std::shared_ptr<std::atomic<int>> released, std::shared_ptr<std::atomic<int>> ran) -> rt::Async<int> {
    auto w = co_await start_probe("w", 0, released);
    {
      // The copy goes out of scope while its 50 ms job may still be running, and that must not
      // close the queue for `w`.
      ProbeWorker other = w;
      EXPECT_TRUE(other.submit([](Probe&) { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }));
    }
    // One of two clones went: the worker still serves.
    auto alive_job = [] { return 1; };
    auto alive = co_await w.call<int>(alive_job);
    EXPECT_TRUE(alive);
    // Nobody waits for these jobs, and `w` goes right after them. Each holds its own reference to
    // the counter, so it can run after the coroutine has ended.
    for (int i = 0; i < 3; ++i) w.submit([ran](Probe&) { ++*ran; });
    co_return 0;
  }(released, ran));
  // Waiting for the release is enough for `ran` too, since the state is released only after the
  // queued jobs.
  wait_for(*released, 1);
  EXPECT_EQ(*ran, 3);
  EXPECT_EQ(*released, 1);
}

}  // namespace
}  // namespace gantrel
