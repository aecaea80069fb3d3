#!/usr/bin/env python3
"""Times kolvane-headless against the peer assemblers found on this machine
(64tass, dasm) on generated programs of several sizes.

Each program is written in the three dialects by gen_program.py; before timing,
every tool assembles it once and the outputs must be byte-identical. Then the
tools run by turns (the order rotating each round), several rounds, and for
each the script prints the median wall time, lines per second of its own
source, the number of passes, the peak memory (maximum resident set, from the
child's rusage) and the ratio of Kolvane's median time to that tool's.

"kolvane-planless" is the same runner with statement plans off
(KOLVANE_PLANS=0), every statement read in full in every pass.

The desktop program's automatic compile (the compile dialog off screen, timed
by build/tests/gui/kolvane-gui-bench) runs beside them as "desktop" when it
is built.

Usage: bench/run.py [--sizes 10000,100000,1000000] [--runs 5] [--seed 1]
                    [--mix core|full] [--work DIR] [--kolvane PATH]
                    [--desktop PATH] [--svg FILE] [--json FILE]
Run by hand; it is not part of the tests.
"""

import argparse
import json
import math
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def tools(kolvane, desktop):
    """name -> (source file, command given the work dir, output file)."""
    found = {"kolvane": ("main.asm", [kolvane, "main.asm", "k.bin"], "k.bin"),
             # The same program with statement plans off: every statement read in full.
             "kolvane-planless": ("main.asm", ["env", "KOLVANE_PLANS=0", kolvane, "main.asm", "n.bin"],
                                  "n.bin")}
    # The desktop program's compile dialog in automatic mode, off screen.
    if desktop and os.path.exists(desktop):
        found["desktop"] = ("main.asm", [desktop, "main.asm", "g.bin"], "g.bin")
    if shutil.which("64tass"):
        found["64tass"] = ("main.s", ["64tass", "-q", "--long-address", "-b", "-o", "t.bin",
                                      "main.s"], "t.bin")
    if shutil.which("dasm"):
        found["dasm"] = ("main.d", ["dasm", "main.d", "-od.bin", "-f3"], "d.bin")
    return found


