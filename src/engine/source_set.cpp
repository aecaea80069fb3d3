/*
 * Registers source files and their directories under list indices, and keeps the stack of open
 * sources that a pass reads from. PushNode and CloseFile move SourceNest and IndexNest together,
 * so that IndexNest stays one below the stack's count. A file is opened by its index from AddFile,
 * a macro by pushing it with AddMacro and then calling OpenMacro. Both openers close the source
 * below before they try the new one; when an upper source ends, CloseFile followed by ReOpen
 * brings the lower one back. PassReset clears the nest between passes but leaves the registered
 * files.
 */
#include "engine/source_set.h"

#include "core/platform.h"
#include "engine/globals.h"
#include "engine/meta_scanner.h"

namespace kl {

namespace {

// Release comes before the reset because the reset gives up only this reference; another holder
// could keep the object alive unreleased.
template <class T>
void ReleaseAndDrop(std::shared_ptr<T>& p) {
  if (!p) return;
  p->Release();
  p.reset();
}

}  // namespace

SourceSet::SourceSet()
    : SourceNest(std::make_shared<FastStack>()),
      MacroExec(std::make_shared<UnnamedStack>()),
      IfStack(std::make_shared<FastStack>()),
      CommentStack(std::make_shared<UnnamedStack>()),
      Files(std::make_shared<UserList>()),
      Paths(std::make_shared<UserList>()),
      LibPaths(std::make_shared<UserList>()),
      Rules(std::make_shared<NameRule>()) {
  Rules->labelCase = 2;
  Rules->StrictCase = True;
  Rules->MaxChars = 1024;
  Files->Init(Rules, nullptr, True);
  Paths->Init(Rules, nullptr, True);
  LibPaths->Init(Rules, nullptr, True);
}

void SourceSet::Release() {
  // Has to come before SourceNest is dropped, since CloseFile pops from it. One call is enough:
  // the nodes below the top were closed when something was opened above them.
  if (IndexNest >= 0) CloseFile();
  IndexNest = -1;
  ActSource.reset();
  ActFile.reset();
  ReleaseAndDrop(SourceNest);
  ReleaseAndDrop(MacroExec);
  ReleaseAndDrop(IfStack);
  ReleaseAndDrop(CommentStack);
  ReleaseAndDrop(Files);
  ReleaseAndDrop(Paths);
  ReleaseAndDrop(LibPaths);
}

void SourceSet::SplitPath(const Text& fileSpec, Text& name, Text& path) {
  size_t cut = fileSpec.find_last_of(u"\\/");
  if (cut == Text::npos) {
    name = fileSpec;
    path.clear();
    return;
  }
  // For "inc\a.asm" the cut is at 3: path becomes "inc\" and name "a.asm". A spec that ends in a
  // separator gives an empty name.
  path = fileSpec.substr(0, cut + 1);
  name = fileSpec.substr(cut + 1);
}

std::int32_t SourceSet::AddFile(const Text& fileSpec, const Text& /*location*/) {
  if (!Files || !Paths) return -1;
  Text name;
  Text path;
  SplitPath(fileSpec, name, path);
  // The directory is settled first because the file's entry stores its index d.
  std::int32_t d = Paths->FindName(path);
  if (d < 0) {
    d = Paths->Add(std::make_shared<FileRef>(path, Text(), -1), True);
    if (d < 0) {
      MsgBox(u"fail add path");
      return -1;
    }
  }
  std::int32_t i = Files->FindName(fileSpec);
  if (i < 0) {
    std::int32_t r = Files->Add(std::make_shared<FileRef>(fileSpec, name, d), True);
    if (r < 0) MsgBox(u"fail add source fileSpec");
    return r;
  }
  auto known = As<FileRef>(Files->Item(i));
  if (known && known->IndexPath != d) MsgBox(u"Found filespec in list, but different path index!!");
  return i;
}

Truth SourceSet::CloseFile() {
  ActSource.reset();
  ActFile.reset();
  if (!Files || !SourceNest || SourceNest->count() == 0) return False;
  auto node = As<SourceNode>(SourceNest->Pop());
  if (!node) return False;
  node->CloseFile();
  node->offset = 0;
  node->Line = 0;
  --IndexNest;
  return True;
}

void SourceSet::PassReset() {
  // CloseFile returns False once the nest is empty, which ends the loop; IndexNest should then
  // have counted down to -1.
  while (CloseFile() == True) {
  }
  if (IndexNest != -1) MsgBox(u"IndexNest oops");
  IndexNest = -1;
  OpensThisPass = 0;
  OpensReported = false;
  if (CommentStack)
    while (CommentStack->count() > 0) CommentStack->Pop();
  if (IfStack) IfStack->PopAll();
  if (MacroExec)
    while (MacroExec->count() > 0) MacroExec->Pop();
}

Truth SourceSet::OpenZero() {
  if (SourceNest && SourceNest->count() > 0) {
    MsgBox(u"Source Nest not flushed");
    return False;
  }
  return OpenFile(0, Text());
}

Truth SourceSet::ReOpen() {
  // Cleared first so that the scanner holds no source if a check below returns False.
  if (gScanner) gScanner->source.reset();
  if (IndexNest < 0 || !SourceNest) return False;
  const Datum* slot = SourceNest->ItemPtr(IndexNest);
  ActSource = slot ? As<SourceNode>(*slot) : nullptr;
  if (!ActSource) return False;
  ActFile = (ActSource->IndexFile >= 0 && Files) ? As<FileRef>(Files->Item(ActSource->IndexFile)) : nullptr;
  if (gScanner) gScanner->source = ActSource;
  return ActSource->ReOpen();
}

void SourceSet::CloseTop() {
  if (IndexNest < 0 || !SourceNest) return;
  if (const Datum* slot = SourceNest->ItemPtr(IndexNest))
    if (auto top = As<SourceNode>(*slot)) top->CloseFile();
}

void SourceSet::PushNode(const SourceNodeRef& node) {
  std::int32_t r = SourceNest->Push(Datum::Obj(node));
  // Push is expected to return the new count: on an empty nest IndexNest goes from -1 to 0 and r
  // has to be 1.
  ++IndexNest;
  if (r < 0 || r != IndexNest + 1) MsgBox(u"index disagreement");
}

Truth SourceSet::OpenFile(std::int32_t index, const Text& loc) {
  if (!Files || !SourceNest || index < 0 || index >= Files->count()) return False;
  CloseTop();
  ActSource.reset();
  // Refused like a file that cannot be opened, so the include's recovery
  // (reopening the including source) applies unchanged.
  if (IndexNest + 1 >= kMaxNest || OpensExhausted()) return False;
  // Counted before the open is tried, so a file that fails to open uses up one of the pass's opens
  // too.
  ++OpensThisPass;
  auto file = As<FileRef>(Files->Item(index));
  auto node = std::make_shared<SourceNode>();
  if (!file || node->OpenFile(index, file->Name()) != True) {
    MsgBox(u"OpenFail");
    return False;
  }
  node->NameShort = u"Z0" + HexText(static_cast<std::uint64_t>(index));
  node->NameBase = loc + node->NameShort;
  ActSource = node;
  ActFile = file;
  PushNode(node);
  return True;
}

std::int32_t SourceSet::AddMacro(const UserMacroRef& mac, const Text& location) {
  if (!MacroExec) return -1;
  Text where = location;
  if (where.empty() && ActSource) where = ActSource->LocationName();
  return MacroExec->Push2(Datum::Obj(mac), where);
}

Truth SourceSet::OpenMacro() {
  if (!MacroExec || !SourceNest || MacroExec->count() == 0) return False;
  Text prefix = u"Meta";
  if (IndexNest >= 0) {
    // Taken before ActSource is reset below, because the macro's NameBase is built on this
    // location.
    prefix = ActSource ? ActSource->LocationName() : Text();
    CloseTop();
  }
  ActSource.reset();
  if (IndexNest + 1 >= kMaxNest) return False;
  std::int32_t m = MacroExec->count() - 1;
  auto node = std::make_shared<SourceNode>();
  if (node->OpenMacro(m, As<UserMacro>(MacroExec->Top()->value)) != True) {
    MsgBox(u"OpenMacFail");
    return False;
  }
  node->NameShort = u"M" + HexText(static_cast<std::uint64_t>(m));
  node->NameBase = prefix + node->NameShort;
  ActSource = node;
  ActFile.reset();
  PushNode(node);
  return True;
}

}  // namespace kl
