// The symbol dump of a run: the user name spaces with their counts, the CPUs,
// and the flavor's name spaces.
#include <algorithm>
#include <iterator>
#include <vector>

#include "app/compile.h"
#include "core/user_list.h"
#include "defs/cpu.h"
#include "engine/globals.h"

namespace kl {

namespace {

// The match is exact and case-sensitive. Trees named here are kept out of the user section, both
// in the dump and in CountSym, so the two skip the same ones.
bool IsTableName(TextView name) {
  static constexpr TextView kTables[] = {u"Mnemonics", u"Registers",  u"AdrsModes", u"Opcodes",  u"Flags",
                                         u"Commands",  u"Directives", u"PsudoOps",  u"Operators"};
  return std::find(std::begin(kTables), std::end(kTables), name) != std::end(kTables);
}

// These four are also table names, so a tree printed in the flavor section is never printed as a
// user namespace too.
bool IsFlavorName(TextView name) {
  return name == u"Commands" || name == u"Directives" || name == u"PsudoOps" || name == u"Operators";
}

Text NamespaceLine(const Text& name) {
  return u"Namespace \"" + name + u"\":" + Text(kCRLF);
}

}  // namespace

Text Compile::DumpSym(const Text& txt) const {
  // The parts are joined once at the end: a large program's dump is many
  // megabytes, and growing one text part by part would hold it twice over.
  std::vector<Text> parts;
  parts.push_back(txt);
  if (!txt.empty()) parts.emplace_back(kCRLF);
  const std::int32_t n = gNameTrees ? gNameTrees->count() : 0;
  // With nine trees or fewer the user section is left out, heading included; CountSym uses the
  // same bound.
  if (n > 9) {
    std::int32_t users = 0;
    for (std::int32_t i = 0; i < n; ++i) {
      auto tree = As<ScopeRoot>(gNameTrees->Item(i));
      // A missing tree counts as a user one because the loop below still prints a line for it.
      // That keeps the heading equal to the entries under it: 12 trees, 9 of them with table
      // names, give 3.
      if (!tree || !IsTableName(tree->Name())) ++users;
    }
    parts.push_back(NumText(users) + u" user namespaces:" + Text(kCRLF));
    for (std::int32_t i = 0; i < n; ++i) {
      auto tree = As<ScopeRoot>(gNameTrees->Item(i));
      if (!tree) {
        parts.push_back(u"   Somebody killed tree " + NumText(i) + Text(kCRLF));
        continue;
      }
      if (IsTableName(tree->Name())) continue;
      parts.push_back(NamespaceLine(tree->Name()));
      parts.push_back(tree->DumpSym(u"    ", True));
    }
  }
  if (gCPU) parts.push_back(u"Active CPU: " + gCPU->Name() + Text(kCRLF));
  if (gCPUs) {
    parts.push_back(u"Defined CPUs:" + Text(kCRLF));
    for (std::int32_t i = gCPUs->count() - 1; i >= 0; --i) {
      auto entry = gCPUs->Item(i);
      auto cpu = entry && entry->HasValue() ? As<CPU>(entry->GetValue()) : nullptr;
      if (cpu) parts.push_back(cpu->DumpSym(u"    "));
    }
  }
  if (n > 4) {
    // The 4 is fixed text for the four names IsFlavorName accepts; nothing is counted here.
    parts.push_back(u"4 flavor namespaces:" + Text(kCRLF));
    for (std::int32_t i = 0; i < n; ++i) {
      auto tree = As<ScopeRoot>(gNameTrees->Item(i));
      if (!tree || !IsFlavorName(tree->Name())) continue;
      parts.push_back(NamespaceLine(tree->Name()));
      parts.push_back(tree->DumpSym(u"    ", False));
    }
  }
  size_t total = 0;
  for (const Text& part : parts) total += part.size();
  Text out;
  out.reserve(total);
  for (Text& part : parts) {
    out += part;
    // Swapping with an empty text gives the part's storage back at once, where clear() could keep
    // it, so the parts go away as out fills.
    Text().swap(part);
  }
  return out;
}

// The const covers the dialog only: the trees are reached through references, and their counts do
// change.
void Compile::CountSym() const {
  // The trees DumpSym visits, in its order: each visit clears the tree's
  // counts, and a user tree's visit counts its items again.
  const auto clear = [](ScopeRoot& tree) {
    tree.RefCount = 0;
    tree.DefCount = 0;
    tree.AllCount = 0;
  };
  const std::int32_t n = gNameTrees ? gNameTrees->count() : 0;
  if (n > 9) {
    for (std::int32_t i = 0; i < n; ++i) {
      auto tree = As<ScopeRoot>(gNameTrees->Item(i));
      if (!tree || IsTableName(tree->Name())) continue;
      clear(*tree);
      ForEachItem(tree->root.get(), [&tree](const Object& item) {
        ++tree->AllCount;
        // An item may raise both, one or neither of DefCount and RefCount, so the two need not add
        // up to AllCount.
        if (!item.GetDefLocation().empty()) ++tree->DefCount;
        if (!item.GetLocation().empty()) ++tree->RefCount;
      });
    }
  }
  if (gCPUs) {
    for (std::int32_t i = gCPUs->count() - 1; i >= 0; --i) {
      auto entry = gCPUs->Item(i);
      auto cpu = entry && entry->HasValue() ? As<CPU>(entry->GetValue()) : nullptr;
      if (!cpu || !cpu->CPUset) continue;
      const CPUid& set = *cpu->CPUset;
      // The list holds addresses, so no tree reference is copied; a null table is passed over.
      for (const ScopeRootRef* table :
           {&set.Registers, &set.flags, &set.AdrsModes, &set.Mnemonics, &set.Opcodes})
        if (*table) clear(**table);
    }
  }
  if (n > 4) {
    for (std::int32_t i = 0; i < n; ++i) {
      auto tree = As<ScopeRoot>(gNameTrees->Item(i));
      if (tree && IsFlavorName(tree->Name())) clear(*tree);
    }
  }
}

}  // namespace kl
