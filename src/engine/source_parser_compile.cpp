// SourceParser::CompileLine: one statement of a line, its label assigned, its
// operation run, its data written and its scope opened or closed.
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "core/kl_utility.h"
#include "core/platform.h"
#include "defs/cpu.h"
#include "defs/meta_flavor.h"
#include "engine/globals.h"
#include "engine/kl_directives.h"
#include "engine/kl_eval.h"
#include "engine/meta_scanner.h"
#include "engine/meta_state.h"
#include "engine/reporter.h"
#include "engine/source_parser.h"
#include "engine/user_segment.h"

namespace kl {

using namespace std::string_view_literals;

namespace {

// Deeper scopes are refused, so that no walk of a tree can grow without bound.
constexpr std::int32_t kMaxScopeDepth = 1024;

constexpr TextView kCheapAnonymous = u"CheapAnonymous";

// BoxInt32 of a setting's box. Inline: the settings are mostly small whole
// numbers in the box itself, read for every statement; the rest (a box that
// refers to another, say) is BoxInt32's.
[[gnu::always_inline]] inline std::int32_t SettingValue(const MetaData* box) {
  if (box && box->content().IsInt16()) return box->content().int16();
  return box ? BoxInt32Referred(box) : BoxInt32Read(box);
}

// Setting where its entry is not where it stood last: found again by name.
[[gnu::noinline]] std::int32_t SettingFound(const MetaList& list, TextView name, std::size_t& at) {
  const auto& entries = list.entries();
  if (at < entries.size() && EqualsNoCase(entries[at].first, name))
    return SettingValue(AsPtr<MetaData>(entries[at].second.get()));
  at = 0;
  while (at < entries.size() && !EqualsNoCase(entries[at].first, name)) ++at;
  if (at == entries.size()) return BoxInt32(nullptr);
  return SettingValue(AsPtr<MetaData>(entries[at].second.get()));
}

// A layout setting of the flavor: > 0 required, < 0 forbidden, 0 free. `at`
// is where it stood in its list when last read: only a hint, since the
// entry's name is checked at every read, and names in a list are unique
// without regard to case, so the entry found is the one Find gives.
// Inline, with the search out of line: read several times per statement.
template <size_t N>
[[gnu::always_inline]] inline std::int32_t Setting(const std::shared_ptr<MetaList>& list,
                                                   const char16_t (&key)[N], std::size_t& at) {
  if (!list) return 0;
  const auto& entries = list->entries();
  // The name as written, the usual case, is the quicker comparison (a
  // compare of a constant length).
  if (at >= entries.size() || !SameText(entries[at].first, key))
    return SettingFound(*list, TextView(key, N - 1), at);
  // A box is the usual entry: its type is told without the cast's call.
  Object* entry = entries[at].second.get();
  return SettingValue(entry && IsExactly<MetaData>(*entry) ? static_cast<const MetaData*>(entry)
                                                           : AsPtr<MetaData>(entry));
}

// node.Child(name), without boxing the name into a value first.
ScopeNodeRef ChildNamed(const ScopeNode& node, TextView name) {
  const UserListRef& kids = node.Kids();
  return kids ? As<ScopeNode>(kids->Item(name)) : nullptr;
}

Text ScannerLocation() {
  return gScanner && gScanner->source ? gScanner->source->LocationName() : Text();
}

bool IsConditional(TextView role) {
  return SameText(role, u"If_Begin") || SameText(role, u"If_Again") || SameText(role, u"Else_Begin") ||
         SameText(role, u"If_End") || SameText(role, u"If_Def") || SameText(role, u"If_Not_Def") ||
         SameText(role, u"If_Label_Def");
}

std::int32_t Depth(const ScopeNodeRef& node) {
  std::int32_t depth = 0;
  for (ScopeNodeRef up = node ? node->Parent() : nullptr; up && depth <= kMaxScopeDepth; up = up->Parent())
    ++depth;
  return depth;
}

// The white-space rule of a field: > 0 some required (the field touches what
// came before), < 0 none allowed.
void CheckPrefix(std::int32_t rule, std::int32_t before, std::int32_t begin, TextView what,
                 std::int32_t level) {
  if (rule > 0 && before == begin)
    ReportMsg(u"Whitespace before " + Text(what) + u" is required", level);
  else if (rule < 0 && before < begin)
    ReportMsg(u"Whitespace before " + Text(what) + u" is forbidden", level);
}

std::int32_t SaturatedInt32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (v <= std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

// Sets larger than this are not read: for them the answer is "maybe".
constexpr std::int32_t kMaxPairKeys = 512;

}  // namespace

bool SourceParser::OperationFilter::KeyPairs::MayHold(const KeySet& keys, char16_t k0, char16_t k1) {
  if (&keys != keys_ || keys.Stamp() != stamp_) {
    keys_ = &keys;
    stamp_ = keys.Stamp();
    bits_.fill(0);
    for (std::int32_t loc = 0; loc < keys.m_used; ++loc) {
      const TextView key = keys.KeyAt(loc);
      if (key.empty() || key[0] >= 128) continue;
      if (key.size() > 1 && key[1] >= 128) {
        for (char16_t c = 1; c < 128; ++c) Set(key[0], c);
      } else {
        Set(key[0], key.size() > 1 ? key[1] : 0);
      }
    }
  }
  return Has(k0, 0) || (k1 != 0 && Has(k0, k1));
}

bool SourceParser::OperationFilter::MayHold(const UserList* list, KeyPairs& pairs, char16_t k0,
                                            char16_t k1) {
  if (!list || !list->mkeys || list->mkeys->m_used == 0) return false;
  return list->mkeys->m_used > kMaxPairKeys || pairs.MayHold(*list->mkeys, k0, k1);
}

bool SourceParser::OperationFilter::MayBeIn(const UserList& trees, const std::array<std::uint8_t, 32>& order,
                                            std::int32_t k, char16_t c0, char16_t c1) {
  OrderTree& memo = trees_[static_cast<size_t>(k)];
  const auto* tree = AsPtr<ScopeRoot>(trees.ItemPtr(order[static_cast<size_t>(k)]));
  if (!tree || !tree->rule) return false;  // such a tree gives no candidate
  const NameRule& rule = *tree->rule;
  if (!rule.DropChars.empty()) return true;
  if (!rule.CanBegin(c0)) return false;
  // Nothing dropped: the key is the name folded, cut at nUsedChars.
  const char16_t k0 = rule.KeyChar(c0);
  const char16_t k1 = rule.nUsedChars == 1 || c1 == 0 ? 0 : rule.KeyChar(c1);
  if (k0 == 0 || k0 >= 128 || k1 >= 128) return true;
  const ScopeNode* current = tree->scope().get();
  if (!current) return false;
  // The look-up also reaches the cheap scope and the outer scopes: "maybe"
  // where there are any.
  if (current->cheapScope || current->ParentPtr()) return true;
  return MayHold(current->Items(), memo.items, k0, k1) || MayHold(current->Kids().get(), memo.kids, k0, k1);
}

bool SourceParser::OperationFilter::NoOperationAt(const Text& txt, std::int32_t tNdx) {
  const MetaScanner* scanner = gScanner.get();
  const UserList* trees = gNameTrees.get();
  const auto size = static_cast<std::int32_t>(txt.size());
  if (!scanner || !trees || tNdx < 1 || tNdx > size) return false;
  const char16_t c0 = txt[static_cast<size_t>(tNdx - 1)];
  const char16_t c1 = tNdx < size ? txt[static_cast<size_t>(tNdx)] : 0;
  const MetaScanner::Order& order = scanner->OperationOrder();
  const std::int32_t n = order[0];
  if (trees_.size() <= static_cast<size_t>(n)) trees_.resize(static_cast<size_t>(n) + 1);
  const std::int32_t last = c0 < 128 ? maybe_[c0] : 0;
  if (last >= 1 && last <= n && MayBeIn(*trees, order, last, c0, c1)) return false;
  for (std::int32_t k = 1; k <= n; ++k) {
    if (k == last || !MayBeIn(*trees, order, k, c0, c1)) continue;
    if (c0 < 128) maybe_[c0] = static_cast<std::uint8_t>(k);
    return false;
  }
  return true;
}

void SourceParser::OperationFilter::Release() {
  std::vector<OrderTree>().swap(trees_);
  maybe_.fill(0);
}

namespace {

// True when the statement begins with a mini-macro's name followed by the
// directive that defines a mini-macro ("TEXTEQU"). Skips the white space
// before the name without expanding it; skipped tells whether it did, and
// noMiniMac whether it found that no mini-macro begins behind it.
[[gnu::always_inline]] inline bool NamesMiniMacDefinition(SourceParser& p, Text& txt, std::int32_t& tNdx,
                                                          std::int32_t& len, bool& skipped, bool& noMiniMac) {
  skipped = false;
  noMiniMac = false;
  MetaScanner* scanner = gScanner.get();
  if (!scanner) return false;
  p.SkipWhite(txt, tNdx, len, False);
  skipped = true;
  if (tNdx > len) return false;
  if (p.NoMiniMacAt(txt, tNdx)) {
    noMiniMac = true;
    return false;
  }
  if (scanner->CheckName(txt, tNdx, u"MiniMacs"sv, len) == 0) return false;
  const ObjRef mm = scanner->FindName(txt, tNdx);
  if (!mm) return false;
  std::int32_t at = tNdx + static_cast<std::int32_t>(mm->Name().size());
  while (at <= len && scanner->MatchOperator(u"Blank"sv, txt, at, len, scanner->maxBlankLen)) {
  }
  if (at > len || scanner->CheckName(txt, at, u"Directives"sv, len) == 0) return false;
  const auto op = As<UserDatum>(scanner->FindName(txt, at));
  return op && SameText(op->location, u"Assign_MiniMac"sv);
}

// Moves the identifier's symbol to the current scope of tree `to` (a new entry there).
void Rehome(FoundVar& id, const Text& name, const ScopeRootRef& to) {
  if (id.isNew != True && id.scope && id.scope->List()) id.scope->List()->Remove(Datum::FromText(name));
  id.tree = to;
  id.scope = to ? to->scope() : nullptr;
  id.isNew = True;
}

// Whether the label is assigned, as the tree it was found in and the flavor
// say (reporting why not); moves it between labels and variables where they
// ask for that.
bool MayAssign(FoundVar& id, const Text& name, bool defined, const Text& defLocation,
               const ScopeRootRef& labels, const ScopeRootRef& vars) {
  const MetaFlavor* flavor = gFlavor.get();
  const std::int32_t labelAsVariable = flavor ? SettingValue(flavor->LabelAsVariable.get()) : 0;
  const std::int32_t variableAsLabel = flavor ? SettingValue(flavor->VariableAsLabel.get()) : 0;
  if (id.tree && id.tree == labels) {
    if (!defined) {
      if (labelAsVariable > 0) Rehome(id, name, vars);
      return true;
    }
    if (labelAsVariable > 0)
      ReportMsg(
          u"Flavor conflict: '" + name + u"' already defined as label; current flavor requires variable.",
          10);
    else
      ReportMsg(u"Not assigning label '" + name + u"' because already defined (" + defLocation + u")", 10);
    return false;
  }
  if (id.tree && id.tree == vars) {
    if (!defined) {
      if (id.isNew != True) Rehome(id, name, labels);
      return true;
    }
    if (variableAsLabel < 0) {
      ReportMsg(u"Not assigning label '" + name + u"' because already defined as variable", -1100);
      return false;
    }
    if (variableAsLabel > 0)
      ReportMsg(u"Flavor conflict: '" + name + u"' already defined as variable; current flavor requires label.",
                10);
    return true;
  }
  if (!defined) {
    Rehome(id, name, labels);
    return true;
  }
  ReportMsg(u"Not assigning label '" + name + u"' because already defined as " +
                (id.tree ? id.tree->Name() : Text()),
            10);
  return false;
}

// Gives the label the program counter and puts it in its scope.
void PlaceLabel(SourceParser& p, FoundVar& id, const UserDatumRef& e, bool defined, const ScopeRootRef& labels) {
  const Text& name = p.LastID;
  // The label's own scope becomes the cheap scope of the current one.
  const ScopeNodeRef& current = labels->scope();
  current->cheapName = name;
  current->cheapScope = ChildNamed(*current, name);

  const Datum pc = gState && gState->Segment ? gState->Segment->NowPC() : Datum::Null();
  if (pc.IsNull()) {
    e->value = Datum::Null();
  } else {
    const std::int32_t size = gCPU ? SettingValue(gCPU->AddressSize8.get()) : 2;
    e->value = MakeBytes(size, BytesToDouble(pc), FitUnsigned);
  }
  if (defined) {
    MsgBox(u"Re-Assign");
  } else {
    p.CheckDif(*e);
    e->DefLocation = Text(p.DefLocation);  // exact size: every symbol keeps it
  }

  ScopeNodeRef scope = id.scope;
  if (!scope) {
    MsgBox(u"Bad identifier set-up");
    scope = labels->scope();
  }
  if (!scope || !scope->List()) return;
  if (id.isNew == True) {
    p.CheckPorts(scope, name, True);
    if (scope->List()->Add(e, False) < 0) MsgBox(u"Failed to add value to labels tree -- circular definition ?");
    return;
  }
  ObjRef item = scope->List()->Item(TextView(name));
  if (item != id.obj) {
    MsgBox(u"Existing tree item is not this value");
    if (auto other = As<UserDatum>(item)) other->LetMe(e.get());
  }
}

void AssignLabel(SourceParser& p, const UserDatumRef& op) {
  FoundVar& id = *p.Identifier;
  p.LastID = id.obj ? id.obj->Name() : Text();
  // Assignment directives assign the label themselves.
  if (op && StartsWithNoCase(op->location, u"ASSIGN_"sv)) return;

  const ScopeRootRef labels = LabelsTree();
  const ScopeRootRef vars = VariablesTree();
  if (!labels || !labels->scope()) return;
  if (labels->scope()->cheapScope) labels->scope()->cheapScope.reset();
  if (vars && vars->scope() && vars->scope()->cheapScope) {
    MsgBox(u"TODO close variables cheap scope");
    vars->scope()->cheapScope.reset();
  }

  const Text& name = p.LastID;
  auto e = As<UserDatum>(id.obj);
  if (!e) {
    // Not a symbol (a text macro, say): nothing a label can be assigned to.
    ReportMsg(u"Not assigning label '" + name + u"' because already defined as " +
                  (id.tree ? id.tree->Name() : Text()),
              10);
    return;
  }
  const bool defined = !e->DefLocation.empty();
  if (MayAssign(id, name, defined, e->DefLocation, labels, vars)) PlaceLabel(p, id, e, defined, labels);
}

void ChangeScope(SourceParser& p, const Text& role, const FoundVarRef& label) {
  const ScopeRootRef labels = LabelsTree();
  const ScopeRootRef vars = VariablesTree();
  if (!labels || !labels->scope()) return;

  if (SameText(role, u"Scope_End"sv) || SameText(role, u"Scope_Redo"sv)) {
    const ScopeNodeRef inner = labels->scope();
    if (!inner->Parent()) {
      ReportMsg(u"Can't close/redo label scope -- at root now", 1100);
    } else {
      const ScopeNodeRef vinner = vars ? vars->scope() : nullptr;
      if (!vinner || !vinner->Parent()) {
        ReportMsg(u"Can't close/redo variable scope -- at root now", 1100);
      } else {
        p.AutoExport(vinner, inner->Imports);
        vars->SetScope(vinner->Parent());
      }
      p.AutoExport(inner, nullptr);
      labels->SetScope(inner->Parent());
    }
  }

  if (SameText(role, u"Scope_Begin"sv) || SameText(role, u"Scope_Redo"sv)) {
    Text name;
    if (SameText(role, u"Scope_Redo"sv))
      name = ScannerLocation();
    else if (label && label->obj)
      name = label->obj->Name();
    else if (!p.LastID.empty())
      name = p.LastID;
    else
      name = ScannerLocation();

    const ScopeNodeRef old = labels->scope();
    if (Depth(old) >= kMaxScopeDepth) {
      ReportMsg(u"Can't open label scope -- nested deeper than " + NumText(kMaxScopeDepth), 1100);
      return;
    }
    labels->SetScope(old->MakeChild(name, nullptr, False));
    const ScopeNodeRef now = labels->scope();
    if (!now) {
      MsgBox(u"Failed create new scope: " + name);
      labels->SetScope(old);
    } else if (now == old) {
      MsgBox(u"Label scope is unchanged!");
    } else {
      now->sloppyIndex = 0;
      now->cheapName = kCheapAnonymous;
      now->cheapScope = ChildNamed(*now, kCheapAnonymous);
      if (!vars || !vars->BuildScope(labels->scopePath))
        MsgBox(u"Failed to change variables to scope " + labels->scopePath);
    }
  }
}

void WriteItems(SourceParser& p, std::vector<Datum>& items, const UserDatum& op) {
  if (items.empty()) return;
  if (p.BadLine != True && gState) {
    for (const Datum& item : items) {
      const std::int32_t s = DatumSizeOrZero(item);
      if (s == 0) {
        MsgBox(u"Internal/flavor warning: instruction " + op.Name() +
               u" returned a generating null (no size)!");
      } else if (s < 0) {
        gState->CountGenError();
      }
      if (gState->Segment) gState->Segment->WriteData(item);
    }
  }
  items.clear();
}

}  // namespace

// The statement being compiled: the cursor of the field readers and what
// the fields gave, handed from one step of CompileLine to the next.
struct SourceParser::Statement {
  Statement(Text& text, KLeval& eval, SourceSet& set, const MetaFlavor& dialect, std::int32_t from)
      : txt(text), ev(eval), sources(set), flavor(dialect), tNdx(from), tBeg(from), len(static_cast<std::int32_t>(text.size())) {}

