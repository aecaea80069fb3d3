// Micro-benchmarks of the compile's hot paths, on the engine as the tests set
// it up (the real 6502 CPU and flavor, the name trees, scanner, parser and
// evaluator). Built only when Google Benchmark is installed, as its own
// target; never run by ctest.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/compile_fixture.h"

namespace {

using namespace kl;

// The engine fixture of the tests, driven by hand.
class Engine : public test::CompileTest {
 public:
  Engine() { SetUp(); }
  ~Engine() override { TearDown(); }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  void TestBody() override {}

  void BeginPass() { StartPass(); }
  Text Open(const Text& text) { return OpenSource(text); }
  UserDatumRef Label(const Text& name, double value) { return Define(u"Labels", name, Datum::Number(value)); }
  UserSegmentRef Segment() const { return segment; }
  // A benchmark that shows message boxes measures an error path: say so.
  void Check(benchmark::State& state) const {
    const auto boxes = platform.Texts();
    if (!boxes.empty()) state.SetLabel("box: " + boxes.front());
    const std::string reports = test::U8(info.Contents());
    if (!reports.empty()) state.SetLabel("report: " + reports.substr(0, reports.find('\r')));
  }
  UserListRef Labels() const { return Tree(u"Labels")->scope()->List(); }
};

// The operator table entries at the start of each token of an expression.
void BM_OperatorScan(benchmark::State& state) {
  Engine e;
  const std::vector<Text> tokens = {u"+", u"<<", u"(", u")", u",X", u"$1F", u"%", u"<>", u">=", u"^"};
  ScanIterator it;
  std::int64_t found = 0;
  for (auto _ : state) {
    for (const Text& t : tokens) {
      const auto n = static_cast<std::int32_t>(t.size());
      for (ScanIterator* s = gScanner->ScanFirst(it, t, 1, n, 0); s; s = gScanner->ScanNext(*s, t, 1))
        ++found;
    }
  }
  benchmark::DoNotOptimize(found);
  e.Check(state);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(tokens.size()));
}
BENCHMARK(BM_OperatorScan);

// A label among many, as the parser finds one: by its text, folded to key form.
void BM_NameLookup(benchmark::State& state) {
  Engine e;
  const auto n = static_cast<std::int32_t>(state.range(0));
  std::vector<Text> names;
  for (std::int32_t i = 0; i < n; ++i) {
    names.push_back(u"label_" + FromLatin1(std::to_string(i * 7919 % 100003)));
    e.Label(names.back(), i);
  }
  const UserListRef list = e.Labels();
  size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(list->FindName(names[k], True));
    if (++k == names.size()) k = 0;
  }
  e.Check(state);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NameLookup)->Arg(100)->Arg(10000);

// The scanner's reading of a name at the cursor in every name space.
void BM_CheckName(benchmark::State& state) {
  Engine e;
  e.BeginPass();
  e.Label(u"loop_start", 0x1000);
  const Text line = u"loop_start+2";
  gParser->field = FieldParameter;
  for (auto _ : state) benchmark::DoNotOptimize(gScanner->CheckName(line, 1));
  e.Check(state);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CheckName);

// An operand expression through the evaluator.
void BM_Expression(benchmark::State& state) {
  Engine e;
  e.BeginPass();
  e.Label(u"table", 0x1234);
  const Text src = u"((table + $10) * 3 - %101) / 7 & $FF";
  gParser->field = FieldParameter;
  gEval->Mode = ModeSource;
  gEval->valPhase = True;
  for (auto _ : state) {
    Text txt = src;
    std::int32_t tNdx = 1, tBeg = 0, tMax = static_cast<std::int32_t>(txt.size());
    gParser->BadLine = False;
    gEval->NowToken.reset();
    const std::int32_t depth = gEval->ValStack->count();
    gEval->Work(txt, tNdx, tBeg, tMax);
    while (gEval->ValStack->count() > depth) gEval->ValStack->FastPop();
  }
  e.Check(state);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Expression);

