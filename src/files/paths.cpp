/*
 * Reads files named by path texts, and splits such texts into records of parts or joins them back.
 * system_path splits each text as it stands, or with the "absolute" option through path_parts,
 * which resolves it and makes it absolute first. system_path_inverse goes the other way, feeding
 * record rows through path_texts_from_rows to path_from_parts. Columns travel in the order of
 * PATH_PART_KEYS, which both directions index by number, so reordering those keys means changing
 * both.
 */
#include "files/paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "array/list_walks.hpp"
#include "base/path_text.hpp"
#include "base/utf8.hpp"
#include "call/context.hpp"
#include "eval/modules.hpp"
#include "keyed/field_columns.hpp"

namespace kavrel {

namespace {

constexpr const char* PATH_MUST_BE_TEXT = "a path must be text";
constexpr const char* INVALID_PATH_RECORD = "invalid path record";
constexpr const char* PARTS_DISAGREE = "•path⁻¹ needs a record of path parts that agree";
constexpr const char* UNKNOWN_PART = "unknown path part: ";
constexpr const char* INVALID_PATHS = "invalid paths";
constexpr std::string_view PATH_OPTIONS[] = {"absolute"};

}  // namespace

Result<Bytes> read_resolved_file(const CallContext& ctx, std::string_view path, const ReadBound& bound,
                                 std::string_view too_large) {
  const std::string resolved = TRY(resolve_relative_path(ctx.span, path));
  // The callback can only answer stop or go on, so the interrupt's own error is parked here.
  std::optional<EvalError> stopped;
  auto read = read_file_bounded(resolved, bound, [&] {
    auto r = ctx.session.control.check_interrupt_slow(ctx.span);
    if (!r) stopped = std::move(r.error());
    return !r;
  });
  // Tested before the read's result, so a stopped run reports its interrupt and not an IO failure
  // of the file.
  if (stopped) return std::unexpected(std::move(*stopped));
  if (!read && read.error() == std::errc::file_too_large) return call_error(ctx, ErrorCode::Limit, too_large);
  if (!read) return std::unexpected(prefixed_io_error(ctx.span, path, read.error()));
  return std::move(*read);
}

Item system_text_item(std::string_view bytes) { return char_vector_of_text(utf8_lossy_subparts(bytes)); }

Result<Item> system_path(const std::optional<Item>& left, const Item& right, const CallContext& ctx) {
  OptionRecord options = TRY(parse_keyed_options("•path", left, std::nullopt, PATH_OPTIONS, ctx));
  const bool absolute = TRY(option_boolean(options, "absolute", false, ctx));
  std::optional<ShapedTexts> paths = value_as_shaped_texts(right);
  if (!paths) return call_error(ctx, ErrorCode::Domain, PATH_MUST_BE_TEXT);
  // Checked before path_parts resolves it, so the resolution there cannot fail.
  const std::function<std::string(std::string_view)> resolve = [&](std::string_view p) {
    // The fallback to the text as given only satisfies the callback's plain string type.
    return resolve_relative_path(ctx.span, p).value_or(std::string(p));
  };
  // Every column starts as a present but empty list, which is what lets the loop push through
  // `->`.
  std::vector<std::optional<std::vector<Item>>> columns(PATH_PART_KEYS.size(), std::vector<Item>{});
  for (const Text& t : paths->texts) {
    PathSplit split;
    if (absolute) {
      // Run for its error alone: the callback handed to path_parts has no way to report one.
      TRY(resolve_relative_path(ctx.span, t->text));
      PathParts p = TRY(path_parts(t->text, &resolve, ctx.span));
      split = {std::move(p.parent), std::move(p.name), std::move(p.stem), std::move(p.extension)};
    } else {
      split = split_path(t->text);
    }
    // The column order is parent, stem, extension, name, unlike PathSplit's parent, name, stem,
    // extension. Swapping two lines would file texts under the wrong key without a type error.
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

// Paths are joined from parent, stem and extension; the rows' name column is not used in the join.
Result<Item> system_path_inverse(const std::optional<Item>&, const Item& right, const CallContext& ctx) {
  KindResult<FieldColumns> fields = record_field_columns(right);
  if (!fields) return call_error(ctx, fields.error(), PARTS_DISAGREE);
  auto columns = record_field_positions(fields->fields, PATH_PART_KEYS, 3);
  if (!columns) return call_error(ctx, ErrorCode::Domain, UNKNOWN_PART + columns.error()->text);
  auto part = [&](size_t which, uint64_t row) -> Result<std::string> {
    const std::optional<std::vector<Item>>& c = (*columns)[which];
    // A part the record lacks counts as empty text, so a lone stem "a" gives the path "a".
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

// "a/b", "c" and "txt" give "a/b/c.txt". An empty extension adds no dot, so a stem alone stays as
// it is.
std::string path_from_parts(std::string_view parent, std::string_view stem, std::string_view extension) {
  std::string name(stem);
  if (!extension.empty()) {
    name += '.';
    name += extension;
  }
  // A name that already starts with "/" is absolute and drops the parent.
  if (name.starts_with('/') || parent.empty()) return name;
  std::string out(parent);
  // A parent ending in "/" gets no second one: "/" and "c" give "/c".
  if (!out.ends_with('/')) out += '/';
  return out + name;
}

// Rows are read in order, and the first error discards the paths built so far.
Result<std::vector<Item>> path_texts_from_rows(uint64_t rows,
                                               const std::function<Result<PathRowParts>(uint64_t row)>& read) {
  std::vector<Item> out;
  out.reserve(size_t(rows));
  for (uint64_t r = 0; r < rows; r++) {
    PathRowParts p = TRY(read(r));
    out.push_back(char_vector_of_text(path_from_parts(p.parent, p.stem, p.extension)));
  }
  return out;
}

Result<PathParts> path_parts(std::string_view path, const std::function<std::string(std::string_view)>* resolve,
                             const SourceSpan& span) {
  // Both a null pointer and an empty function mean no resolving.
  const std::string text = resolve && *resolve ? (*resolve)(path) : std::string(path);
  auto failed = [&](std::string_view reason) {
    // Messages carry the path as the caller gave it, not the resolved text.
    return std::unexpected(make_error(span, ErrorCode::Domain, std::string(path) + ": " + std::string(reason)));
  };
  if (text.empty()) return failed("cannot make an empty path absolute");
  std::string cwd;
  // The current directory is read for relative texts only, so an absolute path works even when
  // that directory cannot be read.
  if (!text.starts_with('/')) {
    std::error_code ec;
    cwd = std::filesystem::current_path(ec).string();
    if (ec) return failed(os_error_text(ec));
  }
  PathSplit p = split_path(absolute_path_text(text, cwd));
  return PathParts{std::move(p.parent), std::move(p.name), std::move(p.stem), std::move(p.extension)};
}

}  // namespace kavrel
