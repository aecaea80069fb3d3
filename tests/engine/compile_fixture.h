// Whole statements and short sources through the statement compiler: a stand-in
// for the pass driver (the per-pass reset, the test text as the active source,
// the line loop with its statement separators) on top of the engine fixture.
#pragma once

#include <string>
#include <vector>

#include "engine/engine_fixture.h"
#include "engine/kl_directives.h"

namespace kl::test {

class CompileTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    info.Clear();
    pass = 0;
    // The default segment lives in the "Segments" tree, whose reset at every
    // pass resets the segment too.
    Tree(u"Segments")->root->List()->Add(segment, True);
    gState->GenErrors->SetValue(Datum::Number(0));
  }

  // A new run for the next case of a table.
  void Fresh() {
    TearDown();
    SetUp();
  }

  // The per-pass reset of the run state, as far as the statement compiler sees it.
  void StartPass() {
    ++pass;
    gState->SetPass(pass);
    gState->source->PassReset();
    gState->GenErrors->SetValue(Datum::Number(0));
    gParser->InitPass();
    gEval->Radix = 10;
  }

  // One pass over src, the test text: every line, every statement of a line.
  // trace receives the conditional state after each line ("." for none).
  void Pass(const Text& src, std::string* trace = nullptr) {
    StartPass();
    Text line = OpenSource(src);
    SourceNode* node = gState->source->ActSource.get();
    for (;;) {
      if (!line.empty()) CompileStatements(line);
      if (trace) {
        if (!trace->empty()) *trace += ' ';
        *trace += gState->source->IfStack->count() ? std::to_string(IfTopState()) : std::string(".");
      }
      if (node->IsEOF() == True) break;
      node->GetLine(line);
    }
    gState->source->CloseFile();
  }

  // The driver's loop over the statements of one line, each from where the
  // one before ended.
  void CompileStatements(Text line) {
    for (std::int32_t from = 1; static_cast<size_t>(from) <= line.size();) {
      const SourceNode* node = gState->source->ActSource.get();
      const std::int32_t lineNo = node ? node->Line : 0;
      gParser->CompileLine(line, from);
      if (gParser->BadLine == True) {
        gParser->BadLine = False;
        return;
      }
      const std::int32_t at = gParser->EndIndex;
      // A comment that went on into the next line made that line the text.
      const bool sameLine = gState->source->ActSource.get() == node && (!node || node->Line == lineNo);
      ASSERT_GT(at, sameLine ? from : 1) << "no progress";
      from = at;
    }
  }

  // One statement, the first line of src, compiled once.
  void Statement(const Text& src) {
    StartPass();
    Text line = OpenSource(src);
    gParser->CompileLine(line);
  }

  // An entry of a user tree's root scope; nullptr when absent.
  UserDatumRef RootItem(TextView tree, TextView name) const {
    return As<UserDatum>(Tree(tree)->root->List()->Item(name));
  }

  // The root entry's value as text ("Null", "Empty", a number, or the bytes "34 12").
  std::string ValueOf(TextView tree, TextView name) const {
    const UserDatumRef e = RootItem(tree, name);
    if (!e) return "absent";
    return Shown(e->value);
  }

  static std::string Shown(const Datum& v) {
    if (v.IsNull()) return "Null";
    if (v.IsEmpty()) return "Empty";
    if (v.IsBytes()) {
      std::string out;
      for (std::uint8_t b : v.bytes()) {
        static const char* hex = "0123456789ABCDEF";
        if (!out.empty()) out += ' ';
        out += hex[b >> 4];
        out += hex[b & 15];
      }
      return out;
    }
    if (v.IsNumber()) return U8(NumText(v.number()));
    return U8(FormatDatum(v));
  }

  std::string Info() const { return U8(info.Contents()); }

  // Changes a layout setting of the flavor (a box of one of its keyed lists).
  static void Set(const std::shared_ptr<MetaList>& list, TextView name, std::int32_t v) {
    auto box = As<MetaData>(list->Find(name));
    ASSERT_TRUE(box) << U8(name);
    box->SetValue(Datum::Integer(static_cast<Int16>(v)));
  }

  std::int32_t pass = 0;
};

}  // namespace kl::test
