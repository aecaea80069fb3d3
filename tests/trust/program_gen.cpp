/*
 * Writes one random 6502 program in three spellings at once, one for each assembler, and keeps its
 * own account of values, addresses and sizes while doing so. Statements pass through Emit, which
 * appends the three texts and moves the output offset and the address on together. Expressions
 * carry their value beside their text, so operand ranges are settled before anything is written.
 * Names used ahead of their definition wait in queues that are emptied before the program ends.
 * One random engine drives the choices, so within one build a seed and a line count give the same
 * program again.
 */
#include "trust/program_gen.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <random>
#include <set>
#include <tuple>
#include <utility>

namespace kl::test {
namespace {

// The order of the modes is also the index into kSize, so a new mode needs its size at the same
// place.
enum Mode { Imp, Acc, Imm, Zp, Zpx, Zpy, Abs, Absx, Absy, Ind, Indx, Indy, Rel, kModes };
// One opcode byte plus an operand of none, one or two bytes: 1 for Imp, 2 for Zp, 3 for Abs. Emit
// relies on these sizes for each address that follows.
constexpr std::uint32_t kSize[kModes] = {1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 2, 2, 2};

// Names are in lower case, which Mnemonic needs for its conversion to capitals.
struct Op {
  const char* name;
  std::vector<Mode> modes;
};

// The 151 documented opcodes, as mnemonics and their addressing modes.
const std::vector<Op>& Ops() {
  static const std::vector<Mode> alu = {Imm, Zp, Zpx, Abs, Absx, Absy, Indx, Indy};
  static const std::vector<Mode> shift = {Acc, Zp, Zpx, Abs, Absx};
  static const std::vector<Op> ops = [] {
    // The pairs add up to 56 for the seven alu names, 7 for sta, 20 for the shifts, 8 branches, 2
    // for bit, 25 implied and 33 for the rest: 151.
    std::vector<Op> v;
    for (const char* n : {"adc", "and", "cmp", "eor", "lda", "ora", "sbc"}) v.push_back({n, alu});
    v.push_back({"sta", {Zp, Zpx, Abs, Absx, Absy, Indx, Indy}});
    for (const char* n : {"asl", "lsr", "rol", "ror"}) v.push_back({n, shift});
    for (const char* n : {"bcc", "bcs", "beq", "bmi", "bne", "bpl", "bvc", "bvs"}) v.push_back({n, {Rel}});
    v.push_back({"bit", {Zp, Abs}});
    for (const char* n :
         {"brk", "clc", "cld", "cli", "clv", "dex", "dey", "inx", "iny", "nop", "pha", "php", "pla",
          "plp", "rti", "rts", "sec", "sed", "sei", "tax", "tay", "tsx", "txa", "txs", "tya"})
      v.push_back({n, {Imp}});
    v.push_back({"cpx", {Imm, Zp, Abs}});
    v.push_back({"cpy", {Imm, Zp, Abs}});
    v.push_back({"dec", {Zp, Zpx, Abs, Absx}});
    v.push_back({"inc", {Zp, Zpx, Abs, Absx}});
    v.push_back({"jmp", {Abs, Ind}});
    v.push_back({"jsr", {Abs}});
    v.push_back({"ldx", {Imm, Zp, Zpy, Abs, Absy}});
    v.push_back({"ldy", {Imm, Zp, Zpx, Abs, Absx}});
    v.push_back({"stx", {Zp, Zpy, Abs}});
    v.push_back({"sty", {Zp, Zpx, Abs}});
    return v;
  }();
  return ops;
}

using Spell = std::array<std::string, kDialects>;

Spell Same(const std::string& s) {
  return {s, s, s};
}

// An expression in the three spellings, with its value. `s` is the form
// inside a larger expression, `top` the form standing alone.
struct Expr {
  Spell s, top;
  std::int64_t v = 0;
};

// A single term needs no brackets, so both forms are the same. LeafUpTo uses that equality to
// recognize a simple macro.
Expr Leaf(const Spell& text, std::int64_t v) {
  return {text, text, v};
}

// A prefix operation: 64tass applies "<", ">" and "^" to all that follows, so
// inside a larger expression the whole of it is bracketed.
Expr Prefixed(const Spell& top, std::int64_t v) {
  return {{"(" + top[0] + ")", "(" + top[1] + ")", "[" + top[2] + "]"}, top, v};
}

// Puts the lowest digit down first and each higher one in front of it. The loop body runs once
// even for 0, which gives "0". The value must not be negative: shifting would settle at -1 and the
// loop would not end.
std::string Hex(std::int64_t v, bool upper) {
  static const char* lo = "0123456789abcdef";
  static const char* up = "0123456789ABCDEF";
  std::string s;
  do {
    s.insert(s.begin(), (upper ? up : lo)[v & 15]);
    v >>= 4;
  } while (v);
  return s;
}

// Works like Hex, one bit at a time, with no leading zeros: 5 gives "101".
std::string Bin(std::int64_t v) {
  std::string s;
  do {
    s.insert(s.begin(), static_cast<char>('0' + (v & 1)));
    v >>= 1;
  } while (v);
  return s;
}

struct Var {
  std::string name;
  std::int64_t v;
};

class Generator {
 public:
  // Lists each pair of opcode and mode once, in random order. Run goes on until this list is
  // empty, so even a small line target covers the whole table.
  Generator(std::uint32_t seed, std::uint32_t lines) : rng_(seed), target_(lines) {
    for (const Op& op : Ops())
      for (Mode m : op.modes) todo_.push_back({&op, m});
    std::shuffle(todo_.begin(), todo_.end(), rng_);
  }

