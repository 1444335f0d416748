// Error values: every fallible operation returns its result or one of these.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/core.hpp"

namespace kavrel {

enum class ErrorCode : uint8_t {
  Syntax = 0,
  Domain = 1,
  Length = 2,
  Limit = 3,
  Rank = 4,
  Index = 5,
  Value = 6,
  Io = 7,
  Unsupported = 8,
  Interrupt = 9,
  Timeout = 10,
  Custom = 11,
};

// The kind of an error; only Custom carries data, its shared upper-case name.
class ErrorKind {
 public:
  ErrorKind(ErrorCode code) : code_(code) { KV_CHECK(code != ErrorCode::Custom, "custom kind without a name"); }
  static ErrorKind custom(Text name) {
    ErrorKind k(ErrorCode::Syntax);
    k.code_ = ErrorCode::Custom;
    k.name_ = std::move(name);
    return k;
  }
  ErrorCode code() const noexcept { return code_; }
  // "DOMAIN", or a custom kind's own name.
  std::string_view name() const noexcept;
  friend bool operator==(const ErrorKind& a, const ErrorKind& b) noexcept {
    return a.code_ == b.code_ && (a.code_ != ErrorCode::Custom || texts_equal(a.name_, b.name_));
  }
  friend bool operator==(const ErrorKind& a, ErrorCode c) noexcept { return a.code_ == c; }

 private:
  ErrorCode code_;
  Text name_;
};

// The upper-case names of the eleven built-in kinds, by code.
std::string_view error_code_name(ErrorCode code) noexcept;

// One source: its name ("<input>", a path), its UTF-8 text and a flag byte.
struct SourceText : RefCounted {
  std::string name;
  std::string text;
  uint8_t flags = 0;
  SourceText(std::string n, std::string t, uint8_t f = 0) : name(std::move(n)), text(std::move(t)), flags(f) {}
};

inline Ref<SourceText> make_source(std::string name, std::string text, uint8_t flags = 0) {
  return make_ref<SourceText>(std::move(name), std::move(text), flags);
}

// A byte range of one source; copies share the source text.
struct SourceSpan {
  Ref<SourceText> source;
  uint64_t start = 0;
  uint64_t end = 0;
};

struct CallSite {
  SourceSpan span;
};

struct EvalError {
  ErrorKind kind;
  std::string message;
  std::vector<CallSite> calls;  // innermost call first
  SourceSpan span;
};

template <class T>
using Result = std::expected<T, EvalError>;
template <class T>
using KindResult = std::expected<T, ErrorKind>;
// Number operations on single items fail with a static message that reaches
// the DOMAIN error unchanged.
template <class T>
using MsgResult = std::expected<T, const char*>;

inline std::unexpected<ErrorKind> kind_error(ErrorCode code) { return std::unexpected(ErrorKind(code)); }

EvalError make_error(const SourceSpan& span, ErrorKind kind, std::string_view message);

// The error return of every step that knows its span.
inline std::unexpected<EvalError> fail(const SourceSpan& span, ErrorKind kind, std::string_view msg) {
  return std::unexpected(make_error(span, kind, msg));
}

// From the start of a to the end of b, in a's source.
inline SourceSpan join_spans(const SourceSpan& a, const SourceSpan& b) { return SourceSpan{a.source, a.start, b.end}; }

// Kind Io, message "prefix: detail": the detail a text, an error the system
// reported (its os_error_text) or a failed directory walk.
EvalError prefixed_io_error(const SourceSpan& span, std::string_view prefix, std::string_view detail);
EvalError prefixed_io_error(const SourceSpan& span, std::string_view prefix, const std::error_code& detail);

// A failure of the recursive directory walk of the file system names.
struct WalkError {
  enum class What : uint8_t { Io, Loop } what = What::Io;
  std::string path;             // the path the failed operation was on; empty when unknown
  std::error_code io;           // for What::Io
  std::string ancestor;         // for What::Loop: where the entry leads back to
};
EvalError prefixed_io_error(const SourceSpan& span, std::string_view prefix, const WalkError& detail);

// "text (os error N)" for an error the system reported by number.
std::string os_error_text(const std::error_code& err);

}  // namespace kavrel
