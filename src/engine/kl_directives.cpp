#include "engine/kl_directives.h"

#include "core/kl_utility.h"
#include "core/platform.h"
#include "core/scope_tree.h"
#include "core/source_data.h"
#include "defs/meta_flavor.h"
#include "engine/globals.h"
#include "engine/kl_eval.h"
#include "engine/meta_scanner.h"
#include "engine/meta_state.h"
#include "engine/parse_field.h"
#include "engine/reporter.h"
#include "engine/source_parser.h"
#include "engine/user_segment.h"

namespace kl {

using namespace std::string_view_literals;

namespace {

bool EndsWith(TextView s, TextView tail) {
  return s.size() >= tail.size() && SameText(s.substr(s.size() - tail.size()), tail);
}

ScopeRootRef Tree(TextView name) {
  return gNameTrees ? As<ScopeRoot>(gNameTrees->Item(name)) : nullptr;
}

Text ScannerLocation() {
  return gScanner && gScanner->source ? gScanner->source->LocationName() : Text();
}

FastStack* IfStack() {
  return gState && gState->source ? gState->source->IfStack.get() : nullptr;
}

SourceData* IfEntry(const FastStack& st, std::int32_t index) {
  const Datum* d = st.ItemPtr(index);
  Object* o = d ? d->objectPtr() : nullptr;
  // Entries are the records PushState makes: their type is told without the cast's call.
  if (o && IsExactly<SourceData>(*o)) return static_cast<SourceData*>(o);
  return AsPtr<SourceData>(o);
}

std::int32_t StateOf(const SourceData* e) {
  double v = 0;
  // A state is stored as a number: read in place, as NumericReading reads it.
  if (e && e->value.IsNumber()) return static_cast<std::int32_t>(e->value.number());
  if (!e || !NumericReading(e->value, v)) return IfAssembling;
  return static_cast<std::int32_t>(v);
}

void SetState(SourceData* e, std::int32_t state) {
  if (e) e->value = Datum::Number(state);
}

void PushState(FastStack& st, std::int32_t state, const Text& location) {
  auto e = std::make_shared<SourceData>();
  e->value = Datum::Number(state);
  e->location = location;
  st.Push(Datum::Obj(e));
}

// True when the entry below index skips: its block is not assembled.
bool SkippedBelow(const FastStack& st, std::int32_t index) {
  return index > 0 && StateOf(IfEntry(st, index - 1)) >= 0;
}

void SetSkip(bool skip) {
  if (skip)
    gEval->Mode |= ModeSkip;
  else
    gEval->Mode &= ~ModeSkip;
}

Text WithoutIfText(const UserDatum& op) {
  return u"Found '" + op.Name() + u"' without a prior IF in current file";
}

Text SkippingBlock(Text head) {
  head += u";";
  head += kCRLF;
  head += u"Skipping this block of code.";
  return head;
}

Text AfterElseText(const UserDatum& op) {
  return SkippingBlock(u"Found '" + op.Name() + u"' after a previous (unconditional) ELSE");
}

// One statement's directive: the text, the cursor and the value-stack depth
// at its entry.
struct Directive {
  const UserDatumRef& op;
  Text& txt;
  std::int32_t& tNdx;
  std::int32_t& tBeg;
  std::int32_t& tMax;
  std::int32_t base;  // ValStack count at the entry
  FastStack& st;      // the conditional stack

  // Evaluates the expression at the cursor; true when it left exactly one
  // value, which is taken off the stack and read through a lone name.
  bool Evaluate(Datum& out) {
    gEval->Work(txt, tNdx, tBeg, tMax);
    FastStack& vs = *gEval->ValStack;
    if (vs.count() != base + 1) return false;
    vs.GetPop(out);
    out = Deref(out);
    return true;
  }

  // The condition's truth value (-1 true, 0 false, 1 no value); no single value: false.
  bool Condition(std::int32_t& truth) {
    Datum v;
    if (!Evaluate(v)) return false;
    truth = static_cast<std::int32_t>(TruthValue(v));
    return true;
  }

