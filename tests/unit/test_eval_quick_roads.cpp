#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/quick_roads.hpp"
#include "eval/session.hpp"
#include "json/json.hpp"
#include "protocol/run_json.hpp"
#include "reference/reference.hpp"

namespace kavrel {
namespace {

// The language's reference cases, each run in fresh sessions with the quick
// roads on and off: the same value, the same error with its span and calls,
// the same output, and as many looks for an interrupt.

const std::filesystem::path CASES = std::filesystem::path(__FILE__).parent_path().parent_path() / "cases";

struct Ran {
  std::string record;  // the worker's record of the run: value, error and calls, output
  uint32_t looks = 0;  // the countdown left: equal on both roads when they looked as often
  bool operator==(const Ran&) const = default;
};

Ran run_case(const std::string& code, const json::Value* input, bool quick) {
  const QuickRoads roads(quick);
  auto s = session_new();
  RunOptions options;
  if (input && input->is_string()) options.stdin_access = std::make_shared<InputLines>(input->text);
  const RunResult r = run_source(*s, code, std::move(options));
  return Ran{json::write(worker_result_json(r)), s->control.countdown};
}

struct Case {
  std::string where;
  json::Value record;
};

std::vector<Case> reference_cases() {
  std::vector<Case> out;
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(CASES))
    if (e.path().extension() == ".jsonl") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    std::ifstream in(path);
    std::string line;
    for (size_t number = 1; std::getline(in, line); ++number) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      auto record = json::parse(line);
      EXPECT_TRUE(record) << path << ":" << number;
      if (record) out.push_back({path.filename().string() + ":" + std::to_string(number), std::move(*record)});
    }
  }
  return out;
}

TEST(QuickRoads, ReferenceCasesGiveTheSameOnEveryRoad) {
  const std::vector<Case> cases = reference_cases();
  ASSERT_GT(cases.size(), 1000u);
  size_t compared = 0;
  for (const Case& c : cases) {
    const json::Value* code = c.record.find("code");
    ASSERT_TRUE(code && code->is_string()) << c.where;
    const json::Value* input = c.record.find("input");
    if (code_mentions_testpath(code->text)) {
      // Its files are the checker's to make: the verdicts agree.
      RunOptions caller;
      json::Value quick, slow;
      {
        const QuickRoads on(true);
        quick = run_reference_case(c.record, caller);
      }
      {
        const QuickRoads off(false);
        slow = run_reference_case(c.record, caller);
      }
      EXPECT_EQ(json::write(quick), json::write(slow)) << c.where;
      continue;
    }
    // A text's first run in the process looks more often than its later
    // ones (tables made once): a scratch run takes it.
    run_case(code->text, input, true);
    const Ran quick = run_case(code->text, input, true);
    const Ran slow = run_case(code->text, input, false);
    if (quick == slow) {
      ++compared;
      continue;
    }
    // A case whose runs differ on one road (the time, a fresh random
    // identifier) says nothing of the roads.
    if (run_case(code->text, input, true) != quick) continue;
    ++compared;
    EXPECT_EQ(quick.record, slow.record) << c.where << " " << code->text;
    EXPECT_EQ(quick.looks, slow.looks) << c.where << " " << code->text;
  }
  EXPECT_GT(compared, cases.size() * 9 / 10);
}

}  // namespace
}  // namespace kavrel
