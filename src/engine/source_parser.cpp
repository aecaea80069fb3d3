#include "engine/source_parser.h"

#include <algorithm>
#include <limits>

#include "core/kl_utility.h"
#include "core/platform.h"
#include "core/source_data.h"
#include "engine/globals.h"
#include "engine/kl_directives.h"
#include "engine/kl_eval.h"
#include "engine/meta_scanner.h"
#include "engine/meta_state.h"
#include "engine/reporter.h"
#include "engine/source_node.h"

namespace kl {

using namespace std::string_view_literals;

namespace {

std::int32_t Len(const Text& s) {
  return static_cast<std::int32_t>(s.size());
}

// The last index that may be read: tMax, but never past the text.
std::int32_t LastIndex(const Text& txt, std::int32_t tMax) {
  return std::min(tMax, Len(txt));
}

Text SourceLocation() {
  return gScanner && gScanner->source ? gScanner->source->LocationName() : Text();
}

// The tables of the CPU and the flavor keep their scopes across passes.
bool IsTableTree(const Text& name) {
  static constexpr TextView kTables[] = {u"Operators", u"AdrsModes", u"Mnemonics",  u"Registers", u"Flags",
                                         u"Opcodes",   u"Commands",  u"Directives", u"PsudoOps"};
  return std::find(std::begin(kTables), std::end(kTables), TextView(name)) != std::end(kTables);
}

// As<T>(o), taking o's reference over instead of counting a new one.
template <class T>
std::shared_ptr<T> Taken(ObjRef o) {
  if (o && IsExactly<T>(*o)) return std::static_pointer_cast<T>(std::move(o));
  return std::dynamic_pointer_cast<T>(std::move(o));
}

}  // namespace

SourceParser::SourceParser() {
  gEval = std::make_shared<KLeval>();
}

void SourceParser::Release() {
  plan_ = nullptr;
  linePlan_ = StatementPlans::kNoLine;
  lineText_ = nullptr;
  plans_.Release();
  dList_.clear();
  for (FoundVarRef& rec : fvPool_) rec.reset();
  idDatum.reset();
  idCandidate.reset();
  commentRec_.reset();
  pendingComment_ = nullptr;
  Identifier.reset();
  mini_ = MiniMacView{};
  settingAt_.fill(0);
  opFilter_.Release();
  trees_.Release();
  encoder_.Release();
  if (gEval) {
    gEval->Release();
    gEval.reset();
  }
}

void SourceParser::InitPass() {
  ForwardRefs = 0;
  PhaseErrors = 0;
  if (gEval) gEval->InitPass();
  LastID.clear();
  if (gNameTrees) {
    for (std::int32_t i = gNameTrees->count() - 1; i >= 0; --i) {
      auto tree = As<ScopeRoot>(gNameTrees->Item(i));
      if (!tree || IsTableTree(tree->Name())) continue;
      tree->SetScope(tree->root);
      if (tree->root) tree->root->ResetNode();
    }
  }
  gSloppyIndex = 0;
  ResetExpansions();
}

void SourceParser::ResetExpansions() {
  expanded_.clear();
  expandGrowth_ = 0;
  expandStopped_ = false;
}

// ---------------------------------------------------------------------------
// Line numbers

Datum SourceParser::ReadDecimal(const Text& txt, std::int32_t& tNdx, std::int32_t tMax) {
  auto digitAt = [&](std::int32_t i) { return i >= 1 && i <= Len(txt) && IsAsciiDigit(txt[size_t(i - 1)]); };
  if (!digitAt(tNdx)) return Datum::Integer(-1);
  double result = 0;
  while (digitAt(tNdx) && tNdx <= tMax) {
    result = result * 10 + (txt[size_t(tNdx - 1)] - u'0');
    ++tNdx;
  }
  // However large: the statement compiler keeps the greatest line number a source holds.
  return Datum::Number(result);
}

Datum SourceParser::ParseLineNumber(const Text& txt, std::int32_t& tNdx, std::int32_t tMax) {
  const std::int32_t start = tNdx;
  Datum n = ReadDecimal(txt, tNdx, tMax);
  if (tNdx == start) return n;
  if (tNdx > tMax || tNdx > Len(txt)) return n;
  const char16_t c = txt[size_t(tNdx - 1)];
  if (c == 32 || c == 9) {
    ++tNdx;
    return n;
  }
  tNdx = start;
  return Datum::Null();
}

// ---------------------------------------------------------------------------
// White space, comments and mini-macros

bool SourceParser::SkipWhiteOn(Text& txt, std::int32_t& tNdx, std::int32_t& tMax, Truth doMiniMac) {
  MetaScanner* scanner = gScanner.get();
  if (!scanner) {
    didBlank = True;
    return false;
  }
  // Most calls stop at once: no blank and no comment begins at the cursor.
  for (;;) {
    std::int32_t oneLoc = -1;
    if (scanner->BlankMayBegin(txt, tNdx, tMax, oneLoc))
      return SkipWhiteFrom(*scanner, txt, tNdx, tMax, doMiniMac, oneLoc);
    didBlank = True;
    if (tNdx > tMax || doMiniMac != True) return false;
    if (NoMiniMacAt(txt, tNdx)) return true;
    if (!ExpandMiniMacAt(*scanner, txt, tNdx, tMax)) return false;
  }
}

bool SourceParser::ExpandMiniMacAt(MetaScanner& scanner, Text& txt, std::int32_t& tNdx, std::int32_t& tMax) {
  if (scanner.CheckName(txt, tNdx, u"MiniMacs"sv, tMax) == 0) return false;
  auto mm = As<UserDatum>(scanner.FindName(txt, tNdx));
  return mm && ExpandMM(mm, txt, tNdx, tMax) == True;
}

bool SourceParser::SkipWhiteFrom(MetaScanner& scanner, Text& txt, std::int32_t& tNdx, std::int32_t& tMax,
                                 Truth doMiniMac, std::int32_t oneLoc) {
  const std::int32_t limit = std::max(scanner.maxBlankLen, scanner.maxBlkCmtLen);
  // The first stop is the caller's: BlankMayBegin has answered yes there.
  for (bool mayBegin = true;; mayBegin = scanner.BlankMayBegin(txt, tNdx, tMax, oneLoc)) {
    didBlank = True;
    const UserOperator* hit = nullptr;
    bool blank = false;
    std::int32_t hitLen = 0;
    std::int32_t hitLoc = -1;
    // Where no blank and no comment opener begins, the visit would find none.
    if (mayBegin) {
      if (oneLoc >= 0) {
        // The visit's one candidate, without the visit.
        blank = true;
        hit = OperatorEntry(scanner.opers->ItemPtr(scanner.opers->mkeys->IndexAt(oneLoc)));
        hitLen = 1;
        hitLoc = oneLoc;
      } else {
        scanner.VisitCandidates(txt, tNdx, tMax, limit,
                                [&](const UserOperator* op, std::int32_t loc, std::int32_t len) {
                                  if (!op) return false;
                                  blank = EqualsUpperAscii(op->location, u"BLANK"sv);
                                  if (!blank && !EqualsUpperAscii(op->location, u"COMMENT_BEGIN"sv))
                                    return false;
                                  hit = op;
                                  hitLen = len;
                                  hitLoc = loc;
                                  return true;
                                });
      }
    }
    if (hit && blank) {
      const KeySet& keys = *scanner.opers->mkeys;
      const NameRule& rule = *keys.mRule;
      // The candidate's text in key form is its key.
      const TextView blankKey = keys.KeyAt(hitLoc);
      bool again = true;
      while (again) {
        tNdx += hitLen;
        if (tNdx > tMax) return false;
        again = false;
        if (tMax - tNdx + 1 >= hitLen && tNdx + hitLen - 1 <= Len(txt)) {
          if (hitLen == 1 && rule.DropChars.empty()) {
            // One character and nothing dropped: its key is the character folded.
            again = blankKey.size() == 1 && rule.KeyChar(txt[size_t(tNdx - 1)]) == blankKey[0];
          } else {
            rule.keyNameInto(TextView(txt).substr(size_t(tNdx - 1), size_t(hitLen)), keyBuf_);
            again = keyBuf_ == blankKey;
          }
        }
      }
      continue;
    }
    if (hit) {
      tNdx += hitLen;
      if (gEval && hit->Priority > gEval->Priority) OpenBlockComment(*hit, txt, tNdx, tMax);
      continue;
    }
    if (tNdx > tMax || doMiniMac != True) return false;
    if (NoMiniMacAt(txt, tNdx)) return true;
    if (!ExpandMiniMacAt(scanner, txt, tNdx, tMax)) return false;
  }
}

// True when the look-up from the tree's current scope reaches no key that
// begins with `first` (an ASCII character). Inline: NoMiniMacAt is its one caller.
[[gnu::always_inline]] inline bool SourceParser::NoMiniMacBegins(const ScopeNode* scope, char16_t first) {
  if (!scope) return true;
  // ParentPtr: the same answer as Parent() without taking a reference.
  if (scope->cheapScope || scope->ParentPtr()) return false;
  if (const UserList* kids = scope->Kids().get(); kids && kids->mkeys && kids->mkeys->m_used > 0)
    return false;
  const UserList* list = scope->List().get();
  if (!list || !list->mkeys) return true;
  const KeySet& keys = *list->mkeys;
  if (&keys != mini_.keys || keys.Stamp() != mini_.keysStamp) {
    mini_.keys = &keys;
    mini_.keysStamp = keys.Stamp();
    mini_.first.fill(0);
    for (std::int32_t loc = 0; loc < keys.m_used; ++loc) {
      const TextView key = keys.KeyAt(loc);
      if (!key.empty() && key[0] < 128) mini_.first[key[0] >> 6] |= std::uint64_t{1} << (key[0] & 63);
    }
  }
  return (mini_.first[first >> 6] >> (first & 63) & 1) == 0;
}

[[gnu::flatten]] bool SourceParser::NoMiniMacAt(const Text& txt, std::int32_t tNdx) {
  // The usual case, with nothing to look up or read again and no call to
  // make (so no registers to keep): what NoMiniMacAtSlow answers there.
  const UserList* names = gNameTrees.get();
  if (!names || !names->mkeys || tNdx < 1 || tNdx > Len(txt)) return NoMiniMacAtSlow(txt, tNdx);
  const KeySet& trees = *names->mkeys;
  if (&trees != mini_.treeKeys || trees.Stamp() != mini_.treesStamp || mini_.tree < 0)
    return NoMiniMacAtSlow(txt, tNdx);
  const Object* item = names->ItemPtr(mini_.tree);
  // The tree's exact type, told by the type's identity alone.
  if (!item || &typeid(*item) != &typeid(ScopeRoot)) return NoMiniMacAtSlow(txt, tNdx);
  const auto& tree = static_cast<const ScopeRoot&>(*item);
  if (!tree.rule || !tree.rule->DropChars.empty()) return NoMiniMacAtSlow(txt, tNdx);
  const NameRule& rule = *tree.rule;
  const char16_t c = txt[size_t(tNdx - 1)];
  if (!rule.CanBegin(c)) return true;
  const char16_t first = rule.KeyChar(c);
  if (first >= 128) return false;
  const ScopeNode* scope = tree.scope().get();
  if (!scope) return true;
  if (scope->cheapScope || scope->ParentPtr()) return false;
  if (const UserList* kids = scope->Kids().get(); kids && kids->mkeys && kids->mkeys->m_used > 0)
    return false;
  const UserList* list = scope->Items();
  if (!list || !list->mkeys || list->mkeys.get() != mini_.keys || list->mkeys->Stamp() != mini_.keysStamp)
    return NoMiniMacAtSlow(txt, tNdx);
  return (mini_.first[first >> 6] >> (first & 63) & 1) == 0;
}

std::int32_t SourceParser::MiniTreeIndex(const UserList& names) {
  const KeySet& trees = *names.mkeys;
  if (&trees != mini_.treeKeys || trees.Stamp() != mini_.treesStamp) {
    mini_.treeKeys = &trees;
    mini_.treesStamp = trees.Stamp();
    mini_.tree = names.FindName(u"MiniMacs"sv);
  }
  return mini_.tree;
}

bool SourceParser::NoMiniMacAtSlow(const Text& txt, std::int32_t tNdx) {
  const UserList* names = gNameTrees.get();
  if (!names || !names->mkeys || tNdx < 1) return false;
  // A missing tree is the scanner's to report.
  if (MiniTreeIndex(*names) < 0) return false;
  const auto* tree = AsPtr<ScopeRoot>(names->ItemPtr(mini_.tree));
  if (!tree || !tree->rule || tNdx > Len(txt)) return true;
  const NameRule& rule = *tree->rule;
  if (!rule.DropChars.empty()) return false;
  const char16_t c = txt[size_t(tNdx - 1)];
  // Asked first: most characters that begin no name are told apart without
  // the walk to the tree's scope.
  if (!rule.CanBegin(c)) return true;
  // Nothing dropped: a name's key begins with its first character folded.
  const char16_t first = rule.KeyChar(c);
  return first < 128 && NoMiniMacBegins(tree->scope().get(), first);
}

void SourceParser::OpenBlockComment(const UserOperator& opener, Text& txt, std::int32_t& tNdx,
                                    std::int32_t& tMax) {
  KLeval& ev = *gEval;
  didBlank = False;
  // The record of the open comment is read only by DrainText (Ends, PrioAlt)
  // and CloseBlockComment (Priority, NewMode); its Release does nothing, as a
  // copy's. So only those members are set, and the record of the last comment
  // is used again once nothing else holds it.
  if (!commentRec_ || commentRec_.use_count() > 1) commentRec_ = std::make_shared<UserOperator>();
  const UserOperatorRef copy = commentRec_;
  copy->Ends = opener.Ends;
  copy->PrioAlt = opener.PrioAlt;
  // An object value makes the stack keep what it stands for instead.
  copy->value = opener.value.IsObject() ? opener.value : Datum();
  // The copy keeps the evaluator's state of before the comment.
  copy->Priority = static_cast<Int16>(ev.Priority);
  ev.Priority = copy->PrioAlt;
  copy->ModeMask = opener.NewMode;
  copy->NewMode = ev.Mode;
  ev.Mode = copy->ModeMask;
  if ((ev.Mode & ModeSkip) == 0) MsgBox(u"Bad Comment_Begin mode");
  // The entry's location is read nowhere: it stays empty. Nothing reads the
  // stack while the comment drains, so its entry is pushed only if the drain
  // leaves it open; until then CloseBlockComment takes it as the top.
  const bool stacked = gState && gState->source && gState->source->CommentStack;
  const bool lazy = stacked && !pendingComment_ && !copy->value.IsObject();
  if (lazy)
    pendingComment_ = copy.get();
  else if (stacked)
    gState->source->CommentStack->Push2(Datum::Obj(copy));
  {
    // Cleared however the drain ends: the record may be used again.
    struct PendingGuard {
      const UserOperator*& pending;
      bool mine;
      ~PendingGuard() {
        if (mine) pending = nullptr;
      }
    } guard{pendingComment_, lazy};
    DrainText(copy, txt, tNdx, tMax, -1, nullptr);
    if (lazy && pendingComment_) gState->source->CommentStack->Push2(Datum::Obj(copy));
  }
  // Closed: what it referred to is let go, as when a fresh record went.
  if (copy.use_count() == 2) {
    copy->Ends.reset();
    copy->value = Datum();
  }
}

Truth SourceParser::ExpandMM(const UserDatumRef& mm, Text& txt, std::int32_t& tNdx, std::int32_t& tMax) {
  if (!mm) return False;
  const Text body = mm->value.IsText() ? mm->value.text() : Text();
  const size_t at = static_cast<size_t>(std::clamp(tNdx - 1, 0, Len(txt)));
  const size_t gone = std::min(mm->Name().size(), txt.size() - at);
  // The expansions whose text the name begins in: the cursor has left the others.
  const auto place = static_cast<std::int64_t>(at) + 1;
  while (!expanded_.empty() && !(expanded_.back().begin <= place && place < expanded_.back().end))
    expanded_.pop_back();
  const std::int64_t added = static_cast<std::int64_t>(body.size()) - static_cast<std::int64_t>(gone);
  if (expandStopped_ || expanded_.size() >= static_cast<size_t>(kMaxExpansionNest) ||
      expandGrowth_ + added > kMaxExpansionGrowth) {
    // Reported once; every further expansion of the statement is refused.
    if (!expandStopped_) {
      ReportMsg(Text(u"Mini-macro expansion stopped at ") + mm->Name() + u": expansions nested deeper than " +
                    NumText(kMaxExpansionNest) + u" or more than " + NumText(kMaxExpansionGrowth) +
                    u" characters added to one statement",
                50);
      expandStopped_ = true;
    }
    BadLine = True;
    TextChanged();
    return False;
  }
  TextChanged();
  txt.replace(at, gone, body);
  tMax = Len(txt);
  // The texts around it now end where the replaced name ended, moved by what it added.
  for (ExpandedText& outer : expanded_)
    outer.end = std::max(outer.end, place + static_cast<std::int64_t>(gone)) + added;
  expanded_.push_back({place, place + static_cast<std::int64_t>(body.size())});
  expandGrowth_ += added;
  if (mm->location.empty() && gState && gState->source && gState->source->ActSource) {
    mm->location = gState->source->ActSource->LocationName();
    // The first use of a macro not yet defined in this pass is a forward
    // reference, as a label's is: the definition discounts it again.
    if (mm->DefLocation.empty()) ++ForwardRefs;
  }
  return True;
}

bool SourceParser::CloseBlockComment(const UserOperator* comment) {
  if (!gState || !gState->source || !gState->source->CommentStack) return true;
  UnnamedStack& comments = *gState->source->CommentStack;
  if (comment && comment == pendingComment_) {
    // The comment's entry, not pushed yet, is the top.
    pendingComment_ = nullptr;
    if (gEval) {
      gEval->Priority = comment->Priority;
      gEval->Mode = comment->NewMode;
    }
    return comments.count() == 0;
  }
  SourceDataRef entry = comments.Pop();
  if (auto saved = As<UserOperator>(entry->value); saved && gEval) {
    gEval->Priority = saved->Priority;
    gEval->Mode = saved->NewMode;
  }
  return comments.count() == 0;
}

void SourceParser::DrainText(const ObjRef& um, Text& txt, std::int32_t& tNdx, std::int32_t& tMax,
                             std::int32_t endPri, UserListRef Ends) {
  MetaScanner* scanner = gScanner.get();
  if (!scanner || !gEval || !scanner->opers || !scanner->opers->mkeys || !scanner->opers->mkeys->mRule)
    return;
  auto* comment = AsPtr<UserOperator>(um.get());
  Object* capture = comment ? nullptr : um.get();
  if (comment) {
    Ends = comment->Ends;
    if (!Ends) {
      MsgBox(u"Internal error - unterminated drain mode!");
      BadLine = True;
      tNdx = tMax + 1;
      return;
    }
    if (endPri < 0) endPri = comment->PrioAlt;
  } else if (endPri < 0) {
    endPri = scanner->PrioCommentMulti + 1;
  }
  const NameRule& rule = *scanner->opers->mkeys->mRule;
  Text captured;
  Text key;
  Text itemKey;
  for (;;) {
    bool found = false;
    const std::int32_t last = LastIndex(txt, tMax);
    while (tNdx <= last && !found) {
      const std::int32_t from = tNdx;
      // Without end symbols only an operator below the end priority ends the drain.
      const UserOperator* op = scanner->NextOperatorEntry(
          gEval->Mode, txt, tNdx, tMax, last, Ends ? std::numeric_limits<std::int32_t>::max() : endPri);
      // The characters stepped over are captured as they are.
      if (capture && tNdx > from)
        captured.append(txt, size_t(from - 1), size_t(std::min(tNdx, last + 1) - from));
      if (!op) break;
      std::int32_t step = 1;
      if (!Ends || op->Priority < endPri) {
        if (op->Priority < endPri) {
          found = true;
          step = 0;
        }
      } else {
        rule.keyNameInto(op->mname, key);
        for (std::int32_t i = Ends->count() - 1; i >= 0 && !found; --i) {
          const Object* item = Ends->ItemPtr(i);
          if (!item) continue;
          // The same name has the same key: most terminators are met as written.
          const Text& itemName = item->Name();
          if (itemName != op->mname) rule.keyNameInto(itemName, itemKey);
          if (itemName == op->mname || itemKey == key) {
            found = true;
            step = Len(key);
          }
        }
      }
      if (capture && !found) captured += txt[size_t(tNdx - 1)];
      tNdx += step;
    }
    didBlank = False;
    if (!found) {
      // Skip and capture end with the line; a comment goes on in the next one.
      if (endPri > 3 || !scanner->source) break;
      TextChanged();
      scanner->source->GetLine(txt);
      tNdx = 1;
      lineFrom_ = 1;
      tMax = Len(txt);
      if (txt.empty() && scanner->source->IsEOF() == True) break;
      continue;
    }
    if (!comment || CloseBlockComment(comment)) break;
  }
  if (capture && !captured.empty()) {
    const Datum old = capture->GetValue();
    capture->SetValue(Datum::FromText(old.IsText() ? old.text() + captured : captured));
  }
}

// ---------------------------------------------------------------------------
// Field readers

bool SourceParser::BeginField(Text& txt, std::int32_t& tNdx, std::int32_t& tBeg, std::int32_t& tMax,
                              Truth doMiniMac) {
  SkipWhite(txt, tNdx, tMax, doMiniMac);
  tBeg = tNdx;
  return tNdx <= tMax && gScanner;
}

FoundVarRef SourceParser::FreeFoundVar() {
  for (std::size_t k = 0; k < fvPool_.size(); ++k) {
    if (++fvNext_ >= fvPool_.size()) fvNext_ = 0;
    FoundVarRef& rec = fvPool_[fvNext_];
    if (!rec) {
      rec = std::make_shared<FoundVar>();
      return rec;
    }
    if (rec.use_count() == 1) {
      // The caller sets tree, scope and obj in any case.
      FoundVar& fv = *rec;
      fv.prefix.reset();
      fv.suffix.reset();
      fv.isNew = False;
      return rec;
    }
  }
  return std::make_shared<FoundVar>();
}

bool SourceParser::ReadNameAt(Text& txt, std::int32_t& tNdx, std::int32_t& tBeg, std::int32_t& tMax,
                              Truth doMiniMac) {
  if (!BeginField(txt, tNdx, tBeg, tMax, doMiniMac)) return false;
  return gScanner->CheckName(txt, tNdx, u"", tMax) != 0;
}

FoundVarRef SourceParser::FoundName(NameOutcome&& out, std::int32_t& tNdx) {
  ObjRef found = std::move(out.entry);
  // A symbol is the usual answer: its type is told without the cast's call.
  if (found && IsExactly<UserDatum>(*found))
    idDatum = std::static_pointer_cast<UserDatum>(found);
  else
    idDatum = As<UserDatum>(found);
  if (!found) return nullptr;
  FoundVarRef fv = FreeFoundVar();
  if (!out.candidate) {
    fv->tree = LabelsTree();
    fv->scope = fv->tree ? fv->tree->scope() : nullptr;
  } else {
    fv->tree = Taken<ScopeRoot>(MetaScanner::TreeRef(out.tree));
    fv->scope = std::move(out.scope);
  }
  fv->isNew = ToTruth(out.isNew);
  if (idDatum && gScanner && (gScanner->Mode & ModeSkip) == 0 && idDatum->location.empty() &&
      field != FieldLabel) {
    // The first use of the name in this pass.
    if (idDatum->DefLocation.empty()) {
      idDatum->value = idDatum->DefValue;
      ++ForwardRefs;
    }
    idDatum->location = SourceLocation();
  }
  tNdx += Len(found->Name());
  fv->obj = std::move(found);
  didBlank = False;
  return fv;
}

FoundVarRef SourceParser::LookUpName(std::int32_t& tNdx, NameRead* kept) {
  MetaScanner& scanner = *gScanner;
  scanner.lastDatumLoc.reset();
  scanner.lastDatumVal.reset();
  NameOutcome out = scanner.LookUpCandidates(true, kept ? &kept->state : nullptr);
  if (kept) kept->hit = MetaScanner::Keep(out.hit);
  idCandidate = scanner.lastDatumLoc;
  return FoundName(std::move(out), tNdx);
}

NameOutcome SourceParser::LookUpKept(NameRead& name, const char16_t* at, bool make, StatementPlan* plan) {
  MetaScanner& scanner = *gScanner;
  std::array<NameView, MetaScanner::kOrderMax + 1> views;
  const std::int32_t n = scanner.ViewsOf(name.cands, at, views, false);
  const std::span<NameView> cands(views.data(), static_cast<size_t>(n));
  if (MetaScanner::ReadState(cands, name.hit.cand) == name.state) {
    const NameHit known = MetaScanner::Hit(name.hit);
    // Only a label made reads its key.
    if (known.kind == NameHit::None && make) scanner.FoldKeys(cands);
    return scanner.Lookup(cands, nullptr, make, &known);
  }
  scanner.FoldKeys(cands);
  const NameHit hit = MetaScanner::ProbeNames(cands);
  name.state = MetaScanner::ReadState(cands, hit.cand);
  name.hit = MetaScanner::Keep(hit);
  if (plan) plan->Update(name);
  return scanner.Lookup(cands, nullptr, make, &hit);
}

void SourceParser::KeepName(NameRead& name, std::int32_t tNdx) const {
  name.at = tNdx - lineFrom_;
  gScanner->KeepCandidates(name.cands);
}

FoundVarRef SourceParser::ParseLabel(Text& txt, std::int32_t& tNdx, std::int32_t& tBeg, std::int32_t& tMax,
                                     Truth doMiniMac) {
  // The label field's name (the other fields' are an expression's).
  const bool planned = plan_ && field == FieldLabel;
  const std::int32_t extra = doMiniMac == True ? 1 : 0;
  if (planned) {
    if (FieldEntry* f = PlannedField(FieldKind::Label, tNdx, extra)) {
      FoundVarRef fv;
      if (ReplayName(*f, txt, tNdx, tBeg, fv)) return fv;
    }
  }
  FieldEntry& key = FieldKey(fieldRec_, FieldKind::Label, tNdx, extra);
  const ReadWatch watch(*this);
  FoundVarRef fv;
  if (ReadNameAt(txt, tNdx, tBeg, tMax, doMiniMac)) {
    key.named = true;
    if (planned) KeepName(key.name, tNdx);
    const std::int32_t at = tNdx;
    fv = LookUpName(tNdx, planned ? &key.name : nullptr);
    key.name.advance = tNdx - at;
    key.name.use = fv ? NameUse::Identifier : NameUse::None;
  }
  if (planned && watch.Clean(*this)) KeepField(key, tBeg, tNdx);
  return fv;
}

SourceParser::ReadWatch::ReadWatch(const SourceParser& p)
    : boxes(ThePlatform().BoxesShown()), changes(p.TextChanges()), plan(p.ActivePlan()) {}

bool SourceParser::ReadWatch::Clean(const SourceParser& p) const {
  return plan && p.ActivePlan() == plan && p.TextChanges() == changes && ThePlatform().BoxesShown() == boxes;
}

FieldEntry& SourceParser::FieldKey(FieldEntry& f, FieldKind kind, std::int32_t tNdx, std::int32_t extra) const {
  f.kind = kind;
  f.at = tNdx - lineFrom_;
  f.didBlank = didBlank;
  f.priority = gEval ? gEval->Priority : 0;
  f.mode = (gEval ? gEval->Mode : 0) | (extra << 16);
  f.beg = 0;
  f.end = 0;
  f.exitDidBlank = False;
  f.named = false;
  f.found = false;
  f.redo = false;
  f.instTree = -1;
  f.op = -1;
  f.entry = nullptr;
  NameRead& n = f.name;
  n.at = 0;
  n.field = 0;
  n.cands.clear();  // its room stays
  n.use = NameUse::None;
  n.advance = 0;
  n.role.clear();
  n.state = 0;
  n.hit = KeptHit();
  n.record = 0;
  n.epoch = 0;
  return f;
}

FieldEntry* SourceParser::PlannedField(FieldKind kind, std::int32_t tNdx, std::int32_t extra) {
  return plan_->FindField(FieldKey(plans_.fieldKey, kind, tNdx, extra));
}

void SourceParser::KeepField(FieldEntry& f, std::int32_t tBeg, std::int32_t tNdx) {
  f.beg = tBeg - lineFrom_;
  f.end = tNdx - lineFrom_;
  f.exitDidBlank = didBlank;
  plan_->Keep(f);
}

bool SourceParser::ReplayName(FieldEntry& f, const Text& txt, std::int32_t& tNdx, std::int32_t& tBeg,
                              FoundVarRef& fv) {
  std::int32_t at = lineFrom_ + f.beg;
  if (f.named) {
    fv = FoundName(LookUpKept(f.name, PlanText(txt) + f.name.at, true, plan_), at);
    if ((fv != nullptr) != (f.name.use == NameUse::Identifier) || at - (lineFrom_ + f.beg) != f.name.advance) {
      fv.reset();
      return false;
    }
  }
  tBeg = lineFrom_ + f.beg;
  tNdx = lineFrom_ + f.end;
  didBlank = f.exitDidBlank;
  return true;
}

namespace {
const Text& TreeName(std::int32_t tree) {
  static const Text kNone;
  const Object* t = gNameTrees && tree >= 0 && tree < gNameTrees->count() ? gNameTrees->ItemPtr(tree) : nullptr;
  return t ? t->Name() : kNone;
}
}  // namespace

bool SourceParser::ReplayOperation(FieldEntry& f, const Text& txt, std::int32_t& tNdx, std::int32_t& tBeg,
                                   UserDatumRef& ud) {
  const char16_t* name = f.named ? PlanText(txt) + f.name.at : nullptr;
  if (f.named && f.found && f.name.hit.kind == NameHit::Item) {
    // Found as an item of a tree's scope, where the name spaces read as they
    // did: the item that the hit names, and nothing to record on the way.
    std::array<NameView, MetaScanner::kOrderMax + 1> views;
    const std::int32_t n = gScanner->ViewsOf(f.name.cands, name, views, false);
    const std::span<const NameView> cands(views.data(), static_cast<size_t>(n));
    const NameView& c = cands[static_cast<size_t>(f.name.hit.cand)];
    const ScopeNode* scope = c.tree ? c.tree->scope().get() : nullptr;
    if (scope && f.name.hit.node == scope && MetaScanner::ReadState(cands, f.name.hit.cand) == f.name.state) {
      const UserList* items = scope->Items();
      if (items && f.name.hit.index < items->count() && items->ItemPtr(f.name.hit.index) == f.entry) {
        ud = Taken<UserDatum>(items->ItemRef(f.name.hit.index));
        const Text& tree = TreeName(f.instTree);
        if (!SameText(InstType, tree)) InstType = tree;
        tBeg = lineFrom_ + f.beg;
        tNdx = lineFrom_ + f.end;
        didBlank = f.exitDidBlank;
        return true;
      }
    }
  }
  if (f.named) {
    NameOutcome out = LookUpKept(f.name, name, false, plan_);
    if (out.entry.get() != f.entry) return false;
    ud = Taken<UserDatum>(std::move(out.entry));
    if (ud) {
      if (const ScopeRoot* tree = out.tree.tree) {
        if (!SameText(InstType, tree->Name())) InstType = tree->Name();
      } else {
        InstType.clear();
      }
    }
  }
  tBeg = lineFrom_ + f.beg;
  tNdx = lineFrom_ + f.end;
  didBlank = f.exitDidBlank;
  return true;
}

UserOperatorRef SourceParser::ReplayOperator(const FieldEntry& f, std::int32_t& tNdx, std::int32_t& tBeg) {
  tBeg = lineFrom_ + f.beg;
  tNdx = lineFrom_ + f.end;
  didBlank = f.exitDidBlank;
  UserOperatorRef op = gScanner->OperatorAt(f.op);
  if (!f.redo) return op;
  auto redo = std::make_shared<UserOperator>();
  redo->LetValue(*op);
  redo->location = u"Scope_Redo";
  return redo;
}

UserDatumRef SourceParser::ParseOperation(Text& txt, std::int32_t& tNdx, std::int32_t& tBeg,
                                          std::int32_t& tMax) {
  const bool planned = plan_ != nullptr;
  if (planned) {
    if (FieldEntry* f = PlannedField(FieldKind::Operation, tNdx)) {
      UserDatumRef ud;
      if (ReplayOperation(*f, txt, tNdx, tBeg, ud)) return ud;
    }
  }
  FieldEntry& key = FieldKey(fieldRec_, FieldKind::Operation, tNdx, 0);
  const ReadWatch watch(*this);
  UserDatumRef ud = ReadOperation(txt, tNdx, tBeg, tMax, planned ? &key : nullptr);
  if (planned && watch.Clean(*this)) KeepField(key, tBeg, tNdx);
  return ud;
}

UserDatumRef SourceParser::ReadOperation(Text& txt, std::int32_t& tNdx, std::int32_t& tBeg, std::int32_t& tMax,
                                         FieldEntry* kept) {
  if (!BeginField(txt, tNdx, tBeg, tMax, True)) return nullptr;
  if (gScanner->CheckName(txt, tNdx, u"", tMax) == 0) return nullptr;
  if (kept) {
    kept->named = true;
    KeepName(kept->name, tNdx);
  }
  NameOutcome out = gScanner->LookUpCandidates(false, kept ? &kept->name.state : nullptr);
  if (kept) kept->name.hit = MetaScanner::Keep(out.hit);
  ObjRef found = std::move(out.entry);
  if (kept) kept->entry = found.get();
  auto ud = Taken<UserDatum>(std::move(found));
  if (!ud) return nullptr;
  const UserDatumRef& cand = gScanner->lastDatumLoc;
  const Object* instTree = cand ? cand->DefValue.objectPtr() : nullptr;
  if (kept) {
    kept->found = true;
    kept->instTree = -1;
    for (std::int32_t t = 0; instTree && gNameTrees && t < gNameTrees->count(); ++t) {
      if (gNameTrees->ItemPtr(t) == instTree) {
        kept->instTree = t;
        break;
      }
    }
  }
  // Assigned in place: the text keeps its room from statement to statement,
  // and mostly names the same tree as before.
  if (instTree) {
    const Text& name = instTree->Name();
    if (!SameText(InstType, name)) InstType = name;
  } else
    InstType.clear();
  tNdx += Len(ud->Name());
  didBlank = False;
  return ud;
}

// The operator fields: read, or taken from the plan's reading of them (an
// operator field holds no name: its reading holds while the text does).
template <class Read>
UserOperatorRef SourceParser::PlannedOperatorField(FieldKind kind, std::int32_t& tNdx, std::int32_t& tBeg,
                                                   Read read) {
  const bool planned = plan_ != nullptr;
  if (planned) {
    if (const FieldEntry* f = PlannedField(kind, tNdx)) return ReplayOperator(*f, tNdx, tBeg);
  }
  FieldEntry& key = FieldKey(fieldRec_, kind, tNdx, 0);
  const ReadWatch watch(*this);
  bool redo = false;
  UserOperatorRef end;
  UserOperatorRef m = read(redo, end);
  if (planned && watch.Clean(*this)) {
    // Kept by its place in the table (an operator made on the way is not kept).
    key.op = gScanner->OperatorIndex(redo ? end.get() : m.get());
    key.redo = redo;
    if (key.op >= 0 || !m) KeepField(key, tBeg, tNdx);
  }
  return m;
}

UserOperatorRef SourceParser::ParseScopeMark(Text& txt, std::int32_t& tNdx, std::int32_t& tBeg,
                                             std::int32_t& tMax) {
  return PlannedOperatorField(FieldKind::ScopeMark, tNdx, tBeg, [&](bool& redo, UserOperatorRef& end) {
    return ReadScopeMark(txt, tNdx, tBeg, tMax, redo, end);
  });
}

UserOperatorRef SourceParser::ReadScopeMark(Text& txt, std::int32_t& tNdx, std::int32_t& tBeg,
                                            std::int32_t& tMax, bool& redo, UserOperatorRef& end) {
  if (!BeginField(txt, tNdx, tBeg, tMax, True)) return nullptr;
  MetaScanner& scanner = *gScanner;
  bool isEnd = false;
  UserOperatorRef m =
      scanner.MatchOperator(u"Scope_Begin"sv, u"Scope_End"sv, isEnd, txt, tNdx, tMax, scanner.maxScopeLen);
  if (!m) return nullptr;
  didBlank = False;
  if (!isEnd || tNdx > tMax) return m;
  SkipWhite(txt, tNdx, tMax, True);
  if (tNdx <= tMax && scanner.MatchOperator(u"Scope_Begin"sv, txt, tNdx, tMax, scanner.maxScopeLen)) {
    didBlank = False;
    redo = true;
    end = m;
    auto copy = std::make_shared<UserOperator>();
    copy->LetValue(*m);
    copy->location = u"Scope_Redo";
    return copy;
  }
  return m;
}

UserOperatorRef SourceParser::ParseEOLComment(Text& txt, std::int32_t& tNdx, std::int32_t& tBeg,
                                              std::int32_t& tMax) {
  return PlannedOperatorField(FieldKind::Comment, tNdx, tBeg,
                              [&](bool&, UserOperatorRef&) { return ReadEOLComment(txt, tNdx, tBeg, tMax); });
}

UserOperatorRef SourceParser::ReadEOLComment(Text& txt, std::int32_t& tNdx, std::int32_t& tBeg,
                                             std::int32_t& tMax) {
  if (!BeginField(txt, tNdx, tBeg, tMax, True)) return nullptr;
  MetaScanner& scanner = *gScanner;
  bool eol = false;
  UserOperatorRef c =
      scanner.MatchOperator(u"Comment_Multi"sv, u"Comment_EOL"sv, eol, txt, tNdx, tMax, scanner.maxEOLlen);
  if (!c) return nullptr;
  didBlank = False;
  SkipCommentText(txt, tNdx, tMax, c->Priority);
  return c;
}

void SourceParser::SkipCommentText(const Text& txt, std::int32_t& tNdx, std::int32_t tMax,
                                   std::int32_t prio) {
  if (!gScanner) return;
  for (;;) {
    const UserOperator* op = gScanner->NextOperatorEntry(ModeSkip, txt, tNdx, tMax, tMax, prio);
    if (tNdx > tMax) return;
    if (op && op->Priority < prio) return;
    ++tNdx;
  }
}

UserOperatorRef SourceParser::ParseMultiOp(Text& txt, std::int32_t& tNdx, std::int32_t& tBeg,
                                           std::int32_t& tMax) {
  return PlannedOperatorField(FieldKind::MultiOp, tNdx, tBeg, [&](bool&, UserOperatorRef&) {
    return ReadMultiOp(txt, tNdx, tBeg, tMax);
  });
}

UserOperatorRef SourceParser::ReadMultiOp(Text& txt, std::int32_t& tNdx, std::int32_t& tBeg,
                                          std::int32_t& tMax) {
  if (!BeginField(txt, tNdx, tBeg, tMax, True)) return nullptr;
  UserOperatorRef m = gScanner->MatchOperator(u"Multi_Op"sv, txt, tNdx, tMax, gScanner->maxMopLen);
  if (m) didBlank = False;
  return m;
}

// ---------------------------------------------------------------------------
// Definition bookkeeping

namespace {

// Two values that are neither arrays nor texts.
bool SameValue(const Datum& v, const Datum& d) {
  double x = 0;
  double y = 0;
  const bool nx = v.IsPlain() && NumericReading(v, x);
  const bool ny = d.IsPlain() && NumericReading(d, y);
  if (nx && ny) return x == y;
  if (nx || ny) return false;
  if (v.IsObject() && d.IsObject()) return v.objectPtr() == d.objectPtr();
  return v.kind() == d.kind();
}

bool NumberEquals(double x, const Datum& d) {
  double y = 0;
  return d.IsPlain() && NumericReading(d, y) && x == y;
}

}  // namespace

void SourceParser::CheckDif(UserDatum& ud) {
  const Datum& v = ud.value;
  const Datum& d = ud.DefValue;
  bool changed;
  if (v.IsErrorBytes() || d.IsErrorBytes() || d.IsEmpty() || v.IsNull() || d.IsNull()) {
    changed = true;
  } else if (v.IsBytes()) {
    if (d.IsBytes()) {
      const ByteArray& a = v.bytes();
      const ByteArray& b = d.bytes();
      if (a.size() == b.size()) {
        changed = false;
        for (size_t i = a.size(); i > 0 && !changed; --i) changed = a[i - 1] != b[i - 1];
      } else {
        changed = BytesToDouble(v) != BytesToDouble(d);
      }
    } else {
      changed = d.IsText() || !NumberEquals(BytesToDouble(v), d);
    }
  } else if (v.IsText()) {
    changed = !d.IsText() || v.text() != d.text();
  } else if (d.IsBytes()) {
    changed = !NumberEquals(BytesToDouble(d), v);
  } else {
    changed = d.IsText() || !SameValue(v, d);
  }
  if (changed) ud.DefValue = ud.value;
  if (!ud.location.empty()) {
    --ForwardRefs;
    if (changed) ++PhaseErrors;
  }
}

Truth SourceParser::CheckPorts(const ScopeNodeRef& scope, TextView Name, Truth doMangle) {
  if (!scope || !scope->Imports) return False;
  const std::int32_t i = scope->Imports->FindName(Name, doMangle);
  if (i < 0) return False;
  scope->Imports->Remove(Datum::Number(i));
  ++PhaseErrors;
  return True;
}

void SourceParser::AutoExport(const ScopeNodeRef& scope, const UserListRef& iList) {
  if (!scope) return;
  const ScopeNodeRef parent = scope->Parent();
  if (!parent) return;
  const UserListRef& imports = iList ? iList : scope->Imports;
  UserList* items = scope->Items();  // none made: nothing to export
  if (items) {
    for (std::int32_t i = items->count() - 1; i >= 0; --i) {
      const Object* item = items->ItemPtr(i);
      if (!item) continue;
      if (item->GetDefLocation().empty()) {
        // Used here but never defined here: it belongs to an outer scope.
        const ObjRef moved = items->ItemRef(i);
        if (!parent->List() || parent->List()->Add(moved, False) < 0) {
          MsgBox(u"Auto export fail!");
        } else {
          items->Remove(Datum::Number(i));
        }
      } else if (imports && imports->FindName(item->Name()) >= 0) {
        ++PhaseErrors;
      }
    }
  }
  // Dropped rather than emptied: an empty list answers as no list does, and a
  // large program closes many scopes.
  if (!iList) scope->Imports.reset();
}

}  // namespace kl