// Whole statements through the statement compiler: the bytes go to the segment.
void BM_Statement(benchmark::State& state) {
  Engine e;
  e.BeginPass();
  Text origin = e.Open(u" * = $1000\r\n");
  gParser->CompileLine(origin);
  e.Label(u"table", 0x1234);
  e.Label(u"next", 0x1000);
  const std::vector<Text> lines = {u" LDA #$12", u" STA table,X", u" INX", u" BNE next", u" LDA ($12),Y"};
  std::int64_t n = 0;
  for (auto _ : state) {
    for (const Text& l : lines) {
      Text line = l;
      gParser->CompileLine(line);
      gParser->BadLine = False;
    }
    n += static_cast<std::int64_t>(lines.size());
    if ((n & 0x3FFF) == 0) {
      // Keep the addresses within the 6502's memory.
      state.PauseTiming();
      e.Segment()->SetNowPC(Datum::Number(0x1000));
      state.ResumeTiming();
    }
  }
  e.Check(state);
  state.SetItemsProcessed(n);
}
BENCHMARK(BM_Statement);

// Single-byte and three-byte writes into a segment, as instructions make them.
void BM_SegmentWrite(benchmark::State& state) {
  Engine e;
  const auto width = static_cast<size_t>(state.range(0));
  UserSegmentRef seg = e.Segment();
  seg->SetNowPC(Datum::Number(0x1000));
  ByteArray bytes(width, 0xEA);
  std::int64_t written = 0;
  for (auto _ : state) {
    seg->WriteData(Datum::Bytes(bytes));
    written += static_cast<std::int64_t>(width);
    if (written % 0x8000 < static_cast<std::int64_t>(width)) {
      state.PauseTiming();
      seg = std::make_shared<UserSegment>();
      gState->Segment = seg;
      seg->SetNowPC(Datum::Number(0x1000));
      state.ResumeTiming();
    }
  }
  e.Check(state);
  state.SetBytesProcessed(written);
}
BENCHMARK(BM_SegmentWrite)->Arg(1)->Arg(3);

// A key set of n keys "K0" .. in a seeded random order, added as an owner
// adds them: FindKey for the insertion point, then AddKey.
void FillKeys(KeySet& keys, std::int32_t n) {
  std::vector<std::int32_t> order(static_cast<size_t>(n));
  for (std::int32_t i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
  std::uint32_t seed = 1;
  for (std::int32_t i = n - 1; i > 0; --i) {
    seed = seed * 1664525u + 1013904223u;
    std::swap(order[static_cast<size_t>(i)], order[seed % static_cast<std::uint32_t>(i + 1)]);
  }
  for (const std::int32_t k : order) {
    const Text key = u"K" + FromLatin1(std::to_string(k));
    keys.AddKey(key, keys.FindKey(key), keys.m_used);
  }
}

// The insertions themselves: the time per key should not grow with the set.
void BM_KeySetFill(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  for (auto _ : state) {
    KeySet keys;
    FillKeys(keys, n);
    benchmark::DoNotOptimize(keys.m_used);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_KeySetFill)->Arg(1000)->Arg(100000)->Arg(800000)->Unit(benchmark::kMillisecond);

// Reads at every location in order, as the scanner and the dumps walk a set:
// one block (a table of operators) and many.
void BM_KeySetWalk(benchmark::State& state) {
  KeySet keys;
  FillKeys(keys, static_cast<std::int32_t>(state.range(0)));
  std::int64_t sum = 0;
  for (auto _ : state) {
    for (std::int32_t loc = 0; loc < keys.m_used; ++loc) sum += keys.IndexAt(loc) + keys.KeyAt(loc)[0];
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * keys.m_used);
}
BENCHMARK(BM_KeySetWalk)->Arg(100)->Arg(100000);

// The binary search of a present key.
void BM_KeySetFind(benchmark::State& state) {
  KeySet keys;
  const auto n = static_cast<std::int32_t>(state.range(0));
  FillKeys(keys, n);
  std::vector<Text> probes;
  for (std::int32_t i = 0; i < 1024; ++i) probes.push_back(u"K" + FromLatin1(std::to_string(i * 7919 % n)));
  size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(keys.FindKey(probes[k]));
    k = (k + 1) & 1023;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KeySetFind)->Arg(100)->Arg(100000);

}  // namespace

BENCHMARK_MAIN();