def run_once(cmd, cwd):
    """Wall seconds and exit status of one run."""
    start = time.perf_counter()
    rc = subprocess.run(cmd, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
    return time.perf_counter() - start, rc


def peak_kib(cmd, cwd):
    """Peak resident KiB of one run. The child's own rusage would count the
    forked Python before the exec, so GNU time measures it when present."""
    if os.path.exists("/usr/bin/time"):
        mem = os.path.join(cwd, "peak.txt")
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", mem] + cmd, cwd=cwd,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(mem) as f:
            return int(f.read().split()[-1])
    p = subprocess.Popen(cmd, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return os.wait4(p.pid, 0)[2].ru_maxrss


def passes(name, cmd, cwd):
    if name == "desktop":
        return 0  # the dialog shows its passes, it does not print them
    if name.startswith("kolvane"):
        out = subprocess.run(cmd, cwd=cwd, capture_output=True, text=True, errors="replace").stdout
        return len(re.findall(r"^Pass \d+", out, re.M))
    if name == "64tass":
        out = subprocess.run([c for c in cmd if c != "-q"], cwd=cwd, capture_output=True,
                             text=True, errors="replace").stdout
        m = re.search(r"Passes:\s+(\d+)", out)
        return int(m.group(1)) if m else 0
    out = subprocess.run(cmd + ["-v2"], cwd=cwd, capture_output=True, text=True,
                         errors="replace").stdout
    return len(re.findall(r"START OF PASS", out))


def count_lines(path):
    with open(path, "rb") as f:
        return sum(1 for _ in f)


def generate(lines, seed, mix, work):
    d = os.path.join(work, "%s-%d-s%d" % (mix, lines, seed))
    stamp = os.path.join(d, "stamp")
    gen = os.path.join(HERE, "gen_program.py")
    if not os.path.exists(stamp) or os.path.getmtime(stamp) < os.path.getmtime(gen):
        subprocess.run([sys.executable, gen, "--seed", str(seed), "--mix", mix, str(lines), d],
                       check=True, stdout=subprocess.DEVNULL)
        open(stamp, "w").close()
    return d


def measure(lines, args, found):
    d = generate(lines, args.seed, args.mix, args.work)
    # The same bytes from every tool, or the timings mean nothing.
    outputs = {}
    found = dict(found)
    for name, (_, cmd, out) in list(found.items()):
        path = os.path.join(d, out)
        if os.path.exists(path):
            os.remove(path)
        _, rc = run_once(cmd, d)
        if rc != 0 or not os.path.exists(path):
            if name == "kolvane":
                sys.exit("%s failed on %s (exit %d)" % (name, d, rc))
            # A peer's own limit (dasm writes at most 640 KiB): left out at this size.
            why = subprocess.run(cmd, cwd=d, capture_output=True, text=True, errors="replace")
            last = [l for l in (why.stdout + why.stderr).splitlines() if "error" in l.lower()]
            print("note: %s left out at %d lines: exit %d%s" % (name, lines, rc,
                  (", " + last[-1].strip()) if last else ""), file=sys.stderr, flush=True)
            del found[name]
            continue
        with open(path, "rb") as f:
            outputs[name] = f.read()
    for name, data in outputs.items():
        if data != outputs["kolvane"]:
            sys.exit("%s: output differs from kolvane's (%d vs %d bytes) in %s"
                     % (name, len(data), len(outputs["kolvane"]), d))
    names = list(found)
    times = {n: [] for n in names}
    peaks = {n: peak_kib(found[n][1], d) for n in names}
    for r in range(args.runs):
        for i in range(len(names)):
            n = names[(r + i) % len(names)]
            wall, rc = run_once(found[n][1], d)
            if rc != 0:
                sys.exit("%s failed on a timed run" % n)
            times[n].append(wall)
    rows = {}
    for n in names:
        src = count_lines(os.path.join(d, found[n][0]))
        med = statistics.median(times[n])
        rows[n] = {"lines": src, "median": med, "lps": src / med if med else 0,
                   "passes": passes(n, found[n][1], d), "peak_kib": peaks[n],
                   "bytes": len(outputs[n]), "runs": times[n]}
    for n in names:
        rows[n]["ratio"] = rows["kolvane"]["median"] / rows[n]["median"]
    return rows


def table(results):
    out = ["| lines | tool | median s | lines/s | passes | peak MiB | Kolvane / tool |",
           "|---:|---|---:|---:|---:|---:|---:|"]
    for lines, rows in results.items():
        for n, r in rows.items():
            out.append("| %d | %s | %.3f | %s | %s | %.1f | %s |" % (
                int(lines), n, r["median"], format(int(r["lps"]), ","), r["passes"] or "—",
                r["peak_kib"] / 1024, "—" if n == "kolvane" else "%.2f" % r["ratio"]))
    return "\n".join(out)


def svg(results, path):
    """Median time against program size, log-log, one line per tool."""
    colors = {"kolvane": "#c0392b", "kolvane-planless": "#e59866", "64tass": "#2471a3", "dasm": "#229954", "desktop": "#8e44ad"}
    sizes = sorted(int(k) for k in results)
    pts = {}
    for s in sizes:
        for n, r in results[str(s)].items():
            pts.setdefault(n, []).append((s, r["median"]))
    allt = [t for v in pts.values() for _, t in v]
    if len(sizes) < 1 or not allt:
        return
    w, h, m = 640, 420, 60
    x0, x1 = math.log10(sizes[0]) - 0.2, math.log10(sizes[-1]) + 0.2
    y0, y1 = math.floor(math.log10(min(allt))), math.ceil(math.log10(max(allt)))
    if y1 == y0:
        y1 += 1

    def X(v):
        return m + (math.log10(v) - x0) / (x1 - x0) * (w - 2 * m)

    def Y(v):
        return h - m - (math.log10(v) - y0) / (y1 - y0) * (h - 2 * m)

    e = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" font-family="sans-serif"'
         ' font-size="12">' % (w, h), '<rect width="100%" height="100%" fill="white"/>',
         '<text x="%d" y="20" text-anchor="middle" font-size="14">Median compile time'
         ' (log-log)</text>' % (w // 2)]
    for s in sizes:
        e.append('<line x1="%.1f" y1="%d" x2="%.1f" y2="%d" stroke="#ddd"/>' % (X(s), m, X(s), h - m))
        e.append('<text x="%.1f" y="%d" text-anchor="middle">%s lines</text>'
                 % (X(s), h - m + 18, format(s, ",")))
    for p in range(y0, y1 + 1):
        t = 10.0 ** p
        e.append('<line x1="%d" y1="%.1f" x2="%d" y2="%.1f" stroke="#ddd"/>' % (m, Y(t), w - m, Y(t)))
        e.append('<text x="%d" y="%.1f" text-anchor="end">%g s</text>' % (m - 6, Y(t) + 4, t))
    for i, (n, v) in enumerate(pts.items()):
        c = colors.get(n, "#555")
        e.append('<polyline fill="none" stroke="%s" stroke-width="2" points="%s"/>'
                 % (c, " ".join("%.1f,%.1f" % (X(s), Y(t)) for s, t in v)))
        for s, t in v:
            e.append('<circle cx="%.1f" cy="%.1f" r="3" fill="%s"/>' % (X(s), Y(t), c))
        e.append('<text x="%d" y="%d" fill="%s">%s</text>' % (m + 10, m + 16 * i + 4, c, n))
    e.append("</svg>")
    with open(path, "w") as f:
        f.write("\n".join(e) + "\n")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--sizes", default="10000,100000,1000000")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--mix", choices=("core", "full"), default="full")
    ap.add_argument("--work", default=os.path.join(ROOT, "build", "bench"))
    ap.add_argument("--kolvane", default=os.path.join(ROOT, "build", "kolvane-headless"))
    ap.add_argument("--desktop", default=os.path.join(ROOT, "build", "tests", "gui", "kolvane-gui-bench"),
                    help="the compile dialog's timing program; left out when missing")
    ap.add_argument("--svg", default=None, help="default: WORK/bench.svg")
    ap.add_argument("--json", default=None, help="default: WORK/bench.json")
    args = ap.parse_args()
    args.kolvane = os.path.abspath(args.kolvane)
    os.makedirs(args.work, exist_ok=True)
    os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")
    found = tools(args.kolvane, os.path.abspath(args.desktop))
    results = {}
    for s in (int(x) for x in args.sizes.split(",")):
        results[str(s)] = measure(s, args, found)
        print(table({str(s): results[str(s)]}).split("\n", 2)[2], flush=True)
    print()
    print(table(results))
    sizes = sorted(int(k) for k in results)
    for s in sizes:
        rows = results[str(s)]
        if "desktop" in rows:
            print("desktop / kolvane-headless at %d lines: x%.2f"
                  % (s, rows["desktop"]["median"] / rows["kolvane"]["median"]))
    for a, b in zip(sizes, sizes[1:]):
        k = results[str(a)]["kolvane"]["median"]
        print("kolvane growth %d -> %d lines: x%.2f time (x%.1f lines)"
              % (a, b, results[str(b)]["kolvane"]["median"] / k, b / a))
    svg(results, args.svg or os.path.join(args.work, "bench.svg"))
    with open(args.json or os.path.join(args.work, "bench.json"), "w") as f:
        json.dump(results, f, indent=1)


if __name__ == "__main__":
    sys.exit(main())
