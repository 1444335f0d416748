// Text through the data readers as a program calls them: the first byte picks
// •json, •csv or •xml, alone, with an option, or written back by the inverse;
// the rest is the text. A fresh session with a 50 ms deadline; the error is
// shown as a person sees it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "array/list_walks.hpp"
#include "base/utf8.hpp"
#include "error/presentation.hpp"
#include "eval/session.hpp"

namespace {

constexpr std::string_view PROGRAMS[] = {
    "•json t",  "[\"fill\":0] •json t",          "•json⁻¹ •json t",
    "•csv t",   "[\"header\":1] •csv t",         "•csv⁻¹ [\"header\":1] •csv t",
    "•xml t",   "•xml⁻¹ •xml t",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kavrel;
  if (size == 0 || size > 4096) return -1;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  // A text value is UTF-8 by construction.
  if (!utf8_valid(text)) return -1;
  std::unique_ptr<Session> session = session_new();
  session_bind_value(*session, "t", Outcome(char_vector_of_text(text)));
  RunOptions options;
  options.time_limit = std::chrono::milliseconds(50);
  RunResult r = run_source(*session, PROGRAMS[data[0] % std::size(PROGRAMS)], std::move(options));
  if (r.error) (void)error_display_text(*r.error);
  return 0;
}
