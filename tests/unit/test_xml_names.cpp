// Tag texts of XML elements: prefixes recovered from the namespace bindings
// in scope while the parser runs with namespace processing.
#include <gtest/gtest.h>

#include <expat.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/core.hpp"
#include "xml/qualified_name.hpp"

namespace kavrel {
namespace {

struct Walk {
  XmlNamespaceScope scope;
  std::vector<std::string> names;  // elements, and attributes as "@name"
};

void on_start_decl(void* data, const XML_Char* prefix, const XML_Char* uri) {
  static_cast<Walk*>(data)->scope.bind_raw(prefix, uri);
}
void on_end_decl(void* data, const XML_Char* prefix) { static_cast<Walk*>(data)->scope.unbind_raw(prefix); }

void on_start(void* data, const XML_Char* name, const XML_Char** atts) {
  Walk& w = *static_cast<Walk*>(data);
  const XmlExpandedName tag = split_expanded_name(name);
  w.names.push_back(xml_qualified_name(w.scope, tag.uri, tag.local));
  for (; *atts; atts += 2) {
    const XmlExpandedName att = split_expanded_name(*atts);
    w.names.push_back("@" + xml_qualified_name(w.scope, att.uri, att.local));
  }
}

// The tag texts of a document's elements in document order.
std::vector<std::string> tag_texts(std::string_view doc) {
  std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreateNS(nullptr, XML_NAME_SEPARATOR),
                                                                      &XML_ParserFree);
  Walk walk;
  XML_SetUserData(parser.get(), &walk);
  XML_SetNamespaceDeclHandler(parser.get(), on_start_decl, on_end_decl);
  XML_SetStartElementHandler(parser.get(), on_start);
  const auto status = XML_Parse(parser.get(), doc.data(), int(doc.size()), XML_TRUE);
  EXPECT_EQ(status, XML_STATUS_OK) << XML_ErrorString(XML_GetErrorCode(parser.get())) << " in " << doc;
  EXPECT_EQ(walk.scope.depth(), 0u) << "bindings left after " << doc;
  return walk.names;
}

using Names = std::vector<std::string>;

TEST(XmlNames, ParsedDocuments) {
  struct Case {
    const char* doc;
    Names want;
  };
  const Case cases[] = {
      {"<a><b/><c x='1'/></a>", {"a", "b", "c", "@x"}},
      // A prefix declared on the root reaches every level below it.
      {"<a xmlns:p='urn:p'><p:b><p:c/></p:b><d/></a>", {"a", "p:b", "p:c", "d"}},
      {"<p:a xmlns:p='urn:p'><p:b p:k='1' k='2'/></p:a>", {"p:a", "p:b", "@p:k", "@k"}},
      // A default namespace gives bare names, a prefix beside it its own.
      {"<a xmlns='urn:d' xmlns:q='urn:q'><b/><q:c/></a>", {"a", "b", "q:c"}},
      // An inner rebinding takes the prefix over; its end gives it back.
      {"<p:a xmlns:p='urn:1'><p:b xmlns:p='urn:2'><p:c/></p:b><p:d/></p:a>", {"p:a", "p:b", "p:c", "p:d"}},
      // p still binds urn:1 further out, but inside b it means urn:2: an
      // element of urn:1 there can only be written with o. Past b the
      // innermost binding of urn:1 is p again, so o:d reads as p:d.
      {"<r xmlns:o='urn:1' xmlns:p='urn:1'><p:b xmlns:p='urn:2'><o:c/></p:b><o:d/></r>", {"r", "p:b", "o:c", "p:d"}},
      // The inner default binding wins over the outer prefix; undeclaring it
      // hides it, and the prefix holds again.
      {"<w xmlns:p='urn:x'><a xmlns='urn:x'><b/><c xmlns=''><p:d/><e/></c></a><p:f/></w>",
       {"w", "a", "b", "c", "p:d", "e", "p:f"}},
      // The reserved namespace needs no declaration.
      {"<a xml:lang='en'><xml:b/></a>", {"a", "@xml:lang", "xml:b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(tag_texts(c.doc), c.want) << c.doc;
}

TEST(XmlNames, SplitExpandedName) {
  struct Case {
    std::string name;
    char sep;
    std::optional<std::string_view> uri;
    std::string_view local;
  };
  const Case cases[] = {
      {"urn:x\x01" "b", XML_NAME_SEPARATOR, "urn:x", "b"},
      {"b", XML_NAME_SEPARATOR, std::nullopt, "b"},
      // Only the last separator ends the URI.
      {"http://a|b|c", '|', "http://a|b", "c"},
  };
  for (const Case& c : cases) {
    const XmlExpandedName got = split_expanded_name(c.name, c.sep);
    EXPECT_EQ(got.uri, c.uri) << c.name;
    EXPECT_EQ(got.local, c.local) << c.name;
  }
}

TEST(XmlNames, ScopeLookup) {
  using Bindings = std::vector<std::pair<std::string_view, std::optional<std::string_view>>>;
  struct Case {
    Bindings bindings;  // outermost first
    std::optional<std::string_view> uri;
    const char* want;
  };
  const Case cases[] = {
      {{{"", "urn:u"}}, std::nullopt, "n"},
      {{}, XML_RESERVED_NAMESPACE, "xml:n"},
      {{{"", std::string_view(XML_RESERVED_NAMESPACE)}}, XML_RESERVED_NAMESPACE, "xml:n"},
      {{}, "urn:u", "n"},
      {{{"p", "urn:v"}}, "urn:u", "n"},
      {{{"p", "urn:u"}}, "urn:u", "p:n"},
      {{{"", "urn:u"}}, "urn:u", "n"},
      {{{"p", "urn:u"}, {"q", "urn:u"}}, "urn:u", "q:n"},
      {{{"q", "urn:u"}, {"", "urn:u"}}, "urn:u", "n"},
      {{{"p", "urn:u"}, {"p", "urn:v"}}, "urn:u", "n"},
      {{{"p", "urn:u"}, {"p", "urn:v"}}, "urn:v", "p:n"},
      {{{"q", "urn:u"}, {"p", "urn:u"}, {"p", "urn:v"}}, "urn:u", "q:n"},
      {{{"q", "urn:u"}, {"", "urn:u"}, {"", std::nullopt}}, "urn:u", "q:n"},
      {{{"p", "urn:u"}, {"p", std::nullopt}}, "urn:u", "n"},
  };
  for (const Case& c : cases) {
    XmlNamespaceScope scope;
    for (const auto& [prefix, uri] : c.bindings) scope.bind(prefix, uri);
    EXPECT_EQ(xml_qualified_name(scope, c.uri, "n"), c.want)
        << c.bindings.size() << " bindings, uri " << c.uri.value_or("(none)");
  }
}

TEST(XmlNames, UnbindEndsTheInnermost) {
  XmlNamespaceScope scope;
  scope.bind("p", "urn:u");
  scope.bind("q", "urn:w");
  scope.bind("p", "urn:v");
  EXPECT_EQ(xml_qualified_name(scope, "urn:u", "n"), "n");
  scope.unbind("p");
  EXPECT_EQ(xml_qualified_name(scope, "urn:u", "n"), "p:n");
  EXPECT_EQ(xml_qualified_name(scope, "urn:v", "n"), "n");
  EXPECT_EQ(xml_qualified_name(scope, "urn:w", "n"), "q:n");
  scope.unbind_raw("q");
  scope.unbind_raw("p");
  EXPECT_EQ(scope.depth(), 0u);
  EXPECT_THROW(scope.unbind_raw(nullptr), InternalFault);
}

}  // namespace
}  // namespace kavrel