  GeneratedProgram Run();

 private:
  std::mt19937 rng_;
  std::uint32_t target_;
  GeneratedProgram p_;
  // Selects both the text that Out returns and the row of lines_ that Emit advances, so the two
  // stay in step.
  bool inInclude_ = false;
  std::uint32_t lines_[2][kDialects] = {{1, 1, 1}, {1, 1, 1}};  // next line number per file
  // offset_ counts output bytes, while pc_ is the address and jumps at each Origin. regionStart_
  // is the offset at which the latest Origin took effect.
  std::uint32_t offset_ = 0, pc_ = 0x1000, regionStart_ = 0;
  // Set by the first Origin and true from then on: the peers then have a block open that must be
  // closed around the include and at the end.
  bool logical_ = false;
  std::vector<std::pair<const Op*, Mode>> todo_;
  // A set, so that repeated use of a pair counts once in the opcode total.
  std::set<std::pair<const Op*, Mode>> used_;
  // vars_ holds the current value of names that are reassigned; the names in zps_ keep their
  // value.
  std::vector<Var> vars_, zps_;
  std::vector<Expr> macros_;
  std::vector<std::pair<std::string, std::uint32_t>> back_;  // labels already defined, with addresses
  std::vector<std::string> pending_;                         // labels used, defined later
  std::vector<Var> pendingZp_;                               // zero-page names used, defined later
  std::uint32_t nextName_ = 0;
  // While set, new labels are local ones and no forward reference is made.
  bool inScope_ = false;
  std::uint32_t scopeLocals_ = 0;

  // Gives 0 to n - 1. An n of 0 gives 0 without drawing from the engine.
  std::uint32_t Rand(std::uint32_t n) { return n ? static_cast<std::uint32_t>(rng_() % n) : 0; }
  bool Chance(std::uint32_t percent) { return Rand(100) < percent; }
  // One counter serves all prefixes, so no number comes back and names differ by more than their
  // case.
  std::string Fresh(const char* prefix) { return prefix + std::to_string(nextName_++); }

  std::string& Out(int d) { return inInclude_ ? p_.include[d] : p_.main[d]; }
  // Both counters hold the next line number and start at 1, so 2 is taken off to get the lines
  // written: 1 + 1 - 2 is 0 at the start.
  std::uint32_t KolvaneLines() const { return lines_[0][kKolvane] + lines_[1][kKolvane] - 2; }

  // Writes one statement in each dialect (each may hold several lines); a
  // statement with bytes becomes a piece.
  void Emit(const Spell& text, std::uint32_t size) {
    // Statements without bytes leave no piece. The pieces therefore have rising offsets and no
    // gaps, which the search in PieceAt depends on.
    if (size) {
      GeneratedProgram::Piece piece;
      piece.offset = offset_;
      piece.size = size;
      piece.address = pc_;
      piece.inInclude = inInclude_;
      // Taken before the counters move, so a statement of several lines is reported at its first.
      for (int d = 0; d < kDialects; ++d) piece.line[d] = lines_[inInclude_][d];
      piece.text = text[kKolvane];
      p_.pieces.push_back(std::move(piece));
      offset_ += size;
      pc_ += size;
    }
    for (int d = 0; d < kDialects; ++d) {
      Out(d) += d == kDasm ? DasmLocals(text[d]) : text[d];
      Out(d) += '\n';
      // One for the newline just added, plus those inside the text: " ELSE\n IF 1" counts as 2
      // lines. A wrong count would make each later piece name the wrong line.
      lines_[inInclude_][d] +=
          1 + static_cast<std::uint32_t>(std::count(text[d].begin(), text[d].end(), '\n'));
    }
  }

  // dasm marks the names local to a SUBROUTINE with a leading point.
  static std::string DasmLocals(const std::string& t) {
    std::string r;
    for (size_t i = 0; i < t.size(); ++i) {
      // A name starts where the character before it cannot belong to a name, so " lda loc3,x"
      // becomes " lda .loc3,x". This works because no other word written for dasm begins with
      // "loc".
      const bool start = i == 0 || !(std::isalnum(static_cast<unsigned char>(t[i - 1])) || t[i - 1] == '_');
      if (start && t.compare(i, 3, "loc") == 0) r += '.';
      r += t[i];
    }
    return r;
  }

  // Writes a statement that generates nothing.
  void Quiet(const Spell& text) { Emit(text, 0); }

  // Appended to the Kolvane text only, so the peers need not know these comment forms. Five draws
  // out of eight give none.
  std::string Comment() {
    switch (Rand(8)) {
      case 0:
        return " ; note";
      case 1:
        return " // note";
      case 2:
        return " /* note */";
      default:
        return "";
    }
  }

