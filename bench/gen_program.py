#!/usr/bin/env python3
"""Writes one seeded 6502 program three times: in Kolvane's dialect, for 64tass
and for dasm. All three assemble to the same bytes; the generator keeps to what
the dialects read alike and spells the rest for each.

The mix: instructions in every addressing mode, labels, branches backward and
forward, forward references, variables, nested expressions, conditional
blocks, scopes, multi-statement lines, comments, origin changes and (with
--mix full) data statements and text macros.

Usage: gen_program.py [--seed N] [--mix core|full] LINES OUTDIR
Writes OUTDIR/main.asm, OUTDIR/main.s and OUTDIR/main.d; prints the number of
Kolvane source lines and of output bytes.
"""

import argparse
import os
import random
import re
import sys

K, T, D = 0, 1, 2  # Kolvane, 64tass, dasm

IMP, ACC, IMM, ZP, ZPX, ZPY, ABS, ABSX, ABSY, IND, INDX, INDY, REL = range(13)
SIZE = [1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 2, 2, 2]


def _ops():
    alu = [IMM, ZP, ZPX, ABS, ABSX, ABSY, INDX, INDY]
    shift = [ACC, ZP, ZPX, ABS, ABSX]
    ops = [(n, alu) for n in ("adc", "and", "cmp", "eor", "lda", "ora", "sbc")]
    ops.append(("sta", [ZP, ZPX, ABS, ABSX, ABSY, INDX, INDY]))
    ops += [(n, shift) for n in ("asl", "lsr", "rol", "ror")]
    ops += [(n, [REL]) for n in ("bcc", "bcs", "beq", "bmi", "bne", "bpl", "bvc", "bvs")]
    ops.append(("bit", [ZP, ABS]))
    ops += [(n, [IMP]) for n in ("clc", "cld", "cli", "clv", "dex", "dey", "inx", "iny", "nop",
                                 "pha", "php", "pla", "plp", "rti", "rts", "sec", "sed", "sei",
                                 "tax", "tay", "tsx", "txa", "txs", "tya")]
    ops += [("cpx", [IMM, ZP, ABS]), ("cpy", [IMM, ZP, ABS]), ("dec", [ZP, ZPX, ABS, ABSX]),
            ("inc", [ZP, ZPX, ABS, ABSX]), ("jmp", [ABS, IND]), ("jsr", [ABS]),
            ("ldx", [IMM, ZP, ZPY, ABS, ABSY]), ("ldy", [IMM, ZP, ZPX, ABS, ABSX]),
            ("stx", [ZP, ZPY, ABS]), ("sty", [ZP, ZPX, ABS])]
    return ops


OPS = _ops()
LOCAL = re.compile(r"\b(loc\d)")
FILLERS = ("nop", "inx", "iny", "dex", "dey", "clc", "sec", "tax", "txa", "tay", "tya")


class Expr:
    """An expression in the three spellings with its value: `s` is the form
    inside a larger expression, `top` the form standing alone."""
    __slots__ = ("s", "top", "v")

    def __init__(self, s, top, v):
        self.s, self.top, self.v = s, top, v


def leaf(text, v):
    return Expr(text, text, v)


def same(text):
    return (text, text, text)


def prefixed(top, v):
    # 64tass applies "<" and ">" to all that follows: bracket the whole.
    return Expr(("(" + top[0] + ")", "(" + top[1] + ")", "[" + top[2] + "]"), top, v)


def binary(a, op, b, v):
    top = tuple(a.s[d] + " " + op + " " + b.s[d] for d in range(3))
    s = ("(" + top[0] + ")", "(" + top[1] + ")", "[" + top[2] + "]")
    return Expr(s, top, v)


def operand(e):
    # An operand that is not immediate must not begin with a bracket, which
    # the dialects read as indirection.
    return tuple("0+" + t if t[:1] in ("(", "[") else t for t in e.top)


