// Tag texts of XML elements with the prefixes they were written with. The
// parser's namespace processing hands over expanded names (namespace URI and
// local name) only, so the prefixes are recovered from the bindings in scope.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kavrel {

inline constexpr std::string_view XML_RESERVED_NAMESPACE = "http://www.w3.org/XML/1998/namespace";

// The separator between URI and local name in the parser's expanded names.
// It is no XML character, so it occurs in neither part.
inline constexpr char XML_NAME_SEPARATOR = '\x01';

struct XmlExpandedName {
  std::optional<std::string_view> uri;  // none for a name in no namespace
  std::string_view local;
};

// Splits "URI<sep>local"; a name without the separator is in no namespace.
// Views into name.
XmlExpandedName split_expanded_name(std::string_view name, char separator = XML_NAME_SEPARATOR);

// The namespace declarations in scope at the element being parsed, fed by the
// parser's start and end namespace-declaration events.
class XmlNamespaceScope {
 public:
  // An empty prefix is the default namespace; no URI undeclares the prefix
  // (xmlns=""), which hides its outer bindings.
  void bind(std::string_view prefix, std::optional<std::string_view> uri);
  // Ends the innermost binding of the prefix.
  void unbind(std::string_view prefix);
  // The same from the parser's arguments, where null means the default
  // namespace (prefix) or an undeclaration (uri).
  void bind_raw(const char* prefix, const char* uri);
  void unbind_raw(const char* prefix);

  // The innermost prefix bound to uri and not hidden by an inner binding of
  // the same prefix; "" for a default namespace, none when nothing binds it.
  std::optional<std::string_view> prefix_for(std::string_view uri) const;
  size_t depth() const { return live_; }

 private:
  struct Binding {
    std::string prefix;
    std::optional<std::string> uri;
    bool ended = false;
  };
  // Indexed by prefix and by URI, innermost last, so that an element with
  // many declarations costs no more per name than one with a few.
  std::vector<Binding> bindings_;
  std::unordered_map<std::string, std::vector<size_t>> by_prefix_;
  std::unordered_map<std::string, std::vector<size_t>> by_uri_;
  size_t live_ = 0;
};

// The tag text of an element: "prefix:local" when a non-empty prefix is bound
// to the URI in scope (always "xml" for the reserved namespace), else local.
std::string xml_qualified_name(const XmlNamespaceScope& scope, std::optional<std::string_view> uri,
                               std::string_view local);

}  // namespace kavrel