  // Picks a notation at random; the value must not be negative. The 0x form goes to Kolvane alone,
  // and the peers get the same number with a dollar sign.
  Expr Number(std::int64_t v) {
    switch (Rand(5)) {
      case 0:
        return Leaf({"$" + Hex(v, true), "$" + Hex(v, true), "$" + Hex(v, false)}, v);
      case 1:
        // Keeps binary numbers to twelve digits; a larger value falls through to decimal.
        if (v < 4096) return Leaf(Same("%" + Bin(v)), v);
        break;
      case 2:
        return Leaf({"0x" + Hex(v, Chance(50)), "$" + Hex(v, true), "$" + Hex(v, true)}, v);
      default:
        break;
    }
    return Leaf(Same(std::to_string(v)), v);
  }

  // Returns a variable, a macro or a plain number, with a value from 0 to maxv. A variable counts
  // with the value it has at this point of the program, so the choice is made from the current
  // state of vars_.
  Expr LeafUpTo(std::int64_t maxv) {
    if (Chance(20)) {
      std::vector<const Var*> fit;
      for (const Var& v : vars_)
        if (v.v <= maxv) fit.push_back(&v);
      if (!fit.empty()) {
        const Var* v = fit[Rand(static_cast<std::uint32_t>(fit.size()))];
        return Leaf(Same(v->name), v->v);
      }
    }
    if (Chance(10) && !macros_.empty()) {
      const std::uint32_t i = Rand(static_cast<std::uint32_t>(macros_.size()));
      if (macros_[i].v <= maxv) {
        // Only the Kolvane spelling becomes the macro's name. The peers keep the expression
        // written out, because their text has no such definition.
        Expr e = macros_[i];
        // The text of a macro may begin with a bracket, which must not stand
        // first in an operand.
        e.s[kKolvane] = "MM" + std::to_string(i);
        // The two forms differ only when the macro was defined with brackets, as the one for 3 * 7
        // is. That one becomes "0+MM1", while a plain number stays "MM0".
        e.top[kKolvane] = (e.top[kTass] == e.s[kTass] ? "" : "0+") + e.s[kKolvane];
        return e;
      }
    }
    // Leans towards byte values, which leave room for further operators. The 1 added below makes
    // the cap itself reachable and turns a cap of 0 into Rand(1), which is 0.
    const std::int64_t cap = std::min<std::int64_t>(maxv, Chance(60) ? 255 : 65535);
    return Number(Rand(static_cast<std::uint32_t>(cap) + 1));
  }

  // Kolvane groups with either bracket pair, dasm only with square ones.
  Expr Binary(const Expr& a, const char* op, const Expr& b, std::int64_t v) {
    Expr e;
    e.v = v;
    // Drawn once for the whole expression, so the opening and closing brackets match.
    const bool square = Chance(20);
    for (int d = 0; d < kDialects; ++d) {
      e.top[d] = a.s[d] + " " + op + " " + b.s[d];
      const bool sq = d == kDasm || (d == kKolvane && square);
      e.s[d] = (sq ? "[" : "(") + e.top[d] + (sq ? "]" : ")");
    }
    return e;
  }

  // A constant expression whose value lies in 0..maxv, every intermediate
  // value too (so that no dialect's number range or division rule matters).
  Expr Any(int depth, std::int64_t maxv) {
    if (depth <= 0 || Chance(30)) return LeafUpTo(maxv);
    // A try whose value does not fit breaks out of the switch and draws a new operator. After
    // eight tries a leaf is used, so the function ends.
    for (int tries = 0; tries < 8; ++tries) {
      switch (Rand(13)) {
        case 0: {
          Expr a = Any(depth - 1, maxv);
          // The second operand gets only what the first has left: with maxv 255 and a at 200, b is
          // at most 55.
          Expr b = Any(depth - 1, maxv - a.v);
          return Binary(a, "+", b, a.v + b.v);
        }
        case 1: {
          Expr a = Any(depth - 1, maxv);
          // b is no larger than a, so the difference cannot go below 0.
          Expr b = Any(depth - 1, a.v);
          return Binary(a, "-", b, a.v - b.v);
        }
        case 2: {
          Expr a = Any(depth - 1, std::min<std::int64_t>(maxv, 255));
          // With maxv 255 and a at 10, b is at most 25 and the product at most 250. When a is 0, b
          // is free and the product is 0.
          Expr b = Any(depth - 1, a.v ? maxv / a.v : maxv);
          return Binary(a, "*", b, a.v * b.v);
        }
        case 3:
        case 4: {
          Expr a = Any(depth - 1, 65535);
          Expr b = Any(depth - 1, 255);
          // Drops a zero divisor before either division is done.
          if (b.v == 0) break;
          const std::int64_t v = Rand(2) ? a.v / b.v : a.v % b.v;
          if (v > maxv) break;
          // Recovers the operator from the result. Where both agree, as in 5 / 4 and 5 % 4, which
          // are each 1, it writes the division and the value is still right.
          return Binary(a, v == a.v / b.v ? "/" : "%", b, v);
        }
        case 5: {
          Expr a = Any(depth - 1, 65535);
          Expr b = Any(depth - 1, 65535);
          if ((a.v & b.v) > maxv) break;
          return Binary(a, "&", b, a.v & b.v);
        }
        case 6:
        case 7: {
          Expr a = Any(depth - 1, maxv);
          Expr b = Any(depth - 1, maxv);
          const bool orOp = Rand(2);
          const std::int64_t v = orOp ? (a.v | b.v) : (a.v ^ b.v);
          // The result may exceed both operands: 128 | 127 is 255, which must be refused when maxv
          // is 200.
          if (v > maxv) break;
          return Binary(a, orOp ? "|" : "^", b, v);
        }
        case 8: {
          const std::int64_t n = Rand(5);
          // Shrinks the range first, so that the shift cannot leave it: 255 >> 3 is 31, and 31 <<
          // 3 is 248.
          Expr a = Any(depth - 1, maxv >> n);
          return Binary(a, "<<", Number(n), a.v << n);
        }
        case 9:
        case 10: {
          // Low and high byte: each dialect binds these prefixes its own way,
          // so the operand is always bracketed.
          Expr a = Any(depth - 1, 65535);
          const bool low = Rand(2);
          const std::int64_t v = low ? (a.v & 255) : (a.v >> 8);
          if (v > maxv) break;
          const std::string sel = low ? "<" : ">";
          return Prefixed(
              {sel + "(" + a.top[0] + ")", sel + "(" + a.top[1] + ")", sel + "[" + a.top[2] + "]"}, v);
        }
        case 11: {
          // Bank byte: in 64tass "^" makes a decimal text, and dasm has no such
          // prefix; both read a shift instead.
          Expr a = Any(depth - 1, 65535);
          // Multiplying by 256 moves the high byte of a up to where the bank byte is read: $1234
          // becomes $123400, whose bank byte is $12.
          Expr big = Binary(a, "*", Number(256), a.v * 256);
          const std::int64_t v = big.v >> 16;
          if (v > maxv) break;
          return Prefixed(
              {"^(" + big.top[0] + ")", "(" + big.top[1] + ") >> 16", "[" + big.top[2] + "] >> 16"}, v);
        }
        default: {
          // Negation inside a sum: a + -b.
          Expr a = Any(depth - 1, maxv);
          // b is at most a, so although the second term is negative the sum is not.
          Expr b = LeafUpTo(a.v);
          Expr nb;
          nb.v = -b.v;
          nb.s = nb.top = {"-" + b.s[0], "-" + b.s[1], "-" + b.s[2]};
          return Binary(a, "+", nb, a.v - b.v);
        }
      }
    }
    return LeafUpTo(maxv);
  }

