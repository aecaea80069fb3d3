// The scanner's operator answers against the scan as it is written: for each
// length from the longest that fits down to the least, the text's key is
// searched in the table's key set; a hit gives its entries, the one added
// last first; a miss where no key begins with the text's first character ends
// the scan. CheckOperator takes the longest candidate that is active in the
// modes and fits the phase, reporting each of an unknown type; MatchOperator
// the first whose role is the one wanted. Compared on every text of one to
// three characters over the table's characters, for every phase and mode
// mask, for the tables of both CPUs, as built and after a change.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/kl_utility.h"
#include "defs/cpu.h"
#include "defs/meta_flavor.h"
#include "engine/compile_fixture.h"
#include "engine/globals.h"
#include "engine/meta_scanner.h"
#include "operator_flavor.h"
#include "support/recording_platform.h"

namespace kl {
namespace {

using test::RecordingPlatform;
using test::U8;

struct Candidate {
  std::int32_t loc;
  std::int32_t len;
  const UserOperator* op;
  bool operator==(const Candidate&) const = default;
};
using Candidates = std::vector<Candidate>;

Candidates PlainCandidates(const UserList& opers, TextView txt, std::int32_t tNdx, std::int32_t tMax,
                           std::int32_t opMax) {
  Candidates out;
  if (tNdx < 1 || tMax < tNdx || !opers.mkeys) return out;
  const KeySet& keys = *opers.mkeys;
  const std::int32_t last = std::min(tMax, static_cast<std::int32_t>(txt.size()));
  std::int32_t len = std::min(opers.maxLen, last - tNdx + 1);
  if (opMax > 0) len = std::min(len, opMax);
  for (; len >= std::max(opers.minLen, 1); --len) {
    const Text key = keys.mRule->keyName(txt.substr(static_cast<size_t>(tNdx - 1), static_cast<size_t>(len)));
    std::int32_t loc = keys.FindKey(key);
    if (loc < 0) {
      const std::int32_t p = -1 - loc;
      const auto begins = [&](std::int32_t at) {
        return at >= 0 && at < keys.m_used && !keys.KeyAt(at).empty() && keys.KeyAt(at)[0] == key[0];
      };
      if (!begins(p) && !begins(p - 1)) break;
      continue;
    }
    for (; loc >= 0 && keys.KeyAt(loc) == key; --loc)
      out.push_back({loc, len, AsPtr<UserOperator>(opers.ItemPtr(keys.IndexAt(loc)))});
  }
  return out;
}

// CheckOperator's loop; reports counts the entries it would report.
const UserOperator* PlainChoice(const Candidates& cands, std::int32_t phase, std::int32_t modes,
                                int& reports) {
  const UserOperator* best = nullptr;
  std::int32_t bestLen = 0;
  reports = 0;
  for (const Candidate& c : cands) {
    if (!c.op || (c.op->ModeMask & modes) == 0) continue;
    if (phase != 0) {
      const std::int32_t type = c.op->mType;
      if (type < otVoid || type > otTrinary) {
        ++reports;
        continue;
      }
      if ((type == otPrefix || type == otValue) && phase < 0) continue;
      if (type >= otSuffix && phase > 0) continue;
    }
    if (c.len > bestLen) {
      best = c.op;
      bestLen = c.len;
    }
  }
  return best;
}

const Candidate* PlainMatch(const Candidates& cands, TextView want) {
  for (const Candidate& c : cands)
    if (c.op && EqualsNoCase(c.op->location, want)) return &c;
  return nullptr;
}

std::string Show(TextView txt) {
  std::string s;
  for (char16_t c : txt)
    s += c >= 32 && c < 127 ? std::string(1, static_cast<char>(c)) : "\\" + std::to_string(c);
  return s;
}

class OperatorScanCheck : public ::testing::Test {
 public:
  void TearDown() override {
    if (scanner) scanner->Release();
    gScanner.reset();
    gFlavor.reset();
    if (cpu) cpu->Release();
  }

