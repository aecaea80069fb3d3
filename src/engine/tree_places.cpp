/*
 * Caches where six name trees stand in gNameTrees, so that repeated requests skip the look-up by
 * name until the keys change.
 */
#include "engine/tree_places.h"

#include "core/platform.h"

namespace kl {

using namespace std::string_view_literals;

namespace {

// In the order of enum Tree, which indexes both this array and at_.
constexpr std::array<TextView, TreePlaces::kTrees> kNames{u"Labels"sv,    u"Variables"sv, u"Mnemonics"sv,
                                                           u"AdrsModes"sv, u"Registers"sv, u"Flags"sv};

}  // namespace

void TreePlaces::Read(const KeySet& keys) {
  keys_ = &keys;
  stamp_ = keys.Stamp();
  foldGen_ = folds_.Of(keys);
  for (std::size_t k = 0; k < kNames.size(); ++k) at_[k] = keys.GetIndex(kNames[k], True);
}

// A negative index means the name was not found and stays silent; one past the items also shows
// the message.
const ObjRef* TreePlaces::OutOfItems(std::int32_t index) {
  if (index >= 0) MsgBox(u"KeySet returned bad array index!");
  return nullptr;
}

ScopeRoot* TreePlaces::Named(TextView name) {
  if (SameText(name, kNames[Registers])) return Get(Registers);
  if (SameText(name, kNames[Flags])) return Get(Flags);
  return gNameTrees ? AsPtr<ScopeRoot>(gNameTrees->Item(name).get()) : nullptr;
}

// With keys_ null, the next Item reads every index again.
void TreePlaces::Release() {
  keys_ = nullptr;
  stamp_ = 0;
  foldGen_ = 0;
}

}  // namespace kl
