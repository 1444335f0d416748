// •xml's document handed to expat in pieces of a few bytes and its events
// built from chunks of a few bytes, beside the parse or after each piece:
// every boundary then falls inside a tag, a text, a reference or an event,
// and each reading must give what the document read whole gives.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "array/match.hpp"
#include "call_fixture.hpp"
#include "xml/elements.hpp"

namespace kavrel {
namespace {

// The whole text in one piece, built after the parse on the calling thread.
constexpr XmlPacing WHOLE{SIZE_MAX, size_t(1) << 30, 0};
// Beside the parse (alongside_from 0), then after each piece (SIZE_MAX).
constexpr XmlPacing CUT[] = {
    {0, 1, 1},        {0, 2, 5},        {0, 7, 1},        {0, 64, 100},     {0, 1, 4096},
    {0, SIZE_MAX, 1}, {SIZE_MAX, 1, 0}, {SIZE_MAX, 3, 0}, {SIZE_MAX, 64, 0},
};

std::string outcome(const Result<Item>& r) {
  if (r) return "a tree";
  // expat may find another error in a bad token cut at a piece's end (after
  // the root, a name there is junk, and whole an invalid token at its "="),
  // as its streaming allows; the reader's own errors may not move.
  if (xml_message_is_expats(r.error().message)) return "an error of expat";
  return "error: " + error_message(r.error());
}

void expect_cuttings_agree(CallFixture& f, const std::string& document) {
  const Item text = text_to_char_vector(document);
  const Result<Item> whole = read_xml(text, WHOLE, f.ctx);
  for (const XmlPacing& pacing : CUT) {
    const Result<Item> cut = read_xml(text, pacing, f.ctx);
    const std::string shown = "pieces of " + std::to_string(pacing.piece) + ", chunks of " +
                              std::to_string(pacing.chunk) + (pacing.alongside_from ? " after" : " beside") +
                              " the parse, in " + document.substr(0, 200);
    ASSERT_EQ(outcome(cut), outcome(whole)) << shown;
    if (whole) {
      ASSERT_TRUE(items_identical(*cut, *whole)) << shown;
    } else if (pacing.piece >= document.size()) {
      ASSERT_EQ(error_message(cut.error()), error_message(whole.error())) << shown;
    }
  }
}

TEST(XmlPacing, DocumentsReadInPiecesAsWhole) {
  CallFixture f;
  const std::string long_text = [] {
    std::string t = "<r>";
    for (int i = 0; i < 60; ++i) t += "line &#x41;&amp;\r\n\t";
    return t + "</r>";
  }();
  const std::string nested = [] {
    std::string t;
    for (int i = 0; i < 1001; ++i) t += "<a>";
    return t;
  }();
  for (const std::string& document : {
           std::string("<a/>"),
           std::string("<?xml version=\"1.0\"?>\n<r><x id=\"1\" k=\"v &amp; w\">text &amp; more<![CDATA[ c<d ]]>tail"
                       "<!-- c -->after<?pi x?>end</x><y/><y/>  </r>"),
           std::string("<r xmlns=\"u:d\" xmlns:p=\"u:p\"><p:x p:a=\"1\" b=\"2\"><y xmlns=\"\">t</y></p:x>"
                       "<p:x xmlns:p=\"u:q\" p:a=\"3\"/></r>"),
           long_text,
           // Errors: their messages and places must not move with the pieces.
           std::string("<r><x></r>"),
           std::string("<r>text"),
           std::string(""),
           std::string("<r/>trailing"),
           std::string("<!DOCTYPE r [<!ENTITY e \"x\">]><r>&e;</r>"),
           std::string("<r>\n  <x a=\"1\" a=\"2\"/></r>"),
           std::string("<r xmlns:p=\"u\" xmlns:q=\"u\"><x p:a=\"1\" q:a=\"2\"/></r>"),
           std::string("<r>&undefined;</r>"),
           std::string("<c/>tej=\"1\"><c/>"),
           nested,
       })
    expect_cuttings_agree(f, document);
}

// A document of random parts, then the same cut short or with a stray byte.
std::string random_document(std::mt19937& rng, int depth = 0) {
  auto pick = [&rng](int n) { return int(rng() % unsigned(n)); };
  static const char* const TAGS[] = {"item", "p:v", "name", "x"};
  static const char* const TEXTS[] = {"plain", " &lt;&#233;&gt; ", "\n  ", "é, ü and ∑", "<![CDATA[ a]]b ]]>",
                                      "<!-- note -->", "<?pi data?>", "&amp;&amp;"};
  std::string tag = TAGS[pick(4)];
  std::string out = "<" + tag;
  if (depth == 0) out += " xmlns:p=\"urn:p\"";
  if (pick(4) == 0) out += " xmlns=\"urn:d" + std::to_string(pick(2)) + "\"";
  for (int a = pick(3); a > 0; --a) out += " a" + std::to_string(a) + "=\"" + std::to_string(rng() % 1000) + " &amp;\"";
  if (pick(5) == 0) return out + "/>";
  out += ">";
  for (int k = pick(depth < 4 ? 6 : 2); k > 0; --k)
    out += pick(2) == 0 && depth < 6 ? random_document(rng, depth + 1) : std::string(TEXTS[pick(8)]);
  return out + "</" + tag + ">";
}

TEST(XmlPacing, RandomDocumentsReadInPiecesAsWhole) {
  CallFixture f;
  std::mt19937 rng(20261220);
  for (int n = 0; n < 12; ++n) {
    const std::string document = random_document(rng);
    expect_cuttings_agree(f, document);
    expect_cuttings_agree(f, document.substr(0, rng() % document.size()));
    std::string stray = document;
    stray.insert(rng() % stray.size(), 1, "<&>\""[rng() % 4]);
    expect_cuttings_agree(f, stray);
  }
}

}  // namespace
}  // namespace kavrel
