#include "files/streams.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "array/list_walks.hpp"
#include "base/posix_io.hpp"
#include "eval/modules.hpp"
#include "eval/session.hpp"
#include "execution/output_events.hpp"
#include "files/descriptor.hpp"
#include "files/file_system.hpp"
#include "files/paths.hpp"

namespace kavrel {

namespace {

constexpr const char* BINARY_NO_ENCODING = "binary files do not take an encoding";
constexpr const char* INVALID_BYTES = "invalid byte vector";
constexpr const char* STDOUT_NO_UNIQUE = "standard output can't take the unique option";
constexpr const char* STDOUT_UTF8 = "standard output takes UTF-8 text";
constexpr std::string_view STREAM = "-";
constexpr std::string_view NGET_OPTIONS[] = {"encoding", "binary"};
constexpr std::string_view NPUT_OPTIONS[] = {"path", "encoding", "overwrite", "unique", "prefix"};

}  // namespace

Result<Item> system_nget(const std::optional<Item>& left, const Item& right, const CallContext& ctx) {
  OptionRecord options = TRY(file_options("•nget", left, std::nullopt, NGET_OPTIONS, ctx));
  const bool binary = TRY(option_boolean(options, "binary", false, ctx));
  if (binary && options.find("encoding")) return call_error(ctx, ErrorCode::Domain, BINARY_NO_ENCODING);
  const Text path = TRY(expect_text(right, ctx));
  TRY(ctx.session.control.check_interrupt(ctx.span));
  Bytes bytes;
  std::string input;
  std::string_view held;
  if (path->text == STREAM) {
    input = TRY(read_all_input(ctx.session.control, ctx.span));
    if (binary && input.size() > MAX_ITEMS) return call_error(ctx, ErrorCode::Limit, INVALID_BYTES);
    if (binary) bytes = bytes_of_text(input);
    held = input;
  } else {
    // A binary read stops as soon as it would pass the array limit.
    auto read = read_file_bytes(resolve_relative_path(ctx.span, path->text),
                                binary ? MAX_ITEMS : std::numeric_limits<uint64_t>::max());
    if (!read && read.error() == std::errc::file_too_large)
      return call_error(ctx, ErrorCode::Limit, INVALID_BYTES);
    if (!read) return std::unexpected(error_with_prefix(ctx.span, path->text, read.error()));
    bytes = std::move(*read);
    held = bytes_view(bytes);
  }
  TRY(ctx.session.control.check_interrupt(ctx.span));
  if (binary) return call_result(bytes_to_value(std::move(bytes)), ctx, INVALID_BYTES);
  TextFromUtf8 text = text_from_utf8(held);
  if (text.fault) return std::unexpected(error_with_prefix_d(ctx.span, path->text, text.fault->description()));
  if (text.limit) return call_error(ctx, *text.limit, "invalid text");
  return std::move(*text.text);
}

Result<SystemReply> system_nput(const std::optional<Item>& left, const Item& right, const CallContext& ctx) {
  OptionRecord options = TRY(file_options("•nput", left, "path", NPUT_OPTIONS, ctx));
  const std::string path = TRY(option_text(options, "path", std::nullopt, ctx));
  const Bytes bytes = TRY(data_to_bytes(right, ctx));
  std::optional<UniqueNames> unique = TRY(unique_prefix_options(options, "•nput", ctx));
  const Item written = Item::integer(int64_t(bytes.size()));
  if (path == STREAM) {
    if (unique) return call_error(ctx, ErrorCode::Domain, STDOUT_NO_UNIQUE);
    if (utf8_fault(bytes_view(bytes))) return call_error(ctx, ErrorCode::Domain, STDOUT_UTF8);
    write_output_text(ctx.session.control, bytes_view(bytes));
    return SystemReply{written, true};
  }
  if (unique) {
    TRY(ctx.session.control.check_interrupt(ctx.span));
    std::string made = TRY(write_unique_file(unique->prefix, path, ctx, bytes.span()));
    return SystemReply{char_vector_of_text(made), false};
  }
  const bool overwrite = TRY(option_boolean(options, "overwrite", false, ctx));
  TRY(ctx.session.control.check_interrupt(ctx.span));
  // Without overwrite the file is created here or not at all: no test-then-open race.
  const int flags = O_WRONLY | O_CREAT | (overwrite ? O_TRUNC : O_EXCL);
  const int fd = open_retrying(resolve_relative_path(ctx.span, path).c_str(), flags, 0666);
  if (fd < 0) return std::unexpected(error_with_prefix(ctx.span, path, errno_code()));
  std::error_code e = write_all(fd, bytes_view(bytes));
  if (::close(fd) != 0 && !e) e = errno_code();
  if (e) return std::unexpected(error_with_prefix(ctx.span, path, e));
  return SystemReply{written, true};
}

}  // namespace kavrel