  void ProgramCounter(bool needsEquals);
  void Variable();
  void If(bool named);
  std::int32_t NextBranch(std::int32_t ifNone, std::int32_t ifOpen, std::int32_t otherwise);
  void ElseIf();
  void Else();
  void EndIf();
};

void Directive::ProgramCounter(bool needsEquals) {
  if (needsEquals) {
    if (tNdx > tMax || tNdx > static_cast<std::int32_t>(txt.size()) ||
        txt[static_cast<size_t>(tNdx - 1)] != u'=')
      return;
    ++tNdx;
    gParser->didBlank = False;
  }
  Datum v;
  if (!Evaluate(v)) return;
  if (!gState || !gState->Segment) return;
  // An address not known yet (Null, or a count of unknown bytes) leaves the
  // program counter unknown rather than taking the count as an address.
  if (v.IsNull() || v.IsErrorBytes())
    gState->Segment->SetNowPC(Datum::Null());
  else
    gState->Segment->SetNowPC(Datum::Number(BytesToDouble(v)));
}

void Directive::Variable() {
  SourceParser& p = *gParser;
  if (!p.Identifier) {
    ReportMsg(u"Missing identifier for " + op->Name(), 10);
    p.BadLine = True;
    return;
  }
  Datum v;
  if (!Evaluate(v)) return;
  FoundVar& id = *p.Identifier;
  const ScopeRootRef vars = VariablesTree();
  const ScopeRootRef labels = LabelsTree();
  auto e = As<UserDatum>(id.obj);
  if (!e || !vars) {
    ReportMsg(u"Can't assign to non label / variable '" + (id.obj ? id.obj->Name() : Text()) + u"'", 50);
    return;
  }

  // A label used before and not defined in this pass becomes the variable.
  if (id.isNew != True && e->DefLocation.empty() && id.tree != vars) {
    if (id.tree && id.tree == labels) {
      if (id.scope && id.scope->List()) id.scope->List()->Remove(Datum::FromText(e->Name()));
      id.isNew = True;
      if (!e->location.empty()) {
        --p.ForwardRefs;
        ++p.PhaseErrors;
      }
    } else {
      MsgBox(u"Variable assign found unknown origin for label " + e->Name());
    }
  }

  if (id.isNew == True) {
    if (id.tree != vars) {
      Text path;
      if (id.scope) id.scope->GetScopeName(path);
      // Building the path moves the tree's current scope; the variables stay
      // in step with the labels' current scope, whatever scope the label was
      // found in.
      const ScopeNodeRef current = vars->scope();
      ScopeNodeRef s = vars->BuildScope(path);
      if (current) vars->SetScope(current);
      id.tree = vars;
      id.scope = s;
    }
    if (!id.scope) {
      Text msg = u"Invalid scope for tree ";
      msg += kQuote;
      msg += vars->Name();
      msg += kQuote;
      msg += u" for variable: ";
      msg += e->Name();
      MsgBox(msg);
      return;
    }
    e->value = v;
    e->DefValue = v;
    e->DefLocation = p.DefLocation;
    if (!id.scope->List() || id.scope->List()->Add(e, False) < 0) {
      Text path;
      id.scope->GetScopeName(path);
      MsgBox(AddFailedText(e->Name(), path));
    }
    return;
  }

  if (id.tree && id.tree == labels) {
    const std::int32_t asVariable = gFlavor ? BoxInt32(gFlavor->LabelAsVariable.get()) : 0;
    if (asVariable >= 0) {
      ReportMsg(u"Assigning value to Label!", -20);
    } else {
      ReportMsg(u"Assigning value to label is forbidden", 50);
      return;
    }
  } else if (id.tree != vars) {
    ReportMsg(u"Can't assign to non label / variable '" + e->Name() + u"'", 50);
    return;
  }
  e->value = v;
  if (e->DefLocation.empty()) {
    p.CheckDif(*e);
    e->DefLocation = p.DefLocation;
  }
}

// "#if" and, with named, "#ifdef", "#ifndef", "#ifldef".
void Directive::If(bool named) {
  std::int32_t state = IfDone;
  const std::int32_t top = st.count() - 1;
  if (top < 0 || StateOf(IfEntry(st, top)) < 0) {
    if (named) {
      // The definedness function reads the name that follows.
      const TextView fn =
          EndsWith(op->location, u"Label_Def"sv) ? TextView(u".IsLabelDef "sv) : TextView(u".IsDef "sv);
      const size_t at =
          static_cast<size_t>(tNdx - 1) <= txt.size() ? static_cast<size_t>(tNdx - 1) : txt.size();
      if (gParser) gParser->TextChanged();
      txt.insert(at, fn);
      tMax = static_cast<std::int32_t>(txt.size());
    }
    std::int32_t truth = IfDone;
    state = Condition(truth) ? truth : IfDone;
    if (named && SameText(op->location, u"If_Not_Def"sv)) {
      if (state == IfAssembling)
        state = IfNotTaken;
      else if (state == IfNotTaken)
        state = IfAssembling;
    }
  }
  PushState(st, state, ScannerLocation());
  if (state >= 0) SetSkip(true);
}

// The common start of "#elseif" and "#else": without an open block one is
// opened in state ifNone; after the block's else the block stays skipped;
// otherwise the block's entry moves to this directive and the next state is
// ifOpen while no branch was taken and the enclosing block is assembled,
// else otherwise.
std::int32_t Directive::NextBranch(std::int32_t ifNone, std::int32_t ifOpen, std::int32_t otherwise) {
  if (st.count() == 0) {
    ReportMsg(SkippingBlock(WithoutIfText(*op)), 50);
    PushState(st, ifNone, ScannerLocation());
    return ifNone;
  }
  const std::int32_t top = st.count() - 1;
  SourceData* t = IfEntry(st, top);
  const std::int32_t s = StateOf(t);
  if (s > IfDone) {
    ReportMsg(AfterElseText(*op), 50, t ? t->location : Text());
    return IfElse;
  }
  if (t) t->location = ScannerLocation();
  return (s == IfNotTaken && !SkippedBelow(st, top)) ? ifOpen : otherwise;
}

void Directive::ElseIf() {
  std::int32_t d = NextBranch(IfDone, IfNotTaken, IfDone);
  if (d == IfNotTaken) SetSkip(false);
  std::int32_t truth = IfDone;
  if (!Condition(truth) && d < IfElse) d = IfDone;
  const std::int32_t state = (d == IfNotTaken && truth == -1) ? IfAssembling : d;
  SetState(IfEntry(st, st.count() - 1), state);
  if (state >= 0) SetSkip(true);
}

void Directive::Else() {
  const std::int32_t state = NextBranch(IfElse, IfAssembling, IfElse);
  SetState(IfEntry(st, st.count() - 1), state);
  SetSkip(state >= 0);
}

void Directive::EndIf() {
  if (st.count() == 0) {
    ReportMsg(WithoutIfText(*op), -10);
    return;
  }
  st.FastPop();
  SetSkip(st.count() > 0 && StateOf(IfEntry(st, st.count() - 1)) >= 0);
}

}  // namespace

Text AddFailedText(const Text& name, const Text& path) {
  Text msg = u"Error adding ";
  msg += kQuote;
  msg += name;
  msg += kQuote;
  msg += u" to scope ";
  msg += kQuote;
  msg += path;
  msg += kCRLF;
  msg += u"Circular definition ?";
  return msg;
}

ScopeRootRef LabelsTree() {
  return gParser ? gParser->Trees().Ref(TreePlaces::Labels) : Tree(u"Labels"sv);
}

ScopeRootRef VariablesTree() {
  return gParser ? gParser->Trees().Ref(TreePlaces::Variables) : Tree(u"Variables"sv);
}

std::int32_t IfTopState() {
  const FastStack* st = IfStack();
  if (!st || st->count() == 0) return IfAssembling;
  return StateOf(IfEntry(*st, st->count() - 1));
}

void DoDirective(const UserDatumRef& op, Text& txt, std::int32_t& tNdx, std::int32_t& tBeg,
                 std::int32_t& tMax) {
  FastStack* ifs = IfStack();
  if (!op || !gParser || !gEval || !gEval->ValStack || !ifs) return;
  SourceParser& p = *gParser;
  const Text& role = op->location;

  // The name tested or defined must not be replaced by a mini-macro.
  const bool keepName = EndsWith(role, u"_Def"sv) || SameText(role, u"Make_MiniMac"sv);
  p.SkipWhite(txt, tNdx, tMax, ToTruth(!keepName));
  tBeg = tNdx;

  const std::int32_t entryField = p.field;
  if (p.field == FieldOperation) {
    p.field = FieldParameter;
  } else if (p.field == FieldParameter) {
    MsgBox(u"Found command/directive in parameter field!");
    return;
  } else {
    MsgBox(u"Unexecpected field for directive " + op->Name());
  }

  FastStack& vs = *gEval->ValStack;
  Directive d{op, txt, tNdx, tBeg, tMax, vs.count(), *ifs};

  if (SameText(role, u"Assign_PsudoPC_Ind"sv)) {
    d.ProgramCounter(true);
  } else if (SameText(role, u"Assign_Psudo_PC"sv)) {
    d.ProgramCounter(false);
  } else if (SameText(role, u"Assign_Var"sv)) {
    d.Variable();
  } else if (SameText(role, u"If_Begin"sv)) {
    d.If(false);
  } else if (SameText(role, u"If_Def"sv) || SameText(role, u"If_Not_Def"sv) ||
             SameText(role, u"If_Label_Def"sv)) {
    d.If(true);
  } else if (SameText(role, u"If_Again"sv)) {
    d.ElseIf();
  } else if (SameText(role, u"Else_Begin"sv)) {
    d.Else();
  } else if (SameText(role, u"If_End"sv)) {
    d.EndIf();
  } else if (SameText(role, u"Make_MiniMac"sv) || SameText(role, u"Assign_MiniMac"sv) ||
             SameText(role, u"Include"sv)) {
    DoMacroDirective(op, entryField, txt, tNdx, tBeg, tMax);
  } else {
    MsgBox(u"Unknown command/directive: " + role);
  }

  // An expression that left the wrong number of values must not leave them
  // for the statements after it.
  while (vs.count() > d.base) vs.FastPop();
}

}  // namespace kl
