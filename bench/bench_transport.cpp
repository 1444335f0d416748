// The kernel transport's hot paths: frames in and out, signatures, messages, and one publication
// fanned out to ten IOPub peer queues.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "gantrel/src/transport/iopub.hpp"
#include "gantrel/src/wire/message.hpp"
#include "sornet/src/socket/codec.hpp"

namespace {

namespace json = kavrel::json;

void BM_DecodeFrame(benchmark::State& state) {
  std::string wire;
  // The frame is encoded once, as a last frame that is not a command; the argument is the size of
  // its body.
  sornet::encode_frame(std::string(std::size_t(state.range(0)), 'b'), false, false, wire);
  for (auto _ : state) {
    // Decoding takes the frame off the buffer, so each iteration needs a new one filled again, and
    // that copy is part of the time.
    sornet::ReadBuffer buffer;
    buffer.append(wire);
    benchmark::DoNotOptimize(sornet::decode_frame(buffer, sornet::FRAME_SIZE_CAP));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_DecodeFrame)->Arg(64)->Arg(1 << 20);

void BM_EncodeFrame(benchmark::State& state) {
  std::string body(std::size_t(state.range(0)), 'b');
  std::string out;
  for (auto _ : state) {
    // Each round starts from an empty string, so `out` holds one frame and does not grow with the
    // iterations.
    out.clear();
    sornet::encode_frame(body, false, false, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_EncodeFrame)->Arg(64)->Arg(1 << 20);

void BM_SignAndVerify(benchmark::State& state) {
  gantrel::Signer signer("0123456789abcdef0123456789abcdef");
  std::string content(1024, 'c');
  for (auto _ : state) {
    // The same content gives the same signature each time, and a guard kept across iterations
    // would refuse the second as a duplicate. The time thus covers a new guard, one signing and
    // one verification.
    gantrel::ReplayGuard guard(1);
    std::string sig = signer.sign("{}", "{}", "{}", content);
    benchmark::DoNotOptimize(gantrel::verify_signature(signer, guard, sig, "{}", "{}", "{}", content));
  }
}
BENCHMARK(BM_SignAndVerify);

gantrel::JupyterMessage kernel_info_reply(const gantrel::WireContext& ctx) {
  // The adjacent raw strings join into one JSON text. The parse result is dereferenced unchecked,
  // so an edit here must leave valid JSON.
  auto content = *json::parse(R"({"status":"ok","protocol_version":"5.3","implementation":"kavrel",)"
                              R"("implementation_version":"0.1.22","language_info":{"name":"kvr","version":"0.1.22",)"
                              R"("mimetype":"text/plain","file_extension":".kvr"},"banner":"kavrel 0.1.22"})");
  return gantrel::message_new(ctx, "kernel_info_reply", std::move(content));
}

void BM_EncodeMessage(benchmark::State& state) {
  auto ctx = gantrel::wire_context_new("key", "kernel");
  // The message is built once and encoded repeatedly; with a key set, signing is part of the time.
  auto msg = kernel_info_reply(*ctx);
  for (auto _ : state) benchmark::DoNotOptimize(gantrel::encode_message(*ctx, msg));
}
BENCHMARK(BM_EncodeMessage);

void BM_DecodeMessage(benchmark::State& state) {
  // An empty key: the replay guard would refuse the same frames twice.
  auto ctx = gantrel::wire_context_new("", "kernel");
  // Encoded once before the loop, so the time holds decoding alone.
  auto frames = gantrel::encode_message(*ctx, kernel_info_reply(*ctx));
  for (auto _ : state) benchmark::DoNotOptimize(gantrel::decode_message(*ctx, frames));
}
BENCHMARK(BM_DecodeMessage);

void BM_IopubSendToTenPeers(benchmark::State& state) {
  asio::io_context io;
  auto ctx = gantrel::wire_context_new("key", "kernel");
  auto publisher = gantrel::iopub_publisher_new(ctx, 10000);
  std::vector<gantrel::rt::Receiver<std::vector<sornet::Bytes>>> queues;
  // The publisher and queues come in as parameters, not captures: a coroutine keeps its parameters
  // in its own frame, while captures would live in the lambda object. `queues` is a reference,
  // which holds because block_on returns only when the coroutine is done.
  gantrel::rt::block_on(io, [](gantrel::Publisher p, auto& queues) -> gantrel::rt::Async<int> {
    auto peers = co_await p->peers.lock();
    for (int i = 0; i < 10; ++i) {
      auto [tx, rx] = gantrel::rt::channel<std::vector<sornet::Bytes>>(10000);
      gantrel::IopubPeer peer{std::move(tx), std::make_shared<gantrel::PeerLosses>()};
      peers->push_back(std::move(peer));
      // The sending end went to the peer; keeping the receiving end here leaves each channel with
      // a reader for the whole benchmark.
      queues.push_back(std::move(rx));
    }
    co_return 0;
  }(publisher, queues));
  auto msg = gantrel::message_new(*ctx, "stream",
                                  json::Value::object({{"name", json::Value::string("stdout")},
                                                       {"text", json::Value::string(std::string(200, 't'))}}));
  for (auto _ : state) {
    gantrel::rt::block_on(io, gantrel::iopub_send(publisher, msg));
    // Taking one publication from each queue after each send keeps them near empty. Without it
    // they would fill to their 10000 places, and later iterations would time sends to full queues
    // instead.
    for (auto& q : queues) q.try_recv();
  }
}
BENCHMARK(BM_IopubSendToTenPeers);

}  // namespace
