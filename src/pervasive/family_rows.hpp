// The kernel families' functions, one row each. Every table about a family
// is made from its rows: the elementwise table its dispatcher reads, the
// monadic table, and the rule maps (rule_maps.hpp) that folds, scans and
// pair tables use. Adding a function to a family is one row here.
//
// Dyadic rows: X(kind, op, rule, result, fold, scan, simd)
//   kind, op  the named code (DyadicOp or CompareOp, number/ops.hpp)
//   rule      the family's rule type for it
//   result    Float, Complex, Integer or Boolean: the store its results make
//   fold      Y where reductions take the rule's typed fold, else N
//   scan      Y where scans take the rule's typed scan, else N
//   simd      Y where the rule has a vector block for two runs, N where
//             it has none
// The result and simd columns are checked against the rule where each
// table is made, so a row can neither claim nor deny what its rule has.
// Monadic rows: X(op, rule, result), result naming how the results are
// built (see each family's source).
#pragma once

// clang-format off

// Float: at least one side double (float_rules.hpp).
#define KV_FLOAT_ROWS(X)                                                   \
  X(DyadicOp,  Add,          Plus,         Float,   Y, Y, N)                \
  X(DyadicOp,  Subtract,     Minus,        Float,   Y, Y, N)                \
  X(DyadicOp,  Multiply,     Times,        Float,   Y, Y, N)                \
  X(DyadicOp,  Divide,       Divide,       Float,   Y, Y, N)                \
  X(DyadicOp,  Minimum,      Min,          Float,   Y, Y, N)                \
  X(DyadicOp,  Maximum,      Max,          Float,   Y, Y, N)                \
  X(CompareOp, Equal,        Equal,        Boolean, Y, Y, Y)                \
  X(CompareOp, NotEqual,     NotEqual,     Boolean, Y, Y, Y)                \
  X(CompareOp, Less,         Less,         Boolean, Y, Y, Y)                \
  X(CompareOp, LessEqual,    LessEqual,    Boolean, Y, Y, Y)                \
  X(CompareOp, Greater,      Greater,      Boolean, Y, Y, Y)                \
  X(CompareOp, GreaterEqual, GreaterEqual, Boolean, Y, Y, Y)                \
  X(DyadicOp,  Residue,      Residue,      Float,   Y, Y, N)                \
  X(DyadicOp,  Power,        Power,        Float,   Y, Y, N)                \
  X(DyadicOp,  Logarithm,    Log,          Float,   Y, Y, N)                \
  X(DyadicOp,  PiTimes,      PiRatio,      Float,   Y, Y, N)                \
  X(DyadicOp,  Root,         Root,         Float,   Y, Y, N)                \
  X(DyadicOp,  Gcd,          Gcd,          Float,   Y, Y, N)                \
  X(DyadicOp,  Lcm,          Lcm,          Float,   Y, Y, N)                \
  X(DyadicOp,  Binomial,     Binomial,     Float,   Y, Y, N)

// Complex: at least one side complex (complex_kernel.hpp).
#define KV_COMPLEX_ROWS(X)                                                 \
  X(DyadicOp,  Add,          Plus,         Complex, Y, Y, N)                \
  X(DyadicOp,  Subtract,     Minus,        Complex, Y, Y, N)                \
  X(DyadicOp,  Multiply,     Times,        Complex, Y, Y, N)                \
  X(DyadicOp,  Divide,       Divide,       Complex, Y, Y, N)                \
  X(CompareOp, Equal,        Equal,        Boolean, Y, Y, Y)                \
  X(CompareOp, NotEqual,     NotEqual,     Boolean, Y, Y, Y)

