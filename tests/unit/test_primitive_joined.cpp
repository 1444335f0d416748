// The structural primitives end to end: programs through a session, each
// reaching its primitive through the one dispatch.
#include <string>

#include "eval_harness.hpp"
#include "shape_text.hpp"

namespace kavrel {
namespace {

// Arrays other than vectors after their shape; keys as k:v on a vector;
// axis names, and the keys of other ranks, after the items.
std::string shown(const Item& it) {
  // Text and items that are not arrays end the recursion here.
  if (!it.is(Tag::Array) || plain_text(it)) return describe(it);
  const Array& a = it.as_array();
  std::string s = test::shape_prefix(a.dims());
  const AxisInfo* info = a.axis_info();
  // Borrowed from the item's axis info, so valid only while the item lives. It stays null when a
  // vector has no key list, and for other ranks, whose keys are written at the end.
  const AxisKeys* keys = info && a.rank() == 1 && !info->keys.empty() ? info->keys[0].get() : nullptr;
  s += "<";
  for (size_t i = 0; i < a.count(); ++i) {
    if (i) s += " ";
    // A keyed vector may hold positions without a key, which print bare, as in <a:1 b:2 4>.
    if (keys && keys->keys[i]) s += keys->keys[i]->text + ":";
    s += shown(value_ravel_item(it, i));
  }
  s += ">";
  if (!info) return s;
  // The axis number is part of the label because unnamed axes are skipped.
  for (size_t k = 0; k < info->names.size(); ++k)
    if (info->names[k]) s += " n" + std::to_string(k) + "=" + info->names[k]->text;
  // A vector has already shown its keys beside its items.
  if (a.rank() != 1)
    for (size_t k = 0; k < info->keys.size(); ++k) {
      if (!info->keys[k]) continue;
      s += " k" + std::to_string(k) + "(";
      for (size_t j = 0; j < info->keys[k]->keys.size(); ++j) {
        if (j) s += " ";
        // The dash keeps the place of a position without a key: a row appended to rows x and y
        // gives k0(x y -).
        s += info->keys[k]->keys[j] ? info->keys[k]->keys[j]->text : "-";
      }
      s += ")";
    }
  return s;
}

// State stays in the session, so a later call on the same one sees the names set earlier. Errors
// come back as text ending in the span of the primitive, counted in UTF-8 bytes with the end
// excluded: ⍳ at the start is 0-3.
std::string outcome(Session& s, std::string_view text) {
  return result_text(run_source(s, text, RunOptions{}), [](const Item& it) { return shown(it); });
}

// A new session for each case keeps names such as M and V from reaching the next one.
void run_table(std::span<const Case> cases) {
  for (const Case& c : cases) {
    auto s = session_new();
    EXPECT_EQ(outcome(*s, c.source), c.expected) << c.source;
  }
}

TEST(PrimitivesJoined, SmallPrimitivesShapeAndIota) {
  // Iota follows its argument: exact counts give exact numbers, a negative count runs downward,
  // and a vector gives an array of index vectors. Mixing rows of unequal length pads the short one
  // with 0, and reshape reuses its items from the start when they run out.
  const Case cases[] = {
      {"⍴2 3⍴⍳6", "<2ₓ 3ₓ>"},
      {"≢2 3⍴⍳6", "2ₓ"},
      {"≡(1 2)(3 4)", "2ₓ"},
      {",2 2⍴⍳4", "<0 1 2 3>"},
      {"⍪1 2 3", "3,1,:<1 2 3>"},
      {"⊂1 2", ":<<1 2>>"},
      {"⊆1 2", ":<<1 2>>"},
      {"⊃(1 2)(3 4 5)", "2,3,:<1 2 0 3 4 5>"},
      {"2 3⍴⍳6", "2,3,:<0 1 2 3 4 5>"},
      {"2 2⍴1 2 3", "2,2,:<1 2 3 1>"},
      {"⍳5", "<0 1 2 3 4>"},
      {"⍳5ₓ", "<0ₓ 1ₓ 2ₓ 3ₓ 4ₓ>"},
      {"⍳¯3", "<2 1 0>"},
      {"⍴⍳0 3", "<0ₓ 3ₓ>"},
      {"⍳2 3", "2,3,:<<0 0> <0 1> <0 2> <1 0> <1 1> <1 2>>"},
      {"⍳2.5", "DOMAIN invalid iota dimension @0-3"},
      {"1+⍳5", "<1 2 3 4 5>"},
      {"+/⍳5", "10"},
      // An axis on a primitive that takes none, through the axis operator.
      // A primitive without an axis form works on the cells of the axes instead.
      {"⍴⍠0⊢1 2", "<2ₓ>"},
      {"⊆⍠0⊢1 2", "SYNTAX nest does not take an axis @0-3"},
  };
  run_table(cases);
}

// A number may shift a character from either side of +, but only from the right of -. Two
// characters can only be subtracted, which gives an exact distance. 'a'-98 fails because 97 less
// 98 is no code point.
TEST(PrimitivesJoined, CharacterArithmetic) {
  const Case cases[] = {
      {"'a'+1", "'b'"},
      {"2+'a'", "'c'"},
      {"'c'-'a'", "2ₓ"},
      {"'c'-2", "'a'"},
      {"'a'+1 2 3", "\"bcd\""},
      {"'a'+'b'", "DOMAIN unsupported character arithmetic @3-4"},
      {"1-'a'", "DOMAIN unsupported character arithmetic @1-2"},
      {"'a'+0.5", "DOMAIN character offset must be a finite real integer @3-4"},
      {"'a'-98", "DOMAIN character result is not a Unicode scalar value @3-4"},
      // An empty result's prototype goes through the same rule.
      {"'a'+⍬", "<>"},
  };
  run_table(cases);
}

// A lone text key takes the whole right side as its one item, so "aa":10 20 holds a vector. In a
// longer key list 1 leaves its position without a key, while 0 is refused. Selecting "LA" "Feb"
// means row 1, column 1 of a 2 by 3 iota, which is 4. Assigning to an absent key appends an item,
// even to a vector that had no keys.
TEST(PrimitivesJoined, RecordsAndKeys) {
  const Case cases[] = {
      {"\"aa\" \"bb\":1 2", "<aa:1 bb:2>"},
      {"R←[\"aa\":1 \"bb\":2] ⋄ \"bb\"⊃R", "2"},
      {"R←\"aa\" \"bb\":1 2 ⋄ \"bb\"⌷R", "2"},
      {"\"aa\":10 20", "<aa:<10 20>>"},
      {"\"aa\" 1:10 20", "<aa:10 20>"},
      {"\"aa\" 0:10 20", "DOMAIN invalid axis keys @6-7"},
      {"\"a\" \"a\":1 2", "DOMAIN invalid axis keys @7-8"},
      {"\"a\" \"b\" \"c\":1 2", "LENGTH invalid axis keys @11-12"},
      {":\"a\" \"b\":1 2", "<1 2>"},
      // Keys on chosen axes, and off them again.
      {"(\"x\" \"y\" \"z\"):⍠1⊢2 3⍴⍳6", "2,3,:<0 1 2 3 4 5> k1(x y z)"},
      {"(\"x\" \"y\"):⍠1⊢2 3⍴⍳6", "LENGTH invalid axis keys @9-10"},
      {"M←((\"x\" \"y\")(\"p\" \"q\" \"r\")):2 3⍴⍳6 ⋄ :⍠1⊢M", "2,3,:<0 1 2 3 4 5> k0(x y)"},
      {"M←((\"x\" \"y\")(\"p\" \"q\" \"r\")):2 3⍴⍳6 ⋄ :⍠2⊢M",
       "DOMAIN axes must be distinct and within the array rank @44-45"},
      {"M←((\"x\" \"y\")(\"p\" \"q\" \"r\")):2 3⍴⍳6 ⋄ :M", "2,3,:<0 1 2 3 4 5>"},
      // A record as the left argument names the axes as well.
      {"K←[\"city\":[\"NY\" \"LA\"] \"month\":[\"Jan\" \"Feb\" \"Mar\"]] ⋄ K:2 3⍴⍳6",
       "2,3,:<0 1 2 3 4 5> n0=city n1=month k0(NY LA) k1(Jan Feb Mar)"},
      {"K←[\"city\":[\"NY\" \"LA\"] \"month\":[\"Jan\" \"Feb\" \"Mar\"]] ⋄ M←K:2 3⍴⍳6 ⋄ \"LA\" \"Feb\"⌷M", "4"},
      {"K←[\"city\":[\"NY\" \"LA\"] \"month\":[\"Jan\" \"Feb\" \"Mar\"]] ⋄ M←K:2 3⍴⍳6 ⋄ ⍴M", "<city:2ₓ month:3ₓ>"},
      // Named selection and key extension by assignment.
      {"M←((\"x\" \"y\")(\"p\" \"q\" \"r\")):2 3⍴⍳6 ⋄ \"y\" \"q\"⌷M", "4"},
      {"T←\"aa\" \"bb\":1 2 ⋄ (\"cc\"⌷T)←3 ⋄ T", "<aa:1 bb:2 cc:3>"},
      {"T←1 2 3 ⋄ (\"cc\"⌷T)←4 ⋄ T", "<1 2 3 cc:4>"},
  };
  run_table(cases);
}

// Without keys, axes pair from the first one on, so 1 2 fits the rows of a 2 by 3 array and 1 2 3
// needs an axis given by number or name. Keyed axes pair by key in the order of the left side: a
// is 1+20 and b is 2+10. Keys found on one side only keep their value, so a:1 and c:20 pass
// through.
TEST(PrimitivesJoined, FramesAgreeByNameAndKey) {
  const Case cases[] = {
      {"1 2+2 3⍴⍳6", "2,3,:<1 2 3 5 6 7>"},
      {"(1 2 3)+2 3⍴⍳6", "LENGTH array shapes do not agree @7-8"},
      {"V←\"a\" \"b\":1 2 ⋄ W←\"b\" \"a\":10 20 ⋄ V+W", "<a:21 b:12>"},
      {"V←\"a\" \"b\":1 2 ⋄ W←\"b\" \"c\":10 20 ⋄ V+W", "<a:1 b:12 c:20>"},
      {"M←((\"x\" \"y\")(\"p\" \"q\" \"r\")):2 3⍴⍳6 ⋄ N←((\"y\" \"x\")(\"p\" \"q\" \"r\")):2 3⍴⍳6 ⋄ M+N",
       "2,3,:<3 5 7 3 5 7> k0(x y) k1(p q r)"},
      // Axis values by number or by name.
      {"(1 2)+⍠0⊢2 3⍴⍳6", "2,3,:<1 2 3 5 6 7>"},
      {"A←(\"r\" \"c\":2 3)⍴⍳6 ⋄ (1 2 3)+⍠\"c\"⊢A", "2,3,:<1 3 5 4 6 8> n0=r n1=c"},
      {"A←(\"r\" \"c\":2 3)⍴⍳6 ⋄ (1 2 3)+⍠\"z\"⊢A", "INDEX unknown axis: z @36-37"},
      {"A←(\"r\" \"c\":2 3)⍴⍳6 ⋄ ,⍠(\"r\" \"c\")⊢A", "<0 1 2 3 4 5>"},
      {",⍠⍬⊢2 3⍴⍳6", "2,3,1,:<0 1 2 3 4 5>"},
  };
  run_table(cases);
}

// A comma joins along the last axis and ⍪ along the first, unless ⍠ names another, where ¯1 counts
// from the end. A scalar fills the whole new row or column, and a vector counts as one of them, so
// its length must match the other axis: 1 2 3 does not fit two rows.
TEST(PrimitivesJoined, TransposeAndCatenate) {
  // Keyed rows are reordered before joining: N holds x as its second row, so 13 14 15 lands beside
  // the x row of M. Joining M to itself along the columns would repeat p, q and r, hence the
  // error.
  const Case cases[] = {
      {"⍉2 3⍴⍳6", "3,2,:<0 3 1 4 2 5>"},
      {"A←(\"r\" \"c\":2 3)⍴⍳6 ⋄ ⍴⍉A", "<c:3ₓ r:2ₓ>"},
      {"M←((\"x\" \"y\")(\"p\" \"q\" \"r\")):2 3⍴⍳6 ⋄ ⍉M", "3,2,:<0 3 1 4 2 5> k0(p q r) k1(x y)"},
      {"M←2 3⍴⍳6 ⋄ M,M", "2,6,:<0 1 2 0 1 2 3 4 5 3 4 5>"},
      {"M←2 3⍴⍳6 ⋄ M⍪M", "4,3,:<0 1 2 3 4 5 0 1 2 3 4 5>"},
      {"M←2 3⍴⍳6 ⋄ M,⍠0⊢M", "4,3,:<0 1 2 3 4 5 0 1 2 3 4 5>"},
      {"M←2 3⍴⍳6 ⋄ M,⍠¯1⊢M", "2,6,:<0 1 2 0 1 2 3 4 5 3 4 5>"},
      {"M←2 3⍴⍳6 ⋄ ⍴M,⍠1⊢1 2", "<2ₓ 4ₓ>"},
      {"M←2 3⍴⍳6 ⋄ M⍪5", "3,3,:<0 1 2 3 4 5 5 5 5>"},
      {"M←2 3⍴⍳6 ⋄ M,1 2 3", "LENGTH catenate frames differ @20-21"},
      {"A←(\"r\" \"c\":2 3)⍴⍳6 ⋄ A,⍠\"c\"⊢A", "2,6,:<0 1 2 0 1 2 3 4 5 3 4 5> n0=r n1=c"},
      // The other axis pairs by key; the joined axis keeps its keys unique.
      {"M←((\"x\" \"y\")(\"p\" \"q\" \"r\")):2 3⍴⍳6 ⋄ N←((\"y\" \"x\")(\"s\" \"t\" \"u\")):2 3⍴10+⍳6 ⋄ M,N",
       "2,6,:<0 1 2 13 14 15 3 4 5 10 11 12> k0(x y) k1(p q r s t u)"},
      {"M←((\"x\" \"y\")(\"p\" \"q\" \"r\")):2 3⍴⍳6 ⋄ N←((\"z\" \"w\")(\"r\" \"q\" \"p\")):2 3⍴10+⍳6 ⋄ M⍪N",
       "4,3,:<0 1 2 3 4 5 12 11 10 15 14 13> k0(x y z w) k1(p q r)"},
      {"M←((\"x\" \"y\")(\"p\" \"q\" \"r\")):2 3⍴⍳6 ⋄ M,M", "DOMAIN catenate has duplicate axis keys @45-46"},
      {"V←\"a\" \"b\":1 2 ⋄ V,\"c\":3", "<a:1 b:2 c:3>"},
  };
  run_table(cases);
}

TEST(PrimitivesJoined, Format) {
  // With a precision each number gets a blank before it, the first included, whereas the plain
  // form puts blanks only between numbers.
  const Case cases[] = {
      {"⍕1 2 3", "\"1 2 3\""},
      {"2⍕1 2 3", "\" 1.00 2.00 3.00\""},
  };
  run_table(cases);
}

// Appending follows the catenate rules, duplicate keys included. The row "q" "p":7 8 goes in as 8
// 7 to match columns p and q, and having no key of its own it shows as a dash. A row keyed q and r
// fails, since p has no partner.
TEST(PrimitivesJoined, KeyedAppendingAssignment) {
  const Case cases[] = {
      {"V←\"a\" \"b\":1 2 ⋄ V,←\"c\":3 ⋄ V", "<a:1 b:2 c:3>"},
      {"V←\"a\" \"b\":1 2 ⋄ V⍪←[\"c\":3] ⋄ V", "<a:1 b:2 c:3>"},
      {"V←\"a\" \"b\":1 2 ⋄ V,←4 ⋄ V", "<a:1 b:2 4>"},
      {"V←1 2 ⋄ V,←\"c\":3 ⋄ V", "<1 2 c:3>"},
      {"V←\"a\" \"b\":1 2 ⋄ V,←\"a\":3", "DOMAIN catenate has duplicate axis keys @20-21"},
      {"M←(\"x\" \"y\"):2 3⍴⍳6 ⋄ M⍪←\"z\":⍠0⊢1 3⍴9 ⋄ M", "3,3,:<0 1 2 3 4 5 9 9 9> k0(x y z)"},
      // The new row pairs with the columns by key.
      {"V←((\"x\" \"y\")(\"p\" \"q\")):2 2⍴⍳4 ⋄ V⍪←(\"q\" \"p\"):7 8 ⋄ V", "3,2,:<0 1 2 3 8 7> k0(x y -) k1(p q)"},
      {"V←((\"x\" \"y\")(\"p\" \"q\")):2 2⍴⍳4 ⋄ V⍪←(\"q\" \"r\"):7 8", "LENGTH catenate axis keys differ @40-41"},
      {"V←⍬ ⋄ V,←\"a\" ⋄ V", "\"a\""},
      // Another holder keeps the value it had.
      {"V←\"a\" \"b\":1 2 ⋄ U←V ⋄ V,←\"c\":3 ⋄ U V", "<<a:1 b:2> <a:1 b:2 c:3>>"},
  };
  run_table(cases);
}

TEST(PrimitivesJoined, KeyedAppendGrowsTheStoreHeldOnce) {
  auto s = session_new();
  // The assignment returns the appended value, not the whole of V.
  EXPECT_EQ(outcome(*s, "V←\"a\" \"b\":1 2 ⋄ V,←\"c\":3"), "<c:3>");
  // The address is taken after the first append, so only the later ones have to keep the store.
  // Keep just the pointer: a copied Item would be another holder, whose value an append must leave
  // as it was.
  const Storage* before = &std::get<Item>(s->globals.at("V")).as_array().store();
  EXPECT_EQ(outcome(*s, "V,←\"d\":4 ⋄ V,←5"), "5");
  // The same address after two more appends shows that V still uses the same store object, whether
  // the new item has a key or not.
  EXPECT_EQ(&std::get<Item>(s->globals.at("V")).as_array().store(), before);
  EXPECT_EQ(outcome(*s, "V"), "<a:1 b:2 c:3 d:4 5>");
}

}  // namespace
}  // namespace kavrel
