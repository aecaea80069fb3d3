// ExprPiece: what the reading of one expression left, as steps that the
// evaluator executes. Reading an expression (KLeval::Work) scans its text,
// resolves its names and emits these steps, each executed as it is emitted;
// a statement plan keeps the piece, so that a later reading of the same text
// in the same state executes the steps without scanning anything.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/datum.h"
#include "core/text.h"
#include "defs/user_operator.h"

namespace kl {

enum class ExprCode : std::uint8_t {
  Const,    // push consts[a] (while skipping: Null, consts[a] or consts[b], by the flags)
  Name,     // push the identifier that names[a] resolves to
  Touch,    // resolve names[a] for what the look-up changes, and push nothing
  Pc,       // push the program counter (flags: kAsBytes)
  IsDef,    // push the definedness that names[a] reads
  Apply,    // the working operator opers[a] on the values on top (flags: kAsNumber)
  Append,   // append texts[a] to the top value when it is a text
  Convert,  // the top values' digits to a number in radix b (0: the no-radix form)
  Report,   // report texts[a] at level b
  Box,      // message box texts[a]
  BadLine,  // the statement fails
};

// Flags of a step.
inline constexpr std::uint8_t kNotSkipping = 1;  // Append, Report, Box: only while not skipping
inline constexpr std::uint8_t kSkipNull = 2;     // Const: Null while skipping
inline constexpr std::uint8_t kSkipOther = 4;    // Const: consts[b] while skipping
inline constexpr std::uint8_t kAsBytes = 8;      // Pc: as a byte array of the address size
inline constexpr std::uint8_t kAsNumber = 16;    // Apply: a literal's number-value record

struct ExprOp {
  ExprCode code;
  std::uint8_t flags = 0;
  std::uint16_t a = 0;
  std::int32_t b = 0;
};

// One candidate of a name read (what CheckName left), in stack order: the
// name is the text where the name read begins, as long as the tree's rule
// takes it; its key is that text folded by the rule.
struct NameCand {
  std::int32_t tree = -1;  // index in gNameTrees
  std::int32_t len = 0;
};

// How the reading of an expression went on after a name.
enum class NameUse : std::uint8_t {
  None,           // nothing resolved
  Identifier,     // an identifier was pushed
  Function,       // a built-in function: an operator made from its entry
  UserFunction,   // a function defined elsewhere: a message, no value
  NewIdentifier,  // a new identifier where none is made: a message, no value
  IsDef,          // the argument of a definedness function
};

// Where a look-up stopped (see MetaScanner's NameHit), kept with a name read.
struct KeptHit {
  std::uint8_t kind = 0;  // NameHit::Kind
  std::int8_t cand = -1;
  std::int32_t index = -1;
  const void* node = nullptr;  // the ScopeNode
};

// One name of an expression, and what the reading did with it.
struct NameRead {
  std::int32_t at = 0;     // where the name begins
  std::int32_t field = 0;  // the parser's field when it was read
  std::vector<NameCand> cands;
  NameUse use = NameUse::None;
  std::int32_t advance = 0;  // characters the cursor moved past the name
  Text role;                 // Function: the function's role; IsDef: "IsDef" or "IsLabelDef"
  // What the look-up read of its name spaces (MetaScanner::ReadState) and
  // where it stopped: while they read the same, it stops there again.
  std::uint64_t state = 0;
  KeptHit hit;
  // Where a plan keeps the state and hit (0: in none), while the plan's
  // records stand as they stood when this was read (its epoch).
  std::uint32_t record = 0;
  std::uint32_t epoch = 0;
};

struct ExprPiece {
  std::vector<ExprOp> ops;
  std::vector<Datum> consts;
  std::vector<NameRead> names;
  std::vector<UserOperatorRef> opers;
  std::vector<Text> texts;

  void Clear() {
    ops.clear();
    consts.clear();
    names.clear();
    opers.clear();
    texts.clear();
  }
};

}  // namespace kl
