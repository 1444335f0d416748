/*
 * Checks how engine settings are read from environment variables and how engine errors are built,
 * copied and shown as text. The settings tests walk tables of raw strings: a ScopedEnv puts one
 * value in place, read_engine_settings runs while it is in scope, and its destructor restores the
 * variable before the next row. The environment belongs to the whole process, so these reads must
 * not overlap with other code that changes it. The error tests compare kind and text, and follow
 * the cause that copies of an error share.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gantrel/src/error.hpp"
#include "json/json.hpp"

namespace gantrel {
namespace {

// Sets or unsets one variable for a scope and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied into a string before setenv or unsetenv runs, since either may
    // invalidate the pointer that getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    // Null removes the variable, while an empty string sets it to empty; the tables below test
    // both.
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive this object; the string literals used here
  // do.
  const char* name_;
  // Empty means that the variable was not set before, and the destructor then unsets it instead of
  // leaving an empty value.
  std::optional<std::string> old_;
};

TEST(EngineSettings, QueueLimitFromEnvironment) {
  // Text that is not a plain decimal count gives the default 10000, with no trimming of spaces.
  // One leading plus and leading zeros are accepted, 0 is raised to 1, and 2^64-1 passes while
  // 2^64 falls back to the default.
  struct Case {
    const char* value; // null: unset
    std::uint64_t qmax;
  };
  const Case cases[] = {
      {nullptr, 10000}, {"", 10000}, {" 25", 10000}, {"25 ", 10000}, {"-5", 10000},
      {"25.0", 10000}, {"+", 10000}, {"++25", 10000}, {"0x10", 10000}, {"18446744073709551616", 10000},
      {"\xff", 10000}, {"0", 1}, {"1", 1}, {"+25", 25}, {"007", 7},
      {"18446744073709551615", 18446744073709551615u},
  };
  for (const auto& c : cases) {
    ScopedEnv env("GANTREL_IOPUB_QMAX", c.value);
    EXPECT_EQ(read_engine_settings().iopub_qmax, c.qmax) << (c.value ? c.value : "(unset)");
  }
}

TEST(EngineSettings, HoldTimeoutFromEnvironment) {
  // Unlike the queue limit, fractions and exponents are accepted here. The value is rounded to
  // whole nanoseconds, so 0.4 ns gives 0 and 0.6 ns gives 1. 1e400 is too large for a double and
  // gives the default, whereas 1e-400 shrinks to zero and is accepted, even with a minus sign.
  struct Case {
    const char* value;
    std::uint64_t secs;
    std::uint32_t nanos;
  };
  const Case cases[] = {
      {nullptr, 3600, 0},
      {"", 3600, 0},
      {"abc", 3600, 0},
      {"-1", 3600, 0},
      {"-0.5", 3600, 0},
      {"inf", 3600, 0},
      {"NaN", 3600, 0},
      {"1e20", 3600, 0},
      {"1e400", 3600, 0},
      {" 1", 3600, 0},
      {"1 ", 3600, 0},
      {".", 3600, 0},
      {"1e", 3600, 0},
      {"+-1", 3600, 0},
      {"18446744073709551616", 3600, 0},
      // rounds to 2^64 as a double
      {"18446744073709551615", 3600, 0},
      {"0", 0, 0},
      {"-0", 0, 0},
      {"1e-400", 0, 0},
      {"-1e-400", 0, 0},
      {"0.25", 0, 250'000'000},
      {"2.5", 2, 500'000'000},
      {"86400", 86400, 0},
      {"+1.5", 1, 500'000'000},
      {".5", 0, 500'000'000},
      {"5.", 5, 0},
      {"1.5E3", 1500, 0},
      {"0.1", 0, 100'000'000},
      {"0.0000000004", 0, 0},
      {"0.0000000006", 0, 1},
      // the fraction rounds up into the next second
      {"1.9999999999", 2, 0},
      // the largest double below 2^64
      {"18446744073709549568", 18446744073709549568u, 0},
  };
  for (const auto& c : cases) {
    ScopedEnv env("GANTREL_HOLD_TIMEOUT", c.value);
    EngineDuration d = read_engine_settings().hold_timeout;
    EXPECT_EQ(d.secs, c.secs) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(d.nanos, c.nanos) << (c.value ? c.value : "(unset)");
  }
}

TEST(EngineSettings, DurationSaturatesForTimers) {
  // The outer parentheses are needed: the macro would otherwise split its arguments at the comma
  // inside the braces.
  EXPECT_EQ((EngineDuration{2, 500'000'000}.saturated()), std::chrono::milliseconds(2500));
  EXPECT_EQ((EngineDuration{18446744073709549568u, 0}.saturated()), std::chrono::nanoseconds::max());
  // The seconds alone still fit a signed 64-bit count of nanoseconds, whose limit is
  // 9223372036.854775807 s. Adding the nanoseconds passes it, so the sum has to be checked and not
  // just the seconds.
  EXPECT_EQ((EngineDuration{9223372036, 999'999'999}.saturated()), std::chrono::nanoseconds::max());
}

TEST(EngineError, KindCodes) {
  struct Case {
    EngineErrorKind kind;
    int code;
  };
  const Case cases[] = {
      {EngineErrorKind::Interrupted, 0}, {EngineErrorKind::Closed, 1},       {EngineErrorKind::TimedOut, 2},
      {EngineErrorKind::Unavailable, 3}, {EngineErrorKind::InvalidInput, 4}, {EngineErrorKind::Io, 5},
      {EngineErrorKind::Protocol, 6},    {EngineErrorKind::Adapter, 7},
  };
  // The numbers are fixed here, so reordering the enumerators or inserting one among them fails
  // the test.
  for (const auto& c : cases) EXPECT_EQ(static_cast<int>(c.kind), c.code);
}

TEST(EngineError, ConstructorsAndDisplays) {
  // The parser wants a colon after the key and finds the digit at column 6, counting from 1.
  auto bad_json = kavrel::json::parse("{\"a\" 1}");
  ASSERT_FALSE(bad_json.has_value());
  // Adding context puts a prefix before the text but keeps the kind of the wrapped error: the
  // missing field stays InvalidInput under its file path.
  struct Case {
    EngineError error;
    EngineErrorKind kind;
    std::string display;
  };
  const Case cases[] = {
      {interrupted_error(), EngineErrorKind::Interrupted, "execution interrupted"},
      {closed_error("interpreter worker"), EngineErrorKind::Closed, "interpreter worker closed"},
      {io_error(ECONNREFUSED), EngineErrorKind::Io, std::string("I/O failed: ") + std::strerror(ECONNREFUSED)},
      {io_error(std::make_error_code(std::errc::no_such_file_or_directory)), EngineErrorKind::Io,
       std::string("I/O failed: ") + std::strerror(ENOENT)},
      {json_error(bad_json.error()), EngineErrorKind::InvalidInput, "invalid JSON: expected `:` at line 1 column 6"},
      {error_with_context("parsing /tmp/kernel-1.json",
                          json_error({"missing field `signature_scheme`", 9, 1})),
       EngineErrorKind::InvalidInput,
       "parsing /tmp/kernel-1.json: invalid JSON: missing field `signature_scheme` at line 9 column 1"},
      {error_with_context("reading /nowhere", io_error(ENOENT)), EngineErrorKind::Io,
       std::string("reading /nowhere: I/O failed: ") + std::strerror(ENOENT)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind, c.kind) << c.display;
    EXPECT_EQ(engine_error_fmt(c.error), c.display);
  }
  EXPECT_FALSE(closed_error("x").source);
  EXPECT_EQ(engine_error_fmt(EngineError{EngineErrorKind::Unavailable, "no home directory", nullptr}),
            "no home directory");
}

TEST(EngineError, CopiesShareOneCauseAcrossThreads) {
  std::optional<EngineError> original = error_with_context("outer", closed_error("inner"));
  // The raw pointer stays valid after the reset below because the copies keep the cause alive.
  const ErrorSource* cause = original->source.get();
  std::vector<EngineError> copies(4, *original);
  original.reset();
  std::vector<std::thread> threads;
  // Sized before the threads start, so that each one writes its own element with no reallocation
  // and no lock.
  std::vector<std::string> shown(copies.size());
  for (std::size_t i = 0; i < copies.size(); ++i)
    threads.emplace_back([&, i] {
      for (int k = 0; k < 1000; ++k) {
        // Making and dropping a copy on every pass has four threads change the ownership of one
        // cause at the same time.
        EngineError again = copies[i];
        shown[i] = engine_error_fmt(again);
      }
    });
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < copies.size(); ++i) {
    EXPECT_EQ(copies[i].source.get(), cause);
    EXPECT_EQ(shown[i], "outer: inner closed");
  }
}

}  // namespace
}  // namespace gantrel
