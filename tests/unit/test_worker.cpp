#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "worker/worker.hpp"

namespace kavrel {
namespace {

// The reader run to the end of a fixed input, its messages left in the channel.
std::shared_ptr<RequestChannel> read_all_lines(const std::string& input, std::shared_ptr<InterruptRegistry> registry) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  EXPECT_EQ(write(fds[1], input.data(), input.size()), ssize_t(input.size()));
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
  EXPECT_TRUE(registry->interrupt(4));
  EXPECT_TRUE(b->flag->load());
}

TEST(WorkerReader, ErrorTextsForLinesThatAreNoRequests) {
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
  m.flag->store(true);
  json::Value answer = worker_answer(*session, m, registry);
  const json::Value* error = answer.find("result")->find("error");
  ASSERT_TRUE(error && error->is_object());
  EXPECT_EQ(error->find("kind")->text, "INTERRUPT");
  EXPECT_TRUE(answer.find("id")->is_null());
}

}  // namespace
}  // namespace kavrel