  // The scanner of a CPU's first flavor; `before` may change the flavor's rows first.
  void Build(TextView cpuName, const std::function<void(MetaFlavor&)>& before = {}) {
    cpu = std::make_shared<CPU>();
    ASSERT_EQ(cpu->InitCPU(Text(cpuName)), True);
    gFlavor = As<MetaFlavor>(cpu->flavors->Item(0));
    ASSERT_TRUE(gFlavor);
    if (before) before(*gFlavor);
    ObjRef tree = gFlavor->Parameter->Find(u"Operators");
    if (auto box = As<MetaData>(tree)) tree = box->GetValue().object();
    scanner = std::make_shared<MetaScanner>();
    gScanner = scanner;
    scanner->InitOperators(As<ScopeRoot>(tree), nullptr);
    platform.Clear();
  }

  // Every character of the keys in both cases, and a few that begin none.
  std::vector<char16_t> Characters() const {
    std::set<char16_t> chars = {u'z', u'#', u'_', u'\u00e9', u'\u0100'};
    const KeySet& keys = *scanner->opers->mkeys;
    for (std::int32_t loc = 0; loc < keys.m_used; ++loc) {
      for (char16_t c : keys.KeyAt(loc)) {
        chars.insert(c);
        chars.insert(UpperAscii(c));
        chars.insert(LowerAscii(c));
      }
    }
    return {chars.begin(), chars.end()};
  }

  // Every comparison on one text at tNdx; false at the first difference (reported).
  bool CheckText(const Text& txt, std::int32_t tNdx, const char* what) {
    const auto len = static_cast<std::int32_t>(txt.size());
    const UserList& opers = *scanner->opers;
    struct Variant {
      std::int32_t tMax, opMax;
    };
    // The whole rest, one character, one character less than the rest.
    const std::int32_t rest = len - tNdx + 1;
    std::vector<Variant> variants = {{len, -1}};
    if (rest > 1) variants.insert(variants.end(), {{tNdx, -1}, {len, rest - 1}});
    for (const Variant v : variants) {
      // Made only for a message.
      const auto where = [&] {
        return std::string(what) + " \"" + Show(txt) + "\" at " + std::to_string(tNdx) + " tMax " +
               std::to_string(v.tMax) + " opMax " + std::to_string(v.opMax);
      };
      const Candidates plain = PlainCandidates(opers, txt, tNdx, v.tMax, v.opMax);

      Candidates visited;
      scanner->VisitCandidates(txt, tNdx, v.tMax, v.opMax,
                               [&](const UserOperator* op, std::int32_t loc, std::int32_t l) {
                                 visited.push_back({loc, l, op});
                                 return false;
                               });
      EXPECT_EQ(visited, plain) << where();
      Candidates scanned;
      ScanIterator scan;
      for (ScanIterator* s = scanner->ScanFirst(scan, txt, tNdx, v.tMax, v.opMax); s;
           s = scanner->ScanNext(*s, txt, tNdx)) {
        scanned.push_back({s->loc, s->orgLen, s->op});
        EXPECT_EQ(s->char_, opers.mkeys->KeyAt(s->loc)) << where();
      }
      EXPECT_EQ(scanned, plain) << where();
      if (visited != plain || scanned != plain) return false;

      for (std::int32_t phase = -1; phase <= 1; ++phase) {
        for (std::int32_t modes = 0; modes < 16; ++modes) {
          int reports = 0;
          const UserOperator* want = PlainChoice(plain, phase, modes, reports);
          const std::size_t boxes = platform.boxes.size();
          std::int32_t index = -2;
          const UserOperator* at = scanner->CheckOperatorAt(phase, modes, txt, tNdx, v.tMax, v.opMax, index);
          bool same = at == want && (at ? opers.ItemPtr(index) == at : index == -1) &&
                      platform.boxes.size() == boxes + static_cast<std::size_t>(reports);
          platform.Clear();
          // The other two forms of the one choice: each mask at one phase in turn.
          if (v.opMax < 0 && phase == modes % 3 - 1) {
            same = same && scanner->CheckOperatorEntry(phase, modes, txt, tNdx, v.tMax) == want &&
                   scanner->CheckOperator(phase, modes, txt, tNdx, v.tMax).get() == want;
          }
          if (!same) {
            ADD_FAILURE() << where() << " phase " << phase << " modes " << modes << ": wanted "
                          << (want ? U8(want->location) : "none") << ", got "
                          << (at ? U8(at->location) : "none");
            return false;
          }
        }
      }
      if (v.opMax >= 0) continue;

      // The roles met, one in other letter case, and one that is not there.
      const Text upper = !plain.empty() && plain.back().op ? UpperAscii(plain.back().op->location) : Text();
      std::vector<TextView> wants = {u"Blank", u"No_Such_Role"};
      for (const Candidate& c : plain)
        if (c.op) wants.push_back(c.op->location);
      if (!upper.empty()) wants.push_back(upper);
      for (const TextView w : wants) {
        const Candidate* hit = PlainMatch(plain, w);
        std::int32_t at = tNdx;
        const UserOperatorRef m = scanner->MatchOperator(w, txt, at, v.tMax, v.opMax);
        EXPECT_EQ(m.get(), hit ? hit->op : nullptr) << where() << " want " << U8(w);
        EXPECT_EQ(at, hit ? tNdx + hit->len : tNdx) << where() << " want " << U8(w);
        for (const TextView orElse : {wants.front(), wants.back()}) {
          const Candidate* other = hit ? hit : PlainMatch(plain, orElse);
          bool gotElse = false;
          at = tNdx;
          const UserOperatorRef m2 =
              scanner->MatchOperator(TextView(w), TextView(orElse), gotElse, txt, at, v.tMax);
          EXPECT_EQ(m2.get(), other ? other->op : nullptr)
              << where() << " want " << U8(w) << " or " << U8(orElse);
          EXPECT_EQ(gotElse, !hit && other) << where() << " want " << U8(w) << " or " << U8(orElse);
          EXPECT_EQ(at, other ? tNdx + other->len : tNdx)
              << where() << " want " << U8(w) << " or " << U8(orElse);
        }
      }

      // A blank or comment opener is visited where the filter lets one begin,
      // and the one-character blank it names is the only candidate.
      std::int32_t oneLoc = -2;
      const bool may = scanner->BlankMayBegin(txt, tNdx, v.tMax, oneLoc);
      bool blankThere = false;
      for (const Candidate& c : plain) {
        const OpRole role = c.op ? OpRoleOfNoCase(c.op->location) : OpRole::Other;
        blankThere = blankThere || role == OpRole::Blank || role == OpRole::CommentBegin;
      }
      EXPECT_TRUE(may || !blankThere) << where();
      if (oneLoc >= 0) {
        EXPECT_TRUE(may) << where();
        EXPECT_EQ(plain.size(), 1u) << where();
        if (plain.size() != 1) return false;
        EXPECT_EQ(plain[0].loc, oneLoc) << where();
        EXPECT_EQ(plain[0].len, 1) << where();
        EXPECT_EQ(OpRoleOfNoCase(plain[0].op->location), OpRole::Blank) << where();
      } else {
        EXPECT_EQ(oneLoc, -1) << where();
      }
    }
    return true;
  }