  // An expression standing as an operand that is not immediate: it must not
  // begin with a bracket, which the dialects would read as indirection.
  static Spell Operand(const Expr& e) {
    // Adding 0 in front leaves the value alone whichever operator binds tighter: "(a + b) * c"
    // becomes "0+(a + b) * c".
    Spell s = e.top;
    for (std::string& t : s)
      if (!t.empty() && (t[0] == '(' || t[0] == '[')) t = "0+" + t;
    return s;
  }

  // A byte of data: 64tass gives a shifted value more than one byte in data,
  // so there it takes the low byte (the value is below 256 anyway).
  static Spell DataByte(const Expr& e) {
    Spell s = Operand(e);
    s[kTass] = "<(" + e.top[kTass] + ")";
    return s;
  }

  // Kolvane compares names without regard to case; the peers do not.
  Spell LabelRef(const std::string& name) {
    Spell s = Same(name);
    if (Chance(20))
      for (char& c : s[kKolvane]) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }

  // An address of code or data: a label (defined or still to come) plus a
  // small offset, or a constant.
  Expr Address(bool allowForward) {
    if (allowForward && !inScope_ && Chance(25)) {
      // Usually reuses a waiting name, so several statements can depend on one later label.
      if (pending_.empty() || Chance(30)) pending_.push_back(Fresh("f"));
      const std::string& name = pending_[Rand(static_cast<std::uint32_t>(pending_.size()))];
      // The address is not known yet, and -1 only fills its place. Such a term must therefore be
      // returned alone and never enter Binary, which would compute with it.
      return Leaf(Same(name), -1);
    }
    if (!back_.empty() && Chance(60)) {
      const auto& [name, adrs] = back_[Rand(static_cast<std::uint32_t>(back_.size()))];
      if (Chance(30)) {
        const std::int64_t k = Rand(200);
        Expr n = Number(k);
        return Binary(Leaf(LabelRef(name), adrs), "+", n, adrs + k);
      }
      return Leaf(LabelRef(name), adrs);
    }
    for (;;) {
      Expr e = Any(2, 65535);
      // An address below 256 could be assembled in the zero-page form, one byte shorter than the
      // three that kSize counts, and would shift each address after it.
      if (e.v >= 256) return e;
      // Half of the refused draws end here with a number from 256 to 65535, so the loop does not
      // depend on Any giving a large value.
      if (Chance(50)) return Number(256 + Rand(65280));
    }
  }

  Expr ZeroPage() {
    // A zero-page name defined further on: the instruction shrinks to its
    // zero-page form in a later pass.
    if (!inScope_ && Chance(8)) {
      // The value is drawn at the first use and kept with the name, so DefinePendingZp later
      // writes the one assumed here.
      if (pendingZp_.empty() || Chance(40)) pendingZp_.push_back({Fresh("w"), Rand(256)});
      const Var& w = pendingZp_[Rand(static_cast<std::uint32_t>(pendingZp_.size()))];
      return Leaf(Same(w.name), w.v);
    }
    if (!zps_.empty() && Chance(30)) {
      const Var& z = zps_[Rand(static_cast<std::uint32_t>(zps_.size()))];
      return Leaf(Same(z.name), z.v);
    }
    return Any(3, 255);
  }

