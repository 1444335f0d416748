#include <gtest/gtest.h>

#include "eval_harness.hpp"

#include <string>
#include <vector>

#include "base/quick_roads.hpp"
#include "eval/session.hpp"
#include "execution/output_events.hpp"
#include "syntax/parser.hpp"
#include "syntax/source.hpp"

namespace kavrel {
namespace {

// The statements of a dfn body run by their bound forms give what the
// statement loop gives, run after run: the same value or error (kind,
// message, span), the same call list, the same number of looks for an
// interrupt, the same display.

struct Road {
  std::unique_ptr<Session> s = session_new();
  bool bound;
  RunResult run(const std::string& text) {
    const QuickRoads roads(bound);
    // Echoed: a value is shown unless quiet, so the output says which were.
    RunOptions options;
    options.echo = true;
    return run_source(*s, text, std::move(options));
  }
};

std::string calls_text(const RunResult& r) {
  std::string out;
  if (!r.error) return out;
  for (const CallSite& c : r.error->calls) out += std::to_string(c.span.start) + "-" + std::to_string(c.span.end) + " ";
  return out;
}

void expect_same(Road& bound, Road& general, const std::string& text) {
  // A text's first run in the process looks more often than its later ones
  // (while it is parsed): a scratch session takes that run.
  run_source(*session_new(), text, RunOptions{});
  const RunResult a = bound.run(text);
  const uint32_t looks_a = bound.s->control.countdown;
  const RunResult b = general.run(text);
  const uint32_t looks_b = general.s->control.countdown;
  EXPECT_EQ(describe(a), describe(b)) << text;
  EXPECT_EQ(calls_text(a), calls_text(b)) << text;
  EXPECT_EQ(looks_a, looks_b) << text;
  ASSERT_EQ(a.output.size(), b.output.size()) << text;
  for (size_t i = 0; i < a.output.size(); ++i) EXPECT_EQ(output_event_text(a.output[i]), output_event_text(b.output[i])) << text;
  EXPECT_EQ(bound.s->depth.depth, 0u) << text;
  EXPECT_TRUE(bound.s->frames.empty()) << text;
}

struct Case {
  const char* setup;
  std::vector<const char*> runs;  // each run twice; a run may change a name's class
};

// Each covered form, with a class change between runs where one can come,
// and errors inside each.
const Case CASES[] = {
    {"fib←{⍵<2 ? ⍵ ; (∇ ⍵-1)+∇ ⍵-2}", {"fib 10", "fib 1", "fib ¯1", "fib 'a'", "fib 2 3"}},
    {"down←{⍵=0 ? 0 ; 1+∇ ⍵-1} ⋄ tail←{⍵=0 ? 0 ; ∇ ⍵-1}", {"down 300", "tail 3000", "down 2.5", "tail ⍬"}},
    {"e←{⍵=0 ? ÷'a' ; 1+∇ ⍵-1} ⋄ et←{⍵=0 ? ÷'a' ; ∇ ⍵-1} ⋄ ep←{⍵=0 ? (÷'a') ; (∇ ⍵-1)}",
     {"e 3", "et 3", "ep 3", "1+e 2", "{e ⍵} 1", "{(e ⍵)} 1"}},
    // Names of every scope: arguments, locals, globals, ∇, a named dfn.
    {"X←10 ⋄ g←{⍵×2} ⋄ h←{g ⍵+X} ⋄ d←{⍺+⍵×2} ⋄ loc←{a←⍵+1 ⋄ b←a×X ⋄ a-b}",
     {"h 3", "3 d 4", "{⍺ d ⍵} 5", "{⍵ d ⍵} 1 2", "loc 4", "X←⍳3 ⋄ h 1", "X←{⍵} ⋄ h 1", "X←5 ⋄ h 1"}},
    // A function name becoming an array, and back, between runs.
    {"F←{⍵+1} ⋄ k←{F ⍵} ⋄ kb←{⍵ F 2} ⋄ kc←{(F ⍵)×2}",
     {"k 1", "kb 1", "kc 1", "F←5 ⋄ k 3", "F←5 ⋄ kb 3", "F←5 ⋄ kc 3", "F←- ⋄ k 3 ⋄ kb 3", "F←⍳ ⋄ kc 3"}},
    // Literals and strands, parentheses, a primitive on each side.
    {"s←{⍵+1 2 3} ⋄ p←{(⍵+1)×(⍵-1)} ⋄ m←{-⍵} ⋄ r←{2 3⍴⍵} ⋄ q←{⍵ ⍵} ⋄ n←{(⍵)}",
     {"s 1", "p 5", "m 4", "r ⍳6", "q 2", "n 7", "s 1 2", "p 'a'", "m 'a'", "r"}},
    // Touching-word trains on the argument after them.
    {"f←{⍵×2} ⋄ z←{⍵>1 ? ÷'a' ; -⍵} ⋄ ta←{1+f ⍵} ⋄ tb←{⊢+f ⍵} ⋄ tc←{-f ⍵} ⋄ td←{2⍴z ⍵} ⋄ te←{(1)+z ⍵}",
     {"ta 3", "tb 3", "tc 3", "td 1", "td 3", "te 0", "te 3", "f←1 ⋄ ta 3", "f←- ⋄ tb 3"}},
    // ⍺ absent and present, its default, a monadic call of ⍺.
    {"amb←{⍺←10 ⋄ ⍺+⍵} ⋄ both←{⍺-⍵} ⋄ only←{⍺}", {"amb 1", "2 amb 1", "amb 3", "both 1", "4 both 1", "only 1", "2 only 1"}},
    // An argument's last read handing it on: grown in place, read again by ⍎
    // where a name called after it turns out to hold ⍎, kept where it is read twice.
    // Read last inside a group, which a quick value reads whole.
    {"F←{⍵} ⋄ g←{⍵,≢⍵} ⋄ h←{5≤≢⍵ ? ⍵ ; ∇ ⍵,1} ⋄ k←{F ⍵ ⊣ 0} ⋄ m←{⍵ (⍵,0)} ⋄ n←{⍺,⍵} ⋄ c←{(≢⍵),⍨⍵} "
     "⋄ cm←{(2 2⍴0),⍨⍵} ⋄ gp←{(⍵),≢⍵} ⋄ kg←{F (⍵)} ⋄ kt←{F (≢⍵)} ⋄ gg←{((⍵)),⍵} ⋄ cs←{2 3⍴⍨⍵} ⋄ cd←{'a'-⍨⍵} "
     "⋄ cp←{1⊃⍨⍵} ⋄ co←{⍵ ⍴⍨ ⍵}",
     {"g⍣3⊢⍬", "h 1 2", "k \"⍵\"", "F←⍎ ⋄ k \"⍵\"", "m 1 2", "g \"a\"", "g 1 2⍴0", "0 n⍣3⊢1", "n 1", "c⍣3⊢⍬",
      "cm 1 2 3", "gp⍣3⊢⍬", "gp 1 2⍴0", "F←{⍵} ⋄ kg 1 2", "F←⍎ ⋄ kg \"⍵\"", "F←⍎ ⋄ kt \"⍵\"", "gg 1 2", "cs 4", "cs ⍬", "cd 1", "cp (1 2)(3 4)", "co 2"}},
    // Key paths and records written with text keys: fields of typed and
    // mixed records, a path on a name whose class changes, a missing key, an
    // absent ⍺ left out, a field or a key's name that holds a dyadic operator.
    {"R←[\"i\":1 \"s\":2] ⋄ p←{⍵.i+1} ⋄ q←{⍵.s+⍵.i} ⋄ r←{[\"i\":⍵.i+1 \"s\":⍵.s+⍵.i]} ⋄ t←{[\"a\":⍺ \"b\":⍵]} "
     "⋄ u←{⍵.a.b} ⋄ w←{[\"f\":{⍵} \"x\":⍵]} ⋄ G←[\"i\":1] ⋄ v←{G.i+⍵} ⋄ O←[\"o\":∘] ⋄ y←{1+O.o}",
     {"p R", "q R", "r R", "r⍣3⊢R", "r [\"i\":1 \"s\":\"ab\"]", "p [\"j\":1]", "p 5", "q [\"s\":1 \"i\":'a']",
      "t 1", "2 t 1", "u [\"a\":[\"b\":5]]", "w 1", "v 1", "G←{⍵} ⋄ v 1", "G←[\"i\":7] ⋄ v 1", "y 0",
      "i←∘ ⋄ q R", "i←{⍶ ⍹ ⍵} ⋄ q R", "i←{⍶ ⍹ ⍵} ⋄ r R", "q [\"s\":(1 2)(3 4) \"i\":⊂5 6]"}},
    // A key's name that names an array, a function or an operator too, read
    // after ⍵ goes; records whose keys stand elsewhere, or where a position
    // has none; a base rebound to a function, whose key is then a name read
    // that holds ⍎.
    {"R←[\"i\":1 \"s\":2] ⋄ rd←{r←⍵ ⋄ [\"i\":r.i+1 \"s\":r.s+r.i]} ⋄ rb←{r←⍵ ⋄ r←⊢ ⋄ (⊂[\"k\":0]) r.i ⊂\"⍵+1\"}",
     {"rd⍣3⊢R", "i←5 ⋄ rd⍣2⊢R", "i←⍎ ⋄ rd⍣2⊢R", "i←{⍶ ⍵} ⋄ s←{⍶ ⍹ ⍵} ⋄ rd⍣2⊢R", "R.s+R.i", "rd 5", "rd [\"s\":5 \"i\":1]",
      "rd [\"i\":1 \"s\":2],7", "rd⍣2⊢[\"s\":1 \"t\":0 \"i\":2]",
      "i←⍎ ⋄ rb⍣2⊢5 6", "i←{⍵} ⋄ rb⍣2⊢5 6"}},
    // A local assigned a run: a number, a function, an absent ⍺, no value, an
    // error inside; a name grown from itself, under a guard that reads it; a
    // local that held a function, ⍵ and a special name assigned.
    {"nv←{} ⋄ la←{a←⍵+1 ⋄ a×2} ⋄ lb←{f←+/ ⋄ f ⍵} ⋄ lc←{a←⍺ ⋄ a} ⋄ ld←{a←nv ⍵ ⋄ 1} ⋄ le←{x←⍵ ⋄ x←x,≢x ⋄ x} "
     "⋄ lf←{∞::x ⋄ x←⍵ ⋄ x←x,(2 2⍴1)} ⋄ lg←{a←÷⍵ ⋄ a} ⋄ lh←{f←⍳ ⋄ f←⍵ ⋄ f←f,0 ⋄ f} ⋄ li←{⍵←⍵,1 ⋄ ⍵} ⋄ lj←{∇←⍵ ⋄ 0}",
     {"la 1", "lb ⍳4", "lc 1", "2 lc 1", "ld 1", "le⍣3⊢⍬", "lf 1 2", "lg 0", "lg 2", "la 'a'", "lh 3", "li⍣2⊢0",
      "lj 1"}},
    // A name modified by a glyph's function: a local, a global, a name that
    // holds nothing or a function, an error inside.
    {"G←1 2 ⋄ ma←{x←⍵ ⋄ x,←≢x ⋄ x} ⋄ mb←{x←⍵ ⋄ x+←1 ⋄ x} ⋄ mc←{G,←⍵ ⋄ G} ⋄ md←{y,←1 ⋄ y} ⋄ me←{f←⍳ ⋄ f,←1 ⋄ 0} "
     "⋄ mf←{x←⍵ ⋄ x÷←0 ⋄ x}",
     {"ma⍣3⊢⍬", "mb 1 2", "mc 3", "G", "md 0", "me 0", "mf 1", "mf 0", "mb 'a'"}},
    // Results that are no arrays: a dfn or a pick that gives a function.
    {"mk←{⊢} ⋄ u←{(mk 0) ⍵} ⋄ pk←{(⊃⍵) 3} ⋄ nv←{} ⋄ w←{nv ⍵}", {"u 5", "pk ⊂-", "pk ⊂⍳", "w 1", "{⍵ ⍵} mk 0"}},
    // Predicates that are no Boolean singletons; undefined names.
    {"pr←{⍵ ? 1 ; 2} ⋄ un←{qq ⍵} ⋄ unb←{⍵+qq}", {"pr 0", "pr 2", "pr 1 0", "un 1", "unb 1", "qq←{⍵} ⋄ un 1", "qq←3 ⋄ unb 1"}},
    // An operator in the run, and an operand: the loop's own road, and the names around it.
    {"o←{+/⍵} ⋄ ob←{⍵+/⍳4} ⋄ oc←{f¨⍵} ⋄ f←{⍵×2}", {"o ⍳4", "ob 2", "oc 1 2", "f←- ⋄ oc 1 2"}},
    // A name the run's own ⍎ rebinds before it is read, to an array or a function.
    {"ex←{a←0 ⋄ a+⍎\"a←⍵ ⋄ 5\"} ⋄ ey←{a←0 ⋄ a+⍎\"a←- ⋄ 5\"}", {"ex 1", "ey 1", "ex 'a'"}},
    // Runs longer and deeper than a bound form holds.
    {"h←{1+2+3+4+5+6+7+⍵} ⋄ g←{⍵ ⍵ ⍵ ⍵ ⍵ ⍵ ⍵ ⍵} ⋄ deep←{((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((⍵+"
     "1))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))}",
     {"h 1", "g 2", "deep 3", "deep 'a'"}},
    // Scalar primitives on scalars, alone and inside longer runs: integer
    // overflow, exact quotients, floats within the tolerance, Boolean
    // operands and results, characters and arrays left to the general road,
    // domain errors.
    {"ar←{⍺+⍵} ⋄ su←{⍺-⍵} ⋄ mu←{⍺×⍵} ⋄ dv←{⍺÷⍵} ⋄ mx←{⍺⌈⍵} ⋄ mn←{⍺⌊⍵} ⋄ lp←{1+⍺×⍵-1} ⋄ ng←{-⍵} ⋄ cj←{+⍵} "
     "⋄ nl←{1+-⍵} ⋄ lt←{⍺<⍵} ⋄ le←{⍺≤⍵} ⋄ eq←{⍺=⍵} ⋄ ge←{⍺≥⍵} ⋄ gt←{⍺>⍵} ⋄ ne←{⍺≠⍵} ⋄ cl←{1+⍺<⍵} "
     "⋄ cm←{(⍺ lt ⍵),(⍺ le ⍵),(⍺ eq ⍵),(⍺ ge ⍵),(⍺ gt ⍵),⍺ ne ⍵}",
     {"9223372036854775807 ar 1", "¯9223372036854775808 su 1", "4611686018427387904 mu 2", "2 mu 3",
      "7 dv 2", "6 dv 3", "1 dv 0", "¯9223372036854775808 dv ¯1", "1.5 dv 0.25", "0.5 ar 0.25", "1 ar 0.5",
      "(1=1) ar 1=1", "(1=1) mx 0=1", "(1=1) mn 0=1", "3 mx (1=1)", "¯3 mn 2", "2.5 mx 1.5",
      "9223372036854775807 lp 3", "3 lp 4", "2.5 lp 0.5", "'a' lp 1", "1 2 lp 3",
      "ng ¯9223372036854775808", "ng 5", "ng 1=1", "ng 2.5", "cj 3", "cj 1=1", "nl 4", "nl 'a'",
      "1 cm 2", "2 cm 1", "3 cm 3", "(1=1) cm 1", "0.5 cm 0.5000000000000001", "0.5 cm 0.6", "1 cm 1.0",
      "'a' cm 'a'", "'a' cm 1", "1 cm 1 2", "3 cl 4", "'a' cl 'b'",
      "'a' ar 1", "1 su 'a'", "'a' mx 1", "1 ar ⊂1 2"}},
    // Touching-word trains whose last part is a dfn: an atop, a fork, A g h
    // with a scalar g, values that are no numbers or no values at all, an
    // overflow in g, a dfn of a late-bound name.
    {"at←{⍵=0 ? 0 ; -∇ ⍵-1} ⋄ fo←{⍵=0 ? 1 ; ⊢+∇ ⍵-1} ⋄ ag←{⍵=0 ? 1 ; ⍵×∇ ⍵-1} ⋄ ch←{⍵=0 ? 'a' ; 1+∇ ⍵-1} "
     "⋄ ov←{⍵=0 ? 9223372036854775806 ; 1+∇ ⍵-1} ⋄ nw←{} ⋄ ev←{1+nw ⍵} ⋄ fv←{⍵=0 ? ⊢ ; 1+∇ ⍵-1} "
     "⋄ lb←{⍵=0 ? 0 ; 1+later ⍵-1} ⋄ later←{lb ⍵} ⋄ tw←{1+⊢ 2+⊢ ⍵} ⋄ tx←{(1+⊢) 2+⊢ ⍵} ⋄ ty←{(1+⊢)(2×⊢) ⍵}",
     {"at 5", "fo 4", "ag 10", "ag 30", "ch 3", "ov 1", "ov 3", "ev 1", "fv 2", "lb 4", "ag 2.5", "ag 'a'", "tw 1",
      "tx 1", "ty 1"}},
    // A word's run that ends in its train, taken with no level of its own:
    // its first part a name that changes class between runs, its last a name
    // that becomes an array (the primitive road then), a train longer than a
    // word keeps, a word on another word's result.
    {"G←⊢ ⋄ H←{⍵×2} ⋄ wa←{⍵=0 ? 0 ; G+∇ ⍵-1} ⋄ wd←{G+H ⍵} ⋄ wf←{⍵=0 ? 0 ; ⊢-⊢+∇ ⍵-1} ⋄ f←{⍵+1} "
     "⋄ wc←{1+f 2×H ⍵} ⋄ ws←{'a'+H ⍵}",
     {"wa 3", "wd 4", "G←1 ⋄ wa 3 ⋄ wd 4", "G←{⍵} ⋄ wa 3", "G←÷ ⋄ wa 2", "G←'a' ⋄ wa 2", "G←1 ⋄ H←2 ⋄ wd 5",
      "H←{⍵×2} ⋄ wd 5", "wf 3", "wc 2", "f←2 ⋄ wc 2", "f←{⍵+1} ⋄ H←- ⋄ wc 2", "ws 1", "wc 'a'"}},
    // The arguments read at their slots, and the names around them: a local
    // of the enclosing dfn read in a nested one, an argument rebound by an
    // assignment, ⍺ bound after a local (away from its slot, which the last
    // dyadic call left named ⍺), a local erased (entries moved within the
    // frame), a global shadowed by a local of its name.
    {"X←100 ⋄ nest←{a←⍵×2 ⋄ {a+⍵+X} ⍵+1} ⋄ nd←{b←⍺ ⋄ ⍺{b+⍺×⍵}⍵} ⋄ sw←{⍵←⍵+1 ⋄ ⍵×2} ⋄ la←{a←1 ⋄ ⍺←5 ⋄ ⍺+a+⍵} "
     "⋄ er←{a←⍵ ⋄ b←2 ⋄ n←•ex 'a' ⋄ b+⍵+n} ⋄ gx←{X←⍵ ⋄ X+1} ⋄ ga←{⍵+X}",
     {"nest 3", "2 nd 3", "sw 4", "2 la 1", "la 1", "2 la 1", "er 7", "1 er 7", "er 7", "gx 5 ⋄ ga 1",
      "X←'a' ⋄ ga 1"}},
    // A recursion through a name rebound to another dfn, or to an array,
    // between calls.
    {"r←{⍵=0 ? 0 ; 1+q ⍵-1} ⋄ q←{r ⍵}",
     {"r 5", "q←{⍵} ⋄ r 5", "q←{⍵=0 ? 9 ; r ⍵} ⋄ r 5", "q←7 ⋄ r 5", "q←{r ⍵} ⋄ r 5", "]clear", "r 1",
      "r←{⍵=0 ? 0 ; 1+q ⍵-1} ⋄ q←{r ⍵} ⋄ r 3"}},
    // Frames kept from a deep dyadic recursion, their third entry named ⍺,
    // then used by monadic calls as deep that read ⍺.
    {"da←{⍵=0 ? ⍺ ; 1+⍺ ∇ ⍵-1} ⋄ ma←{⍵=0 ? ⍺ ; 1+∇ ⍵-1} ⋄ la←{⍵=0 ? 0 ; 1+{a←⍵ ⋄ ⍺←a ⋄ ⍺} ∇ ⍵-1}",
     {"2 da 400", "ma 400", "2 ma 400", "2 da 400", "ma 3", "2 la 300", "ma 300"}},
    // Values of reads and number functions alone, worked out before their
    // looks: predicates, last statements, groups and words inside longer
    // runs, a word that ends in a name, with the names changing class and
    // numbers the number functions leave to the road.
    {"a←2 ⋄ qa←{(⍵-1)×⍵+2} ⋄ qb←{⍵ × 1+a} ⋄ qc←{⍵} ⋄ qd←{0} ⋄ qe←{a<⍵ ? a ; ⍵} ⋄ qf←{(⍵)+(1)} ⋄ qg←{-(⍵)}",
     {"qa 3", "qb 3", "qc 4", "qd 1", "qe 5", "qe 1", "qf 2", "qg 3", "a←{⍵} ⋄ qb 3", "a←'x' ⋄ qe 1",
      "a←1.5 ⋄ qb 2", "qa 'a'", "qa 2.5", "qa 4611686018427387904", "a←⍳3 ⋄ qb 1", "a←2 ⋄ qe 3", "qg 'a'"}},
    // A tally among them, of any value: in a predicate, compared with a float
    // or a name, in a group; a name it reads that changes class.
    {"a←3 ⋄ ta←{3≤≢⍵ ? ≢⍵ ; 0} ⋄ tb←{(≢⍵)=a} ⋄ tc←{(≢⍵)+≢a} ⋄ td←{a<≢⍵ ? ⍵ ; ∇ ⍵,≢⍵} ⋄ te←{≢≢⍵}",
     {"ta 1 2 3", "ta 1 2", "ta 5", "ta 2 4⍴0", "ta [\"i\":1 \"s\":2 \"t\":3]", "ta ⍳1e6", "tb 'abc'", "tb ⍬",
      "a←2.00000000000001 ⋄ tb 1 2", "a←{⍵} ⋄ tb 1", "a←⍳4 ⋄ tc 1 2", "a←3 ⋄ td ⍬", "a←'x' ⋄ td ⍬", "te 1 2",
      "a←9007199254740992.5 ⋄ tb 1"}},
    // Chains of any length, whose registers are taken again once free: each
    // call's own primitive, a dfn, a word's train or a quiet result between,
    // a name that changes class where an earlier value's register serves again.
    {"f←{⍵×2} ⋄ q←{a←⍵} ⋄ F←{⍵} ⋄ ca←{1-2×3+4-5×6+7-⍵} ⋄ cb←{⍵*2-⍵÷4} ⋄ cc←{1+f 2×f 3-⍵} ⋄ cd←{1+q 2×q ⍵} "
     "⋄ ce←{(q ⍵)×2+q ⍵} ⋄ cf←{1+2×F 3+⍵} ⋄ cg←{⍵=1 ? 0 ; 1+∇ ⍵-1} ⋄ ch←{0=2|⍵ ? 1+3×⍵ ; ⍵÷2} ⋄ ci←{1+2+(q ⍵)} ⋄ cj←{1 + 2 + q ⍵}",
     {"ca 1", "ca 2.5", "ca 'a'", "cb 8", "cb 0", "cc 1", "cd 3", "ce 2", "cf 1", "F←- ⋄ cf 1", "F←9 ⋄ cf 1",
      "F←{⍵} ⋄ cg 50", "ch 6", "ch 7", "ch 'a'", "ci 1", "cj 1"}},
    // Operators on glyphs, derived once by the form, on names and words
    // left to the loop, deriving that fails, and operators in words.
    {"f←{⍵×2} ⋄ oa←{+/⍵} ⋄ ob←{+/ ⍵} ⋄ oc←{×\\⍵-1} ⋄ od←{-⍨⍵} ⋄ oe←{f¨⍵} ⋄ og←{⌽¨⍵} ⋄ oh←{+/+/⍵} "
     "⋄ oi←{1++/⍵} ⋄ oj←{(+/⍵)÷≢⍵} ⋄ ok←{⍵/⍵} ⋄ ol←{+/¨⍵} ⋄ om←{(+/ ⍵)+×⍨ ⍵} ⋄ on←{+/ +/ ⍵} ⋄ oq←{+.× ⍵}",
     {"oa ⍳5", "oa 'a'", "oa 2 3⍴⍳6", "ob ⍳4", "oc 3 4", "od 5", "oe 1 2", "og (1 2)(3 4)", "oh 2 2⍴⍳4", "oi ⍳3",
      "oj 1 2 3 4", "ok 2", "ol (1 2)(3 4)", "oa ⍬", "f←- ⋄ oe 1 2", "f←7 ⋄ oe 1 2", "om ⍳4", "om 'a'",
      "on 2 3⍴⍳6", "oq 2"}},
    // A dfn reached through a bound left argument in the last position: a
    // tail call; elsewhere a call of the word's bound function.
    {"e←{⍵=0?⍺;(⍺+1)∇ ⍵-1} ⋄ t←{⍵=0?⍺;⍺∇ ⍵-1} ⋄ x←4 ⋄ u←{⍵=0?x;x∇ ⍵-1} ⋄ n←{⍵=0?÷'a';(⍺+1)∇ ⍵-1} "
     "⋄ d←{⍵=0?⍺;1+(⍺+1)∇ ⍵-1} ⋄ g←{⍵=0?⍺;1+((⍺+1)∇ ⍵-1)} ⋄ h←{⍵=0?÷'a';1+((⍺+1)∇ ⍵-1)}",
     {"0 e 3000", "2 t 3000", "1 u 30", "0 n 5", "e 3", "0 d 300", "0 d 30000", "x←{⍵} ⋄ 1 u 3", "x←4 ⋄ 1 u 3",
      "0 g 300", "0 g 30000", "0 h 3", "x←{⍵} ⋄ 0 g 3"}},
    // Two words' trains held at once, a tail call through the outer one and
    // a call failing in the inner one.
    {"ak←{⍺=0?⍵+1;⍵=0?(⍺-1)∇ 1;(⍺-1)∇ ⍺∇ ⍵-1} ⋄ pw←{(⍺+1)× ⍺- 2× ⍵} ⋄ pe←{(⍺+1)× ⍺∇ ⍵}",
     {"2 ak 3", "1 ak 0", "3 pw 4", "1 pw ⍳3", "3 pe 'a'"}},
    // Nested runs of arrays spliced into the run that reads them: a name in
    // one that changes class, a call in one that gives a function or an
    // operator, an error and the depth limit within one, two in a chain.
    {"f←{⍵×2} ⋄ g←{⍵} ⋄ sa←{⍵,f⍵} ⋄ sb←{1+(f ⍵),⍵} ⋄ sc←{(⍎⍵) 3} ⋄ sd←{0 + 1,⍎⍵} ⋄ se←{⍵,÷⍵} "
     "⋄ sf←{⍵=0 ? 0 ; 1+(∇ ⍵-1)} ⋄ sg←{2×(g ⍵),g⍵} ⋄ sh←{(⍵,≢⍵),⍵,≢⍵}",
     {"sa 1 2", "f←3 ⋄ sa 1 2", "f←- ⋄ sa 1", "f←{⍵×2} ⋄ sb 1 2", "f←+/ ⋄ sb 1", "f←{⍵×2} ⋄ sc '-'", "sc '1'",
      "sd '2'", "sd '¨'", "sd '+'", "se 1 2", "se 0", "sf 300", "sf 30000", "sf 'a'", "sg 1", "g←2 ⋄ sg 1",
      "g←{⍵} ⋄ sh ⍬", "sh 'ab'"}},
    // The depth limit, in tail position and not.
    {"down←{⍵=0 ? 0 ; 1+∇ ⍵-1} ⋄ tail←{⍵=0 ? 0 ; ∇ ⍵-1}", {"down 30000", "tail 30000", "down 5000"}},
};

TEST(BoundForms, GiveWhatTheLoopGivesRunAfterRun) {
  for (const Case& c : CASES) {
    Road bound{session_new(), true}, general{session_new(), false};
    ASSERT_FALSE(bound.run(c.setup).error) << c.setup;
    ASSERT_FALSE(general.run(c.setup).error) << c.setup;
    for (int round = 0; round < 2; ++round)
      for (const char* text : c.runs) {
        expect_same(bound, general, text);
        expect_same(bound, general, text);
      }
  }
}

// A name redefined as another class while its statement is far from its
// first run, and a ]clear between runs.
TEST(BoundForms, FollowRedefinitionAndClear) {
  Road bound{session_new(), true}, general{session_new(), false};
  for (Road* r : {&bound, &general}) ASSERT_FALSE(r->run("G←{⍵+1} ⋄ k←{G ⍵}").error);
  for (int i = 0; i < 12; ++i) {
    const std::string redefine = i % 3 == 0 ? "G←{⍵+1}" : i % 3 == 1 ? "G←7" : "G←×";
    expect_same(bound, general, redefine + " ⋄ k 2");
    expect_same(bound, general, "k 3");
  }
  expect_same(bound, general, "]clear");
  expect_same(bound, general, "k 1");
  expect_same(bound, general, "G←{⍵-1} ⋄ k←{G ⍵} ⋄ k 1");
}

// An interrupt met at each of the looks a call makes, one after another:
// the same look fails on both roads, at the same span, with the same calls.
TEST(BoundForms, MeetAnInterruptAtTheSameLook) {
  const char* setup = "fib←{⍵<2 ? ⍵ ; (∇ ⍵-1)+∇ ⍵-2} ⋄ f←{⍵×2} ⋄ t←{1+f ⍵} ⋄ g←{(t ⍵)+⍵ f 1} ⋄ h←{1+2×-⍵} "
      "⋄ at←{⍵=0 ? 0 ; -∇ ⍵-1} ⋄ ev←{1+{'a'} ⍵} ⋄ fo←{⍵=0 ? 1 ; ⊢+∇ ⍵-1} ⋄ wc←{1+f 2×t ⍵} "
      "⋄ a←2 ⋄ qa←{(⍵-1)×⍵+2} ⋄ qb←{⍵ × 1+a} ⋄ qe←{a<⍵ ? a ; ⍵} ⋄ dn←{⍵=0 ? 0 ; 1+∇ ⍵-1} ⋄ mu←{⍵=0 ? 1 ; ⍵×∇ ⍵-1} "
      "⋄ ch←{1-2×3+4-f ⍵-1} ⋄ tb←{⍵=0?⍺;(⍺+1)∇ ⍵-1} ⋄ sm←{1++/⍵} ⋄ rc←{[\"i\":⍵.i+1 \"s\":⍵.s+⍵.i]} "
      "⋄ pa←{⍵.i+f ⍵.s} ⋄ R←[\"i\":1 \"s\":2] ⋄ gr←{⍵,≢⍵} ⋄ bd←{⍵=0?÷⍺;1+((⍺+1)∇ ⍵-1)} ⋄ ws←{(+/ ⍵)+×⍨ ⍵} "
      "⋄ cg←{(≢⍵),⍨⍵} ⋄ lg←{a←⍵ ⋄ x←a,≢a ⋄ x} ⋄ rd←{r←⍵ ⋄ q←[\"i\":r.i+1 \"s\":r.s+r.i] ⋄ q} "
      "⋄ gf←{3≤≢⍵ ? ⍵ ; ∇ ⍵,≢⍵} ⋄ tq←{(≢⍵)<a ? ⍵ ; ≢⍵} ⋄ cs←{2 3⍴⍨⍵} ⋄ cd←{'a'-⍨⍵} "
      "⋄ sc←{(⍎⍵) 3} ⋄ sf←{⍵=0 ? 0 ; 1+(∇ ⍵-1)} ⋄ se←{⍵,÷⍵}";
  for (const char* text : {"fib 4", "g 3", "h 3", "at 3", "ev 1", "fo 3", "wc 2", "qa 3", "qb 2", "qe 5", "qe 1",
                           "dn 3", "mu 3", "ch 2", "0 tb 3", "sm ⍳5", "rc⍣2⊢R", "pa R", "gr⍣3⊢⍬",
                           "0 bd 3", "ws ⍳3", "cg⍣3⊢⍬", "lg⍣3⊢⍬", "rd⍣2⊢R", "gf ⍬", "tq 1 2 3", "cs 4", "1+cd 1",
                           "sc '-'", "sf 3", "se 0"}) {
    Road bound{session_new(), true}, general{session_new(), false};
    for (Road* r : {&bound, &general}) ASSERT_FALSE(r->run(setup).error);
    ParseOutcome parsed = parse_source(source_new("<t>", text));
    ASSERT_TRUE(parsed.complete());
    auto run = [&](Road& r, uint32_t looks) {
      const QuickRoads roads(r.bound);
      r.s->control.interrupt->store(true);
      r.s->control.countdown = looks;
      Result<StatementOutcome> o = eval_statement(*r.s, parsed.program[0]);
      r.s->control.interrupt->store(false);
      r.s->frames.clear();
      r.s->current_frame.reset();
      r.s->depth.depth = 0;
      return o ? describe(Result<Outcome>(std::move(o->outcome)))
               : describe_error(o.error()) + " " + std::to_string(o.error().calls.size());
    };
    for (uint32_t looks = 0; looks < 400; ++looks) {
      const std::string a = run(bound, looks), b = run(general, looks);
      ASSERT_EQ(a, b) << text << " after " << looks << " looks";
      if (!a.starts_with("INTERRUPT")) break;
    }
  }
}

}  // namespace
}  // namespace kavrel