  // NextOperatorEntry over a whole text: CheckOperator without a phase at each
  // position in turn, until one below the priority given.
  bool CheckNext(const Text& txt, const char* what) {
    const auto len = static_cast<std::int32_t>(txt.size());
    std::vector<Candidates> at;  // the plain candidates at each position
    for (std::int32_t p = 1; p <= len; ++p) at.push_back(PlainCandidates(*scanner->opers, txt, p, len, -1));
    for (std::int32_t modes = 0; modes < 16; ++modes) {
      for (const std::int32_t below : {std::numeric_limits<std::int32_t>::max(), 8}) {
        std::int32_t want = 1;
        const UserOperator* wantOp = nullptr;
        for (; want <= len; ++want) {
          int reports = 0;
          wantOp = PlainChoice(at[static_cast<size_t>(want - 1)], 0, modes, reports);
          if (wantOp && wantOp->Priority < below) break;
          wantOp = nullptr;
        }
        std::int32_t from = 1;
        const UserOperator* op = scanner->NextOperatorEntry(modes, txt, from, len, len, below);
        if (op != wantOp || from != want) {
          ADD_FAILURE() << what << " \"" << Show(txt) << "\" modes " << modes << " below " << below;
          return false;
        }
      }
    }
    return true;
  }

  // Every text of one to three characters; with `firsts`, those that begin
  // with one of them. Of groups, the texts whose first character is one of
  // every `groups` characters, from `group` on.
  void CheckEveryText(const char* what, TextView firsts = {}, std::size_t group = 0, std::size_t groups = 1) {
    const std::vector<char16_t> chars = Characters();
    Text txt;
    const std::function<bool(std::size_t)> each = [&](std::size_t depth) {
      for (std::size_t k = 0; k < chars.size(); ++k) {
        const char16_t c = chars[k];
        if (depth == 0 && (k % groups != group || (!firsts.empty() && firsts.find(c) == TextView::npos)))
          continue;
        txt.push_back(c);
        bool ok = CheckText(txt, 1, what) && CheckNext(txt, what);
        // The same text after another character.
        if (ok && depth < 2) ok = CheckText(u"z" + txt, 2, what);
        if (ok && depth < 2) ok = each(depth + 1);
        txt.pop_back();
        if (!ok) return false;
      }
      return true;
    };
    each(0);
  }

