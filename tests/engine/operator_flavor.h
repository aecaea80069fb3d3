// A flavor whose only setting is an "Operators" tree with its six family
// scopes under the operator rule, for a scanner table of chosen rows.
#pragma once

#include <memory>

#include "core/meta_data.h"
#include "core/scope_tree.h"
#include "defs/meta_flavor.h"
#include "defs/user_operator.h"

namespace kl::test {

struct OperatorFlavor {
  OperatorFlavor() {
    rule->ExtraChars = rule->FirstExtra = OperatorChars();
    tree->Init(u"Operators", rule, nullptr);
    for (TextView word : {u"void", u"prefix", u"value", u"suffix", u"binary", u"trinary"})
      tree->root->MakeChild(Text(word), nullptr, True);
    flavor->Parameter = std::make_shared<MetaList>();
    flavor->Parameter->Add(Datum::Obj(tree), u"Operators");
  }
  // The result of adding op to a family's list.
  std::int32_t Add(TextView family, const UserOperatorRef& op) const {
    const ScopeNodeRef child = tree->root->Child(family);
    return child ? child->List()->Add(op, True) : -1;
  }

  NameRuleRef rule = std::make_shared<NameRule>();
  MetaFlavorRef flavor = std::make_shared<MetaFlavor>();
  ScopeRootRef tree = std::make_shared<ScopeRoot>();
};

}  // namespace kl::test
