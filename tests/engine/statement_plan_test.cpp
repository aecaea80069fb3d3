// The plan store against a plain model: pieces kept, found, written over and
// dropped across many plans whose records move between chunks as they grow.
#include "engine/statement_plan.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <tuple>

namespace kl {
namespace {

struct Kept {
  std::int32_t beg;
  std::int32_t end;
  std::int32_t op;
};
using Key = std::tuple<std::uint32_t, std::int32_t, std::int32_t, std::int32_t>;  // line, from, at, mode

FieldEntry Field(std::int32_t at, std::int32_t mode) {
  FieldEntry f;
  f.kind = FieldKind::Comment;
  f.at = at;
  f.mode = mode;
  return f;
}

TEST(StatementPlans, PiecesReadBackAsKeptThroughMovesAndClears) {
  StatementPlans store;
  store.SetOn(true);
  std::map<Key, Kept> model;
  std::mt19937 rng(7);
  std::vector<std::uint32_t> lines;
  for (int i = 0; i < 200; ++i) {
    const Text text = u"line " + Text(static_cast<size_t>(i % 50 + 1), u'x') + (i % 7 == 0 ? u"\u20AC" : u"");
    lines.push_back(store.Of(text));
    ASSERT_NE(lines.back(), StatementPlans::kNoLine);
  }
  // One text, one line (kept a byte to a character, or two).
  EXPECT_EQ(store.Of(u"line x\u20AC"), lines[0]);
  EXPECT_EQ(store.Of(u"line xx"), lines[1]);
  EXPECT_EQ(lines[51], lines[1]);
  EXPECT_NE(lines[50], lines[0]);
  auto check = [&](const Key& k, const Kept* want) {
    StatementPlan* plan = store.At(std::get<0>(k), std::get<1>(k));
    ASSERT_NE(plan, nullptr);
    plan->Begin();
    FieldEntry* f = plan->FindField(Field(std::get<2>(k), std::get<3>(k)));
    if (!want) {
      EXPECT_EQ(f, nullptr);
      return;
    }
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->beg, want->beg);
    EXPECT_EQ(f->end, want->end);
    EXPECT_EQ(f->op, want->op);
  };
  for (int step = 0; step < 60000; ++step) {
    const std::uint32_t line = lines[rng() % 50];  // lines 0..49 have distinct texts
    const std::int32_t from = static_cast<std::int32_t>(rng() % 3) * 10 + 1;
    // A few plans grow long (a long line's), the rest stay small.
    const std::int32_t at = static_cast<std::int32_t>(line == lines[3] ? rng() % 40000 : rng() % 12);
    const std::int32_t mode = static_cast<std::int32_t>(rng() % 2);
    const Key k{line, from, at, mode};
    const unsigned what = rng() % 100;
    StatementPlan* plan = store.At(line, from);
    ASSERT_NE(plan, nullptr);
    if (what < 60) {
      FieldEntry f = Field(at, mode);
      f.beg = static_cast<std::int32_t>(rng() % 1000);
      f.end = f.beg + 1;
      f.op = static_cast<std::int32_t>(rng() % 5) - 1;
      plan->Keep(f);
      model[k] = Kept{f.beg, f.end, f.op};
    } else if (what < 61) {
      plan->Clear();
      for (auto it = model.begin(); it != model.end();) {
        if (std::get<0>(it->first) == line && std::get<1>(it->first) == from)
          it = model.erase(it);
        else
          ++it;
      }
    } else {
      const auto it = model.find(k);
      check(k, it == model.end() ? nullptr : &it->second);
    }
  }
  for (const auto& [k, v] : model) check(k, &v);
  EXPECT_LT(store.Bytes(), StatementPlans::kMaxBytes);
  store.Release();
  store.Release();  // twice: nothing left to let go
  EXPECT_EQ(store.Of(u"line x"), 0u);
}

}  // namespace
}  // namespace kl