  RecordingPlatform platform;
  CPURef cpu;
  MetaScannerRef scanner;
};

// The tables of both CPUs, the texts in groups by their first character (so
// that the groups run side by side).
constexpr std::size_t kGroups = 4;
class OperatorScanCheckTables : public OperatorScanCheck,
                                public ::testing::WithParamInterface<std::tuple<const char*, std::size_t>> {};

TEST_P(OperatorScanCheckTables, EveryText) {
  const auto [name, group] = GetParam();
  Build(FromUtf8(name));
  EXPECT_TRUE(scanner->OperatorsFrozen());
  CheckEveryText(name, {}, group, kGroups);
}

INSTANTIATE_TEST_SUITE_P(ByFirstCharacter, OperatorScanCheckTables,
                         ::testing::Combine(::testing::Values("6502", "8080"),
                                            ::testing::Range<std::size_t>(0, kGroups)),
                         [](const auto& param) {
                           return std::string("cpu") + std::get<0>(param.param) + "_" +
                                  std::to_string(std::get<1>(param.param));
                         });

// A row of an operator type outside 1..6 is reported by every choice with a
// phase that meets it where it is active, once for each time it is met.
TEST_F(OperatorScanCheck, ARowOfUnknownType) {
  Build(u"6502", [](MetaFlavor& flavor) {
    ObjRef tree = flavor.Parameter->Find(u"Operators");
    if (auto box = As<MetaData>(tree)) tree = box->GetValue().object();
    const UserListRef binary = As<ScopeRoot>(tree)->root->Child(u"binary")->List();
    As<UserOperator>(binary->Item(u"<<"))->mType = 9;
    As<UserOperator>(binary->Item(u"^"))->mType = 0;
  });
  EXPECT_TRUE(scanner->OperatorsFrozen());
  CheckEveryText("unknown types", u"<^");
}

// More than one key beginning with a blank's character, a blank that is a
// letter (keyed in upper case), a comment opener: what the white-space filter
// is read from.
TEST_F(OperatorScanCheck, MoreBlanks) {
  Build(u"6502", [](MetaFlavor& flavor) {
    const auto blank = [](const Text& text, const Text& role) {
      auto op = std::make_shared<UserOperator>();
      op->Define(text, role, u"", u"Test", 68, 68, otVoid, ModeSource, 0, 0, Text());
      return op;
    };
    ASSERT_GE(flavor.Blanks->Add(blank(u"\t\t", u"Blank"), True), 0);
    ASSERT_GE(flavor.Blanks->Add(blank(u"k", u"BLANK"), True), 0);
    ASSERT_GE(flavor.Blanks->Add(blank(u"#", u"comment_begin"), True), 0);
  });
  EXPECT_TRUE(scanner->OperatorsFrozen());
  CheckEveryText("blanks", u" \tkK#");
}

// A table whose keys are all of two characters or more, one of them lower
// case, and one that a longer key continues.
TEST_F(OperatorScanCheck, KeysOfTwoCharactersOrMore) {
  const test::OperatorFlavor ops;
  struct Row {
    const char16_t* family;
    const char16_t* text;
    const char16_t* role;
    std::int32_t type, mask;
  };
  for (const Row& r : {Row{u"binary", u"<<", u"Shift_Left", otBinary, ModeSource},
                       Row{u"prefix", u"<<", u"Low_Byte", otPrefix, ModeSource | ModeSkip},
                       Row{u"binary", u"<=", u"Less_Or_Equal", otBinary, ModeSource},
                       Row{u"prefix", u"<<<", u"Odd_Prefix", otPrefix, ModeDigits},
                       Row{u"value", u"ab", u"Digit", otValue, ModeDigits | ModeSource},
                       Row{u"void", u"::", u"Multi_Op", otVoid, ModeSkip}}) {
    auto op = std::make_shared<UserOperator>();
    op->Define(r.text, r.role, u"", u"Test", 20, 20, r.type, r.mask, 0, 0, Text());
    ASSERT_GE(ops.Add(r.family, op), 0);
  }
  gFlavor = ops.flavor;
  scanner = std::make_shared<MetaScanner>();
  gScanner = scanner;
  scanner->InitOperators(ops.tree, nullptr);
  EXPECT_EQ(platform.Texts(), std::vector<std::string>{});
  ASSERT_EQ(scanner->opers->minLen, 2);
  EXPECT_TRUE(scanner->OperatorsFrozen());
  CheckEveryText("two or more");
}

// The table's entries carry the code of their role: every role the built-in
// tables give is a known one.
TEST_F(OperatorScanCheck, EveryEntryHasTheCodeOfItsRole) {
  for (TextView name : {u"6502", u"8080"}) {
    Build(name);
    const UserList& table = *scanner->opers;
    for (std::int32_t i = 0; i < table.count(); ++i) {
      const auto* op = AsPtr<UserOperator>(table.ItemPtr(i));
      ASSERT_TRUE(op);
      EXPECT_NE(op->role, OpRole::Other) << U8(name) << " " << U8(op->location);
      EXPECT_EQ(OpRoleText(op->role), op->location) << U8(name);
    }
    TearDown();
  }
}

// Changed after it was built, the table is answered by the searches.
TEST_F(OperatorScanCheck, ATableChangedAfterItWasBuilt) {
  Build(u"6502");
  UserList& table = *scanner->opers;
  auto op = std::make_shared<UserOperator>();
  op->Define(u"<<=", u"Shift_Assign", u"", u"Test", 30, 30, otBinary, ModeSource, 0, 0, Text());
  ASSERT_GE(table.Add(op, True), 0);
  EXPECT_FALSE(scanner->OperatorsFrozen());
  CheckEveryText("changed", u"<0\\");
}

}  // namespace
}  // namespace kl

