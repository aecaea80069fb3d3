#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/kl_directives.h"
#include "engine/parse_field.h"
#include "engine/reporter.h"
#include "engine_fixture.h"

namespace kl::test {
namespace {

std::string Hex2(unsigned v) {
  static const char* digits = "0123456789ABCDEF";
  return std::string{digits[(v >> 4) & 15], digits[v & 15]};
}

// The items of an encoding as hexadecimal bytes; "??" for each byte not known yet.
std::string ShowItems(const std::vector<Datum>& items) {
  std::string s;
  auto add = [&s](const std::string& b) { s += (s.empty() ? "" : " ") + b; };
  for (const Datum& d : items) {
    if (d.IsBytes()) {
      for (std::uint8_t b : d.bytes()) add(Hex2(b));
    } else if (d.IsErrorBytes()) {
      for (std::int32_t i = 0; i < d.errorBytes(); ++i) add("??");
    } else {
      add("<" + U8(TypeName(d)) + ">");
    }
  }
  return s;
}

class MnemonicTest : public EngineTest {
 protected:
  struct Result {
    std::string bytes;
    bool badLine = false;
    std::int32_t tNdx = 0;  // where the statement goes on
    std::int32_t tBeg = 0;
    std::vector<std::string> boxes;
    std::vector<std::string> reports;
  };

  void Position(double pc) { ASSERT_FALSE(segment->SetAddress(Datum::Number(pc)).IsNull()); }

  // One instruction, the mnemonic first, as the statement compiler hands it on.
  Result Encode(const std::string& line) {
    Text txt = FromUtf8(line);
    const size_t blank = txt.find(u' ');
    const Text name = txt.substr(0, blank);
    auto ud = As<UserDatum>(Tree(u"Mnemonics")->root->List()->Item(TextView(name)));
    EXPECT_TRUE(ud) << line;
    std::int32_t tNdx = static_cast<std::int32_t>(name.size()) + 1;
    std::int32_t tBeg = 0;
    std::int32_t tMax = static_cast<std::int32_t>(txt.size());
    gParser->field = FieldOperation;
    gParser->BadLine = False;
    gParser->didBlank = False;
    gEval->Mode = 1;
    platform.Clear();
    info.Clear();
    std::vector<Datum> items;
    DoMnemonic(items, ud, txt, tNdx, tBeg, tMax);
    Result r;
    r.bytes = ShowItems(items);
    r.badLine = gParser->BadLine == True;
    r.tNdx = tNdx;
    r.tBeg = tBeg;
    r.boxes = platform.Texts();
    r.reports = Reports();
    EXPECT_EQ(gEval->ValStack->count(), 0) << line;
    return r;
  }
};

TEST_F(MnemonicTest, Probe) {
  Position(0x1000);
  for (const char* line : {"LDA ($12,X)", "NOP", "LDA #$41", "LDA $12", "LDA $1234", "LDA $12,X", "LDA $1234,X", "LDA $12,Y",
                           "LDX $12,Y", "LDA ($12),Y", "LDA ($12,X)", "JMP ($1234)", "JMP ($1234)+2", "ASL",
                           "ASL A", "BNE $1010", "BNE $0F82", "BNE $1082", "LDA ($12)", "LDA \"AB\"", "LDA ,"}) {
    Result r = Encode(line);
    std::string boxes;
    for (auto& b : r.boxes) boxes += "[" + b + "]";
    std::string reps;
    for (auto& b : r.reports) reps += "[" + b + "]";
    std::printf("%-16s -> %-12s bad=%d t=%d %s %s\n", line, r.bytes.c_str(), r.badLine, r.tNdx, boxes.c_str(),
                reps.c_str());
  }
}

}  // namespace
}  // namespace kl::test