class Generator:
    def __init__(self, seed, target, full):
        self.r = random.Random(seed)
        self.target = target
        self.full = full
        self.out = ([], [], [])
        self.klines = 0
        self.pc = 0x1000
        self.size = 0
        self.region = 0
        self.logical = False
        self.vars = []
        self.zps = []
        self.macros = []
        self.back = []
        self.pending = []
        self.next_name = 0
        self.in_scope = False
        self.locals = 0

    # -- helpers --
    def rand(self, n):
        return self.r.randrange(n) if n > 0 else 0

    def chance(self, percent):
        return self.r.randrange(100) < percent

    def fresh(self, prefix):
        self.next_name += 1
        return prefix + str(self.next_name)

    def emit(self, text, size=0):
        self.pc += size
        self.size += size
        self.out[K].append(text[K])
        self.out[T].append(text[T])
        # dasm marks the names local to a SUBROUTINE with a leading point.
        self.out[D].append(LOCAL.sub(r".\1", text[D]) if self.in_scope else text[D])
        self.klines += 1 + text[K].count("\n")

    def comment(self):
        return (" ; note", " // note", " /* note */", "", "", "", "", "")[self.rand(8)]

    def number(self, v):
        c = self.rand(5)
        if c == 0:
            return leaf(("$%X" % v, "$%X" % v, "$%x" % v), v)
        if c == 1 and v < 4096:
            return leaf(same("%" + format(v, "b")), v)
        if c == 2:
            return leaf(("0x" + ("%X" if self.chance(50) else "%x") % v, "$%X" % v, "$%X" % v), v)
        return leaf(same(str(v)), v)

    def leaf_up_to(self, maxv):
        if self.vars and self.chance(20):
            for _ in range(3):
                name, v = self.vars[self.rand(len(self.vars))]
                if v <= maxv:
                    return leaf(same(name), v)
        if self.macros and self.chance(10):
            i = self.rand(len(self.macros))
            m = self.macros[i]
            if m.v <= maxv:
                name = "MM%d" % i
                # A macro's text may begin with a bracket.
                top0 = ("" if m.top[T] == m.s[T] else "0+") + name
                return Expr((name, m.s[T], m.s[D]), (top0, m.top[T], m.top[D]), m.v)
        cap = min(maxv, 255 if self.chance(60) else 65535)
        return self.number(self.rand(cap + 1))

    def any(self, depth, maxv):
        """A constant expression with its value and every intermediate value
        in 0..maxv, so that no dialect's number range or division rule counts."""
        if depth <= 0 or self.chance(30):
            return self.leaf_up_to(maxv)
        for _ in range(8):
            c = self.rand(13)
            if c == 0:
                a = self.any(depth - 1, maxv)
                b = self.any(depth - 1, maxv - a.v)
                return binary(a, "+", b, a.v + b.v)
            if c == 1:
                a = self.any(depth - 1, maxv)
                b = self.any(depth - 1, a.v)
                return binary(a, "-", b, a.v - b.v)
            if c == 2:
                a = self.any(depth - 1, min(maxv, 255))
                b = self.any(depth - 1, maxv // a.v if a.v else maxv)
                return binary(a, "*", b, a.v * b.v)
            if c in (3, 4):
                a = self.any(depth - 1, 65535)
                b = self.any(depth - 1, 255)
                if b.v == 0:
                    continue
                div = self.rand(2) == 1
                v = a.v // b.v if div else a.v % b.v
                if v > maxv:
                    continue
                return binary(a, "/" if div else "%", b, v)
            if c == 5:
                a = self.any(depth - 1, 65535)
                b = self.any(depth - 1, 65535)
                if a.v & b.v > maxv:
                    continue
                return binary(a, "&", b, a.v & b.v)
            if c in (6, 7):
                a = self.any(depth - 1, maxv)
                b = self.any(depth - 1, maxv)
                is_or = self.rand(2) == 1
                v = a.v | b.v if is_or else a.v ^ b.v
                if v > maxv:
                    continue
                return binary(a, "|" if is_or else "^", b, v)
            if c == 8:
                n = self.rand(5)
                a = self.any(depth - 1, maxv >> n)
                return binary(a, "<<", self.number(n), a.v << n)
            if c in (9, 10):
                a = self.any(depth - 1, 65535)
                low = self.rand(2) == 1
                v = a.v & 255 if low else a.v >> 8
                if v > maxv:
                    continue
                sel = "<" if low else ">"
                return prefixed((sel + "(" + a.top[0] + ")", sel + "(" + a.top[1] + ")",
                                 sel + "[" + a.top[2] + "]"), v)
            if c == 11:
                # Bank byte: the peers read a shift instead.
                a = self.any(depth - 1, 65535)
                big = binary(a, "*", self.number(256), a.v * 256)
                v = big.v >> 16
                if v > maxv:
                    continue
                return prefixed(("^(" + big.top[0] + ")", "(" + big.top[1] + ") >> 16",
                                 "[" + big.top[2] + "] >> 16"), v)
            a = self.any(depth - 1, maxv)
            b = self.leaf_up_to(a.v)
            nb = Expr(tuple("-" + t for t in b.s), tuple("-" + t for t in b.s), -b.v)
            return binary(a, "+", nb, a.v - b.v)
        return self.leaf_up_to(maxv)

    def address(self, forward):
        if forward and not self.in_scope and self.chance(25):
            if not self.pending or self.chance(30):
                self.pending.append(self.fresh("f"))
            return leaf(same(self.pending[self.rand(len(self.pending))]), -1)
        if self.back and self.chance(60):
            name, adrs = self.back[self.rand(len(self.back))]
            if self.chance(30):
                k = self.rand(200)
                return binary(leaf(same(name), adrs), "+", self.number(k), adrs + k)
            return leaf(same(name), adrs)
        while True:
            e = self.any(2, 65535)
            if e.v >= 256:
                return e
            if self.chance(50):
                return self.number(256 + self.rand(65280))

    def zero_page(self):
        if self.zps and self.chance(30):
            name, v = self.zps[self.rand(len(self.zps))]
            return leaf(same(name), v)
        return self.any(3, 255)

    def immediate(self):
        if self.back and self.chance(15):
            name, adrs = self.back[self.rand(len(self.back))]
            low = self.rand(2) == 1
            sel = "<" if low else ">"
            return prefixed((sel + "(" + name + ")", sel + "(" + name + ")", sel + "[" + name + "]"),
                            adrs & 255 if low else adrs >> 8)
        return self.any(3, 255)

    def data_byte(self, e):
        s = list(operand(e))
        s[T] = "<(" + e.top[T] + ")"  # 64tass keeps a shifted value wider than a byte
        return s

    # -- statements --
    def instruction(self, name, mode, label=""):
        ops = ["", "", ""]
        if mode == ACC:
            if self.chance(50):
                ops[K] = " A" if self.chance(50) else " a"
        elif mode == IMM:
            e = self.immediate()
            ops = [" #" + t for t in e.top]
        elif mode in (ZP, ZPX, ZPY, INDX, INDY):
            s = operand(self.zero_page())
            fmt = {ZP: " %s", ZPX: " %s,x", ZPY: " %s,y", INDX: " (%s,x)", INDY: " (%s),y"}[mode]
            ops = [fmt % t for t in s]
            if mode != ZP and self.chance(30):
                i = ops[K].rfind(",")
                ops[K] = ops[K][:i] + ops[K][i:].upper()
        elif mode in (ABS, ABSX, ABSY, IND):
            e = self.address(mode != IND or self.chance(50))
            s = e.top if mode == IND else operand(e)
            fmt = {ABS: " %s", ABSX: " %s,x", ABSY: " %s,y", IND: " (%s)"}[mode]
            ops = [fmt % t for t in s]
        mn = name.upper() if self.chance(40) else name
        text = [label + " " + mn + ops[K] + self.comment(),
                label + " " + name + ops[T], label + " " + name + ops[D]]
        if label:
            self.back.append((label, self.pc))
        self.emit(text, SIZE[mode])

    def label_name(self):
        if self.in_scope:
            self.locals += 1
            return "loc%d" % self.locals
        return self.fresh("g")

    def filler(self, n):
        for _ in range(n):
            self.instruction(FILLERS[self.rand(len(FILLERS))], IMP)

    def branch(self, name):
        target = self.label_name()
        mn = name.upper() if self.chance(40) else name
        text = (" " + mn + " " + target, " " + name + " " + target, " " + name + " " + target)
        if self.chance(50):
            self.instruction("nop", IMP, target)
            self.filler(self.rand(4))
            self.emit(text, 2)
        else:
            self.emit(text, 2)
            self.filler(self.rand(4))
            self.instruction("nop", IMP, target)

    def any_instruction(self):
        name, modes = OPS[self.rand(len(OPS))]
        mode = modes[self.rand(len(modes))]
        if mode == REL:
            self.branch(name)
        else:
            self.instruction(name, mode, self.label_name() if self.chance(10) else "")

    def data(self):
        c = self.rand(4)
        if c == 0:
            n = 1 + self.rand(4)
            items = [self.address(not self.in_scope) if self.chance(50) else self.any(3, 65535)
                     for _ in range(n)]
            lists = [", ".join(e.top[d] for e in items) for d in range(3)]
            self.emit((" .WORD " + lists[K], " .word " + lists[T], " .word " + lists[D]), 2 * n)
        elif c == 1:
            s = ("HELLO", "World", "6502 rules", "abc", "Kolvane", "x y z", "0123")[self.rand(7)]
            tail = ["", "", ""]
            size = len(s)
            if self.chance(50):
                e = self.data_byte(self.any(2, 255))
                tail = [", " + t for t in e]
                size += 1
            self.emit((' .BYTE "%s"%s' % (s, tail[K]), ' .text "%s"%s' % (s, tail[T]),
                       ' .byte "%s"%s' % (s, tail[D])), size)
        elif c == 2:
            n = 1 + self.rand(6)
            items = [self.data_byte(self.any(3, 255)) for _ in range(n)]
            lists = [",".join(e[d] for e in items) for d in range(3)]
            self.emit((" .BYTE " + lists[K], " .byte " + lists[T], " .byte " + lists[D]), n)
        else:
            n = 1 + self.rand(12)
            f = self.data_byte(self.any(2, 255))
            self.emit((" .DSB %d,%s" % (n, f[K]), " .fill %d, %s" % (n, f[T]),
                       " ds.b %d, %s" % (n, f[D])), n)

    def variable(self):
        if not self.vars or self.chance(40):
            e = self.any(3, 255)
            name = self.fresh("v")
            self.emit((name + " = " + e.top[K], name + " := " + e.top[T], name + " SET " + e.top[D]))
            self.vars.append([name, e.v])
            return
        var = self.vars[self.rand(len(self.vars))]
        k = self.rand(16)
        op = "-" if var[1] + k > 255 else "+"
        var[1] += -k if op == "-" else k
        rhs = " %s %s %d" % (var[0], op, k)
        self.emit((var[0] + " =" + rhs, var[0] + " :=" + rhs, var[0] + " SET" + rhs))

    def condition(self):
        a = self.any(2, 255)
        if self.rand(4) < 2:
            b = a if self.chance(50) else self.any(2, 255)
            eq = self.rand(2) == 1
            truth = a.v == b.v if eq else a.v != b.v
            return ((a.s[K] + (" = " if eq else " <> ") + b.s[K],
                     a.s[T] + (" == " if eq else " != ") + b.s[T],
                     a.s[D] + (" == " if eq else " != ") + b.s[D]), truth)
        return a.top, a.v != 0

    def body(self, active, depth):
        saved = (self.pc, self.size)
        for _ in range(1 + self.rand(3)):
            if depth < 3 and self.chance(15):
                self.if_block(active, depth + 1)
            else:
                self.instruction("lda" if self.chance(50) else "ldx", IMM)
        if not active:
            self.pc, self.size = saved

    def if_block(self, active, depth):
        cond, truth = self.condition()
        self.emit(("#if " + cond[K], " .if " + cond[T], " IF " + cond[D]))
        taken = truth
        self.body(active and truth, depth)
        elses = 0
        while elses < 2 and self.chance(40):
            c2, t2 = self.condition()
            self.emit(("#elseif " + c2[K], " .elsif " + c2[T], " ELSE\n IF " + c2[D]))
            elses += 1
            self.body(active and not taken and t2, depth)
            taken = taken or t2
        if self.chance(60):
            self.emit(("#else", " .else", " ELSE"))
            self.body(active and not taken, depth)
        self.emit(("#endif", " .endif", " ENDIF" + "\n ENDIF" * elses))

    def scope(self):
        self.emit(("{", " .block", " SUBROUTINE"))
        self.in_scope = True
        self.locals = 0
        saved = len(self.back)
        for _ in range(2 + self.rand(8)):
            self.any_instruction()
        del self.back[saved:]  # local names leave with the scope
        self.in_scope = False
        self.emit(("}", " .bend", ""))

    def origin(self):
        at = 0x0200 + self.rand(0xD000 // 16) * 16
        self.emit(("* = $%X" % at, (" .here\n" if self.logical else "") + " .logical $%X" % at,
                   (" rend\n" if self.logical else "") + " rorg $%X" % at))
        self.logical = True
        self.pc = at
        self.region = self.size

    def define_pending(self):
        self.instruction("rts" if self.chance(50) else "nop", IMP, self.pending.pop())

    def multi_statement(self):
        a = "inx" if self.chance(50) else "dey"
        b = "nop" if self.chance(50) else "clc"
        self.emit((" %s : %s" % (a, b), " %s\n %s" % (a, b), " %s\n %s" % (a, b)), 2)

    def step(self):
        r = self.rand(100)
        if r < 55:
            self.any_instruction()
        elif r < 63:
            if self.full:
                self.data()
            else:
                self.any_instruction()
        elif r < 68:
            self.variable()
        elif r < 73:
            self.if_block(True, 0)
        elif r < 80:
            self.scope()
        elif r < 86 and self.pending:
            self.define_pending()
        elif r < 89:
            self.multi_statement()
        elif r < 92:
            self.emit(("; a comment line" if self.chance(50) else "// a comment line",
                       "; a comment line", "; a comment line"))
        else:
            self.any_instruction()
        if (self.size - self.region > 3000 and self.chance(5)) or self.pc > 0xF000:
            self.origin()

    def run(self):
        self.emit(("; generated program", ' .cpu "6502"', " processor 6502"))
        if self.full:
            for v in (0x1234, 21, 0x80, 3):
                e = binary(self.number(3), "*", self.number(7), 21) if v == 21 else self.number(v)
                name = "MM%d" % len(self.macros)
                self.emit(("#define %s %s" % (name, e.s[K]), "; " + name, "; " + name))
                self.macros.append(e)
        for _ in range(6):
            name = self.fresh("z")
            v = self.rand(256)
            self.emit(same("%s = $%X" % (name, v)))
            self.zps.append((name, v))
        self.emit(("* = $1000", " * = $1000", " org $1000"))
        self.instruction("sei", IMP, "start")
        while self.klines < self.target:
            self.step()
        while self.pending:
            self.define_pending()
        self.instruction("rts", IMP)
        if self.logical:
            self.emit(("; end", " .here", " rend"))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--mix", choices=("core", "full"), default="full")
    ap.add_argument("lines", type=int)
    ap.add_argument("outdir")
    a = ap.parse_args()
    g = Generator(a.seed, a.lines, a.mix == "full")
    g.run()
    os.makedirs(a.outdir, exist_ok=True)
    for d, name in enumerate(("main.asm", "main.s", "main.d")):
        with open(os.path.join(a.outdir, name), "w", newline="\n") as f:
            f.write("\n".join(g.out[d]))
            f.write("\n")
    print(g.klines, g.size)


if __name__ == "__main__":
    sys.exit(main())
