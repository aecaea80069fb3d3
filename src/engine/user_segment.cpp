/*
 * Generated bytes are stored in spans, each keyed in Spans by its start address in hexadecimal,
 * and the write position is spanBase + spanOff. SetAddress finds or makes the span for an address.
 * WriteData updates the bounds, settles which span takes the item, then loops over WriteBytes and
 * Advance until the item is placed. The program counter is the write position plus the offset on
 * VirtualPCs, so it follows each write without being stored. spanLoc, spanBase, spanOff and
 * spanRoom describe one position and must change together. PassReset comes between passes: it
 * drops the position but keeps the spans and their addresses.
 */
#include "engine/user_segment.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/kl_utility.h"
#include "core/platform.h"
#include "engine/reporter.h"

namespace kl {

namespace {

// Address keys hold 48 bits; addresses from here on are refused.
constexpr std::int64_t kAddressEnd = std::int64_t{1} << 48;
// A span with nothing after it is closed at this size.
constexpr std::int64_t kSpanCap = 32768;
// Stands for "no span after the next one" in the room adjustment.
constexpr std::int64_t kFarAway = 1000000000000000;

// Slow path of ReadNum: a Null or empty datum gives false before NumericReading is asked, and out
// keeps its old value.
bool ReadOtherNum(const Datum& d, double& out) {
  if (d.IsNull() || d.IsEmpty()) return false;
  return NumericReading(Deref(d), out);
}

// Inline: every write reads the bounds, which are numbers nearly always.
inline bool ReadNum(const Datum& d, double& out) {
  if (d.IsNumber()) {
    out = d.number();
    return true;
  }
  return ReadOtherNum(d, out);
}

Text Quoted(const Text& name) {
  return u"'" + name + u"'";
}

}  // namespace

// base, limit and size stay unset here; SetAddress makes the first two when it needs them. The
// name rule admits hex digits in every place, the first included, because span names come from
// FastHex and may begin with a digit.
UserSegment::UserSegment() {
  lowest = std::make_shared<SegDef>();
  highest = std::make_shared<SegDef>();
  VirtualPCs = std::make_shared<FastStack>();
  auto rule = std::make_shared<NameRule>();
  rule->AllAlpha = False;
  rule->ExtraChars = u"0123456789ABCDEF";
  rule->FirstExtra = u"0123456789ABCDEF";
  Spans = std::make_shared<UserList>();
  Spans->Init(rule, nullptr, True);
}

// Dropping nowSpan and zeroing spanLoc leaves the segment unpositioned. Afterwards value() gives
// 0, and methods that test Spans or VirtualPCs take their null branches.
void UserSegment::Release() {
  highest.reset();
  lowest.reset();
  base.reset();
  limit.reset();
  size.reset();
  nowSpan.reset();
  spanLoc = 0;
  if (Spans) {
    Spans->Release();
    Spans.reset();
  }
  if (VirtualPCs) {
    VirtualPCs->Release();
    VirtualPCs.reset();
  }
}

// The sum runs in 64 bits and is held at the largest 32-bit value, so many large spans cannot wrap
// to a negative count.
std::int32_t UserSegment::value() const {
  if (!Spans) return 0;
  std::int64_t total = 0;
  for (std::int32_t i = 0; i < Spans->count(); ++i) {
    if (auto* s = AsPtr<MetaSpan>(Spans->ItemPtr(i)); s && s->value() > 0) total += s->value();
  }
  return static_cast<std::int32_t>(std::min<std::int64_t>(total, std::numeric_limits<std::int32_t>::max()));
}

// Reads prev, which PassReset fills from value, so during a pass the answer does not change as
// bytes are written.
double UserSegment::DefValue() const {
  if (!lowest) {
    MsgBox(u"No segment lowest");
    return -1;
  }
  double v = 0;
  return ReadNum(lowest->prev, v) ? v : -1;
}

// The first non-empty name of the pass stays until PassReset clears it.
void UserSegment::NoteLocation() {
  if (location.empty() && locationSource) location = locationSource();
}

bool UserSegment::PCOffset(double& off) const {
  off = 0;
  if (!VirtualPCs || VirtualPCs->count() == 0) return true;
  const Datum* top = VirtualPCs->ItemPtr(VirtualPCs->count() - 1);
  return top && ReadNum(*top, off);
}

// With a limit of 65536, bytes from 65535 up to 65536 pass. A range from 65530 up to 65540 is
// reported at 65536, its first address outside. Without a limit nothing is checked.
void UserSegment::CheckSpace(double from, double to) {
  double end = 0;
  if (spaceWarned || !limit || !ReadNum(limit->value, end)) return;
  if (from >= 0 && to <= end) return;
  spaceWarned = true;
  const double at = from < 0 ? from : std::max(from, end);
  // A negative address is negated before the cast, since converting a negative double to an
  // unsigned integer is undefined.
  const Text where = at < 0 ? u"-$" + HexText(static_cast<std::uint64_t>(-at)) : u"$" + HexText(static_cast<std::uint64_t>(at));
  ReportMsg(u"Program counter " + where + u" outside the address space of segment " + Quoted(name_) + u" (up to $" +
                HexText(static_cast<std::uint64_t>(end - 1)) + u")",
            1100);
  if (countGenError) countGenError();
}

// Reading the counter counts as naming one byte, so a counter equal to the limit is reported here,
// while a write ending exactly at the limit is not.
Datum UserSegment::NowPC() {
  NoteLocation();
  if (!Positioned()) return Datum::Null();
  double off = 0;
  if (!PCOffset(off)) return Datum::Null();
  const double pc = static_cast<double>(spanBase + spanOff) + off;
  CheckSpace(pc, pc + 1);
  return Datum::Number(pc);
}

// With the write address at 256, assigning 32768 stores the offset 32512. After three more bytes
// the write address is 259 and NowPC gives 32771.
void UserSegment::SetNowPC(const Datum& adrs) {
  if (!Positioned()) {
    SetAddress(adrs);
    NoteLocation();
    return;
  }
  if (!VirtualPCs) return;
  // SetTop needs an entry to replace. The pushed 0 also means that assigning the write address
  // itself matches at once and is popped, leaving no offset.
  if (VirtualPCs->count() == 0) VirtualPCs->Push(Datum::Number(0));
  double a = 0;
  Datum off = Datum::Null();
  // An unreadable address leaves off Null; stored on the stack, it makes PCOffset fail and NowPC
  // return Null.
  if (ReadNum(adrs, a)) off = Datum::Number(a - static_cast<double>(spanBase + spanOff));
  const Datum* top = VirtualPCs->ItemPtr(VirtualPCs->count() - 1);
  // Assigning the same offset again removes it: the counter reads the write address.
  if (off.IsNumber() && top->IsNumber() && off.number() == top->number()) {
    VirtualPCs->FastPop();
  } else {
    VirtualPCs->SetTop(off);
  }
}

void UserSegment::PassReset() {
  if (VirtualPCs) VirtualPCs->PopAll();
  // lowest and highest begin the pass undefined, while base, limit and size below keep their
  // values.
  for (SegDef* b : {lowest.get(), highest.get()}) {
    if (!b) continue;
    b->prev = b->value;
    b->value = Datum::Null();
  }
  for (SegDef* b : {base.get(), limit.get(), size.get()}) {
    if (b) b->prev = b->value;
  }
  // No span with spanLoc 0 is the unpositioned state; a negative spanLoc would count as positioned
  // before the first span.
  nowSpan.reset();
  spanLoc = 0;
  spanBase = 0;
  spanOff = 0;
  hasRoom = false;
  spanRoom = 0;
  prevAdrs = Datum::Null();
  didWarn = False;
  hugeWarned = false;
  spaceWarned = false;
  if (Spans) {
    const std::int32_t fake = (flags & SegStoresData) ? 0 : 2;
    for (std::int32_t i = Spans->count() - 1; i >= 0; --i) {
      if (auto* s = AsPtr<MetaSpan>(Spans->ItemPtr(i))) {
        s->PassReset();
        s->fakeSize = fake;
      }
    }
  }
  location.clear();
}

Datum UserSegment::GetAddress() const {
  if (!Positioned()) return Datum::Null();
  return MakeBytes(addressSize8, static_cast<double>(spanBase + spanOff), FitUnsigned);
}

// loc counts in key order, and IndexAt turns it into the list's own index. Positions off either
// end give null, so callers may ask for spanLoc + 1 without a check.
MetaSpan* UserSegment::SpanAt(std::int32_t loc) const {
  if (!Spans || !Spans->mkeys || loc < 0 || loc >= Spans->mkeys->m_used) return nullptr;
  return AsPtr<MetaSpan>(Spans->ItemPtr(Spans->mkeys->IndexAt(loc)));
}

// When there is no such span, start is left alone; WriteData relies on this with kFarAway.
bool UserSegment::SpanStart(std::int32_t loc, std::int64_t& start) const {
  const MetaSpan* s = SpanAt(loc);
  if (!s) return false;
  start = static_cast<std::int64_t>(FastUnhex(s->Name()));
  return true;
}

// Measures from spanBase, so spanBase must be set first: base 256 and a following span at 512 give
// a room of 256.
void UserSegment::SetRoomFrom(std::int32_t loc) {
  std::int64_t start = 0;
  hasRoom = SpanStart(loc, start);
  spanRoom = hasRoom ? start - spanBase : 0;
}

// A new key shifts the sorted positions after it, so spanLoc must be brought up to date by the
// caller. Null means the list refused the span.
MetaSpanRef UserSegment::AddSpan(std::int64_t start, std::int32_t fake) {
  auto span = std::make_shared<MetaSpan>(FastHex(static_cast<double>(start)));
  span->fakeSize = fake;
  if (Spans->Add(span, True) < 0) return nullptr;
  return span;
}

// The name is the sort key, so callers pick a start between the neighbouring spans to keep the
// order, and with it spanLoc, valid.
bool UserSegment::MoveSpan(MetaSpan& span, std::int64_t start) {
  const Text oldName = span.Name();
  return Spans->ReName(oldName, FastHex(static_cast<double>(start)), True) >= 0;
}

std::int32_t UserSegment::LocOf(const MetaSpan& span) const {
  return Spans->mkeys->FindKey(span.Name());
}

MetaSpanRef UserSegment::SpanRef(MetaSpan* s) const {
  return s ? SharedFrom(s) : nullptr;
}

void UserSegment::OutOfRange(double adrs) {
  MsgBox(u"Address out of range for segment " + Quoted(name_) + u": " + NumText(adrs));
}

Datum UserSegment::SetAddress(Datum adrs) {
  if (!base) {
    base = std::make_shared<SegDef>();
    base->value = Datum::Number(0);
    base->fixed = True;
  }
  if (!limit) {
    limit = std::make_shared<SegDef>();
    limit->value = Datum::Number(std::pow(2.0, 8.0 * addressSize8));
    limit->fixed = True;
  }
  if (!Spans) {
    MsgBox(u"Lost span list");
    return Datum::Null();
  }

  double t = 0;
  Text notice;
  // The start is chosen in order: the given address, the lowest address of this pass, then base if
  // there are no spans, or else the first span's start.
  if (ReadNum(adrs, t)) {
    didWarn = False;
  } else if (lowest && ReadNum(lowest->value, t)) {
    didWarn = False;
  } else {
    notice = u"Starting segment with undefined address;";
    notice += kCRLF;
    if (Spans->count() == 0) {
      notice += u"Using base address because first occurrance;";
      notice += kCRLF;
      if (!ReadNum(base->value, t)) {
        notice += u"Base address is also undefined!";
        notice += kCRLF;
        t = 0;
      }
    } else {
      std::int64_t first = 0;
      SpanStart(0, first);
      t = static_cast<double>(first);
    }
  }
  // Span keys hold 48 bits of address.
  if (!(t >= 0 && t < static_cast<double>(kAddressEnd))) {
    OutOfRange(t);
    return Datum::Null();
  }
  if (!notice.empty() && !didWarn) {
    MsgBox(notice + u"Using initial address $" + FastHex(t));
    didWarn = True;
  }
  // Addresses are whole bytes.
  t = std::floor(t);
  const auto target = static_cast<std::int64_t>(t);

  // A miss returns a negative code from which MangleIndex gives the place the key would take. With
  // spans at $100 and $200, target $180 would go to place 1, so spanLoc is 0, spanBase $100,
  // spanOff $80 and the room $100.
  const std::int32_t loc = Spans->mkeys->FindKey(FastHex(t));
  if (loc >= 0) {
    nowSpan = SpanRef(SpanAt(loc));
    spanLoc = loc;
    spanBase = target;
    spanOff = 0;
  } else if (Spans->count() == 0) {
    nowSpan = AddSpan(target, 0);
    spanLoc = 0;
    spanBase = target;
    spanOff = 0;
  } else if (KeySet::MangleIndex(loc) == 0) {
    // Before the first span no span is made yet. spanLoc -1 keeps the segment positioned, and
    // WriteData adds the span when a byte arrives.
    nowSpan.reset();
    spanLoc = -1;
    spanBase = target;
    spanOff = 0;
  } else {
    spanLoc = KeySet::MangleIndex(loc) - 1;
    nowSpan = SpanRef(SpanAt(spanLoc));
    SpanStart(spanLoc, spanBase);
    spanOff = target - spanBase;
  }
  SetRoomFrom(spanLoc < 0 ? 0 : spanLoc + 1);

  if (hasRoom && spanOff >= spanRoom) MsgBox(u"Internal segment error");
  if (nowSpan && hasRoom && nowSpan->value() >= spanRoom) MsgBox(u"Internal segment error");
  if (target != spanBase + spanOff || spanOff < 0) MsgBox(u"Internal segment error");
  return Datum::Number(t);
}

// Inline: WriteData, its one caller, comes here for every item.
[[gnu::always_inline]] inline void UserSegment::WriteBytes(const Datum& d, std::int32_t k, std::int32_t m) {
  // Takes m bytes of the item from offset k. nowSpan must be set and spanOff must not exceed the
  // span's count, because new bytes go in at the count, not at spanOff; WriteData closes any gap
  // first.
  MetaSpan& span = *nowSpan;
  const std::int64_t used = span.value();
  // Bytes that fall on bytes already written in this pass replace them; the rest is appended.
  const std::int32_t r =
      spanOff < used ? static_cast<std::int32_t>(std::min<std::int64_t>(m, used - spanOff)) : 0;
  // With 10 bytes used, spanOff 8 and m 5, r is 2: two bytes replace offsets 8 and 9, three are
  // appended, and spanOff ends at 13.
  if (r > 0 && span.fakeSize == 0) span.CopyIn(static_cast<std::int32_t>(spanOff), d, k, r, ErrorValue);
  const std::int32_t from = k + r;
  const std::int32_t count = m - r;
  if (count > 0 && span.fakeSize == 0 && used >= 0 && used + count <= span.capacity_ && d.IsBytes() &&
      from >= 0 && std::int64_t{from} + count <= static_cast<std::int64_t>(d.bytes().size())) {
    // Bytes that fit the buffer: what Add does, without its checks of other kinds.
    std::uint8_t* to = span.buffer_.get() + used;
    const std::uint8_t* bytes = d.bytes().data() + from;
    if (count <= 2) {
      // An opcode or an operand: no call for a byte or two.
      to[0] = bytes[0];
      if (count == 2) to[1] = bytes[1];
    } else {
      std::memcpy(to, bytes, static_cast<size_t>(count));
    }
    span.used_ = static_cast<std::int32_t>(used + count);
  } else if (count > 0 && span.Add(d, from, count, ErrorValue) < 0) {
    ReportMsg(u"(Memory?) Error adding data to segment" + name_, 10000);
  }
  spanOff += m;
}

// Call it only when the current span is full or closed, so that a following span starts exactly at
// the write address. At 2^48 no span can start, and the position stays where it was.
bool UserSegment::Advance() {
  const std::int64_t start = spanBase + spanOff;
  MetaSpan* next = SpanAt(spanLoc + 1);
  if (next) {
    nowSpan = SpanRef(next);
    ++spanLoc;
  } else {
    MetaSpanRef made = start < kAddressEnd ? AddSpan(start, (flags & SegStoresData) ? 0 : 2) : nullptr;
    if (!made) return false;
    nowSpan = made;
    spanLoc = LocOf(*made);
  }
  spanBase = start;
  spanOff = 0;
  SetRoomFrom(spanLoc + 1);
  return true;
}

// The program counter moves on by n as well, since its offset is untouched. lowest, highest and
// size stay as they are.
bool UserSegment::Reserve(std::int64_t n) {
  if (!Positioned()) return false;
  const double e = static_cast<double>(spanBase + spanOff);
  if (double off = 0; PCOffset(off)) CheckSpace(e + off, e + off + static_cast<double>(n));
  SetAddress(Datum::Number(e + static_cast<double>(n)));
  return true;
}

void UserSegment::WriteData(const Datum& d) {
  // Bytes (every instruction's items) are sized in place.
  const std::int32_t size32 = d.IsBytes() ? static_cast<std::int32_t>(d.bytes().size()) : DatumSize(d);
  // The size may come negative, and its magnitude counts. Widening first gives even the most
  // negative 32-bit value a magnitude.
  const std::int64_t n = d.IsEmpty() ? 0 : std::llabs(static_cast<long long>(size32));
  if (n == 0) return;
  const bool stores = (flags & SegStoresData) != 0;
  if (!Positioned()) {
    if (stores)
      MsgBox(u"Generating data in mis-defined segment " + Text(1, kQuote) + name_ + Text(1, kQuote));
    SetAddress(Datum::Null());
    if (!Positioned()) {
      MsgBox(u"Set segment address fail!");
      return;
    }
  }
  const std::int64_t e = spanBase + spanOff;
  const std::int64_t end = e + n;
  // An item may end exactly at 2^48. A longer one is refused whole, before any bound changes.
  if (end > kAddressEnd) {
    OutOfRange(static_cast<double>(end - 1));
    return;
  }
  const double ed = static_cast<double>(e);
  const double endd = static_cast<double>(end);
  if (double off = 0; PCOffset(off)) CheckSpace(ed + off, endd + off);

  double low = 0;
  if (!lowest) lowest = std::make_shared<SegDef>();
  if (!ReadNum(lowest->value, low) || low > ed) {
    lowest->value.SetNumber(ed);
    low = ed;
  }
  double prev = 0;
  // prevAdrs still holds the previous write's last byte here. If that was $105, a write at $105 or
  // below warns and one at $106 does not.
  if (!didWarn && stores && ReadNum(prevAdrs, prev) && ed <= prev) {
    MsgBox(u"Rewind in generating segment " + Quoted(name_) + u" at address $" + FastHex(ed));
    didWarn = True;
  }
  double sz = 0;
  // Needs low already settled: from 256 up to 300 the size is 44. It only grows, and only when
  // present and not fixed.
  if (size && !size->fixed && ReadNum(size->value, sz) && endd - low > sz) size->value.SetNumber(endd - low);
  if (!highest) highest = std::make_shared<SegDef>();
  double high = 0;
  if (!ReadNum(highest->value, high) || high < endd) highest->value.SetNumber(endd);
  prevAdrs.SetNumber(endd - 1);

  if (!nowSpan) {
    // Positioned before the first span: the write starts a new first span.
    nowSpan = AddSpan(e, 0);
    if (!nowSpan) {
      MsgBox(u"Unexpected segment write state... blame set address ?");
      return;
    }
    const bool odd = spanBase != e || spanOff != 0;
    spanLoc = LocOf(*nowSpan);
    if (odd || spanLoc < 0) MsgBox(u"Unexpected segment write state... blame set address ?");
    spanBase = e;
    spanOff = 0;
  }

  const std::int64_t used = nowSpan->value();
  if (spanOff < used) {
    if (!didWarn && stores) {
      MsgBox(u"Over-writing data in segment " + Quoted(name_) + u" at address $" + FastHex(ed));
      didWarn = True;
    }
  } else if (spanOff > used) {
    // A gap inside the span's room: the bytes go on in a span of their own at e.
    if (used > 0) {
      // An empty following span is pulled back to e instead of adding another. With 16 bytes at
      // $100, a write at $140 moves an empty span from $200 to $140.
      MetaSpan* next = SpanAt(spanLoc + 1);
      MetaSpanRef target;
      if (next && next->value() == 0 && MoveSpan(*next, e)) {
        target = SpanRef(next);
      } else {
        target = AddSpan(e, 0);
      }
      if (!target) {
        MsgBox(u"Internal segment failure!");
        return;
      }
      nowSpan = target;
      ++spanLoc;
    } else {
      // The current span has no bytes in this pass, so it can move to e itself.
      if (!MoveSpan(*nowSpan, e)) MsgBox(u"Internal segment failure!");
      const std::int32_t loc = LocOf(*nowSpan);
      if (loc < 0) {
        MsgBox(u"Internal segment failure!");
      } else {
        spanLoc = loc;
      }
    }
    spanBase = e;
    spanOff = 0;
    SetRoomFrom(spanLoc + 1);
  }

  if (hasRoom && spanRoom > kSpanCap && !hugeWarned) {
    MsgBox(u"Huge span detected in segment");
    hugeWarned = true;
  }

  // k is the offset in the item, m the bytes for this round, and o how far they run past the room;
  // a negative o means space is left.
  std::int64_t k = 0;
  std::int64_t m = n;
  while (m > 0) {
    std::int64_t o = 0;
    bool cut = false;
    if (!hasRoom) {
      // Nothing follows: an item crossing the cap is written whole.
      o = spanOff + m - kSpanCap;
    } else {
      o = spanOff + m - spanRoom;
      MetaSpan* next = o > 0 ? SpanAt(spanLoc + 1) : nullptr;
      if (next && next->value() == 0) {
        // The next span is empty in this pass: fit the room to the buffer we have.
        const std::int64_t cap = nowSpan->CountX();
        if (cap < spanRoom) {
          // A span without a buffer keeps its room: moving the next span to
          // spanBase would give two spans one key.
          if (cap > 0 && MoveSpan(*next, spanBase + cap)) spanRoom = cap;
        } else if (cap > spanRoom) {
          // With room 256, a buffer of 512 and the span after next at 1024 from spanBase, the next
          // span moves to 512. Were that span at 400, the empty one between would be removed and
          // the room would become 400.
          std::int64_t l = kFarAway;
          SpanStart(spanLoc + 2, l);
          if (spanBase + cap < l) {
            if (MoveSpan(*next, spanBase + cap)) spanRoom = cap;
          } else {
            // The extra reference keeps the span alive after the list lets go of it, so that it
            // can still be released.
            const MetaSpanRef gone = SpanRef(next);
            Spans->Remove(Datum::FromText(gone->Name()));
            gone->Release();
            spanRoom = l - spanBase;
          }
        }
        o = spanOff + m - spanRoom;
      }
      if (o > 0) {
        // With room 256, offset 250 and 10 bytes, 6 go here and 4 are left for the next span.
        m -= o;
        cut = true;
      }
    }
    WriteBytes(d, static_cast<std::int32_t>(k), static_cast<std::int32_t>(m));
    // Space is left, so the position stays in this span. At exactly 0 Advance still runs, and the
    // next item starts in the following span.
    if (o < 0) break;
    k += m;
    m = cut ? o : 0;
    if (!Advance()) break;
  }
}

}  // namespace kl
