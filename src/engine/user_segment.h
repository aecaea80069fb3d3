// UserSegment: collects the bytes a pass generates, at their addresses, in
// spans (MetaSpan) kept in address order, with the program counter and the
// per-pass bounds (lowest address written, one past the highest, size).
//
// Program counter and write position: the first positioning of a pass (the
// first program-counter assignment, or the first write) sets the write
// address; later program-counter assignments only keep an offset that the
// program counter adds, while the bytes go on at the write address. Only
// SetAddress (a reserve) and writing move the write position.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "core/fast_stack.h"
#include "core/object.h"
#include "core/scope_tree.h"
#include "core/user_list.h"
#include "engine/meta_span.h"

namespace kl {

// The only flag bit in use: the segment keeps its bytes, warns about
// mis-definition, rewinding and over-writing, and is written to the output.
inline constexpr std::int32_t SegStoresData = 2;

// One bound of a segment.
class SegDef : public Object {
 public:
  TextView ClassName() const override { return u"SegDef"; }

  Datum value = Datum::Null();  // the bound's address; Null = undefined
  Datum prev = Datum::Null();   // the value at the start of the previous pass
  Truth fixed = False;          // not to be changed by generation
};

using SegDefRef = std::shared_ptr<SegDef>;

class UserSegment : public Object, public SpannedItem {
 public:
  UserSegment();
  TextView ClassName() const override { return u"UserSegment"; }

  Text location;  // where the program counter was first used in the pass
  Text DefLocation;
  Text Bank;
  std::int32_t aliSize = 1;
  std::int32_t aliOff = 0;
  SegDefRef lowest;
  SegDefRef highest;
  SegDefRef base;   // absent until SetAddress or the run state makes it
  SegDefRef limit;  // 2^(8 x address size): the end of the program counter's space
  SegDefRef size;   // largest spanned size
  std::uint8_t FillValue = 255;
  std::uint8_t ErrorValue = 63;  // the byte written for ErrorBytes items ('?')
  std::int32_t flags = 30;
  std::int32_t Rewind = 1;
  std::int32_t Overlap = -1;
  std::int32_t Wrap = 1;
  Datum prevAdrs = Datum::Null();  // last address written; Null before the first write
  Truth didWarn = False;
  UserListRef Spans;
  MetaSpanRef nowSpan;
  std::shared_ptr<FastStack> VirtualPCs;  // at most one entry: the program-counter offset

  // Set by the run state: the CPU's AddressSize8 (width of GetAddress and of limit).
  std::int32_t addressSize8 = 2;
  // Set by the run state: the active source's LocationName, for `location`.
  // Unset, the location stays empty.
  std::function<Text()> locationSource;
  // Set by the run state: counts a generation error of the pass. Unset,
  // nothing is counted.
  std::function<void()> countGenError;

  const Text& Name() const override { return name_; }
  void ReName(const Text& newName) override { name_ = newName; }
  const Text& GetLocation() const override { return location; }
  const Text& GetDefLocation() const override { return DefLocation; }
  bool HasValue() const override { return true; }
  // `value` as a 32-bit integer datum.
  Datum GetValue() const override { return Datum::ErrorBytes(value()); }

  void Release() override;
  // Number of bytes generated: the sum of the spans' byte counts.
  std::int32_t value() const;
  // The start address of the previous pass, -1 when undefined.
  double DefValue() const;
  // The program counter: a Number, or Null while unpositioned or undefined.
  // One outside the address space (0 up to limit) is reported.
  Datum NowPC();
  void SetNowPC(const Datum& adrs);
  void PassReset() override;
  // The write address (without the program-counter offset) as AddressSize8
  // bytes; Null while unpositioned.
  Datum GetAddress() const;
  // Positions the write address at adrs (Null: a chosen start); the address
  // used, or Null on failure.
  Datum SetAddress(Datum adrs);
  // Writes one data item at the write address and moves past it.
  void WriteData(const Datum& d);
  // Moves the write position on by n bytes without writing them (a
  // reserve); false while unpositioned.
  bool Reserve(std::int64_t n);

  // SpannedItem
  Datum LowestValue() const override { return lowest ? lowest->value : Datum::Null(); }
  Datum HighestValue() const override { return highest ? highest->value : Datum::Null(); }

 private:
  bool Positioned() const { return nowSpan || spanLoc < 0; }
  void NoteLocation();
  MetaSpan* SpanAt(std::int32_t loc) const;
  MetaSpanRef SpanRef(MetaSpan* s) const;
  std::int32_t LocOf(const MetaSpan& span) const;
  // Start address of the span at sorted position loc; false when there is none.
  bool SpanStart(std::int32_t loc, std::int64_t& start) const;
  // spanRoom from the span at sorted position loc (none: no room).
  void SetRoomFrom(std::int32_t loc);
  MetaSpanRef AddSpan(std::int64_t start, std::int32_t fake);
  // Gives a span a new start address (its key and its Name).
  bool MoveSpan(MetaSpan& span, std::int64_t start);
  void OutOfRange(double adrs);
  // The program-counter offset: 0 without one; false when it is undefined.
  bool PCOffset(double& off) const;
  // Reports, once a pass, a program counter that places or names bytes from
  // `from` up to `to` (excluded) outside the address space, and counts it
  // as a generation error.
  void CheckSpace(double from, double to);
  void WriteBytes(const Datum& d, std::int32_t k, std::int32_t m);
  // Goes on in the next span, or a new one; false when it cannot.
  bool Advance();

  Text name_;
  // Addresses are whole bytes below 2^48, kept in 64-bit integers.
  std::int32_t spanLoc = 0;   // sorted position of nowSpan; negative before the first span
  std::int64_t spanBase = 0;  // start of nowSpan, or the write address before the first span
  std::int64_t spanOff = 0;   // write offset from spanBase
  bool hasRoom = false;       // a span follows (spanRoom is defined)
  std::int64_t spanRoom = 0;  // distance from spanBase to the next span's start
  bool hugeWarned = false;    // "Huge span" shown in this pass
  bool spaceWarned = false;   // a program counter outside the address space reported in this pass
};

using UserSegmentRef = std::shared_ptr<UserSegment>;

}  // namespace kl
