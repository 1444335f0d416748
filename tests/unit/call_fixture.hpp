// A session and a call context at a fixed span, for the tests that call
// handlers directly.
#pragma once

#include "eval_harness.hpp"
#include "primitive/primitives.hpp"
#include "syntax/source.hpp"

namespace kavrel {

struct CallFixture {
  std::unique_ptr<Session> s = session_new();
  CallContext ctx{*s, SourceSpan{source_new("<t>", "call"), 0, 4}};

  // A program's value, or 0 after a failed expectation.
  Item value(const char* code) {
    RunResult r = run_source(*s, code, RunOptions{});
    EXPECT_TRUE(r.value) << code << ": " << show(r);
    return r.value ? *r.value : Item::integer(0);
  }
};

}  // namespace kavrel
