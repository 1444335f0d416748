#include "xml/qualified_name.hpp"

#include <algorithm>

#include "base/core.hpp"

namespace kavrel {

XmlExpandedName split_expanded_name(std::string_view name, char separator) {
  // Local names never hold the separator, so the last one ends the URI.
  const size_t at = name.rfind(separator);
  if (at == std::string_view::npos) return {std::nullopt, name};
  return {name.substr(0, at), name.substr(at + 1)};
}

void XmlNamespaceScope::bind(std::string_view prefix, std::optional<std::string_view> uri) {
  bindings_.push_back(Binding{std::string(prefix), uri ? std::optional<std::string>(std::string(*uri)) : std::nullopt});
}

void XmlNamespaceScope::unbind(std::string_view prefix) {
  auto it = std::find_if(bindings_.rbegin(), bindings_.rend(), [&](const Binding& b) { return b.prefix == prefix; });
  KV_CHECK(it != bindings_.rend(), "end of a namespace binding that is not in scope");
  bindings_.erase(std::next(it).base());
}

void XmlNamespaceScope::bind_raw(const char* prefix, const char* uri) {
  bind(prefix ? std::string_view(prefix) : std::string_view(),
       uri ? std::optional<std::string_view>(uri) : std::nullopt);
}

void XmlNamespaceScope::unbind_raw(const char* prefix) { unbind(prefix ? std::string_view(prefix) : std::string_view()); }

std::optional<std::string_view> XmlNamespaceScope::prefix_for(std::string_view uri) const {
  // A prefix met once from the inside is hidden further out, whatever its
  // inner binding names.
  std::vector<std::string_view> seen;
  for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it) {
    const std::string_view prefix = it->prefix;
    if (std::find(seen.begin(), seen.end(), prefix) != seen.end()) continue;
    if (it->uri && *it->uri == uri) return prefix;
    seen.push_back(prefix);
  }
  return std::nullopt;
}

std::string xml_qualified_name(const XmlNamespaceScope& scope, std::optional<std::string_view> uri,
                               std::string_view local) {
  if (!uri) return std::string(local);
  std::optional<std::string_view> prefix;
  if (*uri == XML_RESERVED_NAMESPACE)
    prefix = "xml";
  else
    prefix = scope.prefix_for(*uri);
  if (!prefix || prefix->empty()) return std::string(local);
  std::string out;
  out.reserve(prefix->size() + 1 + local.size());
  out.append(*prefix).append(":").append(local);
  return out;
}

}  // namespace kavrel
