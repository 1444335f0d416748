/*
 * Exercises the host services against the real process: the temporary directory, terminal size,
 * random bytes, environment, command-line arguments and delays. Lower-level functions are called
 * directly, while arguments and delays are also checked through a session that runs source text.
 * The tests touch state shared by the whole process, so changed variables are put back and the
 * stored arguments stay set afterwards.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string>

#include "array/elements.hpp"
#include "base/platform.hpp"
#include "eval_harness.hpp"
#include "execution/output_events.hpp"
#include "system/host.hpp"

extern char** environ;

namespace kavrel {
namespace {

std::string text_of(const Item& it) { return value_as_text(it).value()->text; }

TEST(SystemPlatform, TemporaryDirectory) {
  const char* saved = std::getenv("TMPDIR");
  // Copied before the first setenv, which may invalidate the pointer that getenv returned.
  const std::string keep = saved ? saved : "";
  setenv("TMPDIR", "/var/tmp/x\xff", 1);
  EXPECT_EQ(temp_directory(), "/var/tmp/x\uFFFD");
  setenv("TMPDIR", "", 1);
  EXPECT_EQ(temp_directory(), "/tmp");
  unsetenv("TMPDIR");
  EXPECT_EQ(temp_directory(), "/tmp");
  if (saved) setenv("TMPDIR", keep.c_str(), 1);
}

TEST(SystemPlatform, TerminalAndEntropy) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // A pipe is not a terminal, so no size comes back.
  EXPECT_FALSE(terminal_size(fds[1]));
  close(fds[0]);
  close(fds[1]);
  std::array<std::byte, 32> a{}, b{};
  ASSERT_TRUE(entropy(a));
  ASSERT_TRUE(entropy(b));
  EXPECT_NE(a, b);
}

// Entries keep their order, and an incomplete sequence such as the two bytes of C becomes a single
// replacement character.
TEST(SystemHost, Environment) {
  const char* env[] = {"B=2", "A=x\xff" "y", "EMPTY=", "N\xc3=v", "C=\xe2\x82"};
  KeyedEntryBuilder b;
  environment_entries_of(env, b);
  ASSERT_EQ(b.keys.size(), 5u);
  EXPECT_EQ(b.keys[0]->text, "B");
  EXPECT_EQ(b.keys[1]->text, "A");
  EXPECT_EQ(text_of(b.items[1]), "x\uFFFDy");
  EXPECT_EQ(value_count(b.items[2]), 0u);
  EXPECT_EQ(b.keys[3]->text, "N\uFFFD");
  EXPECT_EQ(text_of(b.items[4]), "\uFFFD");
  KeyedEntryBuilder process;
  environment_entries(process);
  size_t n = 0;
  for (char** e = environ; *e; ++e) ++n;
  EXPECT_EQ(process.keys.size(), n);
}

// The second call is ignored, so the first arguments hold for the rest of the process.
TEST(SystemHost, ArgumentsAreSetOnce) {
  const std::string first[] = {"a", "b c"}, second[] = {"z"};
  store_cli_args(first);
  store_cli_args(second);
  ASSERT_TRUE(cli_args());
  EXPECT_EQ(*cli_args(), std::vector<std::string>(std::begin(first), std::end(first)));
  auto s = session_new();
  EXPECT_EQ(show(run_source(*s, "•host \"args\"", RunOptions{})), "<\"a\" \"b c\">");
}

TEST(SystemHost, DelayIsQuiet) {
  auto s = session_new();
  RunOptions echo;
  echo.echo = true;
  RunResult r = run_source(*s, "•delay 0 ⋄ •delay 0.001", echo);
  ASSERT_TRUE(r.value) << show(r);
  EXPECT_TRUE(r.output.empty());
  EXPECT_GE(r.value->as_f64(), 0.001);
  // A function applied to it shows its result.
  r = run_source(*s, "0×•delay 0", echo);
  ASSERT_EQ(r.output.size(), 1u);
}

}  // namespace
}  // namespace kavrel