namespace kl {

std::uint64_t SourceParser::MiniMacKeys() {
  // What a look-up in the "MiniMacs" tree reads: the keys of its current
  // scope's items and children, and its cheap scope.
  const UserList* names = gNameTrees.get();
  if (!names || !names->mkeys) return 0;
  Object* item = names->ItemPtr(MiniTreeIndex(*names));
  const ScopeRoot* tree =
      item && IsExactly<ScopeRoot>(*item) ? static_cast<const ScopeRoot*>(item) : AsPtr<ScopeRoot>(item);
  const ScopeNode* scope = tree ? tree->scope().get() : nullptr;
  if (!scope) return 0;
  const UserList* items = scope->Items();
  const UserList* kids = scope->Kids().get();
  std::uint64_t v = items && items->mkeys ? items->mkeys->Stamp() : 1;
  v = v * 1000003u + (kids && kids->mkeys ? kids->mkeys->Stamp() : 1);
  return v * 1000003u + static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(scope->cheapScope.get()));
}

void SourceParser::BeginPlan(const Text& txt, std::int32_t from) {
  plan_ = nullptr;
  if (!plans_.On()) return;
  // An open block comment or a value left on the evaluator's stacks is state
  // that no plan is read with.
  if (gState && gState->source && gState->source->CommentStack && gState->source->CommentStack->count() > 0)
    return;
  // A line's text is looked up once, when its first statement begins.
  if (from == 1 || &txt != lineText_ || textChanges_ != lineChanges_) {
    const SourceNode* node = gState->source->ActSource.get();
    const std::int32_t source = !node ? -1 : node->IndexFile >= 0 ? node->IndexFile * 2 : node->IndexMacro * 2 + 1;
    linePlan_ = from == 1 ? plans_.Of(source, node ? node->Line : -1, txt) : StatementPlans::kNoLine;
    lineText_ = &txt;
    lineChanges_ = textChanges_;
  }
  if (linePlan_ == StatementPlans::kNoLine) return;
  plan_ = plans_.At(linePlan_, from);
  if (!plan_) return;
  plan_->Begin();
  const std::uint64_t keys = MiniMacKeys();
  if (plan_->miniStamp != keys) {
    plan_->Clear();
    plan_->miniStamp = keys;
  }
}

}  // namespace kl
