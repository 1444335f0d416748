// Any bytes as what a peer sends a kernel endpoint: the greeting, then frames cut off the read
// buffer as the bytes arrive in pieces. A frame decoded is encoded and decoded back to itself; a
// refusal or a wait for more leaves the buffer as it was; every command decodes or says why not.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "base/utf8.hpp"
#include "sornet/src/socket/codec.hpp"

namespace {

using namespace sornet;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void same_after_encoding(const Frame& f) {
  std::string out;
  encode_frame(f.body.view(), f.more, f.command, out);
  ReadBuffer again;
  again.append(out);
  FrameDecode d = decode_frame(again, FRAME_SIZE_CAP);
  const Frame* g = std::get_if<Frame>(&d);
  check(g && g->body == f.body && g->more == f.more && g->command == f.command && again.size() == 0);
}

void read_command(const Frame& f) {
  auto decoded = decode_command(f.body);
  if (auto* c = std::get_if<Command>(&decoded)) {
    if (auto* r = std::get_if<command::Ready>(c))
      for (const Property& p : r->properties) check(kavrel::utf8_valid(p.name));
    if (auto* e = std::get_if<command::Error>(c)) check(kavrel::utf8_valid(e->reason));
    if (auto* p = std::get_if<command::Ping>(c)) {
      Bytes pong = Bytes::copy(pong_command(p->context.view()));
      check(std::holds_alternative<command::Other>(std::get<Command>(decode_command(pong))));
    }
  }
}

}  // namespace

// The first byte sets the cap (2^0 … 2^26) and the size of the pieces the rest arrives in.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::size_t cap = std::size_t(1) << (data[0] % 27);
  const std::size_t piece = 1 + data[0] / 27;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (in.size() >= 64) {
    auto bad = check_greeting(in.substr(0, 64));
    check(!bad || kavrel::utf8_valid(*bad));
    in.remove_prefix(64);
  }
  ReadBuffer buffer;
  for (std::size_t at = 0; at < in.size();) {
    std::size_t n = std::min(piece, in.size() - at);
    buffer.append(in.substr(at, n));
    at += n;
    for (;;) {
      const std::size_t before = buffer.size();
      FrameDecode d = decode_frame(buffer, cap);
      if (auto* f = std::get_if<Frame>(&d)) {
        check(f->body.size() <= cap && buffer.size() < before);
        same_after_encoding(*f);
        if (f->command) read_command(*f);
        continue;
      }
      check(buffer.size() == before);
      if (std::holds_alternative<FrameError>(d)) return 0;
      if (auto* more = std::get_if<NeedMore>(&d); more->body_size) check(*more->body_size <= cap);
      break;
    }
  }
  return 0;
}
