// Statement plans: what the first reading of each distinct statement left,
// so that a later reading of the same text (a later pass, or a later line of
// the same text) goes through the same steps without scanning it again.
//
// A plan belongs to the statement's line and where in it the statement
// begins. It holds pieces, one for each reading of a part of the text that
// the statement made (an expression, a field, the instruction matcher's
// modes), each keyed by where the reading began and the state it began in,
// and holding what the reading left: where it ended, the state it left, and
// the steps of its evaluation with the names it resolved. A later reading of
// that part in that state takes the piece when every name still resolves to
// what the reading went on with; otherwise it reads the text, and the piece
// is read anew.
//
// What a piece depends on besides its key: the names (checked at every use:
// a name keeps what its look-up read of its name spaces, and where the
// spaces read alike it stops where it stopped; otherwise it is looked up
// again and must lead where it led), the mini-macros that may stand in the
// text (a plan holds while the keys of the "MiniMacs" tree stay; its pieces
// are dropped when they change), the dialect and the CPU's tables (fixed for
// the compile). A reading that changes the text (a mini-macro expanded, a
// comment that goes on into the next line, a text inserted), or shows a
// message box it does not keep as a step, leaves no piece, and the plan is
// not used for the rest of that statement.
//
// The pieces are kept as bytes, one record after the other in the order the
// statement read them, the records of all statements in one array; a piece is
// read into a working form when it is used.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/datum.h"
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
  std::int32_t nowIndex = -1;  // the operator that ended it, by its item index in the operator table
  std::int32_t exitMode = 0;          // without ModeSkip
  std::int32_t exitPriority = 0;
  std::int32_t exitRadix = 0;
  Truth exitValPhase = False;
  Truth exitDidBlank = False;
  // Kept while skipping, and its text reads alike when not skipping: it
  // also serves a reading that does not skip (the instruction matcher's
  // trials read skipping, the encoder does not).
  bool servesEither = false;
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
  bool named = false;          // Label, Operation: a name was read
  bool found = false;          // Operation: an instruction was found (the item its hit names) ...
  std::int32_t instTree = -1;  // ... in this tree of gNameTrees
  const void* entry = nullptr;  // Operation: what the look-up found (compared, never read)
  std::int32_t op = -1;        // ScopeMark, Comment, MultiOp: the operator read, by its item index in the table
  bool redo = false;           // ScopeMark: an end mark followed by a begin mark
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
  // Where the matcher left the cursor, the parser's blank state and the evaluator's.
  std::int32_t end = 0;
  Truth exitDidBlank = False;
  Truth exitBadLine = False;
  Truth exitValPhase = False;
  std::int32_t exitPriority = 0;
  std::int32_t exitRadix = 0;
};

class StatementPlans;

// The plan of one statement: where its records stand in the store.
class StatementPlan {
 public:
  // The piece of each kind whose key fits, read into the store's working
  // form of that kind; nullptr when there is none.
  ExprEntry* FindExpr(const ExprEntry& key);
  FieldEntry* FindField(const FieldEntry& key);
  MatchEntry* FindMatch(const void* mnemonic, std::int32_t at, std::int32_t mode, std::int32_t priority);
  // Keeps a piece read anew (in place of one with its key).
  // e's piece is left out: piece is kept with it.
  void Keep(const ExprEntry& e, const ExprPiece& piece);
  void Keep(const FieldEntry& f);
  void Keep(const MatchEntry& m);
  // Writes back what a name read found out when its spaces read otherwise
  // than before (a name of the piece last found).
  void Update(const NameRead& name);

  std::uint64_t miniStamp = 0;  // the "MiniMacs" keys the pieces were read with
  void Clear();
  // A reading of the statement begins: its pieces are looked for from the first.
  void Begin() { next_ = 0; }

 private:
  friend class StatementPlans;
  // A record's parts, by their places in the store's bytes.
  struct Record {
    std::uint8_t kind;
    std::size_t keyAt, keyLen, bodyAt, bodyLen;
    std::size_t End() const { return bodyAt + bodyLen; }
  };
  Record RecordAt(std::size_t at) const;
  // Where the body of the record of this kind and key begins (0: none);
  // start: where the record begins.
  std::size_t Find(std::uint8_t kind, const std::uint8_t* key, std::size_t keyLen, std::size_t* start = nullptr);
  bool Fits(std::size_t at, std::uint8_t kind, const std::uint8_t* key, std::size_t keyLen, std::size_t& body) const;
  void Put(std::uint8_t kind, const std::uint8_t* key, std::size_t keyLen, const std::uint8_t* body,
           std::size_t bodyLen);
  void Index(std::size_t at);
  const std::uint8_t* Bytes() const;
  std::uint8_t* Bytes();

  StatementPlans* store_ = nullptr;
  std::int32_t from_ = 0;       // where the statement begins in its line
  std::uint32_t sibling_ = 0;   // the line's next statement (its number + 1; 0: none)
  std::uint32_t chunk_ = 0xFFFFFFFFu;  // the records: in this chunk of the store's bytes ...
  std::uint32_t at_ = 0;               // ... from here
  std::uint32_t size_ = 0;
  std::uint32_t next_ = 0;      // the record after the last one found (from at_)
  std::uint32_t dead_ = 0;      // bytes of records written over
  std::uint32_t records_ = 0;   // live records
  std::uint64_t keys_ = 0;      // two bits of each key kept: most keys never kept are told at once
  // A plan of many records (a long line's) finds them by their keys' hashes.
  static constexpr std::size_t kIndexFrom = 32;
  static constexpr std::ptrdiff_t kIndexEntryBytes = 48;  // a node of the map, as counted
  std::unique_ptr<std::unordered_multimap<std::uint64_t, std::uint32_t>> index_;  // offsets from at_
};

