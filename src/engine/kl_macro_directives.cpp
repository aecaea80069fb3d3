// The directives that work on source text: "#define" and "TEXTEQU" define a
// mini-macro, "#include" reads another source file in place.
#include "core/platform.h"
#include "core/scope_tree.h"
#include "core/source_data.h"
#include "engine/globals.h"
#include "engine/kl_directives.h"
#include "engine/kl_eval.h"
#include "engine/meta_scanner.h"
#include "engine/meta_state.h"
#include "engine/parse_field.h"
#include "engine/reporter.h"
#include "engine/source_parser.h"

namespace kl {

namespace {

Text ScannerLocation() {
  return gScanner && gScanner->source ? gScanner->source->LocationName() : Text();
}

// Captures the rest of the statement into into's value (the capture knows no
// strings: it ends at a comment, a separator or the end of the line). The
// evaluator's skip mode makes the comment and separator operators visible.
Text Capture(const ObjRef& into, Text& txt, std::int32_t& tNdx, std::int32_t& tMax) {
  into->SetValue(Datum::FromText(Text()));
  const std::int32_t saved = gEval->Mode;
  gEval->Mode |= ModeSkip;
  gParser->DrainText(into, txt, tNdx, tMax, -1, nullptr);
  gEval->Mode = saved;
  const Datum v = into->GetValue();
  return TrimCaptured(v.IsText() ? v.text() : Text());
}

// "#define" and "TEXTEQU" after the name: the definition of id's entry.
void DefineMiniMac(FoundVar& id, Text& txt, std::int32_t& tNdx, std::int32_t& tMax) {
  SourceParser& p = *gParser;
  const ScopeRootRef macros = gNameTrees ? As<ScopeRoot>(gNameTrees->Item(u"MiniMacs")) : nullptr;
  const UserDatumRef e = As<UserDatum>(id.obj);
  if (!e || !macros || !macros->root) {
    // A name of another kind (a macro, a segment) cannot become a text.
    ReportMsg(u"'" + (id.obj ? id.obj->Name() : Text()) + u"' already defined as " +
                  (id.tree ? id.tree->Name() : Text()),
              50);
    p.BadLine = True;
    return;
  }

  if (id.isNew != True) {
    if (!e->DefLocation.empty()) {
      ReportMsg(u"'" + e->Name() + u"' already defined at " + e->DefLocation, 50);
      p.BadLine = True;
      return;
    }
    // A name made by an earlier use (a label, say) becomes the macro.
    if (id.tree != macros) {
      if (id.scope && id.scope->List()) id.scope->List()->Remove(Datum::FromText(e->Name()));
      id.isNew = True;
    }
  }
  if (id.isNew == True) {
    id.tree = macros;
    id.scope = macros->root;
  }

  e->value = Datum::FromText(Capture(e, txt, tNdx, tMax));

  if (id.isNew == True && (!id.scope->List() || id.scope->List()->Add(e, False) < 0))
    MsgBox(AddFailedText(e->Name(), macros->scopePath));

  if (!e->location.empty()) {
    // Used before its definition in this pass: that use was counted as a
    // forward reference (as a label, or by the expansion).
    if (e->DefValue.IsEmpty()) {
      --p.ForwardRefs;
      ++p.PhaseErrors;
    } else {
      p.CheckDif(*e);
    }
  }
  e->DefValue = e->value;
  e->DefLocation = p.DefLocation;
}

void MakeMiniMac(const UserDatumRef& op, std::int32_t entryField, Text& txt, std::int32_t& tNdx,
                 std::int32_t& tBeg, std::int32_t& tMax) {
  SourceParser& p = *gParser;
  if (entryField != FieldOperation) {
    ReportMsg(u"'" + op->Name() + u"' not valid in parameter field", 50);
    p.BadLine = True;
    return;
  }
  p.field = FieldLabel;
  p.DefLocation = ScannerLocation();
  const FoundVarRef id = p.ParseLabel(txt, tNdx, tBeg, tMax, False);
  p.field = FieldParameter;
  if (!id) {
    ReportMsg(u"Invalid identifier name for " + op->Name(), 10);
    p.BadLine = True;
    return;
  }
  // A mini-macro at the start of the text is expanded now, at definition time.
  p.didBlank = False;
  p.SkipWhite(txt, tNdx, tMax, True);
  DefineMiniMac(*id, txt, tNdx, tMax);
}

void AssignMiniMac(const UserDatumRef& op, Text& txt, std::int32_t& tNdx, std::int32_t& tMax) {
  SourceParser& p = *gParser;
  if (!p.Identifier) {
    ReportMsg(u"Missing identifier for " + op->Name(), 10);
    p.BadLine = True;
    return;
  }
  const FoundVarRef id = p.Identifier;
  DefineMiniMac(*id, txt, tNdx, tMax);
}

void Include(Text& txt, std::int32_t& tNdx, std::int32_t& tMax) {
  SourceSet& set = *gState->source;
  auto sd = std::make_shared<SourceData>();
  sd->location = ScannerLocation();
  Text name = Capture(sd, txt, tNdx, tMax);
  if (name.size() >= 2 && name.front() == kQuote && name.back() == kQuote)
    name = name.substr(1, name.size() - 2);

  if (set.OpensExhausted()) {
    // Once a pass: every later include of the pass is refused alike.
    if (!set.OpensReported) {
      set.OpensReported = true;
      ReportMsg(u"Include file " + name + u" not opened: at most " + NumText(SourceSet::kMaxOpens) +
                    u" files are opened in one pass",
                1100);
      gState->CountGenError();
    }
    return;
  }
  const std::int32_t index = set.AddFile(name, sd->location);
  if (index >= 0) {
    if (set.OpenFile(index, sd->location) == True) {
      if (gScanner) gScanner->source = set.ActSource;
      // The next line comes from the included file.
      tNdx = tMax + 1;
      return;
    }
    // Nothing is active now: the including source goes on where it was.
    set.ReOpen();
  }
  ReportMsg(u"Failed to open include file " + name, 500);
}

}  // namespace

Text TrimCaptured(Text s) {
  auto trimBlanks = [&s] {
    while (!s.empty() && s.back() == u' ') s.pop_back();
  };
  size_t lead = 0;
  while (lead < s.size() && s[lead] == u' ') ++lead;
  s.erase(0, lead);
  trimBlanks();
  while (!s.empty() && s.back() == u'\t') {
    s.pop_back();
    trimBlanks();
  }
  return s;
}

void DoMacroDirective(const UserDatumRef& op, std::int32_t entryField, Text& txt, std::int32_t& tNdx,
                      std::int32_t& tBeg, std::int32_t& tMax) {
  if (!op || !gParser || !gEval || !gState || !gState->source) return;
  const Text& role = op->location;
  if (role == u"Make_MiniMac")
    MakeMiniMac(op, entryField, txt, tNdx, tBeg, tMax);
  else if (role == u"Assign_MiniMac")
    AssignMiniMac(op, txt, tNdx, tMax);
  else if (role == u"Include")
    Include(txt, tNdx, tMax);
}

}  // namespace kl
