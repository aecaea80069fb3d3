// UserOperator: one terminal symbol of a flavor's syntax (an operator, a digit,
// a string delimiter, a blank, a line end, a bracket, a comment marker ...).
// The record has no behaviour of its own: the scanner finds rows by their
// text, and the engine dispatches on the role token (`location`), the type,
// the priorities and the mode bits. The action texts are descriptive only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/meta_data.h"
#include "core/object.h"
#include "core/user_list.h"

namespace kl {

// OpType codes (member mType); the words name the child scopes of a flavor's
// "Operators" tree.
enum OpType : std::int32_t {
  otVoid = 1,
  otPrefix = 2,
  otValue = 3,
  otSuffix = 4,
  otBinary = 5,
  otTrinary = 6,
};

// ScanMode bits (members ModeMask and NewMode, and the scanner's and
// evaluator's modes). Bit 16 is admitted by Define but used by no row.
inline constexpr std::int32_t ModeSource = 1;
inline constexpr std::int32_t ModeDigits = 2;
inline constexpr std::int32_t ModeSkip = 4;
inline constexpr std::int32_t ModeString = 8;

// The role tokens the system acts on, as a code: a row's RoleTag read once,
// where the record is defined or copied, so that a reader of the code need
// not compare texts. Other: any other token (the text then decides). The
// texts are those of OpRoleText; the codes compare exactly, as most readers
// of a role do.
enum class OpRole : std::uint8_t {
  Other,
  // The Default flavor.
  StringBegin,
  Digit,
  HexDigit,
  RomanDigit,
  RadixSuffix8,
  RadixSuffix10,
  RadixSuffix16,
  DoubleQuote,
  StringEnd,
  Add,
  Subtract,
  Multiply,
  IntDivide,
  BitwiseOr,
  ItemSeperator,
  Blank,
  NewLine,
  // The 6502 additions.
  ScopeBegin,
  ScopeEnd,
  CommentEOL,
  CommentMulti,
  CommentBegin,
  ExtendLine,
  MultiOp,
  EvalBegin,
  RadixPrefix2,
  RadixPrefix16,
  Negate,
  LowByte,
  HighByte,
  BankByte,
  CpuPC,
  EvalEnd,
  BitwiseAnd,
  BitwiseXor,
  Equal,
  NotEqual,
  ShiftLeft,
  Modulus,
  // Made by the scanner, the 8080 builder, the evaluator and the statement compiler.
  CommentEnd,
  Eof,
  NumVal,
  PopVal,
  PsudoPC,
  IsDef,
  IsLabelDef,
  RadixPrefix8,
  RadixPrefix10,
  ScopeRedo,
};
inline constexpr std::size_t kOpRoleCount = static_cast<std::size_t>(OpRole::ScopeRedo) + 1;

// The RoleTag of a role code; empty for Other.
TextView OpRoleText(OpRole role);
// The code of a RoleTag, compared exactly; Other for any other text.
OpRole OpRoleOf(TextView roleTag);
// The same without regard to letter case, for the readers that compare so.
OpRole OpRoleOfNoCase(TextView roleTag);

class UserOperator : public Object {
 public:
  TextView ClassName() const override { return u"UserOperator"; }

  Text mname;     // the operator's text; its key in every list
  Datum value;    // the ActionText (a Text once defined)
  Text location;  // the RoleTag
  // OpRoleOf(location), set where Define, LetValue or SetRole write location.
  OpRole role = OpRole::Other;
  Datum DefValue;          // the ActionText as defined
  Text DefLocation;        // MetaPath of a built-in row, "MetaScanner", "_Eval"
  Int16 Priority = 0;      // where the operator is met in the text
  Int16 PrioAlt = 0;       // once it is on the evaluator's operator stack
  std::int32_t mType = 0;  // OpType
  std::int32_t ModeMask = 0;
  std::int32_t NewMode = 0;
  std::int32_t PrefixSpace = 0;  // > 0 white space required, < 0 forbidden, 0 free
  Text Transform;                // second descriptive action text
  UserListRef Begins;            // none on every built-in row
  UserListRef Ends;              // terminators of an opener: UserDatum, value = opener's PrioAlt

  // Copies every member of src. Begins and Ends become references to src's
  // lists (shared, not owned: this record never releases them).
  void LetValue(const UserOperator& src);

  // location and role together. Code that writes location itself leaves
  // role as it was: a record whose role is read is given its token here.
  void SetRole(const Text& roleTag);

  // `Item` let: one member by property name, no range checks.
  void SetItem(TextView name, const std::shared_ptr<MetaData>& vData);
  // `Item` get: a new box for scalar members, the list itself for BEGINS/ENDS;
  // nullptr (none) after "Bad name for operator property".
  ObjRef Item(TextView name) const;

  const Text& Name() const override { return mname; }
  // `Name` let: only while the name is empty, else "Blocked data rename attempt".
  void SetName(const Text& newName);
  // Renames whenever newName is not empty.
  void ReName(const Text& newName) override;

  // Releases Begins and Ends, only when this record owns them (made by Define)
  // and Begins is set. Clears no reference; idempotent.
  void Release() override;

  // The one-time definition; True, or False after "Blocked data define" or
  // "Error defining operator". Takes ownership of begList and endList.
  Truth Define(const Text& name, const Text& nice, const Text& val, const Text& defLoc, Int16 prio1,
               Int16 prio2, std::int32_t opType, std::int32_t modeMsk, std::int32_t modeNew,
               std::int32_t prfxSpc, const Text& xform, UserListRef begList = nullptr,
               UserListRef endList = nullptr);

  // Whether Begins and Ends belong to this record (set by Define, cleared by LetValue).
  bool OwnsLists() const { return ownsLists_; }

  bool HasValue() const override { return true; }
  Datum GetValue() const override { return value; }
  void SetValue(const Datum& v) override { value = v; }
  const Text& GetLocation() const override { return location; }
  const Text& GetDefLocation() const override { return DefLocation; }

 private:
  bool ownsLists_ = false;
};

using UserOperatorRef = std::shared_ptr<UserOperator>;

}  // namespace kl
