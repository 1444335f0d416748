// The `]help` command as the statement loop meets it. The inspection answers
// it (inspection/help.cpp), above the evaluator.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "eval/session.hpp"

namespace kavrel {

struct HelpCommand {
  std::string name;
  bool source = false;
};
// None when the line is not `]help name [-source]`.
std::optional<HelpCommand> parse_help_command(std::string_view line);
// The answer of `]help`: none when nothing describes the name; else the
// display event's Markdown and plain texts. Fails as describing fails.
struct HelpAnswer {
  std::string markdown;
  std::string plain;
};
Result<std::optional<HelpAnswer>> help_answer(Session& s, const HelpCommand& command, const SourceSpan& span);

}  // namespace kavrel
