// SourceSet: the run's register of source files and directories, and the
// include nest (the stack of open sources, the active one on top). Only one
// source file is open at any time: opening a source above the active one
// closes the active one first, and it is reopened at its saved position when
// the upper source ends.
#pragma once

#include <cstdint>
#include <memory>

#include "core/fast_stack.h"
#include "core/name_rule.h"
#include "core/source_data.h"
#include "core/user_datum.h"
#include "core/user_list.h"
#include "engine/source_node.h"

namespace kl {

class SourceSet : public Object {
 public:
  SourceSet();
  TextView ClassName() const override { return u"SourceSet"; }

  // Most sources open at once. A source that includes itself would otherwise
  // nest without end; OpenFile and OpenMacro refuse a source beyond this depth.
  static constexpr std::int32_t kMaxNest = 64;
  // Most files opened in one pass, far above what real programs include. The
  // depth bound alone lets a file that includes itself twice open 2^64
  // times; past this count OpenFile refuses (OpensExhausted tells why).
  static constexpr std::int32_t kMaxOpens = 10000;

  SourceNodeRef ActSource;                     // the top of the nest; Nothing between sources
  std::int32_t IndexNest = -1;                 // index of the top of SourceNest; -1 when empty
  std::shared_ptr<FastStack> SourceNest;       // SourceNode references, outermost at 0
  std::shared_ptr<UnnamedStack> MacroExec;     // SourceData: the UserMacro and where it started
  std::shared_ptr<FastStack> IfStack;          // conditional-assembly states
  std::shared_ptr<UnnamedStack> CommentStack;  // open block comments
  FileRefRef ActFile;                          // the active source's file; Nothing for a macro
  UserListRef Files;                           // FileRef per file, keyed by its name as given
  UserListRef Paths;                           // FileRef per directory, keyed by its text
  UserListRef LibPaths;
  NameRuleRef Rules;               // keys exactly as written
  std::int32_t OpensThisPass = 0;  // files opened since the pass reset
  bool OpensExhausted() const { return OpensThisPass >= kMaxOpens; }
  bool OpensReported = false;  // the include refused for it has been reported in this pass

  void Release() override;
  // Splits at the last "\" or "/": path keeps the separator.
  static void SplitPath(const Text& fileSpec, Text& name, Text& path);
  // Registers a source file; its item index in Files (the same for the same text).
  std::int32_t AddFile(const Text& fileSpec, const Text& location = Text());
  // Ends the top source of the nest.
  Truth CloseFile();
  // Empties the nest and the stacks at the start of a pass.
  void PassReset();
  // Opens the main source file (file 0).
  Truth OpenZero();
  // Makes the new top of the nest active again after an include has ended.
  Truth ReOpen();
  // Opens file `index` on top of the nest; loc is the location of the including line.
  // On failure the source below stays closed and nothing is active (the caller reopens it).
  Truth OpenFile(std::int32_t index, const Text& loc);
  // Pushes a macro text; the index of its entry.
  std::int32_t AddMacro(const UserMacroRef& mac, const Text& location = Text());
  // Opens the top entry of MacroExec on top of the nest (failure as OpenFile).
  Truth OpenMacro();

 private:
  // Closes the top node so that only the new one may hold an open file.
  void CloseTop();
  void PushNode(const SourceNodeRef& node);
};

using SourceSetRef = std::shared_ptr<SourceSet>;

}  // namespace kl
