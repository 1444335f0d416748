#include "files/paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "array/list_walks.hpp"
#include "array/system_readers.hpp"
#include "base/path_text.hpp"
#include "base/posix_io.hpp"
#include "eval/modules.hpp"
#include "files/descriptor.hpp"
#include "keyed/field_columns.hpp"
#include "system/platform.hpp"

namespace kavrel {

namespace {

constexpr const char* PATH_MUST_BE_TEXT = "a path must be text";
constexpr const char* INVALID_PATH_RECORD = "invalid path record";
constexpr const char* PARTS_DISAGREE = "•path⁻¹ needs a record of path parts that agree";
constexpr const char* UNKNOWN_PART = "unknown path part: ";
constexpr const char* INVALID_PATHS = "invalid paths";
constexpr std::string_view PATH_OPTIONS[] = {"absolute"};
constexpr size_t READ_CHUNK = size_t(1) << 16;

}  // namespace

std::expected<Bytes, std::error_code> read_file_bytes(const std::string& path, uint64_t limit) {
  Fd f(open_retrying(path.c_str(), O_RDONLY));
  if (!f) return std::unexpected(errno_code());
  struct stat st{};
  if (::fstat(f.get(), &st) != 0) return std::unexpected(errno_code());
  // A regular file says its size; others (pipes, /proc) are read until they end.
  const uint64_t size = S_ISREG(st.st_mode) ? uint64_t(st.st_size) : 0;
  if (size > limit) return std::unexpected(std::make_error_code(std::errc::file_too_large));
  Bytes out(size_t(size) + 1);
  for (;;) {
    if (out.size() == out.capacity()) out.reserve_more(READ_CHUNK);
    const size_t room = out.capacity() - out.size();
    const ssize_t n = read_retrying(f.get(), out.data() + out.size(), room);
    if (n < 0) return std::unexpected(errno_code());
    if (n == 0) break;
    out.grow(size_t(n));
    if (out.size() > limit) return std::unexpected(std::make_error_code(std::errc::file_too_large));
  }
  return out;
}

Result<Bytes> read_resolved_file(const CallContext& ctx, std::string_view path, uint64_t limit) {
  auto read = read_file_bytes(resolve_relative_path(ctx.span, path), limit);
  if (!read) return std::unexpected(error_with_prefix(ctx.span, path, read.error()));
  return std::move(*read);
}

Item system_text_item(std::string_view bytes) { return char_vector_of_text(decode_system_text(bytes)); }

Result<Item> system_path(const std::optional<Item>& left, const Item& right, const CallContext& ctx) {
  OptionRecord options = TRY(parse_keyed_options("•path", left, std::nullopt, PATH_OPTIONS, ctx));
  const bool absolute = TRY(option_boolean(options, "absolute", false, ctx));
  std::optional<ShapedTexts> paths = value_as_shaped_texts(right);
  if (!paths) return call_error(ctx, ErrorCode::Domain, PATH_MUST_BE_TEXT);
  const std::function<std::string(std::string_view)> resolve = [&](std::string_view p) {
    return resolve_relative_path(ctx.span, p);
  };
  std::vector<std::optional<std::vector<Item>>> columns(PATH_PART_KEYS.size(), std::vector<Item>{});
  for (const Text& t : paths->texts) {
    PathSplit split;
    if (absolute) {
      PathParts p = TRY(path_parts(t->text, &resolve, ctx.span));
      split = {std::move(p.parent), std::move(p.name), std::move(p.stem), std::move(p.extension)};
    } else {
      split = split_path(t->text);
    }
    columns[0]->push_back(system_text_item(split.parent));
    columns[1]->push_back(system_text_item(split.stem));
    columns[2]->push_back(system_text_item(split.extension));
    columns[3]->push_back(system_text_item(split.name));
  }
  const Item empty = char_vector_of_text("");
  const Item fills[] = {empty, empty, empty, empty};
  return call_result(keyed_record_from_fields(PATH_PART_KEYS, paths->dims, std::move(columns), fills), ctx,
                     INVALID_PATH_RECORD);
}

Result<Item> system_path_inverse(const std::optional<Item>&, const Item& right, const CallContext& ctx) {
  KindResult<FieldColumns> fields = record_field_columns(right);
  if (!fields) return call_error(ctx, fields.error(), PARTS_DISAGREE);
  auto columns = record_field_positions(fields->fields, PATH_PART_KEYS, 3);
  if (!columns) return call_error(ctx, ErrorCode::Domain, UNKNOWN_PART + columns.error()->text);
  auto part = [&](size_t which, uint64_t row) -> Result<std::string> {
    const std::optional<std::vector<Item>>& c = (*columns)[which];
    if (!c) return std::string();
    return TRY(expect_text((*c)[size_t(row)], ctx))->text;
  };
  std::vector<Item> paths = TRY(path_texts_from_rows(fields->count, [&](uint64_t row) -> Result<PathRowParts> {
    PathRowParts p;
    p.parent = TRY(part(0, row));
    p.stem = TRY(part(1, row));
    p.extension = TRY(part(2, row));
    return p;
  }));
  return call_result(array_with_text_fill(fields->frame, std::move(paths)), ctx, INVALID_PATHS);
}

}  // namespace kavrel
