// The engine's pure helpers, the execution interrupt and the interpreter worker.

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "gantrel/src/engine/kernel.hpp"
#include "gantrel/src/language/backend.hpp"
#include "gantrel/src/thread_worker/worker.hpp"
#include "runtime_harness.hpp"

namespace gantrel {
namespace {

using json::Value;

TEST(EngineReplies, ReplyTypeReplacesEveryRequestSuffix) {
  EXPECT_EQ(reply_type_for("execute_request"), "execute_reply");
  EXPECT_EQ(reply_type_for("a_request_b_request"), "a_reply_b_reply");
  EXPECT_EQ(reply_type_for("comm_msg"), "comm_msg");
  EXPECT_EQ(reply_type_for(""), "");
}

TEST(EngineReplies, RequiredFieldsInTheTypesOrder) {
  Value code_only = Value::object({{"code", Value::string("x")}});
  Value null_code = Value::object({{"code", Value::null()}});
  EXPECT_EQ(required_fields_for("complete_request", Value::array()), (std::vector<std::string>{"code", "cursor_pos"}));
  EXPECT_EQ(required_fields_for("inspect_request", code_only), (std::vector<std::string>{"cursor_pos"}));
  EXPECT_TRUE(required_fields_for("execute_request", null_code).empty());
  EXPECT_EQ(required_fields_for("history_request", code_only), (std::vector<std::string>{"hist_access_type"}));
  EXPECT_TRUE(required_fields_for("kernel_info_request", Value::object()).empty());
}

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

  auto again = late.register_handler([]() -> EngineResult<void> { return {}; });
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "execution interrupt handler already registered");
  EXPECT_EQ(again.error().kind, EngineErrorKind::InvalidInput);
}

TEST(InterpreterWorkerTest, JobsRunInOrderOnANamedThread) {
  asio::io_context io;
  auto worker = InterpreterWorker::start("a-very-long-worker-name", 1 << 20);
  ASSERT_TRUE(worker);
  auto results = rt::testing::run_main(io, [](InterpreterWorker w) -> rt::Async<std::vector<std::string>> {
    std::vector<std::string> order;
    for (int i = 0; i < 3; ++i) {
      auto job = [i] {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        return std::string(name) + ":" + std::to_string(i);
      };
      auto r = co_await w.call<std::string>(std::move(job));
      order.push_back(r ? *r : engine_error_fmt(r.error()));
    }
    co_return order;
  }(*worker));
  EXPECT_EQ(results, (std::vector<std::string>{"a-very-long-wor:0", "a-very-long-wor:1",
                                               "a-very-long-wor:2"}));
}

TEST(InterpreterWorkerTest, QueuedJobsStillRunAfterTheLastHandleGoes) {
  std::atomic<int> ran = 0;
  {
    auto worker = InterpreterWorker::start("w", 0);
    ASSERT_TRUE(worker);
    worker->submit([] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
    for (int i = 0; i < 5; ++i) worker->submit([&] { ++ran; });
  }
  for (int i = 0; i < 200 && ran < 5; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(ran, 5);
}

TEST(InterpreterWorkerTest, NothingIsTakenAfterShutdown) {
  auto worker = InterpreterWorker::start("w", 0);
  ASSERT_TRUE(worker);
  worker->shutdown();
  EXPECT_FALSE(worker->submit([] {}));
  asio::io_context io;
  auto r = rt::testing::run_main(io, [](InterpreterWorker w) -> rt::Async<EngineResult<int>> {
    co_return co_await w.call<int>([] { return 1; });
  }(*worker));
  ASSERT_FALSE(r);
  EXPECT_EQ(engine_error_fmt(r.error()), "kernel service closed");
}

}  // namespace
}  // namespace gantrel
