/*
 * Turns a parser's expanded names back into tag texts with prefixes. Declarations go into one
 * vector whose positions are indexed by prefix and by URI, innermost last; the name functions read
 * those indexes. Each unbind must follow a bind of the same prefix, and names come out right only
 * while the element's declarations are bound.
 */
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
  const size_t at = bindings_.size();
  bindings_.push_back(Binding{std::string(prefix), uri ? std::optional<std::string>(std::string(*uri)) : std::nullopt});
  by_prefix_[std::string(prefix)].push_back(at);
  // An undeclaration enters the prefix index alone: it hides outer bindings but is no URI's match.
  if (uri) by_uri_[std::string(*uri)].push_back(at);
  ++live_;
}

void XmlNamespaceScope::unbind(std::string_view prefix) {
  auto p = by_prefix_.find(std::string(prefix));
  KV_CHECK(p != by_prefix_.end() && !p->second.empty(), "end of a namespace binding that is not in scope");
  const size_t at = p->second.back();
  p->second.pop_back();
  if (p->second.empty()) by_prefix_.erase(p);
  Binding& b = bindings_[at];
  if (b.uri) {
    auto u = by_uri_.find(*b.uri);
    std::vector<size_t>& list = u->second;
    // The base of a reverse iterator lies one past the element found, hence the minus one.
    list.erase(std::find(list.rbegin(), list.rend(), at).base() - 1);
    if (list.empty()) by_uri_.erase(u);
  }
  // Both indexes hold positions, so a slot in the middle is only marked; with a, b bound, ending a
  // keeps slot 0 until b ends, then both go.
  b.ended = true;
  --live_;
  while (!bindings_.empty() && bindings_.back().ended) bindings_.pop_back();
}

void XmlNamespaceScope::bind_raw(const char* prefix, const char* uri) {
  bind(prefix ? std::string_view(prefix) : std::string_view(),
       uri ? std::optional<std::string_view>(uri) : std::nullopt);
}

void XmlNamespaceScope::unbind_raw(const char* prefix) { unbind(prefix ? std::string_view(prefix) : std::string_view()); }

std::optional<std::string_view> XmlNamespaceScope::prefix_for(std::string_view uri) const {
  // A prefix met once from the inside is hidden further out, whatever its
  // inner binding names: a binding counts only while it is its prefix's innermost.
  auto u = by_uri_.find(std::string(uri));
  if (u == by_uri_.end()) return std::nullopt;
  for (auto it = u->second.rbegin(); it != u->second.rend(); ++it) {
    const std::string& prefix = bindings_[*it].prefix;
    // With p bound to A (0), then to B (1), a search for A finds 0, but p's last is 1, so it is
    // skipped. The view points into bindings_, so use it before the next bind or unbind.
    if (by_prefix_.at(prefix).back() == *it) return std::string_view(prefix);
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
  // A default namespace gives an empty prefix, written like an unbound URI as the bare local name.
  if (!prefix || prefix->empty()) return std::string(local);
  std::string out;
  out.reserve(prefix->size() + 1 + local.size());
  out.append(*prefix).append(":").append(local);
  return out;
}

}  // namespace kavrel
