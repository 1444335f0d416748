/*
 * Tests a worker that reads request lines on one side and answers them on the other, joined by a
 * channel of messages and a registry of interrupt flags keyed by request id. The reader tests feed
 * fixed bytes through a pipe and inspect the messages that come out. The answer tests pass a
 * message straight to a session and compare the JSON. The last test throws from inside a
 * half-finished run and checks both the answer and that the same session can run again.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <new>
#include <stdexcept>
#include <string>

#include "execution/output_events.hpp"
#include "protocol/run_json.hpp"
#include "worker/worker.hpp"

namespace kavrel {
namespace {

// The reader run to the end of a fixed input, its messages left in the channel.
std::shared_ptr<RequestChannel> read_all_lines(const std::string& input, std::shared_ptr<InterruptRegistry> registry) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  // Nothing reads until the loop below starts, so the input must fit in the pipe's buffer or this
  // write would block.
  EXPECT_EQ(write(fds[1], input.data(), input.size()), ssize_t(input.size()));
  // With the write end closed the reader meets end of file once the input is used up; left open,
  // its next read would wait forever.
  close(fds[1]);
  auto channel = std::make_shared<RequestChannel>();
  worker_reader_loop(fds[0], channel, registry);
  close(fds[0]);
  return channel;
}

TEST(WorkerReader, InterruptLinesSetQueuedFlagsAndAreNotSent) {
  auto registry = std::make_shared<InterruptRegistry>();
  auto channel = read_all_lines(
      "{\"id\":3,\"code\":\"1\"}\n{\"id\":4,\"code\":\"1\"}\n{\"interrupt\":3}\n{\"interrupt\":\"4\"}\n", registry);
  auto a = channel->receive(), b = channel->receive(), c = channel->receive();
  ASSERT_TRUE(a && b && c);
  EXPECT_FALSE(channel->receive());
  EXPECT_TRUE(a->flag->load());
  EXPECT_FALSE(b->flag->load());
  EXPECT_TRUE(c->request && c->request->find("interrupt"));  // not an integer: an ordinary request
  // Id 4 is still registered because no answer has been made for it, and the registry sets the
  // very flag that message b carries.
  EXPECT_TRUE(registry->interrupt(4));
  EXPECT_TRUE(b->flag->load());
}

TEST(WorkerReader, ErrorTextsForLinesThatAreNoRequests) {
  // Three lines: a blank one ending in CRLF, a lead byte C3 followed by "(" instead of a
  // continuation byte, and a last line without a newline, which must still be reported.
  auto channel = read_all_lines("\r\n\xC3(\n[1 2]", std::make_shared<InterruptRegistry>());
  const char* expected[] = {"malformed JSON: EOF while parsing a value at line 1 column 0",
                            "stream did not contain valid UTF-8", "malformed JSON: expected `,` or `]`"};
  for (const char* text : expected) {
    auto m = channel->receive();
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->request);
    EXPECT_TRUE(m->error.starts_with(text)) << m->error;
  }
  EXPECT_FALSE(channel->receive());
}

TEST(WorkerAnswer, UnregistersItsIdAndEchoesIt) {
  InterruptRegistry registry;
  auto session = session_new();
  // The id is 2^64-1, which a double would round to 2^64, so the exact echo shows it never passes
  // through one.
  WorkerMessage m{json::parse("{\"id\":18446744073709551615,\"code\":\"2\",\"echo\":false}").value(), {},
                  make_interrupt_flag()};
  registry.register_flag(18446744073709551615ULL, m.flag);
  json::Value answer = worker_answer(*session, m, registry);
  EXPECT_EQ(json::write(answer),
            "{\"id\":18446744073709551615,\"result\":{\"value\":2.0,\"output\":[],\"error\":null}}");
  EXPECT_FALSE(registry.interrupt(18446744073709551615ULL));
}

TEST(WorkerAnswer, SetFlagStopsTheRunWithInterrupt) {
  InterruptRegistry registry;
  auto session = session_new();
  WorkerMessage m{json::parse("{\"code\":\"{⍵=0 ? 0 ; ∇ ⍵-1} 1e6\"}").value(), {}, make_interrupt_flag()};
  // Set before the run starts, so starting must not clear it; the million-step recursion leaves
  // ample time to notice.
  m.flag->store(true);
  json::Value answer = worker_answer(*session, m, registry);
  const json::Value* error = answer.find("result")->find("error");
  ASSERT_TRUE(error && error->is_object());
  EXPECT_EQ(error->find("kind")->text, "INTERRUPT");
  EXPECT_TRUE(answer.find("id")->is_null());
}

TEST(WorkerGuard, AFaultAnswersItsRequestAndLeavesTheSessionAsItWas) {
  struct Case {
    std::function<void()> fault;
    const char* error;
  };
  // An empty text and a thrown non-exception both give the bare message; running out of memory is
  // a LIMIT, not INTERNAL.
  const Case cases[] = {
      {[] { internal_fault("boom"); }, "{\"kind\":\"INTERNAL\",\"message\":\"internal fault: boom\"}"},
      {[] { throw std::runtime_error(""); }, "{\"kind\":\"INTERNAL\",\"message\":\"internal fault\"}"},
      {[] { throw 7; }, "{\"kind\":\"INTERNAL\",\"message\":\"internal fault\"}"},
      {[] { throw std::bad_alloc(); }, "{\"kind\":\"LIMIT\",\"message\":\"out of memory\"}"},
  };
  for (const Case& c : cases) {
    auto s = session_new();
    ASSERT_FALSE(run_source(*s, "y←5 ⋄ x←1", RunOptions{}).error);
    json::Value answer = serve_guarded(*s, [&]() -> json::Value {
      // A run stopped half way: inside a dfn's frame, deeper, a name taken
      // out of its binding to be changed, some output made.
      begin_execution(s->control, RunOptions{});
      emit_after_flush(s->control, plain_output_event(OutputKind::Explicit, "before"));
      s->frames.push();
      s->current_frame = 0;
      s->depth.depth += 100;
      s->globals.at("x") = Outcome(Item());
      c.fault();
      return json::Value();
    });
    EXPECT_EQ(json::write(answer), std::string("{\"value\":null,\"output\":[{\"kind\":\"explicit\",\"data\":"
                                               "{\"text/plain\":\"before\"}}],\"error\":") +
                                       c.error + "}");
    EXPECT_TRUE(s->frames.empty());
    EXPECT_FALSE(s->current_frame);
    EXPECT_EQ(s->depth.depth, 0u);
    // The emptied binding is dropped, not restored to 1, while y keeps its 5 and the next run
    // gives 6.
    EXPECT_FALSE(s->globals.contains("x"));
    RunResult next = run_source(*s, "y+1", RunOptions{});
    EXPECT_EQ(json::write(worker_result_json(next)), "{\"value\":6.0,\"output\":[],\"error\":null}");
  }
}

}  // namespace
}  // namespace kavrel
