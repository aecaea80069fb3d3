// The symbol dump of a run: the user name spaces with their counts, the CPUs,
// and the flavor's name spaces.
#include <algorithm>
#include <iterator>

#include "app/compile.h"
#include "core/user_list.h"
#include "defs/cpu.h"
#include "engine/globals.h"

namespace kl {

namespace {

bool IsTableName(TextView name) {
  static constexpr TextView kTables[] = {u"Mnemonics", u"Registers",  u"AdrsModes", u"Opcodes",  u"Flags",
                                         u"Commands",  u"Directives", u"PsudoOps",  u"Operators"};
  return std::find(std::begin(kTables), std::end(kTables), name) != std::end(kTables);
}

bool IsFlavorName(TextView name) {
  return name == u"Commands" || name == u"Directives" || name == u"PsudoOps" || name == u"Operators";
}

Text NamespaceLine(const Text& name) {
  return u"Namespace \"" + name + u"\":" + Text(kCRLF);
}

}  // namespace

Text Compile::DumpSym(const Text& txt) const {
  Text out = txt;
  if (!txt.empty()) out += kCRLF;
  const std::int32_t n = gNameTrees ? gNameTrees->count() : 0;
  if (n > 9) {
    std::int32_t users = 0;
    for (std::int32_t i = 0; i < n; ++i) {
      auto tree = As<ScopeRoot>(gNameTrees->Item(i));
      if (!tree || !IsTableName(tree->Name())) ++users;
    }
    out += NumText(users) + u" user namespaces:" + Text(kCRLF);
    for (std::int32_t i = 0; i < n; ++i) {
      auto tree = As<ScopeRoot>(gNameTrees->Item(i));
      if (!tree) {
        out += u"   Somebody killed tree " + NumText(i) + Text(kCRLF);
        continue;
      }
      if (IsTableName(tree->Name())) continue;
      out += NamespaceLine(tree->Name());
      out += tree->DumpSym(u"    ", True);
    }
  }
  if (gCPU) out += u"Active CPU: " + gCPU->Name() + Text(kCRLF);
  if (gCPUs) {
    out += u"Defined CPUs:" + Text(kCRLF);
    for (std::int32_t i = gCPUs->count() - 1; i >= 0; --i) {
      auto entry = gCPUs->Item(i);
      auto cpu = entry && entry->HasValue() ? As<CPU>(entry->GetValue()) : nullptr;
      if (cpu) out += cpu->DumpSym(u"    ");
    }
  }
  if (n > 4) {
    out += u"4 flavor namespaces:" + Text(kCRLF);
    for (std::int32_t i = 0; i < n; ++i) {
      auto tree = As<ScopeRoot>(gNameTrees->Item(i));
      if (!tree || !IsFlavorName(tree->Name())) continue;
      out += NamespaceLine(tree->Name());
      out += tree->DumpSym(u"    ", False);
    }
  }
  return out;
}

}  // namespace kl
