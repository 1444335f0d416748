/*
 * Names error codes and builds evaluation errors that carry a source position. Failures from the
 * system or from walking directories are first turned into text and then meet in the one overload
 * that adds the prefix and the Io code.
 */
#include "array/error.hpp"

#include <cstring>

namespace kavrel {

void ref_destroy(SourceText* p) noexcept { delete p; }

std::string_view error_code_name(ErrorCode code) noexcept {
  // Indexed by the code's numeric value, so the order must match ErrorCode. A code past the end
  // gives an empty name.
  static constexpr std::string_view names[] = {"SYNTAX", "DOMAIN",      "LENGTH",    "LIMIT",
                                               "RANK",   "INDEX",       "VALUE",     "IO",
                                               "UNSUPPORTED", "INTERRUPT", "TIMEOUT"};
  auto i = size_t(code);
  return i < std::size(names) ? names[i] : std::string_view();
}

std::string_view ErrorKind::name() const noexcept {
  // A custom kind carries its own name and must not reach the table; without a name it gives an
  // empty one.
  if (code_ == ErrorCode::Custom) return name_ ? std::string_view(name_->text) : std::string_view();
  return error_code_name(code_);
}

EvalError make_error(const SourceSpan& span, ErrorKind kind, std::string_view message) {
  return EvalError{std::move(kind), std::string(message), {}, span};
}

std::string os_error_text(const std::error_code& err) {
  // Only these two categories hold values that strerror_r understands. On Linux, code 2 reads "No
  // such file or directory (os error 2)".
  if (err.category() == std::system_category() || err.category() == std::generic_category()) {
    char buf[256];
    // GNU strerror_r may return a static string instead of filling buf.
    const char* text = strerror_r(err.value(), buf, sizeof buf);
    return std::string(text) + " (os error " + std::to_string(err.value()) + ")";
  }
  return err.message();
}

EvalError prefixed_io_error(const SourceSpan& span, std::string_view prefix, std::string_view detail) {
  std::string message;
  message.reserve(prefix.size() + 2 + detail.size());
  message.append(prefix).append(": ").append(detail);
  return EvalError{ErrorCode::Io, std::move(message), {}, span};
}

EvalError prefixed_io_error(const SourceSpan& span, std::string_view prefix, const std::error_code& detail) {
  return prefixed_io_error(span, prefix, os_error_text(detail));
}

EvalError prefixed_io_error(const SourceSpan& span, std::string_view prefix, const WalkError& detail) {
  std::string text;
  // A loop is described by its two paths alone; the other cases add the system's text.
  if (detail.what == WalkError::What::Loop) {
    text = "File system loop found: " + detail.path + " points to an ancestor " + detail.ancestor;
  } else if (!detail.path.empty()) {
    text = "IO error for operation on " + detail.path + ": " + os_error_text(detail.io);
  } else {
    text = os_error_text(detail.io);
  }
  return prefixed_io_error(span, prefix, text);
}

}  // namespace kavrel