  Expr Immediate() {
    // Takes one byte of a label that is already defined: for $1234, "<" gives $34 and ">" gives
    // $12.
    if (!back_.empty() && Chance(15)) {
      const auto& [name, adrs] = back_[Rand(static_cast<std::uint32_t>(back_.size()))];
      const bool low = Rand(2);
      const std::string sel = low ? "<" : ">";
      return Prefixed({sel + "(" + name + ")", sel + "(" + name + ")", sel + "[" + name + "]"},
                      low ? (adrs & 255) : (adrs >> 8));
    }
    return Any(3, 255);
  }

  std::string Mnemonic(const Op& op) {
    std::string m = op.name;
    if (Chance(40))
      for (char& c : m) c = static_cast<char>(c - 'a' + 'A');
    return m;
  }

  // One instruction of `op` in mode `m` (not relative), with its label, if any.
  void Instruction(const Op& op, Mode m, const std::string& label = "") {
    used_.insert({&op, m});
    Spell ops;
    switch (m) {
      case Imp:
        break;
      case Acc:
        // Kolvane gets the accumulator named in either case or left out; the peers get it left
        // out.
        if (Chance(50)) ops[kKolvane] = Chance(50) ? " A" : " a";
        break;
      case Imm: {
        Expr e = Immediate();
        for (int d = 0; d < kDialects; ++d) ops[d] = " #" + e.top[d];
        break;
      }
      case Zp:
      case Zpx:
      case Zpy:
      case Indx:
      case Indy: {
        Expr e = ZeroPage();
        Spell s = Operand(e);
        for (int d = 0; d < kDialects; ++d) {
          if (m == Zp) ops[d] = " " + s[d];
          if (m == Zpx) ops[d] = " " + s[d] + ",x";
          if (m == Zpy) ops[d] = " " + s[d] + ",y";
          if (m == Indx) ops[d] = " (" + s[d] + ",x)";
          if (m == Indy) ops[d] = " (" + s[d] + "),y";
        }
        if (m != Zp && Chance(30)) {
          // Register names in either case.
          std::string& k = ops[kKolvane];
          // Starts at the last comma, the one before the register, so names in the expression keep
          // their case. The modes that reach this line have a comma in their text.
          for (size_t i = k.rfind(','); i < k.size(); ++i) k[i] = static_cast<char>(std::toupper(k[i]));
        }
        break;
      }
      case Abs:
      case Absx:
      case Absy:
      case Ind: {
        Expr e = Address(m != Ind || Chance(50));
        // The indirect form has its own brackets around the expression, so a bracket at its start
        // is harmless there and needs no "0+".
        Spell s = m == Ind ? e.top : Operand(e);
        for (int d = 0; d < kDialects; ++d) {
          if (m == Abs) ops[d] = " " + s[d];
          if (m == Absx) ops[d] = " " + s[d] + ",x";
          if (m == Absy) ops[d] = " " + s[d] + ",y";
          if (m == Ind) ops[d] = " (" + s[d] + ")";
        }
        break;
      }
      case Rel:
      case kModes:
        return;
    }
    Spell text;
    const std::string mn = Mnemonic(op);
    for (int d = 0; d < kDialects; ++d)
      text[d] = label + " " + (d == kKolvane ? mn : std::string(op.name)) + ops[d];
    text[kKolvane] += Comment();
    // Must come before Emit, which moves pc_ past the instruction; the label stands for the
    // address where it begins.
    if (!label.empty()) back_.push_back({label, pc_});
    if (!label.empty() && Chance(20)) {
      // The label on a line of its own.
      Quiet(Same(label));
      // The label has just been written on its own line, so it is cut off the front here, or it
      // would be defined twice.
      for (int d = 0; d < kDialects; ++d) text[d] = text[d].substr(label.size());
    }
    Emit(text, kSize[m]);
  }

  const Op& Find(const char* name) {
    for (const Op& op : Ops())
      if (std::string(op.name) == name) return op;
    // A name that is not in the table gives the first entry, so callers must pass names that Ops
    // lists.
    return Ops().front();
  }

  // A short run of one-byte instructions without side effects on the program.
  void Filler(std::uint32_t n) {
    static const char* ones[] = {"nop", "inx", "iny", "dex", "dey", "clc", "sec", "tax", "txa", "tay", "tya"};
    for (std::uint32_t i = 0; i < n; ++i) Instruction(Find(ones[Rand(11)]), Imp);
  }

  // Local names start again at loc0 in each scope and may recur from scope to scope; the others
  // are unique in the whole program.
  std::string LabelName() {
    if (inScope_) return "loc" + std::to_string(scopeLocals_++);
    return Fresh("g");
  }

  // A branch backward or forward over a few instructions.
  void Branch(const Op& op) {
    // Places the target next to the branch to stay well within its reach of -128 to 127. Going
    // back it crosses a nop, at most three fillers and its own two bytes, which makes -6; going
    // forward it skips at most 3.
    used_.insert({&op, Rel});
    const std::string target = LabelName();
    const std::string mn = Mnemonic(op);
    const Spell text = {" " + mn + " " + target, std::string(" ") + op.name + " " + target,
                        std::string(" ") + op.name + " " + target};
    if (Chance(50)) {
      Instruction(Find("nop"), Imp, target);
      Filler(Rand(4));
      Emit(text, 2);
    } else {
      Emit(text, 2);
      Filler(Rand(4));
      Instruction(Find("nop"), Imp, target);
    }
  }

