// Constructors of shared source texts; spans point into them by byte offsets.
#pragma once

#include <string>
#include <string_view>

#include "array/error.hpp"

namespace kavrel {

// Flag bit of SourceText::flags: the name is the path of the file holding the text.
inline constexpr uint8_t SOURCE_IS_FILE = 1;

inline bool source_is_file(const SourceText& s) noexcept { return s.flags & SOURCE_IS_FILE; }

inline Ref<SourceText> source_new(std::string_view name, std::string_view text) {
  return make_source(std::string(name), std::string(text));
}
inline Ref<SourceText> source_new_owned(std::string_view name, std::string&& text) {
  return make_source(std::string(name), std::move(text));
}
inline Ref<SourceText> source_from_file(std::string_view path, std::string&& text) {
  return make_source(std::string(path), std::move(text), SOURCE_IS_FILE);
}
// For modules loaded by •load.
inline Ref<SourceText> source_from_path(std::string_view path, std::string&& text) {
  return make_source(std::string(path), std::move(text), SOURCE_IS_FILE);
}

}  // namespace kavrel
