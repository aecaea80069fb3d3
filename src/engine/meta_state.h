// MetaState: the run state of one compile: the current CPU index, the current
// output segment, the source set, the generation-error count, the pass number,
// the default radix and the reporter's thresholds. Every member but Segment and
// source is a box registered in a private list, so a value set through a member
// is the value seen through its key.
#pragma once

#include <cstdint>
#include <memory>

#include "core/meta_data.h"
#include "engine/source_set.h"

namespace kl {

class CPU;
class ScopeRoot;
class UserSegment;

// A box's value as a signed 32-bit integer (rounded, saturated); 0 when it has
// no numeric reading (Empty, Null, an object).
std::int32_t BoxInt32Read(const MetaData* box);
// Whether c holds a whole number within 32 bits, which is then `out`: such a
// value is taken as it is, as the rounding of BoxInt32Read would give it.
inline bool WholeInt32(const Datum& c, std::int32_t& out) {
  if (c.IsInt16()) {
    out = c.int16();
    return true;
  }
  if (!c.IsNumber()) return false;
  const double v = c.number();
  if (!(v > -2147483648.0 && v < 2147483647.0)) return false;
  out = static_cast<std::int32_t>(v);
  return out == v;
}
// BoxInt32 of a box that does not hold a whole number itself: most refer to
// the one box that does (the state's radix is the flavor's).
[[gnu::noinline]] inline std::int32_t BoxInt32Referred(const MetaData* box) {
  std::int32_t i = 0;
  const Datum& c = box->content();
  if (c.kind() == DatumKind::Object) {
    const Object* o = c.objectPtr();
    if (o && IsExactly<MetaData>(*o) && WholeInt32(static_cast<const MetaData*>(o)->content(), i)) return i;
  }
  return BoxInt32Read(box);
}
inline std::int32_t BoxInt32(const MetaData* box) {
  // Settings are read per statement and per token; most hold a whole number
  // in the box itself, which is taken in place.
  std::int32_t i = 0;
  if (!box) return BoxInt32Read(box);
  if (WholeInt32(box->content(), i)) return i;
  return BoxInt32Referred(box);
}
// A box's value as a number; 0 when it has no numeric reading.
double BoxNumber(const MetaData* box);

class MetaState : public Object {
 public:
  MetaState();
  TextView ClassName() const override { return u"MetaState"; }

  std::shared_ptr<MetaData> IndexCPU;    // "IndexCPU"
  std::shared_ptr<UserSegment> Segment;  // "Segment" (the default segment, owned by the tree "Segments")
  SourceSetRef source;                   // "Source"
  std::shared_ptr<MetaData> GenErrors;   // "GenerateError"
  // "Pass": held as a Number so that any pass count fits; read it with
  // PassNumber() and write it with SetPass().
  std::shared_ptr<MetaData> Pass;
  std::shared_ptr<MetaData> Radix;        // refers to the flavor's Radix box after a PassReset
  std::shared_ptr<MetaData> grumfFactor;  // "GrumfFactor"
  std::shared_ptr<MetaData> cryFactor;    // "CryFactor"
  std::shared_ptr<MetaData> warnFactor;   // "WarnFactor"
  std::shared_ptr<MetaData> errAbort;     // "ErrorAbort"

  // `Item` assign: stores data into the value of the entry of that name.
  void SetItem(TextView name, const Datum& data);
  // `Item` read: the entry (a box, or the source set under "Source").
  ObjRef Item(TextView name) const;
  void Release() override;
  // Readies the engine for a pass: resets the sources, selects CPU 0 and its
  // flavor 0, takes the flavor's radix, zeroes the generation errors, resets the
  // statement compiler and, in pass 1, creates the default output segment.
  // The caller tests gCPU afterwards.
  void PassReset() override;

  std::int32_t PassNumber() const { return BoxInt32(Pass.get()); }
  void SetPass(std::int32_t n);
  // One more generation error in this pass: the compile does not end as finished.
  void CountGenError();

  // The private list, for inspection (the symbol dump, tests).
  const std::shared_ptr<MetaList>& meta() const { return Meta; }

 private:
  void MakeDefaultSegment(const CPU& cpu, ScopeRoot* tree);

  std::shared_ptr<MetaList> Meta;
};

}  // namespace kl