namespace kl::test {
namespace {

// Nothing in a pass changes the operator table: it is answered from its
// frozen tables to the end.
using FrozenThroughAPass = CompileTest;

TEST_F(FrozenThroughAPass, EveryKindOfStatement) {
  ASSERT_TRUE(gScanner->OperatorsFrozen());
  const Text src =
      u"* = $1000\r\n"
      u"#define TWO 2\r\n"
      u"start: LDA #$1F ; a comment\r\n"
      u" LDX #%0101 // another\r\n"
      u" .BYTE \"ab\"\"c\", <start, >start, ^start, TWO*3\r\n"
      u"value = (1 + 2) * [3 - 4] / 5 % 6 & 7 | 8 ^ 9\r\n"
      u"{\r\n"
      u"inner: NOP : NOP\r\n"
      u"}\r\n"
      u".(\r\n"
      u" LDA 0x10,X\r\n"
      u".)\r\n"
      u"/* a block\r\n"
      u" comment */ NOP\r\n"
      u"#if 0\r\n"
      u" LDA skipped ; here\r\n"
      u"#else\r\n"
      u" .WORD * , (start <> 3) & 1, 1 << 2, (2 = 2) & 1\r\n"
      u"#endif\r\n";
  Pass(src);
  Pass(src);
  EXPECT_TRUE(gScanner->OperatorsFrozen());
  EXPECT_EQ(U8(info.Contents()), "");
  EXPECT_EQ(platform.Texts(), std::vector<std::string>{});
}

}  // namespace
}  // namespace kl::test
