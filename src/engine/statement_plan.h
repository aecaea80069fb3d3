// Statement plans: what the first reading of each distinct statement left,
// so that a later reading of the same text (a later pass, or a later line of
// the same text) goes through the same steps without scanning it again.
//
// A plan belongs to the statement's line and where in it the statement begins. It holds pieces, one for each reading of a part of the
// text that the statement made (an expression, ...), each keyed by where the
// reading began and the state it began in, and holding what the reading
// left: where it ended, the state it left, and the steps of its evaluation
// with the names it resolved. A later reading of that part in that state
// takes the piece when every name still resolves to what the reading went on
// with; otherwise it reads the text and the piece is read anew.
//
// What a piece depends on besides its key: the names (checked at every use),
// the mini-macros that may stand in the text (a plan holds while the keys of
// the "MiniMacs" tree stay; its pieces are dropped when they change), the
// dialect (fixed for the compile). A reading that changes the text (a
// mini-macro expanded, a comment that goes on into the next line, a text
// inserted), or shows a message box it does not keep as a step, leaves no
// piece, and the plan is not used for the rest of that statement.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/text.h"
#include "engine/expr_piece.h"

namespace kl {

class Object;
class UserDatum;
class UserOperator;

// An expression read: where and how the reading began (positions from the
// statement's start, 0 its first character), and what it left.
struct ExprEntry {
  // The key.
  std::int32_t at = 0;
  std::int32_t max = 0;
  std::int32_t mode = 0;  // the evaluator's mode
  std::int32_t priority = 0;
  std::int32_t radix = 0;
  std::int32_t field = 0;
  Truth didBlank = False;
  Truth valPhase = False;
  // What it left.
  std::int32_t beg = 0;
  std::int32_t end = 0;
  const UserOperator* now = nullptr;  // the operator that ended it, an entry of the operator table
  std::int32_t nowIndex = -1;         // its item index there
  std::int32_t exitMode = 0;          // without ModeSkip
  std::int32_t exitPriority = 0;
  std::int32_t exitRadix = 0;
  Truth exitValPhase = False;
  Truth exitDidBlank = False;
  ExprPiece piece;
};

// A field of the statement read (by the statement's field readers): where
// and how the reading began, and what it left.
enum class FieldKind : std::uint8_t { Label, Operation, ScopeMark, Comment, MultiOp };

struct FieldEntry {
  // The key.
  FieldKind kind = FieldKind::Label;
  Truth didBlank = False;
  std::int32_t at = 0;
  std::int32_t priority = 0;  // the evaluator's (a block comment opens above it)
  std::int32_t mode = 0;
  // What it left.
  std::int32_t beg = 0;
  std::int32_t end = 0;
  Truth exitDidBlank = False;
  bool named = false;                 // Label, Operation: a name was read (its candidates in name)
  const Object* entry = nullptr;      // Operation: the row found
  std::shared_ptr<UserDatum> found;   // ... as the operation
  const Object* instTree = nullptr;   // ... and the tree that holds it
  std::shared_ptr<UserOperator> op;  // ScopeMark, Comment, MultiOp: the operator read, an entry of the table
  bool redo = false;  // ScopeMark: an end mark followed by a begin mark
  NameRead name;
};

// An operand that the instruction matcher read in its trials: where, and
// what it found (a lone register or flag name is noted with its value).
struct TrialRead {
  std::int32_t at = 0;
  bool acts = true;  // the read looked a name up, or said something (else it changes nothing)
  bool good = false;
  std::uint8_t tail = 0;  // 0: none; 1: "Registers"; 2: "Flags"
  Datum value;
};

// An addressing mode the matcher kept: views of the table rows.
struct KeptMode {
  TextView name;
  TextView pattern;
  TextView opcode;
};

// The instruction matcher's reading of an operand: the key, the trials'
// reads, the modes it kept and the state it left.
struct MatchEntry {
  const void* mnemonic = nullptr;
  std::int32_t at = 0;
  std::int32_t mode = 0;
  std::int32_t priority = 0;
  std::vector<TrialRead> trials;
  std::vector<KeptMode> kept;
  // Where a read the plan leaves out would have left the cursor, the parser's
  // blank state and the evaluator's.
  std::int32_t end = 0;
  Truth exitDidBlank = False;
  Truth exitBadLine = False;
  Truth exitValPhase = False;
  std::int32_t exitPriority = 0;
  std::int32_t exitRadix = 0;
};

// A register name read at a place: what the look-up of the register table found there.
struct RegisterEntry {
  std::int32_t at = 0;
  const void* table = nullptr;  // the text of the table's name in the pattern
  std::shared_ptr<Object> entry;
  std::int32_t len = 0;
};

struct StatementPlan {
  std::uint64_t miniStamp = 0;  // the "MiniMacs" keys the pieces were read with
  std::vector<ExprEntry> exprs;
  std::vector<FieldEntry> fields;  // in the order they were read
  std::vector<MatchEntry> matches;
  std::vector<RegisterEntry> registers;

  // hint: where to look first (the entry after the last one found).
  FieldEntry* FindField(FieldKind kind, std::int32_t at, Truth didBlank, std::int32_t priority,
                        std::int32_t mode, size_t& hint);

  ExprEntry* FindExpr(std::int32_t at, std::int32_t max, std::int32_t mode, std::int32_t priority,
                      std::int32_t radix, std::int32_t field, Truth didBlank, Truth valPhase);
  // A new entry at its place (the caller sets it, at included).
  ExprEntry& AddExpr(std::int32_t at);
  std::size_t Bytes() const;
};

// What an expression read, a field read keeps in memory.
std::size_t EntryBytes(const ExprEntry& e);
std::size_t FieldBytes(const FieldEntry& f);

// The plans of one line's statements, by where each begins.
struct LinePlan {
  const Text* text = nullptr;  // the line (the store's key)
  std::vector<std::pair<std::int32_t, std::unique_ptr<StatementPlan>>> statements;

  StatementPlan* At(std::int32_t from);
};

class StatementPlans {
 public:
  StatementPlans();

  // Plans are on unless the environment variable KOLVANE_PLANS is "0"; a
  // compile can switch them (the comparison of both ways in the tests).
  static bool OnByDefault();
  void SetOn(bool on) { on_ = on; }
  bool On() const { return on_; }

  // The plans of a line's text, made when new; nullptr when plans are off or
  // the store is full (its statements are then read in full).
  LinePlan* Of(TextView line);
  // Of, for line `line` of a source (`source` names it among the sources of
  // the compile): found there without a look-up of the text when the line
  // reads as it did last time.
  LinePlan* Of(std::int32_t source, std::int32_t line, TextView text);
  // The plan of the statement that begins at `from` of a line, made when new.
  StatementPlan* At(LinePlan& line, std::int32_t from);
  // A piece read anew: the store's account of its size; false when the
  // store is full (the piece is not kept).
  bool Room() const { return bytes_ < kMaxBytes; }
  void Grew(std::size_t bytes) { bytes_ += bytes; }
  void Release();

  // The store's bound: when its plans hold more, no further plan is made.
  static constexpr std::size_t kMaxBytes = std::size_t{64} << 20;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(TextView t) const noexcept { return std::hash<TextView>{}(t); }
  };
  struct Equal {
    using is_transparent = void;
    bool operator()(TextView a, TextView b) const noexcept { return a == b; }
  };
  std::unordered_map<Text, std::unique_ptr<LinePlan>, Hash, Equal> plans_;
  std::vector<std::vector<LinePlan*>> bySource_;
  std::size_t bytes_ = 0;
  bool on_ = true;
};

}  // namespace kl
