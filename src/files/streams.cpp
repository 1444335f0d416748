/*
 * Reads a whole file or standard input into an array, and writes an array's bytes to a file or
 * standard output. In both directions the path "-" selects the standard stream, and interrupts are
 * checked around the slow steps. system_nget gathers the bytes first, then returns them as a byte
 * vector or decodes them as text. system_nput settles its options and data before touching the
 * target, then takes one of three routes: standard output, a new uniquely named file, or the named
 * file through write_waiting.
 */
#include "files/streams.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "array/list_walks.hpp"
#include "base/posix_io.hpp"
#include "call/context.hpp"
#include "eval/modules.hpp"
#include "execution/output_events.hpp"
#include "files/descriptor.hpp"
#include "files/file_system.hpp"
#include "files/paths.hpp"

namespace kavrel {

namespace {

constexpr const char* BINARY_NO_ENCODING = "binary files do not take an encoding";
constexpr const char* INVALID_BYTES = "invalid byte vector";
constexpr const char* INVALID_TEXT = "invalid text";
constexpr const char* STDOUT_NO_UNIQUE = "standard output can't take the unique option";
constexpr const char* STDOUT_UTF8 = "standard output takes UTF-8 text";
constexpr std::string_view STREAM = "-";
// Caps one write call at 1 MiB, so 3 MiB of text takes at least three calls with an interrupt
// check before each.
constexpr size_t WRITE_BLOCK = size_t(1) << 20;
constexpr int WAIT_SLICE_MS = 50;
constexpr std::string_view NGET_OPTIONS[] = {"encoding", "binary"};
constexpr std::string_view NPUT_OPTIONS[] = {"path", "encoding", "overwrite", "unique", "prefix"};

// Writes all of the text in blocks, looking for the deadline between them; a
// full pipe is waited on in slices.
Result<std::error_code> write_waiting(int fd, std::string_view text, const CallContext& ctx) {
  while (!text.empty()) {
    // An interrupt leaves through the outer Result, while a failed write is returned as the inner
    // error code, so the caller can add the path to the latter.
    TRY(ctx.session.control.check_interrupt_slow(ctx.span));
    const ssize_t n = ::write(fd, text.data(), std::min(text.size(), WRITE_BLOCK));
    if (n >= 0) {
      // A write may take less than was offered; the rest stays in `text` for the next round.
      text.remove_prefix(size_t(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return errno_code();
    struct pollfd p{fd, POLLOUT, 0};
    // A timeout is no error: the loop checks for an interrupt and tries the write again, so a
    // stalled reader delays that check by about 50 ms.
    if (::poll(&p, 1, WAIT_SLICE_MS) < 0 && errno != EINTR) return errno_code();
  }
  return std::error_code();
}

}  // namespace

Result<Item> system_nget(const std::optional<Item>& left, const Item& right, const CallContext& ctx) {
  OptionRecord options = TRY(file_options("•nget", left, std::nullopt, NGET_OPTIONS, ctx));
  const bool binary = TRY(option_boolean(options, "binary", false, ctx));
  if (binary && options.find("encoding")) return call_error(ctx, ErrorCode::Domain, BINARY_NO_ENCODING);
  const Text path = TRY(expect_text(right, ctx));
  TRY(ctx.session.control.check_interrupt(ctx.span));
  Bytes bytes;
  std::string input;
  // Views either `input` or `bytes`; both are declared out here so that the view outlives the
  // branch that filled them.
  std::string_view held;
  if (path->text == STREAM) {
    input = TRY(read_all_input(ctx.session.control, ctx.span));
    // Standard input is measured after it has been read whole, unlike the file read below, which
    // carries its bound with it.
    if (binary && input.size() > MAX_ITEMS) return call_error(ctx, ErrorCode::Limit, INVALID_BYTES);
    if (binary) bytes = bytes_of_text(input);
    held = input;
  } else {
    // Either read stops as soon as its result would pass the array limits.
    bytes = TRY(
        read_resolved_file(ctx, path->text, ReadBound{MAX_ITEMS, !binary}, binary ? INVALID_BYTES : INVALID_TEXT));
    held = bytes_view(bytes);
  }
  TRY(ctx.session.control.check_interrupt(ctx.span));
  // `held` may view `bytes`, which is moved away here, so binary mode must return before the
  // decoding below.
  if (binary) return call_result(bytes_to_value(std::move(bytes)), ctx, INVALID_BYTES);
  TextFromUtf8 text = text_from_utf8(held);
  // Malformed text is reported as an IO error under the path, while text too big for an array
  // keeps its own error kind.
  if (text.fault) return std::unexpected(prefixed_io_error(ctx.span, path->text, text.fault->description()));
  if (text.limit) return call_error(ctx, *text.limit, INVALID_TEXT);
  return std::move(*text.text);
}

Result<SystemReply> system_nput(const std::optional<Item>& left, const Item& right, const CallContext& ctx) {
  OptionRecord options = TRY(file_options("•nput", left, "path", NPUT_OPTIONS, ctx));
  const std::string path = TRY(option_text(options, "path", std::nullopt, ctx));
  const DataBytes bytes = TRY(data_bytes(right, ctx));
  std::optional<UniqueNames> unique = TRY(unique_prefix_options(options, "•nput", ctx));
  const Item written = Item::integer(int64_t(bytes.size()));
  // Comes before the unique route, so "-" is refused there and not taken as a directory name.
  if (path == STREAM) {
    if (unique) return call_error(ctx, ErrorCode::Domain, STDOUT_NO_UNIQUE);
    // Checked over the whole data first, so a fault near the end leaves nothing half written.
    if (utf8_fault(bytes.view())) return call_error(ctx, ErrorCode::Domain, STDOUT_UTF8);
    write_output_text(ctx.session.control, bytes.view());
    return SystemReply{written, true};
  }
  if (unique) {
    TRY(ctx.session.control.check_interrupt(ctx.span));
    std::string made = TRY(write_unique_file(unique->prefix, path, ctx, bytes.span()));
    // The answer is the path made, since the caller cannot know the random name; the other routes
    // answer with the byte count.
    return SystemReply{char_vector_of_text(made), false};
  }
  const bool overwrite = TRY(option_boolean(options, "overwrite", false, ctx));
  TRY(ctx.session.control.check_interrupt(ctx.span));
  // Without overwrite the file is created here or not at all: no test-then-open race.
  // O_NONBLOCK: a FIFO with no reader fails at once instead of holding the open.
  const int flags = O_WRONLY | O_CREAT | O_NONBLOCK | (overwrite ? O_TRUNC : O_EXCL);
  const std::string resolved = TRY(resolve_relative_path(ctx.span, path));
  Fd fd(open_retrying(resolved.c_str(), flags, 0666));
  if (!fd) return std::unexpected(prefixed_io_error(ctx.span, path, errno_code()));
  std::error_code e = TRY(write_waiting(fd.get(), bytes.view(), ctx));
  // Closed by hand because close can report a late write failure; release gives up ownership so
  // the descriptor is not closed twice. An earlier write error takes precedence.
  if (::close(fd.release()) != 0 && !e) e = errno_code();
  if (e) return std::unexpected(prefixed_io_error(ctx.span, path, e));
  return SystemReply{written, true};
}

}  // namespace kavrel
