#include "engine/meta_state.h"

#include <cmath>
#include <limits>

#include "core/kl_utility.h"

namespace kl {

double BoxNumber(const MetaData* box) {
  double v = 0;
  if (!box || !NumericReading(box->GetValue(), v) || std::isnan(v)) return 0;
  return v;
}

std::int32_t BoxInt32(const MetaData* box) {
  double v = std::nearbyint(BoxNumber(box));
  constexpr double lo = std::numeric_limits<std::int32_t>::min();
  constexpr double hi = std::numeric_limits<std::int32_t>::max();
  if (v <= lo) return std::numeric_limits<std::int32_t>::min();
  if (v >= hi) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);
}

MetaState::MetaState()
    : IndexCPU(MetaData::Box(Datum::Integer(-1))),
      source(std::make_shared<SourceSet>()),
      GenErrors(MetaData::Box(Datum::Null())),
      Pass(MetaData::Box(Datum::Number(-1))),
      Radix(MetaData::Box(Datum::Null())),
      grumfFactor(MetaData::Box(Datum())),
      cryFactor(MetaData::Box(Datum())),
      warnFactor(MetaData::Box(Datum())),
      errAbort(MetaData::Box(Datum())),
      Meta(std::make_shared<MetaList>()) {
  Meta->Add(Datum::Obj(IndexCPU), u"IndexCPU");
  Meta->Add(Datum::Obj(source), u"Source");
  Meta->Add(Datum::Obj(Pass), u"Pass");
  Meta->Add(Datum::Obj(Radix), u"Radix");
  Meta->Add(Datum::Obj(GenErrors), u"GenerateError");
  Meta->Add(Datum::Obj(warnFactor), u"WarnFactor");
  Meta->Add(Datum::Obj(cryFactor), u"CryFactor");
  Meta->Add(Datum::Obj(grumfFactor), u"GrumfFactor");
  Meta->Add(Datum::Obj(errAbort), u"ErrorAbort");
}

void MetaState::SetItem(TextView name, const Datum& data) {
  if (!Meta) return;
  if (ObjRef entry = Meta->Item(name)) entry->SetValue(data);
}

ObjRef MetaState::Item(TextView name) const {
  return Meta ? Meta->Item(name) : nullptr;
}

void MetaState::SetPass(std::int32_t n) {
  if (Pass) Pass->SetValue(Datum::Number(n));
}

void MetaState::Release() {
  errAbort.reset();
  cryFactor.reset();
  warnFactor.reset();
  grumfFactor.reset();
  Segment.reset();
  GenErrors.reset();
  Radix.reset();
  Pass.reset();
  if (source) {
    source->Release();
    source.reset();
  }
  IndexCPU.reset();
  if (Meta) {
    Meta->Release();
    Meta.reset();
  }
}

}  // namespace kl
