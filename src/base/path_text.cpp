/*
 * Two of the functions walk a path with the same loop, from one slash to the next. split_path
 * keeps the byte range of each component, so that the parent can be cut from the given text as it
 * was written, while absolute_path_text appends each component to a growing result. join_path only
 * looks at the slash where the two texts meet.
 */
#include "base/path_text.hpp"

#include <vector>

namespace kavrel {

namespace {

struct Component {
  size_t start, end;
};

bool ordinary(std::string_view c) { return c != "." && c != ".."; }

}  // namespace

PathSplit split_path(std::string_view path) {
  const bool rooted = path.starts_with('/');
  std::vector<Component> parts;
  for (size_t i = 0; i < path.size();) {
    // After the last slash find gives npos, so the end is clamped; i then becomes size + 1 and
    // ends the loop.
    const size_t j = std::min(path.find('/', i), path.size());
    const std::string_view c = path.substr(i, j - i);
    // "." counts only as the first component of a relative path.
    if (!c.empty() && (c != "." || (!rooted && parts.empty()))) parts.push_back({i, j});
    i = j + 1;
  }
  PathSplit out;
  if (parts.empty()) return out;  // the root alone, or the empty path
  const Component last = parts.back();
  const std::string_view name = path.substr(last.start, last.end - last.start);
  // For "a//b/" the ranges are 0 to 1 and 3 to 4, so the parent is "a".
  if (parts.size() > 1) out.parent = std::string(path.substr(0, parts[parts.size() - 2].end));
  else if (rooted) out.parent = "/";
  if (!ordinary(name)) return out;
  out.name = std::string(name);
  const size_t dot = name.rfind('.');
  // A leading dot starts no extension: ".rc" is all stem, while "a.tar.gz" gives "a.tar" and "gz".
  if (dot == std::string_view::npos || dot == 0) {
    out.stem = out.name;
  } else {
    out.stem = std::string(name.substr(0, dot));
    out.extension = std::string(name.substr(dot + 1));
  }
  return out;
}

std::string join_path(std::string_view base, std::string_view text) {
  if (text.starts_with('/')) return std::string(text);
  std::string out(base);
  if (!out.empty() && !out.ends_with('/')) out += '/';
  out += text;
  return out;
}

std::string absolute_path_text(std::string_view path, std::string_view cwd) {
  std::string out;
  if (path.starts_with("//") && !path.starts_with("///")) out = "//";
  else if (path.starts_with('/')) out = "/";
  else out = std::string(cwd);
  for (size_t i = 0; i < path.size();) {
    const size_t j = std::min(path.find('/', i), path.size());
    const std::string_view c = path.substr(i, j - i);
    if (!c.empty() && c != ".") {
      if (!out.ends_with('/')) out += '/';
      out += c;
    }
    i = j + 1;
  }
  if (path.ends_with('/') && !out.ends_with('/')) out += '/';
  return out;
}

}  // namespace kavrel
