// Text through the data readers as a program calls them: the first byte picks
// •json, •csv or •xml, alone, with an option, or written back by the inverse;
// the rest is the text. A fresh session with a 50 ms deadline; the error is
// shown as a person sees it. A text for •csv is read again in chunks of a
// few bytes on helper threads, and one for •xml in pieces and chunks of a few
// bytes, beside the parse or after each piece: each must give the same value
// or error as read whole.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "array/list_walks.hpp"
#include "array/match.hpp"
#include "base/utf8.hpp"
#include "csv/csv.hpp"
#include "error/presentation.hpp"
#include "eval/session.hpp"
#include "syntax/source.hpp"
#include "xml/elements.hpp"

namespace {

constexpr std::string_view PROGRAMS[] = {
    "•json t",  "[\"fill\":0] •json t",          "•json⁻¹ •json t",
    "•csv t",   "[\"header\":1] •csv t",         "•csv⁻¹ [\"header\":1] •csv t",
    "•xml t",   "•xml⁻¹ •xml t",
};

// The same outcome of two reads: the same value, or errors of one kind and message.
bool same_outcome(const kavrel::Result<kavrel::Item>& a, const kavrel::Result<kavrel::Item>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (a) return kavrel::items_identical(*a, *b);
  if (a.error().kind.code() != b.error().kind.code()) return false;
  // expat may name another error for a bad token cut at a piece's end; the reader's own may not move.
  return a.error().message == b.error().message ||
         (kavrel::xml_message_is_expats(a.error().message) && kavrel::xml_message_is_expats(b.error().message));
}

void expect_pieces_read_as_whole(std::string_view program, std::string_view text) {
  using namespace kavrel;
  // A session of its own: the program's keeps its deadline, which could end one read and not the other.
  std::unique_ptr<Session> session = session_new();
  const CallContext ctx{*session, SourceSpan{source_new("<fuzz>", "t"), 0, 1}};
  const Item t = char_vector_of_text(text);
  if (program.find("•xml") != std::string_view::npos) {
    const XmlPacing cut{text.size() % 2 ? SIZE_MAX : 0, 1 + text.size() % 7, 1 + text.size() % 13};
    if (!same_outcome(read_xml(t, XmlPacing{SIZE_MAX, size_t(1) << 30, 0}, ctx), read_xml(t, cut, ctx)))
      __builtin_trap();
  } else if (program.find("•csv") != std::string_view::npos) {
    if (!same_outcome(read_csv(std::nullopt, t, CsvChunking{SIZE_MAX, SIZE_MAX}, ctx),
                      read_csv(std::nullopt, t, CsvChunking{1 + text.size() % 37, 0}, ctx)))
      __builtin_trap();
  }
}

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
  const std::string_view program = PROGRAMS[data[0] % std::size(PROGRAMS)];
  RunResult r = run_source(*session, program, std::move(options));
  if (r.error) (void)error_display_text(*r.error);
  expect_pieces_read_as_whole(program, text);
  return 0;
}
