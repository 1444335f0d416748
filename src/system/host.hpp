// The system names that connect a program to its surroundings: •host (facts
// about the process and the machine), •delay (an interruptible pause) and
// •signal (raising an error of a chosen kind), and the command line's
// argument cell that •host "args" reads.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "array/function_value.hpp"

namespace kavrel {

inline constexpr std::string_view KAVREL_VERSION = "0.1.22";

// The arguments after the program's source: set by the first command-line
// run of the process, kept for its life; none while unset.
void store_cli_args(std::span<const std::string> args);
const std::vector<std::string>* cli_args() noexcept;

// The entries of a keyed vector under construction, keys and items paired.
struct KeyedEntryBuilder {
  std::vector<Text> keys;
  std::vector<Item> items;
};
// One entry per "name=value" string, in order, names and values decoded.
void environment_entries_of(std::span<const char* const> environ_list, KeyedEntryBuilder& b);
// The same over the process environment.
void environment_entries(KeyedEntryBuilder& b);

Result<Item> system_host(const std::optional<Item>& left, const Item& right, const CallContext& ctx);
// The seconds waited, quiet.
Result<SystemReply> system_delay(const std::optional<Item>& left, const Item& right, const CallContext& ctx);
Result<Item> system_signal(const std::optional<Item>& left, const Item& right, const CallContext& ctx);

}  // namespace kavrel
