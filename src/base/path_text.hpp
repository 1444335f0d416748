// Paths as texts: the reading of a path as root and components, its parts, the
// join rule, and making a path absolute. Nothing here touches the disk or
// follows links; the texts are bytes, compared byte for byte.
#pragma once

#include <string>
#include <string_view>

namespace kavrel {

// The parts of a path; a part the path lacks is empty. The parent is the
// given text up to the end of the component before the last (without
// trailing separators), "/" for a path just under the root.
struct PathSplit {
  std::string parent, name, stem, extension;
};
PathSplit split_path(std::string_view path);

// The text alone when it begins with "/"; else the base, one "/" unless the
// base is empty or ends with one, and the text.
std::string join_path(std::string_view base, std::string_view text);

// The path made absolute against `cwd` (consulted only for a relative path):
// "." and empty components dropped, ".." kept, a leading "//" kept, a
// trailing "/" kept. The path must not be empty.
std::string absolute_path_text(std::string_view path, std::string_view cwd);

}  // namespace kavrel