  void AnyInstruction() {
    std::pair<const Op*, Mode> pick;
    // Takes from the uncovered pairs in 40 of 100 draws and from the whole table otherwise, which
    // spreads the required ones through the program.
    if (!todo_.empty() && Chance(40)) {
      pick = todo_.back();
      todo_.pop_back();
    } else {
      const Op& op = Ops()[Rand(static_cast<std::uint32_t>(Ops().size()))];
      pick = {&op, op.modes[Rand(static_cast<std::uint32_t>(op.modes.size()))]};
    }
    if (pick.second == Rel) {
      Branch(*pick.first);
    } else {
      Instruction(*pick.first, pick.second, Chance(10) ? LabelName() : "");
    }
  }

  void Data() {
    Spell text;
    std::uint32_t size = 0;
    switch (Rand(4)) {
      case 0: {
        std::string words;
        const std::uint32_t n = 1 + Rand(4);
        Spell list;
        for (std::uint32_t i = 0; i < n; ++i) {
          Expr e = Chance(50) ? Address(!inScope_) : Any(3, 65535);
          for (int d = 0; d < kDialects; ++d) list[d] += (i ? ", " : "") + e.top[d];
        }
        text = {" .WORD " + list[0], " .word " + list[1], " .word " + list[2]};
        size = 2 * n;
        break;
      }
      case 1: {
        static const char* words[] = {"HELLO", "World", "6502 rules", "abc", "Kolvane", "x y z", "0123"};
        const std::string s = words[Rand(7)];
        Spell tail;
        size = static_cast<std::uint32_t>(s.size());
        if (Chance(50)) {
          // The optional byte after the string makes the statement mix text and number, and size
          // grows with it.
          const Spell e = DataByte(Any(2, 255));
          for (int d = 0; d < kDialects; ++d) tail[d] = ", " + e[d];
          ++size;
        }
        text = {" .BYTE \"" + s + "\"" + tail[0], " .text \"" + s + "\"" + tail[1],
                " .byte \"" + s + "\"" + tail[2]};
        break;
      }
      case 2: {
        const std::uint32_t n = 1 + Rand(6);
        Spell list;
        for (std::uint32_t i = 0; i < n; ++i) {
          const Spell e = DataByte(Any(3, 255));
          for (int d = 0; d < kDialects; ++d) list[d] += (i ? "," : "") + e[d];
        }
        text = {" .BYTE " + list[0], " .byte " + list[1], " .byte " + list[2]};
        size = n;
        break;
      }
      default: {
        const std::uint32_t n = 1 + Rand(12);
        if (Chance(50)) {
          // Reserved without a fill: the gap reads as the writer's fill byte.
          text = {" .DSB " + std::to_string(n), " .fill " + std::to_string(n) + ", $ff",
                  " ds.b " + std::to_string(n) + ", $ff"};
        } else {
          const Spell f = DataByte(Any(2, 255));
          text = {" .DSB " + std::to_string(n) + "," + f[0], " .fill " + std::to_string(n) + ", " + f[1],
                  " ds.b " + std::to_string(n) + ", " + f[2]};
        }
        size = n;
        break;
      }
    }
    Emit(text, size);
  }

  // Called from Step only, outside conditional blocks, so no skipped branch can leave the recorded
  // value different from the assembled one.
  void Variable() {
    if (vars_.empty() || Chance(40)) {
      Expr e = Any(3, 255);
      const std::string name = Fresh("v");
      Quiet({name + " = " + e.top[0], name + " := " + e.top[1], name + " SET " + e.top[2]});
      // Recorded after the expression was built, so a variable's first definition cannot refer to
      // itself.
      vars_.push_back({name, e.v});
      return;
    }
    Var& v = vars_[Rand(static_cast<std::uint32_t>(vars_.size()))];
    const std::int64_t k = Rand(16);
    // Chooses the direction that keeps the value within a byte: 250 with k at 10 goes down to 240.
    // As k is at most 15, this branch needs a value above 240 and cannot go negative.
    if (v.v + k > 255) {
      Quiet({v.name + " = " + v.name + " - " + std::to_string(k),
             v.name + " := " + v.name + " - " + std::to_string(k),
             v.name + " SET " + v.name + " - " + std::to_string(k)});
      v.v -= k;
    } else {
      Quiet({v.name + " = " + v.name + " + " + std::to_string(k),
             v.name + " := " + v.name + " + " + std::to_string(k),
             v.name + " SET " + v.name + " + " + std::to_string(k)});
      v.v += k;
    }
  }

  // A condition with its truth: "=" and "<>" give -1 in Kolvane and 1 in the
  // peers, so they stand only where truth alone counts.
  std::pair<Spell, bool> Condition() {
    Expr a = Any(2, 255);
    switch (Rand(4)) {
      case 0:
      case 1: {
        // Uses the same expression twice in half of the cases, since two random values would
        // seldom be equal.
        Expr b = Chance(50) ? a : Any(2, 255);
        const bool eq = Rand(2);
        const bool truth = eq ? a.v == b.v : a.v != b.v;
        return {{a.s[0] + (eq ? " = " : " <> ") + b.s[0], a.s[1] + (eq ? " == " : " != ") + b.s[1],
                 a.s[2] + (eq ? " == " : " != ") + b.s[2]},
                truth};
      }
      default:
        return {a.top, a.v != 0};
    }
  }