// Integers of one width (integer_width_rules.hpp, the rule at each width);
// the comparisons' vector blocks are at the widths the SIMD layer compares
// (16, 32 and 64 bits), so simd Y holds there and at no other width.
#define KV_INTEGER_ROWS(X)                                                 \
  X(DyadicOp,  Add,          Plus,         Integer, Y, Y, N)                \
  X(DyadicOp,  Subtract,     Minus,        Integer, Y, Y, N)                \
  X(DyadicOp,  Multiply,     Times,        Integer, Y, Y, N)                \
  X(DyadicOp,  Divide,       Divide,       Integer, Y, Y, N)                \
  X(DyadicOp,  Residue,      Residue,      Integer, Y, Y, N)                \
  X(DyadicOp,  Minimum,      Min,          Integer, Y, Y, N)                \
  X(DyadicOp,  Maximum,      Max,          Integer, Y, Y, N)                \
  X(DyadicOp,  Power,        Power,        Integer, Y, Y, N)                \
  X(DyadicOp,  Gcd,          Gcd,          Integer, Y, Y, N)                \
  X(DyadicOp,  Lcm,          Lcm,          Integer, Y, Y, N)                \
  X(DyadicOp,  Nand,         Nand,         Boolean, Y, Y, N)                \
  X(DyadicOp,  Nor,          Nor,          Boolean, Y, Y, N)                \
  X(CompareOp, Equal,        Equal,        Boolean, Y, Y, Y)                \
  X(CompareOp, NotEqual,     NotEqual,     Boolean, Y, Y, Y)                \
  X(CompareOp, Less,         Less,         Boolean, Y, Y, Y)                \
  X(CompareOp, LessEqual,    LessEqual,    Boolean, Y, Y, Y)                \
  X(CompareOp, Greater,      Greater,      Boolean, Y, Y, Y)                \
  X(CompareOp, GreaterEqual, GreaterEqual, Boolean, Y, Y, Y)

// Sentinel integers (sentinel_rules.hpp), by the translation unit that
// holds the rows' instances: + - × ÷, the exact functions, the Boolean ones.
#define KV_SENTINEL_INF_ROWS(X)                                            \
  X(DyadicOp,  Add,          PlusRule,         Integer, Y, Y, N)            \
  X(DyadicOp,  Subtract,     SubtractRule,     Integer, Y, Y, N)            \
  X(DyadicOp,  Multiply,     TimesRule,        Integer, Y, Y, N)            \
  X(DyadicOp,  Divide,       DivideRule,       Integer, Y, Y, N)
#define KV_SENTINEL_EXACT_ROWS(X)                                          \
  X(DyadicOp,  Residue,      ResidueRule,      Integer, Y, Y, N)            \
  X(DyadicOp,  Minimum,      MinRule,          Integer, Y, Y, N)            \
  X(DyadicOp,  Maximum,      MaxRule,          Integer, Y, Y, N)            \
  X(DyadicOp,  Power,        PowerRule,        Integer, Y, Y, N)            \
  X(DyadicOp,  Gcd,          GcdRule,          Integer, Y, Y, N)            \
  X(DyadicOp,  Lcm,          LcmRule,          Integer, Y, Y, N)
#define KV_SENTINEL_BOOLEAN_ROWS(X)                                        \
  X(DyadicOp,  Nand,         NandRule,         Boolean, Y, Y, N)            \
  X(DyadicOp,  Nor,          NorRule,          Boolean, Y, Y, N)            \
  X(CompareOp, Equal,        EqualRule,        Boolean, Y, Y, N)            \
  X(CompareOp, NotEqual,     NotEqualRule,     Boolean, Y, Y, N)            \
  X(CompareOp, Less,         LessRule,         Boolean, Y, Y, N)            \
  X(CompareOp, LessEqual,    LessEqualRule,    Boolean, Y, Y, N)            \
  X(CompareOp, Greater,      GreaterRule,      Boolean, Y, Y, N)            \
  X(CompareOp, GreaterEqual, GreaterEqualRule, Boolean, Y, Y, N)
#define KV_SENTINEL_ROWS(X) KV_SENTINEL_INF_ROWS(X) KV_SENTINEL_EXACT_ROWS(X) KV_SENTINEL_BOOLEAN_ROWS(X)

