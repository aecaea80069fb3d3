#include "engine/meta_state.h"

#include <cmath>
#include <limits>
#include <utility>

#include "core/kl_utility.h"
#include "core/scope_tree.h"
#include "defs/cpu.h"
#include "defs/meta_flavor.h"
#include "engine/globals.h"
#include "engine/parser_seams.h"
#include "engine/user_segment.h"

namespace kl {

double BoxNumber(const MetaData* box) {
  if (!box) return 0;
  // Settings are read per statement: a short chain of boxes is walked in
  // place, without copying the value out. A longer one (or a cycle, with its
  // message) takes the general path.
  constexpr int kShortChain = 8;
  const MetaData* b = box;
  for (int hop = 0; hop < kShortChain; ++hop) {
    const Datum& c = b->content();
    if (!c.IsObject()) {
      double v = 0;
      if (!NumericReading(c, v) || std::isnan(v)) return 0;
      return v;
    }
    b = AsPtr<MetaData>(c.objectPtr());
    if (!b) return 0;  // an object other than a box has no numeric reading
  }
  double v = 0;
  if (!NumericReading(box->GetValue(), v) || std::isnan(v)) return 0;
  return v;
}

std::int32_t BoxInt32Read(const MetaData* box) {
  // Most settings refer to the box that holds them (the state's radix is the
  // flavor's): a whole number at the end of a short chain is taken in place,
  // as the rounding below would give it.
  constexpr int kShortChain = 8;
  const MetaData* b = box;
  for (int hop = 0; b && hop < kShortChain; ++hop) {
    const Datum& c = b->content();
    if (!c.IsObject()) {
      if (std::int32_t i = 0; WholeInt32(c, i)) return i;
      break;
    }
    b = AsPtr<MetaData>(c.objectPtr());
  }
  double v = std::nearbyint(BoxNumber(box));
  constexpr double lo = std::numeric_limits<std::int32_t>::min();
  constexpr double hi = std::numeric_limits<std::int32_t>::max();
  if (v <= lo) return std::numeric_limits<std::int32_t>::min();
  if (v >= hi) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);
}

namespace {

SegDefRef MakeSegDef(double value, Truth fixed) {
  auto d = std::make_shared<SegDef>();
  d->value = Datum::Number(value);
  d->fixed = fixed;
  return d;
}

}  // namespace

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
  const std::pair<TextView, ObjRef> entries[] = {
      {u"IndexCPU", IndexCPU},   {u"Source", source},           {u"Pass", Pass},
      {u"Radix", Radix},         {u"GenerateError", GenErrors}, {u"WarnFactor", warnFactor},
      {u"CryFactor", cryFactor}, {u"GrumfFactor", grumfFactor}, {u"ErrorAbort", errAbort},
  };
  for (const auto& [key, entry] : entries) Meta->Add(Datum::Obj(entry), key);
}

void MetaState::SetItem(TextView name, const Datum& data) {
  if (!Meta) return;
  if (ObjRef entry = Meta->Item(name)) entry->SetValue(data);
}

ObjRef MetaState::Item(TextView name) const {
  return Meta ? Meta->Item(name) : nullptr;
}

void MetaState::CountGenError() {
  if (GenErrors) GenErrors->SetValue(Datum::Number(BoxNumber(GenErrors.get()) + 1));
}

void MetaState::SetPass(std::int32_t n) {
  if (Pass) Pass->SetValue(Datum::Number(n));
}

void MetaState::PassReset() {
  if (source) source->PassReset();
  if (!gCPUs || gCPUs->count() == 0) return;
  ObjRef entry = gCPUs->Item(0);
  auto cpu = entry ? As<CPU>(entry->GetValue()) : nullptr;
  if (!cpu) return;
  if (IndexCPU) IndexCPU->SetValue(Datum::Integer(0));
  gCPU = cpu;
  auto flavor = (cpu->flavors && cpu->flavors->count() > 0) ? As<MetaFlavor>(cpu->flavors->Item(0)) : nullptr;
  if (!flavor) return;
  if (cpu->indexFlavor) cpu->indexFlavor->SetValue(Datum::Integer(0));
  // A box holding the flavor's box, so the two cannot drift apart.
  if (Radix && flavor->Radix && !Radix->content().IsObject()) Radix->SetPointer(flavor->Radix);
  if (GenErrors) GenErrors->SetValue(Datum::Number(0));
  ParserInitPass();
  auto tree = gNameTrees ? As<ScopeRoot>(gNameTrees->Item(u"Segments")) : nullptr;
  if (PassNumber() == 1) {
    MakeDefaultSegment(*cpu, tree.get());
    return;
  }
  // The parser's reset has made the root the current scope.
  ScopeNode* scope = tree ? tree->scope().get() : nullptr;
  const UserList* items = scope ? scope->List().get() : nullptr;
  Segment = (items && items->count() > 0) ? As<UserSegment>(items->Item(0)) : nullptr;
}

void MetaState::MakeDefaultSegment(const CPU& cpu, ScopeRoot* tree) {
  std::int32_t size8 = BoxInt32(cpu.AddressSize8.get());
  auto seg = std::make_shared<UserSegment>();
  seg->base = MakeSegDef(0, True);
  seg->limit = MakeSegDef(std::pow(2.0, 8.0 * size8), True);
  seg->size = MakeSegDef(0, False);
  seg->DefLocation = u"MetaState";
  seg->addressSize8 = size8;
  seg->locationSource = [] {
    const SourceSet* s = gState ? gState->source.get() : nullptr;
    return (s && s->ActSource) ? s->ActSource->LocationName() : Text();
  };
  seg->countGenError = [] {
    if (gState) gState->CountGenError();
  };
  if (Meta) {
    if (Meta->Exists(u"Segment") == True) {
      Meta->SetMetaPtr(u"Segment", seg);
    } else {
      Meta->Add(Datum::Obj(seg), u"Segment");
    }
  }
  Segment = seg;
  if (tree && tree->root && tree->root->List()) tree->root->List()->Add(seg, True);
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
