/*
 * Runs a compile from the opening of its dialog to the release of everything it built. Activate
 * builds the registry of shared objects, moves to the source's folder and starts pass 1;
 * CompileLines then feeds the source to the parser statement by statement until the stack of open
 * sources is empty. FinishPass weighs the counts of that pass and ends the compile, waits for a
 * click, or starts the next pass inside the same loop. The flags stopped_, finished_ and
 * passWait_, with passSerial_, tie the click handlers to that loop, because events handled during
 * a yield can change them under it.
 */
#include "app/compile.h"

#include <vector>

#include "core/kl_utility.h"
#include "core/name_rule.h"
#include "core/platform.h"
#include "core/user_list.h"
#include "defs/cpu.h"
#include "defs/meta_flavor.h"
#include "defs/release_member.h"
#include "engine/globals.h"
#include "engine/meta_scanner.h"
#include "engine/meta_state.h"
#include "engine/source_parser.h"
#include "engine/source_set.h"

namespace kl {

CompileView::~CompileView() = default;

namespace {

// Null means that statements go to gParser; SetParserCompileLine with null brings that back.
CompileLineFn gCompileLine = nullptr;

// A settings entry of the wanted class, looking through a box.
template <class T>
std::shared_ptr<T> Setting(const std::shared_ptr<MetaList>& list, TextView name) {
  // A missing list, a missing entry and an entry of another class all end as null, so callers need
  // a single test.
  ObjRef e = list ? list->Item(name) : nullptr;
  if (auto t = As<T>(e)) return t;
  if (auto box = As<MetaData>(e)) return As<T>(box->GetValue());
  return nullptr;
}

// Null as long as no trees are built and again after Release, so callers test the result.
ScopeRootRef NamedTree(TextView name) {
  return gNameTrees ? As<ScopeRoot>(gNameTrees->Item(name)) : nullptr;
}

Text Num(double v) {
  return NumText(v);
}

// The items of a tree in use in this pass (defined or referenced), and those
// defined. A name left from an earlier pass (in a branch no longer taken, say)
// is neither, and is no inconsistency.
void TallyInUse(const ScopeRoot& tree, double& inUse, double& defined) {
  // Adds to the caller's totals without clearing them, so that several trees can be summed. A
  // defined item raises both counts, one that is merely referenced raises inUse alone: 3 defined
  // and 2 referenced items add 5 and 3.
  ForEachItem(tree.root.get(), [&](const Object& item) {
    const bool def = !item.GetDefLocation().empty();
    if (def) ++defined;
    if (def || !item.GetLocation().empty()) ++inUse;
  });
}

}  // namespace

// "src/main.asm" gives "src" and "/main.asm" gives "/", since the root must keep its slash. A name
// without a slash gives an empty text, which EnterCompileFolder takes as no folder to enter.
Text FolderOf(TextView spec) {
  const size_t sep = spec.rfind(u'/');
  if (sep == TextView::npos) return Text();
  return Text(spec.substr(0, sep == 0 ? 1 : sep));
}

// An empty spec stays empty, so an output name that was not given does not turn into the name of a
// folder. "/work" with "a.bin" gives "/work/a.bin", and the folder "/" gets no second slash.
Text AbsoluteIn(TextView folder, TextView spec) {
  if (spec.empty() || spec.front() == u'/') return Text(spec);
  Text r(folder);
  if (r.empty() || r.back() != u'/') r += u'/';
  return r + Text(spec);
}

// The position from counts from 1. CompileLines reads the outcome from gParser's EndIndex and
// BadLine, so a replacement function has to leave its result there too.
void ParserCompileLine(Text& line, std::int32_t from) {
  if (gCompileLine) {
    gCompileLine(line, from);
    return;
  }
  if (gParser) gParser->CompileLine(line, from);
}

void SetParserCompileLine(CompileLineFn fn) {
  gCompileLine = fn;
}

Compile::Compile(CompileView& view) : view_(view) {}

Compile::~Compile() {
  // Only the dialog that built the registry tears it down.
  if (Meta) Release();
  // Nothing may write to the box of a dialog that is gone.
  if (gInfoBox == &view_.InfoBox()) gInfoBox = nullptr;
}

// ---------------------------------------------------------------------------
// The registry

ScopeRootRef Compile::NewTree(const Text& name, const NameRuleRef& rule, std::int32_t kind) {
  // The kind is written to the rule object passed in, which for most callers is the one held in
  // the flavor's settings. Without a rule no kind is recorded.
  auto tree = std::make_shared<ScopeRoot>();
  tree->Init(name, rule, nullptr);
  if (rule) rule->labelType = kind;
  return tree;
}

// Needs gFlavor with a current CPU. The trees of the CPU and the flavor are required, except the
// flags; the first one missing ends the build with False and leaves gNameTrees partly filled.
Truth Compile::BuildNameTrees() {
  gNameTrees = std::make_shared<UserList>();
  gNameTrees->Init(std::make_shared<NameRule>(), nullptr, True);
  const MetaFlavor& fl = *gFlavor;
  const CPUidRef& set = fl.NowCPU;
  if (!set) return False;
  // The reference is stored even when it is null, while gNameTrees receives real trees only.
  auto add = [&](TreeRef t, const ScopeRootRef& tree) {
    treeRefs[t] = tree;
    if (!tree) return false;
    gNameTrees->Add(tree);
    return true;
  };
  bool ok = add(trMnemonics, set->Mnemonics) && add(trRegisters, set->Registers) &&
            add(trAdrsModes, set->AdrsModes) && add(trOpcodes, set->Opcodes);
  if (!ok) return False;
  if (set->flags) add(trFlags, set->flags);
  ok = add(trCommands, Setting<ScopeRoot>(fl.Identifier, u"Commands")) &&
       add(trDirectives, Setting<ScopeRoot>(fl.Operation, u"Directives")) &&
       add(trPsudoOps, Setting<ScopeRoot>(fl.Operation, u"PsudoOps")) &&
       add(trOperators, Setting<ScopeRoot>(fl.Parameter, u"Operators"));
  if (!ok) return False;
  // The trees so far are the tables.
  for (std::int32_t i = 0; i < gNameTrees->count(); ++i) {
    // This loop has to run before the trees for user names are added below, or those would be
    // marked as fixed tables as well.
    if (auto* table = AsPtr<ScopeRoot>(gNameTrees->ItemPtr(i))) table->fixedTable = true;
  }

  const NameRuleRef labelRule = Setting<NameRule>(fl.Identifier, u"Label");
  const ScopeRootRef builtins = Setting<ScopeRoot>(fl.Parameter, u"Functions");
  add(trLabels, NewTree(u"Labels", labelRule, ltLabels));
  add(trVariables, NewTree(u"Variables", Setting<NameRule>(fl.Identifier, u"Variable"), ltVariables));
  // The compile gets a Functions tree of its own, filled with new rows made from the flavor's
  // built-in ones. Functions added during a compile thus go into this tree and not into the
  // flavor's list.
  auto functions = NewTree(u"Functions", builtins ? builtins->rule : nullptr, ltFunctions);
  if (builtins && builtins->root && builtins->root->List()) {
    const UserList& from = *builtins->root->List();
    for (std::int32_t i = from.count() - 1; i >= 0; --i) {
      auto row = As<UserDatum>(from.Item(i));
      if (!row) continue;
      auto copy = std::make_shared<UserDatum>();
      copy->LetMe(row.get());
      functions->root->List()->Add(copy);
    }
  }
  add(trFunctions, functions);
  add(trSegments, NewTree(u"Segments", Setting<NameRule>(fl.Identifier, u"Segment"), ltSegments));
  add(trMiniMacs, NewTree(u"MiniMacs", Setting<NameRule>(fl.Identifier, u"MiniMac"), ltMiniMacs));
  add(trAmbiguous, NewTree(u"Ambiguous", labelRule, ltAmbiguous));
  add(trMacros, NewTree(u"Macros", Setting<NameRule>(fl.Operation, u"Macro"), ltMacros));
  add(trStructures, NewTree(u"Structures", Setting<NameRule>(fl.Operation, u"Structure"), ltStructures));
  for (std::int32_t i = 0; i < gNameTrees->count(); ++i) {
    // Done last, when the list is complete, because the index stored in a tree is its position in
    // gNameTrees.
    if (auto* tree = AsPtr<ScopeRoot>(gNameTrees->ItemPtr(i))) tree->treeIndex = i;
  }
  return True;
}

// Builds in order of need: BuildNameTrees reads gFlavor, which comes from the CPU, and the scanner
// needs the operator tree. Meta is set first, so after a failure halfway the destructor still sees
// it and releases what was built.
Truth Compile::InitMeta() {
  if (Meta) {
    MsgBox(u"Meta already init!");
    return False;
  }
  Meta = std::make_shared<MetaList>();
  gState = std::make_shared<MetaState>();
  Meta->Add(Datum::Obj(gState), u"State");
  // An existing CPU list is kept and gets another entry, so cpuIndex below need not be 0.
  if (!gCPUs) {
    auto rule = std::make_shared<NameRule>();
    rule->FirstExtra += u"0123456789";
    rule->ExtraChars += u"_.";
    gCPUs = std::make_shared<UserList>();
    gCPUs->Init(rule, nullptr, True);
  }
  Meta->Add(Datum::Obj(gCPUs), u"CPUs");
  gCPU = std::make_shared<CPU>();
  if (gCPU->InitCPU(u"6502") != True) {
    MsgBox(u"Failed init of default CPU");
    return False;
  }
  Meta->Add(Datum::Obj(gCPU), u"CPU");
  auto entry = std::make_shared<UserDatum>();
  entry->Define(u"6502", Datum::Obj(gCPU), u"InitMeta");
  const std::int32_t cpuIndex = gCPUs->Add(entry);
  std::int32_t flavorIndex = 0;
  // A CPU that brings no flavors gets one named "Default", and flavorIndex is its place in the
  // CPU's list. Otherwise the first flavor is used and the index stays 0.
  if (!gCPU->flavors || gCPU->flavors->count() == 0) {
    MsgBox(u"No flavors after CPU init!");
    gFlavor = std::make_shared<MetaFlavor>();
    if (gFlavor->Init(gCPU.get(), u"Default") != True) return False;
    if (!gCPU->flavors) return False;
    flavorIndex = gCPU->flavors->Add(gFlavor);
  } else {
    gFlavor = As<MetaFlavor>(gCPU->flavors->Item(0));
    if (!gFlavor) return False;
  }
  if (gCPU->indexFlavor) gCPU->indexFlavor->SetValue(Datum::Integer(static_cast<Int16>(flavorIndex)));
  Meta->Add(Datum::Obj(gFlavor), u"Flavor");
  gState->IndexCPU->SetValue(Datum::Integer(static_cast<Int16>(cpuIndex)));
  if (BuildNameTrees() != True) return False;
  Meta->Add(Datum::Obj(gNameTrees), u"IDs");
  gScanner = std::make_shared<MetaScanner>();
  gScanner->InitOperators(treeRefs[trOperators], gNameTrees);
  Meta->Add(Datum::Obj(gScanner), u"Scanner");
  gParser = std::make_shared<SourceParser>();
  Meta->Add(Datum::Obj(gParser), u"Parser");
  return True;
}

// The parser and the scanner go before the trees they work with. Close can lead here more than
// once, for example from ClickOK and then from FrameClose.
void Compile::Release() {
  ReleaseMember(macTest);
  ReleaseMember(gParser);  // releases the evaluator and clears gEval
  ReleaseMember(gScanner);
  // The CPU's and the flavor's tables are theirs to release.
  for (TreeRef t :
       {trMnemonics, trRegisters, trAdrsModes, trOpcodes, trFlags, trCommands, trDirectives, trPsudoOps})
    treeRefs[t].reset();
  for (TreeRef t : {trOperators, trLabels, trVariables, trFunctions, trMacros, trStructures, trSegments,
                    trMiniMacs, trAmbiguous})
    ReleaseMember(treeRefs[t]);
  ReleaseMember(gNameTrees);
  if (gCPUs) {
    for (std::int32_t i = gCPUs->count() - 1; i >= 0; --i) {
      auto entry = As<UserDatum>(gCPUs->Item(i));
      if (!entry) continue;
      entry->value = Datum::Nothing();
      // The object is released through DefValue, so clearing value just before does not lose it.
      if (Object* cpu = entry->DefValue.objectPtr()) cpu->Release();
    }
    ReleaseMember(gCPUs);
  }
  ReleaseMember(gCPU);
  ReleaseMember(gFlavor);
  ReleaseMember(gState);
  ReleaseMember(Meta);
  if (!folderBefore_.empty()) {
    ThePlatform().SetCurrentFolder(folderBefore_);
    // Emptied so that a second Release does not change the current folder again.
    folderBefore_.clear();
  }
}

// Relative names were given against the folder current at the start, so they are made absolute
// before the move. From "/work", the source "src/main.asm" becomes "/work/src/main.asm" and
// "/work/src" is entered. A test macro has no source file; its folder is cmdPath.
void Compile::EnterCompileFolder() {
  Platform& pf = ThePlatform();
  const Text before = pf.CurrentFolder();
  // Unknown (removed, say): the names stay as given, and so does the folder.
  if (before.empty()) return;
  cmdGenName = AbsoluteIn(before, cmdGenName);
  cmdOutName = AbsoluteIn(before, cmdOutName);
  Text folder;
  if (macTest) {
    folder = cmdPath;
  } else {
    cmdSrc = AbsoluteIn(before, cmdSrc);
    folder = FolderOf(cmdSrc);
  }
  // A folder that cannot be entered leaves the current one; a main source
  // there is then reported missing as usual.
  if (!folder.empty() && pf.SetCurrentFolder(folder)) folderBefore_ = before;
}

// ---------------------------------------------------------------------------
// The pass driver

void Compile::SetButton(CompileControl c, bool enabled, bool isDefault) {
  view_.SetEnabled(c, enabled);
  view_.SetDefault(c, isDefault);
}

void Compile::ShowProgress(Truth inner, double n, double d) {
  // The negated comparisons also turn away NaN, and a length of 0 is not divided by. With n 50 and
  // d 200 the bar gets 0.25.
  if (!(d > 0) || !(n >= 0)) return;
  view_.SetProgress(inner ? CompileBar::Inner : CompileBar::Outer, n / d);
}

void Compile::ShowCompileProgress(std::int32_t lineNum) {
  if (!gState || !gState->source) return;
  const SourceSet& set = *gState->source;
  if (set.ActFile)
    view_.SetText(CompileBox::Filename, set.ActFile->FileName);
  else
    view_.SetText(CompileBox::Filename, set.ActSource ? Text(u"*Macro*") : Text());
  // IndexNest counts from 0 and is negative when nothing is open, so the main source shows depth
  // 1.
  view_.SetText(CompileBox::FileDepth, Num(set.IndexNest + 1.0));
  view_.SetText(CompileBox::Line, Num(lineNum));
  if (gScanner && gScanner->source) {
    const SourceNode& act = *gScanner->source;
    // Offsets count from 1, so offset 1 means that nothing has been read yet. The inner bar
    // follows the active source, the outer one the main source at the bottom of the stack.
    ShowProgress(True, static_cast<double>(act.GetOffset() - 1), static_cast<double>(act.length));
  }
  if (set.SourceNest && set.SourceNest->count() > 0) {
    // Read in place where the stack holds the node itself (it keeps it alive).
    const Datum* d = set.SourceNest->ItemPtr(0);
    // Declared outside the branch because main may point into the node that held keeps alive.
    SourceNodeRef held;
    const SourceNode* main = nullptr;
    if (d && d->kind() == DatumKind::Object)
      main = AsPtr<SourceNode>(d->objectPtr());
    else if ((held = As<SourceNode>(set.SourceNest->Item(0))))
      main = held.get();
    if (main)
      ShowProgress(False, static_cast<double>(main->GetOffset() - 1), static_cast<double>(main->length));
  }
}

void Compile::Activate() {
  Busy busy(*this);
  stopped_ = False;
  gInfoBox = &view_.InfoBox();
  view_.SetProgress(CompileBar::Inner, 0);
  view_.SetProgress(CompileBar::Outer, 0);
  const Text joined = cmdGenName + cmdOutName + cmdSymName + cmdXrefName + cmdListName;
  // One wild card in any of the five names drops all of them; the compile itself still runs.
  if (joined.find_first_of(u"*?") != Text::npos) {
    MsgBox(Text(u"Output filename(s) contain wild cards!") + Text(kCRLF) +
           u"No output files will be generated.");
    cmdGenName.clear();
    cmdOutName.clear();
    cmdSymName.clear();
    cmdXrefName.clear();
    cmdListName.clear();
  }
  // A half-built registry must not be run on: stop with the build's message.
  if (InitMeta() != True) {
    DoAbort();
    return;
  }
  gState->SetPass(1);
  gState->grumfFactor->SetValue(Datum::Integer(10000));
  gState->cryFactor->SetValue(Datum::Integer(1000));
  gState->warnFactor->SetValue(Datum::Integer(0));
  gState->errAbort->SetValue(Datum::Integer(0));
  // Must come before AddFile, because it may rewrite cmdSrc to an absolute name.
  EnterCompileFolder();
  if (!macTest) {
    if (gState->source->AddFile(cmdSrc, u"Kolvane_CommandLine") != 0) {
      MsgBox(u"Source file not index zero");
      return;
    }
  }
  // The value -1 makes the first pass count as progress in FinishPass, since even 0 forward
  // references are more than -1.
  lastFwdRefs = -1;
  lastPhaseErrors = 0;
  lastGenErrors = 0;
  lastSpanSize = 0;
  finished_ = False;
  StartPass();
  // If StartPass has failed, stopped_ is set and this call returns at its first test.
  CompileLines();
}

// Resets the view and the pass state and opens the main source or the test macro, but compiles
// nothing. The caller goes on with CompileLines; when FinishPass calls it, the loop already
// running takes up the new source.
void Compile::StartPass() {
  passWait_ = False;
  view_.InfoBox().Clear();
  if (view_.IsChecked(CompileControl::AutoLine))
    SetButton(CompileControl::Cancel, true, true);
  else
    SetButton(CompileControl::NextLine, true, true);
  SetButton(CompileControl::NextPass, false, false);
  view_.SetProgress(CompileBar::Inner, 0);
  view_.SetProgress(CompileBar::Outer, 0);
  view_.SetText(CompileBox::Line, Text());
  view_.SetText(CompileBox::FileDepth, Text());
  if (!gState) return;
  const std::int32_t pass = gState->PassNumber();
  view_.SetText(CompileBox::Pass, Num(pass));
  gState->PassReset();
  if (!gCPU) {
    MsgBox(u"Fail Pass " + Num(pass) + u"reset");
    stopped_ = True;
    return;
  }
  SourceSet& set = *gState->source;
  if (!macTest) {
    if (set.OpenZero() != True) {
      auto file = set.Files ? set.Files->Item(0) : nullptr;
      MsgBox(u"Failed to open main source file: " + (file ? file->Name() : Text()));
      DoAbort();
      return;
    }
  } else {
    if (set.AddMacro(macTest, u"Meta") < 0) {
      MsgBox(u"Fail to add test macro to stack");
      DoAbort();
      return;
    }
    if (set.OpenMacro() != True) {
      MsgBox(u"Failed to open test macro!");
      DoAbort();
      return;
    }
  }
  view_.SetText(CompileBox::FileDepth, Num(set.IndexNest + 1.0));
  view_.SetText(CompileBox::Filename, set.ActFile ? set.ActFile->FileName : Text(u"*Macro*"));
  if (gScanner) gScanner->source = set.ActSource;
}

bool Compile::Yield() {
  // If a handler finished this pass and began the next during the yield, passWait_ is False again,
  // and the changed serial alone shows it.
  const std::uint32_t serial = passSerial_;
  ThePlatform().DoEvents();
  // A handler that ran inside the yield may have ended the pass or the compile.
  return !stopped_ && !finished_ && !passWait_ && serial == passSerial_;
}

// Without AutoLine this compiles one line that is not blank and returns. With it, n counts down
// from 10 to 0, so 11 such lines are compiled between two yields.
void Compile::CompileLines() {
  Busy busy(*this);
  if (!gState || !gState->source || !gParser) return;
  SourceSet& set = *gState->source;
  const bool autoLine = view_.IsChecked(CompileControl::AutoLine);
  std::int32_t depth = set.IndexNest;
  std::int32_t n = autoLine ? 10 : 0;
  for (;;) {
    if (stopped_) return;
    SourceNodeRef act = set.ActSource;
    // Entering or leaving a source sets n to 0, so the view shows the new source at once and the
    // yield follows after this line.
    if (set.IndexNest != depth) {
      depth = set.IndexNest;
      n = 0;
    }
    // Above 0, a line with text is reported and dropped; below 0, an empty line is reported; at 0,
    // empty lines are passed over silently. Read again for each line, because a statement may have
    // changed it.
    const std::int32_t blankLine = gFlavor ? BoxInt32(gFlavor->BlankLine.get()) : 0;
    do {
      bool atEnd = false;
      if (!act) {
        MsgBox(u"Expected something for actSource");
        atEnd = true;
      } else {
        act->GetLine(lineText);
        if (n <= 0) ShowCompileProgress(act->Line);
        if (!lineText.empty()) {
          if (blankLine > 0) {
            view_.SetText(CompileBox::Line, Num(act->Line));
            MsgBox(u"Blank line required");
            lineText.clear();
          }
        } else if (act->IsEOF() == True) {
          if (n > 0) ShowCompileProgress(act->Line);
          atEnd = true;
        } else if (blankLine < 0) {
          if (n > 0) ShowCompileProgress(act->Line);
          MsgBox(u"Blank line forbidden");
        }
      }
      if (atEnd) {
        act.reset();
        set.CloseFile();
        // A negative index means the main source itself has ended, and so the pass. Otherwise an
        // included source or a macro has ended and the one around it is reopened.
        if (set.IndexNest < 0) {
          FinishPass();
          if (finished_) {
            FinishCompile();
            return;
          }
          if (passWait_) return;
        } else if (set.ReOpen() != True) {
          auto top = set.SourceNest ? As<SourceNode>(set.SourceNest->Item(set.IndexNest)) : nullptr;
          if (top && top->IndexFile < 0) {
            MsgBox(u"After INCLUDE, failed to re-open macro");
          } else {
            auto file = top && set.Files ? set.Files->Item(top->IndexFile) : nullptr;
            MsgBox(u"After INCLUDE, failed to re-open file " + (file ? file->Name() : Text()));
          }
          stopped_ = True;
          FinishCompile();
          return;
        }
        // The active source has changed, either to the enclosing one or, after an automatic
        // StartPass, to the main source of the new pass.
        act = set.ActSource;
      }
    } while (lineText.empty());

    // The rest of the line is the text from `from` on: cutting off each
    // statement done would copy the rest of the line once per statement.
    for (std::int32_t from = 1; !lineText.empty() && gParser;) {
      const SourceNode* node = set.ActSource.get();
      const std::int32_t line = node ? node->Line : 0;
      ParserCompileLine(lineText, from);
      if (!gParser) return;
      const std::int32_t end = gParser->EndIndex;
      // A comment that went on into the next line made that line the text.
      const bool sameLine = set.ActSource.get() == node && (!node || node->Line == line);
      // A bad statement drops the rest of its line, and the flag is cleared so that the next line
      // starts clean.
      if (gParser->BadLine == True) {
        lineText.clear();
        // EndIndex is a position in lineText counted from 1. If a statement starting at 1 ends
        // with EndIndex 6 in a line of 12 characters, the next starts at 6; with 13 the line is
        // done. If the text was replaced by a later line, the old from no longer applies and the
        // end is compared with 1.
        gParser->BadLine = False;
      } else if (end > (sameLine ? from : 1) && static_cast<size_t>(end) <= lineText.size()) {
        from = end;
      } else {
        // Past the end, or nothing consumed: the line is done (a statement
        // that consumed nothing would otherwise be compiled for ever).
        lineText.clear();
      }
    }

    if (n > 0) {
      --n;
      continue;
    }
    if (!view_.IsChecked(CompileControl::AutoLine)) return;
    n = 10;
    if (!Yield()) return;
  }
}

// Called when the source stack has run empty. On return, finished_ tells CompileLines to end the
// compile and passWait_ tells it to stop until NextPass is clicked; with neither set, the next
// pass is already open.
void Compile::FinishPass() {
  passWait_ = True;
  ++passSerial_;
  if (view_.IsChecked(CompileControl::AutoPass))
    SetButton(CompileControl::Cancel, true, true);
  else
    SetButton(CompileControl::NextPass, true, true);
  SetButton(CompileControl::NextLine, false, false);
  if (view_.ShowsDump())
    view_.SetDump(DumpSym(Text()));
  else
    CountSym();
  if (!gState || !gParser) return;
  if (gState->source->IndexNest >= 0) {
    MsgBoxCritical(u"File Stack Error");
    return;
  }
  const ScopeRootRef segments = NamedTree(u"Segments");
  const double size = segments && segments->root ? segments->root->SumNode() : 0;
  const double fwd = gParser->ForwardRefs;
  const double phase = gParser->PhaseErrors;
  const double gen = BoxNumber(gState->GenErrors.get());
  // Each count on its own: a negative count must not hide remaining errors.
  if (fwd == 0 && phase == 0 && gen == 0) {
    // Set on this path alone: a compile that the user ends with errors remaining is finished but
    // not complete.
    complete_ = true;
    ShowPassResult(size);
    finished_ = True;
    return;
  }
  // Another pass is worth trying if any measure moved: more forward references, fewer generation
  // errors, a smaller sum of forward references and phase errors, or a larger span. From 5 and 2
  // to 3 and 2 the sum falls from 7 to 5, which is progress. With no change at all the user is
  // asked, so passes do not repeat endlessly by themselves.
  const bool progress = fwd > lastFwdRefs || gen < lastGenErrors ||
                        lastFwdRefs + lastPhaseErrors > fwd + phase || size > lastSpanSize;
  bool shown = false;
  if (!progress) {
    ShowPassResult(size);
    shown = true;
    Text reason = fwd != 0     ? Text(u"Undefined symbol(s) still remain.")
                  : phase != 0 ? Text(u"Identifier(s) seem not consistantly defined.")
                               : Text(u"Generation error(s) seem unrecoverable.");
    if (MsgBox(reason + Text(kCRLF) + u"Try another pass?", MsgButtons::YesNo, MsgAnswer::No) !=
        MsgAnswer::Yes) {
      finished_ = True;
      return;
    }
  }
  if (!view_.IsChecked(CompileControl::AutoPass) && !shown) ShowPassResult(size);
  // Stored only when another pass will follow, as the values it is compared with.
  lastFwdRefs = fwd;
  lastPhaseErrors = phase;
  lastGenErrors = gen;
  lastSpanSize = size;
  // The number has to rise before StartPass, which shows it and resets the state for that pass.
  gState->SetPass(gState->PassNumber() + 1);
  if (view_.IsChecked(CompileControl::AutoPass))
    StartPass();
  else
    SetButton(CompileControl::NextPass, true, true);
}

// Besides showing the totals, checks the books of the pass. With 40 names in use, 37 of them
// defined, there must be 3 forward references, or an internal error is reported.
void Compile::ShowPassResult(double dataSize) {
  if (!gState || !gParser) return;
  double all = 0, def = 0, ref = 0;
  for (TextView name :
       {u"Labels", u"Variables", u"Functions", u"Structures", u"Segments", u"MiniMacs", u"Macros"}) {
    auto tree = NamedTree(name);
    if (!tree) continue;
    all += tree->AllCount;
    def += tree->DefCount;
    ref += tree->RefCount;
  }
  const std::int32_t pass = gState->PassNumber();
  const double fwd = gParser->ForwardRefs;
  const ScopeRootRef segments = NamedTree(u"Segments");
  const double roots =
      segments && segments->root && segments->root->List() ? segments->root->List()->count() : 0;
  Text t = Num(all) + u" user identifiers: " + Text(kCRLF);
  t += u"    " + Num(fwd) + u" undefined;" + u"    " + Num(gParser->PhaseErrors) +
       (pass > 1 ? u" changed" : u" forward") + u" references;" + Text(kCRLF);
  t += u"    " + Num(ref) + u" referenced (" + Num(all - ref) + u" not)" + Text(kCRLF);
  t += Num(BoxNumber(gState->GenErrors.get())) + u" data generation errors." + Text(kCRLF);
  t += Num(dataSize) + u"-byte spanned size of " + Num(roots) + u" root segments";
  MsgBoxTitled(t, u"Pass " + Num(pass) + u" Results");
  // Every name in use is either defined or an open forward reference. Names
  // left from earlier passes are not in use; the Ambiguous tree holds names
  // that forward references count, so it is counted here too.
  double inUse = 0, inUseDefined = 0;
  for (TextView name : {u"Labels", u"Variables", u"Functions", u"Structures", u"Segments", u"MiniMacs",
                        u"Macros", u"Ambiguous"}) {
    if (auto tree = NamedTree(name)) TallyInUse(*tree, inUse, inUseDefined);
  }
  if (inUse != inUseDefined + fwd) {
    MsgBox(u"Internal error: all " + Num(inUse) + u" not equal " + Num(inUseDefined) + u" defined + " +
           Num(fwd) + u" undefined.");
  }
}

// Reached after the last pass and also when a source cannot be reopened after an include. The
// AutoPass and AutoLine boxes are locked, and OK is the one button left enabled.
void Compile::FinishCompile() {
  finished_ = True;
  view_.SetEnabled(CompileControl::AutoPass, false);
  SetButton(CompileControl::NextPass, false, false);
  view_.SetEnabled(CompileControl::AutoLine, false);
  SetButton(CompileControl::NextLine, false, false);
  WriteGenFile();
  stopped_ = True;
  SetButton(CompileControl::Cancel, false, false);
  SetButton(CompileControl::OK, true, true);
}

// Unlike FinishCompile this writes no output and leaves OK disabled as well. The registry stays in
// place; Close releases it.
void Compile::DoAbort() {
  stopped_ = True;
  if (gState && gState->source) {
    SourceSet& set = *gState->source;
    // A close that fails ends the loop.
    while (set.IndexNest >= 0 && set.CloseFile() == True) {
    }
  }
  view_.SetEnabled(CompileControl::AutoPass, false);
  SetButton(CompileControl::NextPass, false, false);
  view_.SetEnabled(CompileControl::AutoLine, false);
  SetButton(CompileControl::NextLine, false, false);
  SetButton(CompileControl::Cancel, false, false);
  SetButton(CompileControl::OK, false, false);
}

// ---------------------------------------------------------------------------
// Events

void Compile::Close() {
  // The compile stops before the registry goes; while a handler runs (we are
  // inside one of its yields) the release waits until it has returned.
  stopped_ = True;
  if (busy_ > 0)
    releasePending_ = true;
  else
    Release();
}

// While a pass waits for NextPass there are no lines to compile, so only the buttons change. When
// the box is cleared during a running loop, CompileLines sees that at its next check before a
// yield and returns.
void Compile::ClickAutoLine() {
  Busy busy(*this);
  if (stopped_ || finished_) return;
  if (view_.IsChecked(CompileControl::AutoLine)) {
    SetButton(CompileControl::NextLine, false, false);
    SetButton(CompileControl::Cancel, true, true);
    if (!passWait_) CompileLines();
  } else if (!passWait_) {
    SetButton(CompileControl::NextLine, true, true);
  }
}

void Compile::ClickNextPass() {
  Busy busy(*this);
  // With AutoPass checked, FinishPass starts the passes itself, so a click must not start one
  // more.
  if (!passWait_ || finished_ || stopped_ || view_.IsChecked(CompileControl::AutoPass)) return;
  StartPass();
  // Without AutoLine the new pass is open but waits for ClickNextLine.
  if (view_.IsChecked(CompileControl::AutoLine)) CompileLines();
}

void Compile::ClickNextLine() {
  Busy busy(*this);
  if (finished_ || passWait_ || stopped_ || view_.IsChecked(CompileControl::AutoLine)) return;
  CompileLines();
}

void Compile::ClickOK() {
  view_.Hide();
  Close();
}

void Compile::ClickCancel() {
  // Closes the open sources while gState still exists, before Close may release it.
  DoAbort();
  view_.Hide();
  Close();
}

void Compile::Deactivate() {
  Close();
}

void Compile::FrameClose() {
  Close();
}

}  // namespace kl