  // Writes the text whether or not the branch is taken, then takes back the accounting of a
  // skipped one. Its statements define no labels, so no name can be left that exists only in
  // skipped text.
  void Body(bool active, int depth) {
    const std::uint32_t n = 1 + Rand(3);
    const std::uint32_t savedOffset = offset_, savedPc = pc_;
    const size_t savedPieces = p_.pieces.size();
    for (std::uint32_t i = 0; i < n; ++i) {
      // The depth limit ends the mutual recursion with IfBlock.
      if (depth < 3 && Chance(15)) {
        IfBlock(active, depth + 1);
      } else {
        const Op& op = Find(Chance(50) ? "lda" : "ldx");
        Instruction(op, Imm);
      }
    }
    if (!active) {
      // Line counters are not restored, because the skipped text still fills lines in the files.
      offset_ = savedOffset;
      pc_ = savedPc;
      p_.pieces.resize(savedPieces);
    }
  }

  // "#ifdef" and "#ifndef": the peers get the truth the generator knows.
  std::pair<Spell, bool> Defined() {
    std::string name;
    bool known = true;
    if (!vars_.empty() && Chance(40)) {
      name = vars_[Rand(static_cast<std::uint32_t>(vars_.size()))].name;
    } else if (!back_.empty() && Chance(60)) {
      name = back_[Rand(static_cast<std::uint32_t>(back_.size()))].first;
    } else {
      // The fresh name is never defined anywhere, so "#ifdef" on it is false.
      name = Fresh("none");
      known = false;
    }
    const bool negate = Rand(2);
    const bool truth = known != negate;
    return {
        {(negate ? "#ifndef " : "#ifdef ") + name, truth ? " .if 1" : " .if 0", truth ? " IF 1" : " IF 0"},
        truth};
  }

  void IfBlock(bool active, int depth) {
    auto [cond, truth] = Condition();
    if (Chance(25)) {
      std::tie(cond, truth) = Defined();
      Quiet(cond);
    } else {
      Quiet({"#if " + cond[0], " .if " + cond[1], " IF " + cond[2]});
    }
    // Remembers whether an earlier branch held. With conditions 0, 1, 1 only the second body
    // counts, although the third condition is true as well.
    bool taken = truth;
    Body(active && truth, depth);
    int elses = 0;
    while (Chance(40) && elses < 2) {
      auto [c2, t2] = Condition();
      // The dasm form puts a new IF inside the ELSE, so each one adds an ENDIF to the closing text
      // below.
      Quiet({"#elseif " + c2[0], " .elsif " + c2[1], " ELSE\n IF " + c2[2]});
      ++elses;
      Body(active && !taken && t2, depth);
      taken = taken || t2;
    }
    if (Chance(60)) {
      Quiet({"#else", " .else", " ELSE"});
      Body(active && !taken, depth);
    }
    std::string ends = " ENDIF";
    for (int i = 0; i < elses; ++i) ends += "\n ENDIF";
    Quiet({"#endif", " .endif", ends});
  }

  void Scope() {
    const bool dotted = Chance(30);
    Quiet({dotted ? ".(" : "{", " .block", " SUBROUTINE"});
    inScope_ = true;
    scopeLocals_ = 0;
    // Labels defined from here on are local. They are cut from back_ at the end, or later
    // statements could refer to names that are out of reach.
    const auto savedBack = back_.size();
    const std::uint32_t n = 2 + Rand(8);
    for (std::uint32_t i = 0; i < n; ++i) AnyInstruction();
    // Local names leave with the scope.
    std::vector<std::pair<std::string, std::uint32_t>> outer(back_.begin(), back_.begin() + savedBack);
    back_ = std::move(outer);
    inScope_ = false;
    Quiet({dotted ? ".)" : "}", " .bend", ""});
  }

  void Origin() {
    // Gives multiples of 16 from $0200 to $D1F0, which leaves room for code above and keeps labels
    // out of the zero page.
    const std::uint32_t at = 0x0200 + Rand(0xD000 / 16) * 16;
    // The peers close an open block before the next begins. Only the address changes: offset_
    // stays, since the output runs on without a gap.
    Quiet({"* = $" + Hex(at, true), std::string(logical_ ? " .here\n" : "") + " .logical $" + Hex(at, true),
           std::string(logical_ ? " rend\n" : "") + " rorg $" + Hex(at, true)});
    logical_ = true;
    pc_ = at;
    regionStart_ = offset_;
  }

  void CloseLogical() {
    if (logical_) Quiet({"; the peers end their logical block", " .here", " rend"});
  }
  void OpenLogical() {
    // Opens at pc_, where the closed block stopped, so addresses go on unchanged across the file
    // boundary.
    if (logical_) Quiet({"; and open it again", " .logical $" + Hex(pc_, true), " rorg $" + Hex(pc_, true)});
  }

  void DefinePendingZp() {
    // A copy, because pop_back destroys the element.
    const Var w = pendingZp_.back();
    pendingZp_.pop_back();
    Quiet(Same(w.name + " = $" + Hex(w.v, true)));
  }

  void DefinePending() {
    const std::string name = pending_.back();
    pending_.pop_back();
    // Instruction also enters the label in back_, so later statements can refer to it as a known
    // address.
    Instruction(Find(Chance(50) ? "rts" : "nop"), Imp, name);
  }

