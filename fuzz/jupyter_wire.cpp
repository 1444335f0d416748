// Any bytes as the frames of a message reaching a ROUTER endpoint (split at each NUL, which no
// JSON text holds unescaped), decoded as the kernel decodes them with the key "fuzz-key" and with
// none. A message accepted with the key is refused the second time as a replay; one accepted
// without a key encodes and decodes back to itself.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "gantrel/src/wire/message.hpp"

namespace {

using namespace gantrel;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

std::vector<Bytes> frames_of(std::string_view in) {
  std::vector<Bytes> out;
  for (;;) {
    std::size_t end = in.find('\0');
    out.push_back(Bytes::copy(in.substr(0, end)));
    if (end == std::string_view::npos) return out;
    in.remove_prefix(end + 1);
  }
}

bool same(const JupyterMessage& a, const JupyterMessage& b) {
  return a.identities == b.identities && a.header == b.header && a.parent_header == b.parent_header &&
         a.metadata == b.metadata && a.content == b.content && a.buffers == b.buffers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  {
    WireContext keyed("fuzz-key", "kernel");
    auto first = decode_message(keyed, frames_of(in));
    if (first) {
      auto again = decode_message(keyed, frames_of(in));
      check(!again && again.error().kind == WireError::Kind::DuplicateSignature);
    } else {
      (void)first.error().display();
      (void)first.error().debug();
    }
  }
  WireContext open("", "kernel");
  auto msg = decode_message(open, frames_of(in));
  if (!msg) return 0;
  (void)header_msg_type(*msg);
  (void)header_msg_id(*msg);
  auto back = decode_message(open, encode_message(open, *msg));
  check(back && same(*back, *msg));
  return 0;
}
