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

// The largest line number a source keeps.
constexpr double kMaxLineNumber = 2147483647.0;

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
  dList_.clear();
  for (FoundVarRef& rec : fvPool_) rec.reset();
  commentRec_.reset();
  pendingComment_ = nullptr;
  Identifier.reset();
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
  ExpandCount = 0;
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
  // Digits beyond what a line number holds are no line number.
  if (result > kMaxLineNumber) return Datum::Null();
  return Datum::Number(result);
}

Datum SourceParser::ParseLineNumber(const Text& txt, std::int32_t& tNdx, std::int32_t tMax) {
  const std::int32_t start = tNdx;
  Datum n = ReadDecimal(txt, tNdx, tMax);
  if (tNdx == start) return n;
  if (n.IsNull()) {
    tNdx = start;
    return n;
  }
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
  if (&keys != miniKeys_ || keys.Stamp() != miniKeysStamp_) {
    miniKeys_ = &keys;
    miniKeysStamp_ = keys.Stamp();
    miniFirst_.fill(0);
    for (std::int32_t loc = 0; loc < keys.m_used; ++loc) {
      const TextView key = keys.KeyAt(loc);
      if (!key.empty() && key[0] < 128) miniFirst_[key[0] >> 6] |= std::uint64_t{1} << (key[0] & 63);
    }
  }
  return (miniFirst_[first >> 6] >> (first & 63) & 1) == 0;
}

[[gnu::flatten]] bool SourceParser::NoMiniMacAt(const Text& txt, std::int32_t tNdx) {
  // The usual case, with nothing to look up or read again and no call to
  // make (so no registers to keep): what NoMiniMacAtSlow answers there.
  const UserList* names = gNameTrees.get();
  if (!names || !names->mkeys || tNdx < 1 || tNdx > Len(txt)) return NoMiniMacAtSlow(txt, tNdx);
  const KeySet& trees = *names->mkeys;
  if (&trees != miniTreeKeys_ || trees.Stamp() != miniTreesStamp_ || miniTree_ < 0)
    return NoMiniMacAtSlow(txt, tNdx);
  const Object* item = names->ItemPtr(miniTree_);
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
  if (!list || !list->mkeys || list->mkeys.get() != miniKeys_ || list->mkeys->Stamp() != miniKeysStamp_)
    return NoMiniMacAtSlow(txt, tNdx);
  return (miniFirst_[first >> 6] >> (first & 63) & 1) == 0;
}

