// Bytes through •image as a program calls it, and the picture it gives
// written back as PNG and as JPEG. A fresh session with a 200 ms deadline,
// which a picture that its header makes huge meets row by row.
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "error/presentation.hpp"
#include "eval/session.hpp"
#include "files/bytes.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kavrel;
  if (size > 65536) return -1;
  Bytes bytes(size);
  bytes.append(data, data + size);
  KindResult<Item> value = bytes_to_value(std::move(bytes));
  if (!value) return -1;
  std::unique_ptr<Session> session = session_new();
  session_bind_value(*session, "b", Outcome(std::move(*value)));
  RunOptions options;
  options.time_limit = std::chrono::milliseconds(200);
  RunResult r = run_source(*session, "p←•image b ⋄ q←•image⁻¹ p ⋄ •image \"jpeg\" •image⁻¹ p", std::move(options));
  if (r.error) (void)error_display_text(*r.error);
  return 0;
}
