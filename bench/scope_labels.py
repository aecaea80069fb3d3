#!/usr/bin/env python3
"""Times kolvane-headless on programs that define many labels in one scope,
to show how the cost of a name space grows with its size.

Each program holds N labels alone on their lines, in the root scope, with an
instruction that refers to an earlier label every 64 lines. The names come
in one of two orders: "counted" (L1, L2, L3 ...: in key order L10 stands
between L1 and L2, so most insertions land inside the sorted keys, near the
last one) or "random" (distinct names in a seeded random order: every
insertion and search lands anywhere, the hardest case for the caches).

The sizes run by turns, several rounds. For each size the script prints the
median wall time and the time per label, the median and the best processor
time (user and system, from the child's rusage, which other work on a busy
machine disturbs less), and the ratio of its best time to the first size's,
beside the ratio of the sizes.

Usage: bench/scope_labels.py [--sizes 100000,800000] [--order counted|random]
                             [--runs 5] [--seed 1] [--work DIR] [--kolvane PATH]
Run by hand; it is not part of the tests.
"""

import argparse
import os
import random
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def label_names(n, order, rng):
    if order == "counted":
        return ["L%d" % (i + 1) for i in range(n)]
    # Distinct names in random order (Q begins no mnemonic).
    return ["Q%x" % v for v in rng.sample(range(1 << 24, 1 << 28), n)]


def write_program(n, order, seed, path):
    rng = random.Random(seed)
    names = label_names(n, order, rng)
    with open(path, "w") as f:
        f.write("* = $1000\n")
        for i, name in enumerate(names):
            f.write(name + "\n")
            if i % 64 == 63:
                f.write(" lda %s\n" % names[rng.randrange(i + 1)])


def generate(n, order, seed, work):
    path = os.path.join(work, "labels-%s-%d-s%d.asm" % (order, n, seed))
    if not os.path.exists(path) or os.path.getmtime(path) < os.path.getmtime(__file__):
        write_program(n, order, seed, path)
    return path


def run_once(kolvane, src, work):
    """Wall and processor seconds of one run."""
    out = os.path.join(work, "labels.bin")
    start = time.perf_counter()
    p = subprocess.Popen([kolvane, src, out], cwd=work, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("kolvane-headless failed on %s (status %d)" % (src, status))
    return wall, usage.ru_utime + usage.ru_stime


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--sizes", default="100000,800000")
    ap.add_argument("--order", choices=("counted", "random"), default="counted")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--work", default=os.path.join(ROOT, "build", "bench"))
    ap.add_argument("--kolvane", default=os.path.join(ROOT, "build", "kolvane-headless"))
    args = ap.parse_args()
    kolvane = os.path.abspath(args.kolvane)
    os.makedirs(args.work, exist_ok=True)
    sizes = [int(x) for x in args.sizes.split(",")]
    # The sizes run by turns, so that a change in the machine's load falls on all of them.
    srcs = {n: generate(n, args.order, args.seed, args.work) for n in sizes}
    runs = {n: [] for n in sizes}
    for _ in range(args.runs):
        for n in sizes:
            runs[n].append(run_once(kolvane, srcs[n], args.work))
    print("| labels | size ratio | wall s (median) | us / label | cpu s (median) | cpu s (best) |"
          " best ratio |")
    print("|---:|---:|---:|---:|---:|---:|---:|")
    base = sizes[0]
    best = {n: min(r[1] for r in runs[n]) for n in sizes}
    for n in sizes:
        wall = statistics.median(r[0] for r in runs[n])
        cpu = statistics.median(r[1] for r in runs[n])
        print("| %d | %.2f | %.3f | %.2f | %.3f | %.3f | %.2f |" % (
            n, n / base, wall, wall / n * 1e6, cpu, best[n], best[n] / best[base]), flush=True)

if __name__ == "__main__":
    main()