// Booleans (boolean.hpp): the rule is the BoolOp of BoolRule; ⌊ and ∧ are
// and, ⌈ and ∨ or.
#define KV_BOOLEAN_ROWS(X)                                                 \
  X(DyadicOp,  Minimum,      And,          Boolean, Y, Y, N)                \
  X(DyadicOp,  Lcm,          And,          Boolean, Y, Y, N)                \
  X(DyadicOp,  Maximum,      Or,           Boolean, Y, Y, N)                \
  X(DyadicOp,  Gcd,          Or,           Boolean, Y, Y, N)                \
  X(DyadicOp,  Nand,         Nand,         Boolean, Y, Y, N)                \
  X(DyadicOp,  Nor,          Nor,          Boolean, Y, Y, N)                \
  X(CompareOp, Equal,        Equal,        Boolean, Y, Y, N)                \
  X(CompareOp, NotEqual,     NotEqual,     Boolean, Y, Y, N)                \
  X(CompareOp, Less,         Less,         Boolean, Y, Y, N)                \
  X(CompareOp, LessEqual,    LessEqual,    Boolean, Y, Y, N)                \
  X(CompareOp, Greater,      Greater,      Boolean, Y, Y, N)                \
  X(CompareOp, GreaterEqual, GreaterEqual, Boolean, Y, Y, N)

// Monadic functions of a float store (float_family.cpp): Float results,
// Complex ones (floats when every one is real), or Integer ones in the
// 64-bit store.
#define KV_FLOAT_MONADIC_ROWS(X)                                           \
  X(Conjugate,   Conjugate,   Float)                                        \
  X(Negate,      Negate,      Float)                                        \
  X(Direction,   Direction,   Integer)                                      \
  X(Reciprocal,  Reciprocal,  Float)                                        \
  X(Magnitude,   Magnitude,   Float)                                        \
  X(Floor,       Floor,       Integer)                                      \
  X(Ceiling,     Ceiling,     Integer)                                      \
  X(Exponential, Exponential, Float)                                        \
  X(Logarithm,   Logarithm,   Float)                                        \
  X(UnitCircle,  UnitCircle,  Complex)                                      \
  X(PiTimes,     PiTimes,     Float)                                        \
  X(SquareRoot,  SquareRoot,  Float)                                        \
  X(Factorial,   Factorial,   Float)

// Monadic functions of a complex store (complex_family.cpp): Complex
// results, Float ones, or Split: integers from the rule's real form when
// every element is real, complex results when none is.
#define KV_COMPLEX_MONADIC_ROWS(X)                                         \
  X(Conjugate,   Conjugate,   Complex)                                      \
  X(Negate,      Negate,      Complex)                                      \
  X(Direction,   Direction,   Split)                                        \
  X(Reciprocal,  Reciprocal,  Complex)                                      \
  X(Magnitude,   Magnitude,   Float)                                        \
  X(Floor,       Floor,       Split)                                        \
  X(Ceiling,     Ceiling,     Split)                                        \
  X(PiTimes,     PiTimes,     Complex)                                      \
  X(Exponential, Exponential, Complex)                                      \
  X(Logarithm,   Logarithm,   Complex)                                      \
  X(UnitCircle,  UnitCircle,  Complex)                                      \
  X(SquareRoot,  SquareRoot,  Complex)

// Monadic functions of an integer store at width W (integer_family.cpp,
// the rules of integer_width_rules.hpp at W): Integer results at W, or
// Boolean ones.
#define KV_INTEGER_MONADIC_ROWS(X)                                         \
  X(Conjugate,   Same,        Integer)                                      \
  X(Negate,      Negate,      Integer)                                      \
  X(Direction,   Direction,   Integer)                                      \
  X(Reciprocal,  Reciprocal,  Integer)                                      \
  X(Magnitude,   Magnitude,   Integer)                                      \
  X(Floor,       Same,        Integer)                                      \
  X(Ceiling,     Same,        Integer)                                      \
  X(Not,         Not,         Boolean)

// Monadic functions of a sentinel-integer store (sentinel_family.cpp):
// Integer results in the sentinel representation, or Boolean ones.
#define KV_SENTINEL_MONADIC_ROWS(X)                                        \
  X(Conjugate,   Same,        Integer)                                      \
  X(Negate,      Negate,      Integer)                                      \
  X(Direction,   Direction,   Integer)                                      \
  X(Reciprocal,  Reciprocal,  Integer)                                      \
  X(Magnitude,   Magnitude,   Integer)                                      \
  X(Floor,       Same,        Integer)                                      \
  X(Ceiling,     Same,        Integer)                                      \
  X(Not,         Not,         Boolean)

// clang-format on

// A row's Y/N column as a keep or a drop of what follows.
#define KV_ROW_IF_Y(...) __VA_ARGS__
#define KV_ROW_IF_N(...)
#define KV_ROW_BOOL_Y true
#define KV_ROW_BOOL_N false
