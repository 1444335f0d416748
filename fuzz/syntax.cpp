// Any bytes through the tokenizer and the parser, and a refusal through the
// text a person is shown: every outcome is a value, never a fault.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "error/presentation.hpp"
#include "syntax/parser.hpp"
#include "syntax/source.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kavrel;
  const Ref<SourceText> source = source_new("<fuzz>", std::string_view(reinterpret_cast<const char*>(data), size));
  ParseOutcome parsed = parse_source(source);
  if (!parsed.complete()) (void)error_display_text(parsed.error);
  return 0;
}
