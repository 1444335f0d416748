// Reference cases: a JSON record that says what a piece of code must do, and
// the checker that runs it in fresh sessions and gives a verdict record.
#pragma once

#include <deque>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "array/item.hpp"
#include "execution/control.hpp"
#include "json/json.hpp"

namespace kavrel {

inline constexpr double DEFAULT_TOLERANCE = 1e-13;

// Never fails as a call: problems of the case and of its code are verdicts.
// Only the caller's time limit and interrupt flag are taken from `caller`.
json::Value run_reference_case(const json::Value& record, const RunOptions& caller);

// A value in the value protocol (numbers as floats) with a top-level
// "prototype" equal to its fill item; a rank-0 array of a simple item is that item.
std::optional<Item> captured_value_from_json(const json::Value& v);

// None when they agree, else the first difference.
std::optional<std::string> compare_reference_values(const Item& actual, const Item& expected, bool strict, double rel,
                                                    double abs);
bool compare_reference_items(const Item& actual, const Item& expected, bool strict, double rel, double abs);
// Both of equal shape.
std::optional<size_t> first_data_mismatch(const Item& actual, const Item& expected, bool strict, double rel,
                                          double abs);

// Absent, a text, or the invalid verdict "<label> must be text".
std::expected<std::optional<std::string>, json::Value> reference_text_field(const json::Value& record,
                                                                            std::string_view name,
                                                                            std::string_view label);
bool code_mentions_testpath(std::string_view code);

// Standard input of a case run: the "input" text cut into lines once.
class InputLines : public StdinAccess {
 public:
  explicit InputLines(std::string_view text);
  LineResult read_line(std::string_view prompt) override;
  InputResult read_all() override;

 private:
  std::mutex mutex_;
  std::deque<std::string> lines_;
};

}  // namespace kavrel
