#pragma once
// What every task of one kernel shares, and the content readers its request handlers use.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "gantrel/src/engine/kernel.hpp"

namespace gantrel::engine {

using json::Value;

inline Value str(std::string_view s) { return Value::string(std::string(s)); }
inline Value status_ok() { return Value::object({{"status", str("ok")}}); }

struct Engine {
  Wire wire;
  Publisher publisher;
  StdinRouting stdin_routing;
  Value ports;
  EngineSettings settings;
  rt::Sender<EngineError> kernel_output; // errors that end request service tasks
  rt::Sender<SubshellCommand> subshell_commands;
  bool subshells_enabled = false;
};
using EngineRef = std::shared_ptr<Engine>;

// Content fields: a member of the expected JSON type, else the default.

inline std::string code_of(const Value& content) {
  const Value* v = content.find("code");
  return v && v->is_string() ? v->text : std::string();
}

inline std::uint64_t u64_of(const Value& content, std::string_view key) {
  const Value* v = content.find(key);
  if (!v) return 0;
  return json::number_as_u64(*v).value_or(0);
}

inline bool flag_of(const Value& content, std::string_view key, bool otherwise) {
  const Value* v = content.find(key);
  return v && v->is_bool() ? v->flag : otherwise;
}

inline std::string string_of(const Value& content, std::string_view key, std::string_view otherwise) {
  const Value* v = content.find(key);
  return v && v->is_string() ? v->text : std::string(otherwise);
}

// A finite JSON number; anything else counts as 0.
inline double priority_of(const JupyterMessage& msg) {
  const Value* v = msg.metadata.find("priority");
  if (!v || !v->is_number()) return 0;
  double d = std::strtod(v->text.c_str(), nullptr);
  return std::isfinite(d) ? d : 0;
}

}  // namespace gantrel::engine