  void MultiStatement() {
    const std::string a = Chance(50) ? "inx" : "dey", b = Chance(50) ? "nop" : "clc";
    used_.insert({&Find(a.c_str()), Imp});
    used_.insert({&Find(b.c_str()), Imp});
    // Two instructions on one Kolvane line and on two lines for the peers. They form a single
    // piece of 2 bytes.
    Emit({" " + a + " : " + b, " " + a + "\n " + b, " " + a + "\n " + b}, 2);
  }

  void Step() {
    const std::uint32_t r = Rand(100);
    if (r < 55) {
      AnyInstruction();
    } else if (r < 63) {
      Data();
    } else if (r < 68) {
      Variable();
    } else if (r < 73) {
      IfBlock(true, 0);
    } else if (r < 80) {
      Scope();
    } else if (r < 86 && !pending_.empty()) {
      // When nothing is waiting, the draw falls through to the next tests: 82 with both queues
      // empty ends in MultiStatement.
      DefinePending();
    } else if (r < 88 && !pendingZp_.empty()) {
      DefinePendingZp();
    } else if (r < 89) {
      MultiStatement();
    } else if (r < 92) {
      static const char* kolvane[] = {"; a comment line", "// a comment line", "/* a comment */",
                                      "  ; indented"};
      Quiet({kolvane[Rand(4)], "; a comment line", "; a comment line"});
    } else {
      AnyInstruction();
    }
    // Checked between steps, so an origin never lands inside a scope or a conditional block.
    if (offset_ - regionStart_ > 3000 && Chance(5)) Origin();
  }
};

GeneratedProgram Generator::Run() {
  Quiet({"; generated program", " .cpu \"6502\"", " processor 6502"});
  static const std::int64_t macroValues[] = {0x1234, 21, 0x80, 3};
  for (std::int64_t v : macroValues) {
    // One macro is made an expression, so that its text begins with a bracket and exercises that
    // case in LeafUpTo.
    Expr e = v == 21 ? Binary(Number(3), "*", Number(7), 21) : Number(v);
    const std::string name = "MM" + std::to_string(macros_.size());
    const std::string def = Chance(50) ? "#define " + name + " " : name + " TEXTEQU ";
    Quiet({def + e.s[0], "; " + name, "; " + name});
    macros_.push_back(e);
  }
  for (int i = 0; i < 6; ++i) {
    const std::string name = Fresh("z");
    const std::int64_t v = Rand(256);
    Quiet(Same(name + " = $" + Hex(v, true)));
    // These names are defined at the top, ahead of the code, unlike those that wait in pendingZp_.
    zps_.push_back({name, v});
  }
  Quiet({"* = $1000", " * = $1000", " org $1000"});
  // The output starts at the first byte written: not at a reserve without fill.
  Instruction(Find("sei"), Imp, "start");
  // With a target of 20000 the include starts after 8000 lines and adds about 2000.
  const std::uint32_t includeAt = target_ * 2 / 5, includeLines = target_ / 10;
  bool included = false;
  // May run past the line target, because the uncovered opcodes have to be used up as well.
  while (KolvaneLines() < target_ || !todo_.empty()) {
    if (!included && KolvaneLines() >= includeAt) {
      // 64tass keeps a logical block within one file.
      CloseLogical();
      Quiet({"#include \"part.asm\"", " .include \"part.s\"", " include \"part.d\""});
      // The switch comes after the include statement and before the block is opened, so the
      // statement goes into the main file and the opening into the included one.
      inInclude_ = true;
      OpenLogical();
      const std::uint32_t until = KolvaneLines() + includeLines;
      while (KolvaneLines() < until) Step();
      CloseLogical();
      inInclude_ = false;
      OpenLogical();
      included = true;
    }
    Step();
  }
  while (!pending_.empty()) DefinePending();
  while (!pendingZp_.empty()) DefinePendingZp();
  Instruction(Find("rts"), Imp);  // a reserve without fill must not end the output
  if (logical_) Quiet({"; end", " .here", " rend"});
  p_.size = offset_;
  p_.lines = KolvaneLines();
  p_.opcodes = static_cast<std::uint32_t>(used_.size());
  // The move is spelled out because p_ is a member and would otherwise be copied. The generator is
  // spent after this.
  return std::move(p_);
}

}  // namespace

GeneratedProgram GenerateProgram(std::uint32_t seed, std::uint32_t lines) {
  return Generator(seed, lines).Run();
}

// Finds the first piece that begins after the offset and steps back one. With pieces of 1 and 3
// bytes at offsets 0 and 1, offset 2 gives the second and offset 4 gives null. The pointer refers
// into p and lasts only as long as p is unchanged.
const GeneratedProgram::Piece* PieceAt(const GeneratedProgram& p, std::uint32_t offset) {
  auto it = std::upper_bound(
      p.pieces.begin(), p.pieces.end(), offset,
      [](std::uint32_t o, const GeneratedProgram::Piece& piece) { return o < piece.offset; });
  // Reached when there are no pieces or the offset lies before the first; stepping back would then
  // leave the vector.
  if (it == p.pieces.begin()) return nullptr;
  --it;
  return offset < it->offset + it->size ? &*it : nullptr;
}

}  // namespace kl::test