  Text& txt;
  KLeval& ev;
  SourceSet& sources;
  const MetaFlavor& flavor;
  std::int32_t tNdx;
  std::int32_t tBeg;
  std::int32_t len;
  std::int32_t lineStart = 0;
  bool haveNumber = false;
  // The label and operation fields.
  std::int32_t column1 = 0;
  Text pending;          // a message that waits for the identifier's reading
  std::int32_t o = 0;    // where the operation field was read from
  bool alone = false;    // a label standing alone
  std::int32_t opEnd = -1;
  std::int32_t opBeg = -1;
  UserDatumRef op;
  FoundVarRef label;
  // The rest of the statement.
  UserOperatorRef mark;
  UserOperatorRef comment;
  bool autoComment = false;

  bool skipping() const { return (ev.Mode & ModeSkip) != 0; }
};

void SourceParser::CompileLine(Text& txt, std::int32_t from) {
  // 1. Start.
  BadLine = False;
  EndChar.clear();
  EndIndex = -1;
  if (from < 1 || static_cast<size_t>(from) > txt.size()) {
    ReportMsg(u"Got empty line", 10);
    return;
  }
  if (!gEval || !gState || !gState->source || !gFlavor) {
    BadLine = True;  // nothing to compile with: the driver drops the line
    return;
  }
  Statement s(txt, *gEval, *gState->source, *gFlavor, from);
  StartStatement(s);
  lineFrom_ = from;
  BeginPlan(txt, from);
  struct PlanEnd {
    StatementPlan*& plan;
    ~PlanEnd() { plan = nullptr; }
  } planEnd{plan_};

  ReadLineNumber(s);
  // 6.
  s.lineStart = s.tNdx;
  DefLocation.clear();
  ReadLabelAndOperation(s);
  s.label = Identifier;

  // 8. Label assignment.
  if (s.label && !s.skipping()) AssignLabel(*this, s.op);

  // 9. Inside a false branch only the conditional directives run.
  if (s.skipping() && s.op && !IsConditional(s.op->location)) s.op.reset();

  if (s.op) RunOperation(s);
  if (!s.autoComment && s.tNdx > s.len && !s.skipping()) {
    // Nothing left to read: the scope mark and comment readers would only
    // note the white space as skipped.
    field = FieldComment;
    didBlank = True;
  } else if (!s.autoComment) {
    ReadScopeMark(s);
    // 12. The rest of a skipped statement.
    if (s.skipping()) DrainText(nullptr, txt, s.tNdx, s.len, -1, nullptr);
    ReadComment(s);
  }
  if (s.tNdx <= s.len) ReadSeparator(s);

  // 15.
  EndIndex = s.tNdx;
}

[[gnu::always_inline]] inline void SourceParser::StartStatement(Statement& s) {
  // 2. A fresh statement.
  KLeval& ev = s.ev;
  Identifier.reset();
  field = FieldOperation;
  Include.clear();
  StartIndex = 1;
  NowIndex = 1;
  ResetExpansions();
  ev.NowToken.reset();
  if (ev.OpStack && ev.OpStack->count() > 0) MsgBox(u"Verify instruction as argument");
  ev.valPhase = True;

  // 3. Inside a false branch the statement is skipped.
  ev.Mode = IfTopState() < 0 ? ModeSource : (ModeSource | ModeSkip);
  didBlank = False;
  ev.Radix = SettingValue(gState->Radix.get());
}

[[gnu::always_inline]] inline void SourceParser::ReadLineNumber(Statement& s) {
  // 4. Line number.
  field = FieldLineNumber;
  double num = -1;
  // Without a digit in front the reader reads nothing (and reads -1).
  if (IsAsciiDigit(s.txt[static_cast<size_t>(s.tNdx - 1)])) {
    const Datum n = ParseLineNumber(s.txt, s.tNdx, s.len);
    s.haveNumber = NumericReading(n, num) && num >= 0;
  }
  const MetaFlavor& flavor = s.flavor;
  const std::int32_t use = Setting(flavor.LineNumber, u"Use", settingAt_[ssUse]);
  if (s.haveNumber) {
    if (use < 0) ReportMsg(u"Line number forbidden by flavor", 10);
    if (SourceNode* act = s.sources.ActSource.get()) {
      if (Setting(flavor.LineNumber, u"Validate", settingAt_[ssValidate]) != 0 && !(num > act->SourceLineNum))
        ReportMsg(u"Line number " + NumText(num) + u" not greater than " + NumText(act->SourceLineNum), 20);
      act->SourceLineNum = SaturatedInt32(num);
    }
  } else if (use > 0) {
    ReportMsg(u"Line number required by flavor", 10);
  }

  // 5. Nothing behind the line number.
  if (s.tNdx > s.len) {
    const std::int32_t blank = SettingValue(flavor.BlankLine.get());
    if (blank < 0)
      ReportMsg(u"Blank line forbidden", 10);
    else if (s.haveNumber && blank > 0)
      ReportMsg(u"Blank line required", 10);
  }
}

[[gnu::always_inline]] inline void SourceParser::ReadLabelAndOperation(Statement& s) {
  // 7. Label and operation, in at most two attempts.
  s.column1 = Setting(s.flavor.Operation, u"Column1", settingAt_[ssColumn1]);
  s.o = s.tNdx;
  // The name being defined must not be replaced by the text it had before:
  // the white space stays skipped, so neither field reader expands it.
  // Where the white space was skipped and no mini-macro begins behind it,
  // the field reader's SkipWhite, at the same place, would find just that.
  bool skipped = false;
  bool noMiniMac = false;
  if (!NamesMiniMacDefinition(*this, s.txt, s.tNdx, s.len, skipped, noMiniMac))
    didBlank = skipped && (noMiniMac || s.tNdx > s.len) ? True : False;
  for (int attempt = 1; attempt <= 2; ++attempt) {
    s.tBeg = s.tNdx;
    if ((s.column1 < 0 || attempt == 2) && !ReadLabelField(s, attempt)) break;
    if (!ReadOperationField(s, attempt)) break;
  }
  if (s.alone) {
    const ScopeRootRef labels = LabelsTree();
    const std::int32_t lonely = labels && labels->rule ? labels->rule->lonelySuffix : 0;
    if (lonely > 0 && !Identifier->suffix)
      ReportMsg(u"Suffix after lonely identifier is required", 11000);
    else if (lonely < 0 && Identifier->suffix)
      ReportMsg(u"Suffix after lonely identifier is forbidden", -10);
  }
}

[[gnu::always_inline]] inline bool SourceParser::ReadLabelField(Statement& s, int attempt) {
  field = FieldLabel;
  Identifier = ParseLabel(s.txt, s.tNdx, s.tBeg, s.len, True);
  if (!Identifier) {
    if (attempt == 1) return true;
    if (!s.skipping() && s.op) {
      ReportMsg(u"...instruction name not valid as identifier; using instruction: " + s.op->Name(), -10);
      // Go on behind the instruction's name, in the operation field.
      s.tNdx = s.opEnd;
      s.tBeg = s.opBeg;
      field = FieldOperation;
      didBlank = False;
    }
    return false;
  }
  if (s.skipping()) return true;
  DefLocation = ScannerLocation();
  if (!s.pending.empty()) {
    MsgBox(s.pending);
    MsgBox(u"...found identifier: " + (Identifier->obj ? Identifier->obj->Name() : Text()));
    s.pending.clear();
  }
  const std::int32_t prefix = Setting(s.flavor.Identifier, u"PrefixSpace", settingAt_[ssIdentifierPrefix]);
  if (prefix > 0 && s.tBeg == s.lineStart)
    MsgBox(u"Whitespace before identifier/command is required");
  else if (prefix < 0 && s.tBeg > s.lineStart)
    MsgBox(u"Whitespace before identifier/command is forbidden");
  return true;
}

[[gnu::always_inline]] inline bool SourceParser::ReadOperationField(Statement& s, int attempt) {
  field = FieldOperation;
  s.o = s.tNdx;
  // A name in column 1 is mostly a label (and begins with a letter). On the
  // first attempt the label reader comes next and measures the name afresh,
  // so a look-up that can only miss is left out; with the white space
  // skipped the field reader would not move.
  if (attempt == 1 && s.column1 >= 0 && s.tNdx == s.lineStart && s.tNdx <= s.len && didBlank == True &&
      IsAsciiLetter(s.txt[static_cast<size_t>(s.tNdx - 1)]) && opFilter_.NoOperationAt(s.txt, s.tNdx))
    s.tBeg = s.tNdx;
  else
    s.op = ParseOperation(s.txt, s.tNdx, s.tBeg, s.len);
  const bool skip = s.skipping();
  bool retry = true;
  if (!s.op) {
    if (!skip) {
      if (s.column1 > 0) {
        if (attempt == 1) s.pending = u"Instruction in column 1 required (will test for identifier)";
      } else if (Identifier) {
        s.alone = true;
        retry = false;
      }
    }
  } else if (skip || s.column1 >= 0 || s.tBeg != s.lineStart) {
    if (!skip && s.column1 > 0 && s.tBeg > s.lineStart) ReportMsg(u"Instruction in column 1 required", 1100);
    retry = false;
  } else if (attempt == 2) {
    ReportMsg(u"Instruction in column 1 forbidden", 1100);
    retry = false;
  } else {
    ReportMsg(u"Instruction in column 1 forbidden; trying to use as identifier...", -10);
    s.opEnd = s.tNdx;
    s.opBeg = s.tBeg;
    s.tNdx = s.lineStart;
    didBlank = False;
  }
  return retry && !Identifier && attempt == 1;
}

[[gnu::always_inline]] inline void SourceParser::RunOperation(Statement& s) {
  // 10. The operation.
  const UserDatumRef& op = s.op;
  if (s.label)
    CheckPrefix(Setting(s.flavor.Operation, u"PrefixSpace", settingAt_[ssOperationPrefix]), s.o, s.tBeg,
                u"instruction", -10);
  const std::int32_t t = s.tNdx;
  clearID = True;
  bool data = false;
  // The tree names differ: the most frequent kind is asked first.
  if (SameText(InstType, u"Mnemonics")) {
    dList_.clear();
    DoMnemonic(dList_, op, s.txt, s.tNdx, s.tBeg, s.len);
    data = true;
  } else if (SameText(InstType, u"Directives")) {
    DoDirective(op, s.txt, s.tNdx, s.tBeg, s.len);
  } else if (SameText(InstType, u"Commands")) {
    Identifier.reset();
    DoDirective(op, s.txt, s.tNdx, s.tBeg, s.len);
  } else {
    dList_.clear();
    DoPsudoOp(dList_, op, s.txt, s.tNdx, s.tBeg, s.len);
    data = true;
  }
  if (data) WriteItems(*this, dList_, *op);
  if (s.skipping()) return;
  if (clearID == True) LastID.clear();
  if (s.tBeg >= s.len) return;
  // The parameter field.
  const std::int32_t prefix = Setting(s.flavor.Parameter, u"PrefixSpace", settingAt_[ssParameterPrefix]);
  const Text& name = op->Name();
  if (prefix > 0 && t == s.tBeg && !name.empty() && IsAsciiLetter(name.back()))
    ReportMsg(u"Whitespace before parameter is required", 50);
  else if (prefix < 0 && t < s.tBeg)
    ReportMsg(u"Whitespace before parameter is forbidden", 50);
  const std::int32_t autoPrio = Setting(s.flavor.Comment, u"Auto", settingAt_[ssAuto]);
  if (autoPrio > 0 && s.tBeg - t > 1) {
    field = FieldComment;
    SkipCommentText(s.txt, s.tNdx, s.len, autoPrio);
    s.autoComment = true;
  }
}

[[gnu::always_inline]] inline void SourceParser::ReadScopeMark(Statement& s) {
  // 11. Scope mark.
  field = FieldScope;
  const std::int32_t f = s.tNdx;
  if (!s.skipping()) s.mark = ParseScopeMark(s.txt, s.tNdx, s.tBeg, s.len);
  if (!s.mark) return;
  const MetaFlavor& flavor = s.flavor;
  const std::int32_t col = Setting(flavor.scope, u"Column1", settingAt_[ssScopeColumn1]);
  if (col > 0 && s.tBeg != s.lineStart)
    ReportMsg(u"Scope begin/end in 'Column 1' is required", -10);
  else if (col < 0 && s.tBeg == s.lineStart)
    ReportMsg(u"Scope begin/end in 'Column 1' is forbidden", -10);
  if (s.op || s.label) CheckPrefix(s.mark->PrefixSpace, f, s.tBeg, u"scope begin/end", -10);
  const std::int32_t afterOp = Setting(flavor.scope, u"AfterOp", settingAt_[ssAfterOp]);
  if (afterOp > 0 && !s.op)
    ReportMsg(u"Scope begin/end after an 'instruction' is required", -10);
  else if (afterOp < 0 && s.op)
    ReportMsg(u"Scope begin/end after an 'instruction' is forbidden", -10);
  ChangeScope(*this, s.mark->location, s.label);
  LastID.clear();
}

[[gnu::always_inline]] inline void SourceParser::ReadComment(Statement& s) {
  // 13. End-of-line comment, recognised in a skipped statement too.
  field = FieldComment;
  const std::int32_t e = s.tNdx;
  const std::int32_t savedMode = s.ev.Mode;
  s.ev.Mode = ModeSource;
  s.comment = ParseEOLComment(s.txt, s.tNdx, s.tBeg, s.len);
  if (s.comment) {
    didBlank = False;
    if ((s.op || s.label) && (savedMode & ModeSkip) == 0)
      CheckPrefix(s.comment->PrefixSpace, e, s.tBeg, u"EOL Comment", -10);
  }
  s.ev.Mode = savedMode;
}

namespace {

// What a statement that no separator ends was expected to go on with.
Text ExpectedText(const Text& txt, std::int32_t tNdx, bool read, const UserDatumRef& op, bool label,
                  bool comment) {
  Text msg;
  if (read) {
    msg = u"Expecting ";
  } else if (op) {
    msg = u"After instruction ";
    msg += kQuote;
    msg += op->Name();
    msg += kQuote;
    msg += u", Expecting ";
  } else if (label) {
    msg = u"Expecting directive/macro/psudo-op/structure or ";
    msg += kCRLF;
  } else {
    msg = u"Expecting identifier/command or directive/macro/psudo-op/structure or ";
    msg += kCRLF;
  }
  if (!read) msg += u"scope begin/end or ";
  if (!comment) msg += u"comment or ";
  msg += u"multi-statement,";
  msg += kCRLF;
  msg += u"but found: ";
  if (tNdx >= 1 && tNdx <= static_cast<std::int32_t>(txt.size())) msg += txt.substr(static_cast<size_t>(tNdx - 1));
  return msg;
}

}  // namespace

[[gnu::always_inline]] inline void SourceParser::ReadSeparator(Statement& s) {
  // 14. Statement separator.
  field = FieldMultiOp;
  const std::int32_t t = s.tNdx;
  const UserOperatorRef m = ParseMultiOp(s.txt, s.tNdx, s.tBeg, s.len);
  if (!m) {
    if (!s.skipping())
      ReportMsg(ExpectedText(s.txt, s.tNdx, s.mark || s.comment, s.op, s.label != nullptr, s.comment != nullptr),
                -1100);
    BadLine = True;
    return;
  }
  if ((s.op || s.label) && !s.skipping()) CheckPrefix(m->PrefixSpace, t, s.tBeg, u"multi-op", -10);
  // The next statement's locations name the column where it begins.
  if (s.sources.ActSource) s.sources.ActSource->Column += s.tNdx - lineFrom_;
}

}  // namespace kl