bool SourceParser::NoMiniMacAtSlow(const Text& txt, std::int32_t tNdx) {
  const UserList* names = gNameTrees.get();
  if (!names || !names->mkeys || tNdx < 1) return false;
  const KeySet& trees = *names->mkeys;
  if (&trees != miniTreeKeys_ || trees.Stamp() != miniTreesStamp_) {
    miniTreeKeys_ = &trees;
    miniTreesStamp_ = trees.Stamp();
    miniTree_ = names->FindName(u"MiniMacs"sv);
  }
  // A missing tree is the scanner's to report.
  if (miniTree_ < 0) return false;
  const auto* tree = AsPtr<ScopeRoot>(names->ItemPtr(miniTree_));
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
  const size_t newLen = txt.size() - gone + body.size();
  if (ExpandCount >= kMaxExpansions || newLen > static_cast<size_t>(kMaxExpandedLen)) {
    // Reported once; every further expansion of the statement is refused.
    if (ExpandCount <= kMaxExpansions) {
      ReportMsg(Text(u"Mini-macro expansion stopped at ") + mm->Name() + u": more than " +
                    NumText(kMaxExpansions) + u" expansions or a line longer than " +
                    NumText(kMaxExpandedLen) + u" characters in one statement",
                50);
      ExpandCount = kMaxExpansions + 1;
    }
    BadLine = True;
    return False;
  }
  txt.replace(at, gone, body);
  tMax = Len(txt);
  if (mm->location.empty() && gState && gState->source && gState->source->ActSource) {
    mm->location = gState->source->ActSource->LocationName();
    // The first use of a macro not yet defined in this pass is a forward
    // reference, as a label's is: the definition discounts it again.
    if (mm->DefLocation.empty()) ++ForwardRefs;
  }
  ++ExpandCount;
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
      scanner->source->GetLine(txt);
      tNdx = 1;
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

FoundVarRef SourceParser::ParseLabel(Text& txt, std::int32_t& tNdx, std::int32_t& tBeg, std::int32_t& tMax,
                                     Truth doMiniMac) {
  if (!BeginField(txt, tNdx, tBeg, tMax, doMiniMac)) return nullptr;
  MetaScanner& scanner = *gScanner;
  if (scanner.CheckName(txt, tNdx, u"", tMax) == 0) return nullptr;
  ObjRef found = scanner.FindOrMake(txt, tNdx);
  // A symbol is the usual answer: its type is told without the cast's call.
  if (found && IsExactly<UserDatum>(*found))
    idDatum = std::static_pointer_cast<UserDatum>(found);
  else
    idDatum = As<UserDatum>(found);
  if (!found) return nullptr;
  FoundVarRef fv = FreeFoundVar();
  idCandidate = scanner.lastDatumLoc;
  if (!idCandidate) {
    fv->tree = LabelsTree();
    fv->scope = fv->tree ? fv->tree->scope() : nullptr;
  } else {
    fv->tree = Taken<ScopeRoot>(idCandidate->DefValue.object());
    fv->scope = Taken<ScopeNode>(idCandidate->value.object());
  }
  fv->isNew = ToTruth(!scanner.lastDatumVal);
  if (idDatum && (scanner.Mode & ModeSkip) == 0 && idDatum->location.empty() && field != FieldLabel) {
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

UserDatumRef SourceParser::ParseOperation(Text& txt, std::int32_t& tNdx, std::int32_t& tBeg,
                                          std::int32_t& tMax) {
  if (!BeginField(txt, tNdx, tBeg, tMax, True)) return nullptr;
  if (gScanner->CheckName(txt, tNdx, u"", tMax) == 0) return nullptr;
  auto ud = Taken<UserDatum>(gScanner->FindName(txt, tNdx));
  if (!ud) return nullptr;
  const UserDatumRef& cand = gScanner->lastDatumLoc;
  // Assigned in place: the text keeps its room from statement to statement,
  // and mostly names the same tree as before.
  if (const Object* tree = cand ? cand->DefValue.objectPtr() : nullptr) {
    const Text& name = tree->Name();
    if (!SameText(InstType, name)) InstType = name;
  } else
    InstType.clear();
  tNdx += Len(ud->Name());
  didBlank = False;
  return ud;
}

UserOperatorRef SourceParser::ParseScopeMark(Text& txt, std::int32_t& tNdx, std::int32_t& tBeg,
                                             std::int32_t& tMax) {
  if (!BeginField(txt, tNdx, tBeg, tMax, True)) return nullptr;
  MetaScanner& scanner = *gScanner;
  bool end = false;
  UserOperatorRef m =
      scanner.MatchOperator(u"Scope_Begin"sv, u"Scope_End"sv, end, txt, tNdx, tMax, scanner.maxScopeLen);
  if (!m) return nullptr;
  didBlank = False;
  if (!end || tNdx > tMax) return m;
  SkipWhite(txt, tNdx, tMax, True);
  if (tNdx <= tMax && scanner.MatchOperator(u"Scope_Begin"sv, txt, tNdx, tMax, scanner.maxScopeLen)) {
    didBlank = False;
    auto redo = std::make_shared<UserOperator>();
    redo->LetValue(*m);
    redo->location = u"Scope_Redo";
    return redo;
  }
  return m;
}

UserOperatorRef SourceParser::ParseEOLComment(Text& txt, std::int32_t& tNdx, std::int32_t& tBeg,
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
