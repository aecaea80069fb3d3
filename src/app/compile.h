// Compile: the compile dialog's logic. Builds the run's registry when it
// becomes active, drives the passes line by line (automatically or one line
// and one pass at a time), weighs each pass against the previous one, shows
// the symbol dump and the pass results, and has the output files written.
// The window is reached only through a CompileView.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "app/compile_view.h"
#include "core/meta_data.h"
#include "core/scope_tree.h"
#include "core/user_datum.h"

namespace kl {

// Format code of the output files (a bit set).
inline constexpr std::int32_t GenAddrBytes = 7;
inline constexpr std::int32_t GenSpanHeader = 0x38;
inline constexpr std::int32_t GenCombine = 0x40;
inline constexpr std::int32_t GenAllSegments = 0x100;

// The format code for an output file name, as the main window gives it: by the
// text from its last "." on, ignoring case: ".PRG" &H42, ".DAT" &H02,
// ".COM" &H40, anything else (or no ".") 0.
std::int32_t GenFormatFor(TextView outputName);

// The folder part of a file name: the name up to its last "/" ("/" itself for
// a name in the root); empty when it has none.
Text FolderOf(TextView spec);
// A name made absolute against a folder; an absolute or empty name is kept.
Text AbsoluteIn(TextView folder, TextView spec);

// The statement compiler's CompileLine, through one seam so that the pass
// driver can be tested with a stand-in. Without a stand-in it calls gParser.
// `from` is where the statement begins in the line (1-based).
using CompileLineFn = void (*)(Text& line, std::int32_t from);
void ParserCompileLine(Text& line, std::int32_t from);
// Installs a stand-in (nullptr restores the statement compiler).
void SetParserCompileLine(CompileLineFn fn);

class Compile {
 public:
  explicit Compile(CompileView& view);
  ~Compile();
  Compile(const Compile&) = delete;
  Compile& operator=(const Compile&) = delete;

  Text cmdPath;
  Text cmdSrc;
  Text cmdLibs;
  Text cmdOutName;
  Text cmdSymName;
  Text cmdListName;
  Text cmdXrefName;
  Text cmdGenName;
  Text cmdGenFormat;
  std::int32_t genFormat = 0;
  UserMacroRef macTest;
  Text libDir;

  Truth InitMeta();
  void Release();
  void DoAbort();
  void StartPass();
  void FinishPass();
  void ShowPassResult(double dataSize);
  void CompileLines();
  void ShowCompileProgress(std::int32_t lineNum);
  void ShowProgress(Truth inner, double n, double d);
  void WriteGenFile();
  Text DumpSym(const Text& txt) const;
  // The counts DumpSym leaves in the name trees, without the dump's text.
  void CountSym() const;

  // Events.
  void Activate();
  void Deactivate();
  void FrameClose();
  void ClickAutoLine();
  void ClickNextPass();
  void ClickNextLine();
  void ClickOK();
  void ClickCancel();

  bool stopped() const { return stopped_ != False; }
  bool passWait() const { return passWait_ != False; }
  bool finished() const { return finished_ != False; }
  // The last pass ended with forward references, phase errors and generation errors all zero.
  bool complete() const { return complete_; }
  // The writer wrote every segment, and every file it opened was written
  // whole (false when none was).
  bool generated() const { return generated_; }
  const std::shared_ptr<MetaList>& meta() const { return Meta; }

  // The dialog's references to the name spaces, in this order.
  enum TreeRef : std::uint8_t {
    trLabels,
    trVariables,
    trFunctions,
    trMacros,
    trStructures,
    trSegments,
    trMiniMacs,
    trAmbiguous,
    trMnemonics,
    trRegisters,
    trAdrsModes,
    trOpcodes,
    trFlags,
    trCommands,
    trDirectives,
    trPsudoOps,
    trOperators,
    trCount
  };
  const ScopeRootRef& treeRef(TreeRef t) const { return treeRefs[t]; }

 private:
  friend struct CompileProbe;  // the tests

  // Marks a handler or loop as running. A close requested meanwhile (from
  // inside one of its yields) stops the compile at once; the registry goes
  // when the outermost one has returned, never under a running loop.
  class Busy {
   public:
    explicit Busy(Compile& c) : c_(c) { ++c_.busy_; }
    ~Busy() {
      if (--c_.busy_ == 0 && c_.releasePending_) {
        c_.releasePending_ = false;
        c_.Release();
      }
    }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

   private:
    Compile& c_;
  };
  // Every way of closing: stop, then release (now or when the loop returns).
  void Close();
  // Lets window events run; false when the loop must not go on (the compile
  // stopped or finished, or the pass ended, while it yielded).
  bool Yield();
  void FinishCompile();
  // Makes the output names absolute against the current folder, then makes
  // the main source's folder (for a test text the working folder, when it
  // names one) current for the compile, so include names as written are
  // found beside the main source. Release goes back.
  void EnterCompileFolder();
  Truth BuildNameTrees();
  ScopeRootRef NewTree(const Text& name, const NameRuleRef& rule, std::int32_t kind);
  void SetButton(CompileControl c, bool enabled, bool isDefault);

  CompileView& view_;
  std::shared_ptr<MetaList> Meta;
  std::array<ScopeRootRef, trCount> treeRefs;
  Text lineText;
  Truth stopped_ = False;
  Truth passWait_ = False;
  Truth finished_ = False;
  double lastFwdRefs = -1;
  double lastPhaseErrors = 0;
  double lastGenErrors = 0;
  double lastSpanSize = 0;

  bool complete_ = false;
  bool generated_ = false;
  int busy_ = 0;
  bool releasePending_ = false;
  std::uint32_t passSerial_ = 0;  // raised at the end of every pass
  Text folderBefore_;             // the folder current before the compile, while it is changed
};

}  // namespace kl
