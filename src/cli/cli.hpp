// The kvr command line: argument grammar, one-source runs and the REPL.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kavrel {

inline constexpr std::string_view VERSION_LINE = "kavrel 0.1.22\n";
extern const std::string_view USAGE_TEXT;

// What the embedding gives the command line.
struct CliHooks {
  // Asked between the blocks of a read (of a script or of standard input)
  // before the command line takes SIGINT over: true when the embedding saw an
  // interrupt, which ends the read as an interrupted call.
  std::function<bool()> host_interrupt;
  // Serves the Jupyter kernel of a connection file: nothing on a clean end, else the error's
  // display text. Unset when the embedding has no kernel.
  std::function<std::optional<std::string>(const std::string&)> run_kernel;
};

// Runs the command line on its arguments (without the program name), the
// bytes the process was given, and gives the exit status: 0, 1 or 2. A file
// name is opened as its bytes; every other argument must be UTF-8.
int cli_main(std::span<const std::string> args, const CliHooks& hooks = {});

}  // namespace kavrel
