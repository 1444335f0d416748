// A short program in a fresh session with a 50 ms deadline, its results
// displayed and its error shown as a person sees it; the output is dropped.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/utf8.hpp"
#include "error/presentation.hpp"
#include "eval/session.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kavrel;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Every front end refuses text that is not UTF-8 before it runs.
  if (size > 1024 || !utf8_valid(text)) return -1;
  std::unique_ptr<Session> session = session_new();
  RunOptions options;
  options.time_limit = std::chrono::milliseconds(50);
  options.echo = true;
  RunResult r = run_source(*session, text, std::move(options));
  if (r.error) (void)error_display_text(*r.error);
  return 0;
}