// Every plan of a compile: the lines' texts, the plans of their statements,
// and the records of the plans, each in one array.
class StatementPlans {
 public:
  StatementPlans();

  // Plans are on unless the environment variable KOLVANE_PLANS is "0".
  static bool OnByDefault();
  void SetOn(bool on) { on_ = on; }
  bool On() const { return on_; }

  // A line's plans, by number (kNoLine: none).
  static constexpr std::uint32_t kNoLine = 0xFFFFFFFFu;
  // The plans of a line's text, made when new; kNoLine when plans are off or
  // the store is full (its statements are then read in full).
  std::uint32_t Of(TextView line);
  // Of, for line `line` of a source (`source` names it among the sources of
  // the compile): found there without a look-up of the text when the line
  // reads as it did last time.
  std::uint32_t Of(std::int32_t source, std::int32_t line, TextView text);
  // The plan of the statement that begins at `from` of a line, made when new.
  StatementPlan* At(std::uint32_t line, std::int32_t from);
  bool Room() const { return Bytes() < kMaxBytes; }
  // What the plans hold, as counted.
  std::size_t Bytes() const;
  void Grew(std::ptrdiff_t bytes) { bytes_ = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(bytes_) + bytes); }
  void Release();

  // The store's bound: when its plans hold more, no further piece is kept.
  static constexpr std::size_t kMaxBytes = std::size_t{48} << 20;

  // The working forms the records are read into (one piece of each kind is
  // in use at a time), and what the records refer to.
  ExprEntry expr;
  FieldEntry field;
  MatchEntry match;
  FieldEntry fieldKey;  // the key of the field being looked for
  std::int32_t ModeId(const KeptMode& m);
  const KeptMode& Mode(std::int32_t id) const { return modes_[static_cast<size_t>(id)]; }
  std::int32_t CopyId(const std::shared_ptr<UserOperator>& op);
  const std::shared_ptr<UserOperator>& Copy(std::int32_t id) const { return copies_[static_cast<size_t>(id)]; }
  // Candidate lists of names, kept once.
  std::uint32_t CandsId(const std::vector<NameCand>& cands);
  const std::vector<NameCand>& Cands(std::uint32_t id) const { return cands_[id]; }

  // Scratch for the records being written (their sizes are their room).
  std::vector<std::uint8_t> key_;
  std::vector<std::uint8_t> body_;

 private:
  friend class StatementPlan;
  // A line's text stands in chars_ one byte to a character, or two (low
  // byte first) when a character is past 255.
  struct Line {
    std::uint32_t textAt;
    std::uint32_t textLen;  // characters; the top bit: two bytes to a character
    std::uint32_t first;    // its first statement (number + 1; 0: none)
    std::uint32_t chain;    // the next line of its hash bucket (number + 1; 0: none)
    std::uint32_t hash;     // of its text
  };
  static constexpr std::uint32_t kWide = 0x80000000u;
  bool Same(const Line& l, TextView text) const;
  void Rehash();
  // The records of every plan, in chunks: a plan's records stand together
  // in one chunk, and move to the newest when they grow past their room.
  static constexpr std::uint32_t kNoChunk = 0xFFFFFFFFu;
  static constexpr std::size_t kChunk = std::size_t{1} << 20;
  struct Chunk {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::uint32_t size = 0;
    std::uint32_t used = 0;
    std::uint32_t garbage = 0;  // bytes of records that moved away
  };
  // Makes room for n more bytes behind the records of plan p.
  void MakeRoom(StatementPlan& p, std::size_t n);
  // p's records are no longer where they stand.
  void Drop(StatementPlan& p);
  // p's records moved, or closed up: what was read of them no longer stands.
  void Moved(StatementPlan& p);
  // A chunk with room for n bytes behind its last ones.
  std::uint32_t Place(std::size_t n);
  void Compact();
  std::vector<Chunk> chunks_;
  std::uint32_t current_ = kNoChunk;  // the chunk that small plans go to
  std::size_t chunkBytes_ = 0;

  std::vector<std::uint8_t> chars_;  // the lines' texts
  std::vector<Line> lines_;
  std::vector<std::uint32_t> buckets_;  // line number + 1; 0: empty
  std::uint32_t hintLine_ = kNoLine;    // the line and plan (number + 1) At found last
  std::uint32_t hintPlan_ = 0;
  std::deque<StatementPlan> plans_;
  std::size_t garbage_ = 0;               // bytes of records that moved away
  std::uint32_t epoch_ = 1;               // counts the moves of records
  std::vector<std::vector<std::uint32_t>> bySource_;
  std::vector<KeptMode> modes_;
  std::unordered_map<const char16_t*, std::vector<std::int32_t>> modeIds_;  // by the pattern's text
  // Operators made by the evaluator (copies of rows) that pieces apply.
  std::vector<std::shared_ptr<UserOperator>> copies_;
  std::unordered_map<const UserOperator*, std::int32_t> copyIds_;
  std::vector<std::vector<NameCand>> cands_;
  std::unordered_multimap<std::uint64_t, std::uint32_t> candsIds_;  // by a hash of the list
  std::size_t bytes_ = 0;
  bool on_ = true;
};

}  // namespace kl
