#!/usr/bin/env python3
"""Times whole `sem-host` commands against flat programs doing the same job,
pair by pair, and prints the goals as a table of ratios.

    bench/command_bench.py TREE [--pairs N] [--markdown] [--before RUN.json]
                                [--check-only] [--rows N] [--seconds S]

TREE is a build tree that has built the target command_bench (bench/measure.sh
builds a Release one); TREE/bench/command_bench.txt names the programs. The
pairs, each on the same input, in the same run:

  - `sem-host run Quorvel_GUI-Amb.sem --csv` on --rows rows (default
    1000000) against bench_flat_csv, which prints the same bytes;
  - `sem-host process Example_Gain.sem --in IN.wav --out OUT.wav --set
    Gain=0.5` on --seconds (default 600) of mono and of stereo 32-bit float
    WAV at 44100 Hz, in the command's default blocks (512) and in blocks of
    64, against bench_flat_gain (a libsndfile read-gain-write loop, the
    module's arithmetic, the same samples) and, in the default blocks,
    against `sox IN.wav OUT.wav vol 0.5` when sox is installed (for stereo,
    sox writes both channels; the module has one audio output, which gets
    the first channel).

Before any timing the outputs are compared: the CSV bytes and the flat
loop's samples must equal the command's bit for bit; sox's samples (its
first channel) must be within 1e-5 relative plus 2^-24 of the command's
after the first 0.1 s: the module's level fades in from 0, its smoother
stops 6.6e-6 below 0.5 (where its step rounds away), and sox rounds to its
25-bit float precision. A failed comparison ends the run with exit code 1.

Each pair runs A then B, once not counted, then --pairs times (default 11);
the ratio is taken pair by pair, A/B of their wall times, and its median is
the figure (min and max beside it). Both programs write their outputs to
files in TREE/command-bench (removed at the end), stdout included. --before
adds the figures of an earlier run's JSON (TREE/command_bench.json) beside.
--check-only compares the outputs and times nothing (the test `bench_commands`
runs it on a short input).
"""

import argparse
import json
import os
import platform
import shutil
import statistics
import subprocess
import sys
import time

RATE = 44100
GAIN = "0.5"
SOX_SKIP = RATE // 10  # frames before the level has faded in
SOX_RELATIVE = "1e-5"
SOX_ABSOLUTE = repr(2.0 ** -24)


def read_programs(tree):
    path = os.path.join(tree, "bench", "command_bench.txt")
    try:
        with open(path, encoding="utf-8") as f:
            return dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
    except OSError as e:
        sys.exit(f"command_bench: {path}: {e.strerror} (build the target command_bench in {tree})")


class Job:
    """One program run: argv, stdin from a file or nothing, stdout to a file."""

    def __init__(self, argv, stdin=None, stdout=os.devnull):
        self.argv, self.stdin, self.stdout = argv, stdin, stdout

    def text(self):
        words = [os.path.basename(self.argv[0])] + [
            os.path.basename(a) if os.path.isabs(a) else a for a in self.argv[1:]]
        return " ".join(words) + (f" < {os.path.basename(self.stdin)}" if self.stdin else "")

    def run(self):
        """Wall seconds and user + system seconds; exits on a failed run."""
        with open(self.stdin or os.devnull, "rb") as fin, open(self.stdout, "wb") as fout:
            start = time.perf_counter()
            p = subprocess.Popen(self.argv, stdin=fin, stdout=fout, stderr=subprocess.PIPE)
            err = p.stderr.read()
            _, status, usage = os.wait4(p.pid, 0)
            wall = time.perf_counter() - start
            p.returncode = os.waitstatus_to_exitcode(status)
            p.stderr.close()
        if p.returncode != 0:
            sys.exit(f"command_bench: {self.text()} ended with {p.returncode}: {err.decode(errors='replace').strip()}")
        return wall, usage.ru_utime + usage.ru_stime


def check(what, argv):
    """Runs a comparison program; its one line is printed, a difference ends the run."""
    r = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    line = r.stdout.strip()
    print(f"  {what}: {line}")
    if r.returncode != 0:
        sys.exit(f"command_bench: {what}: the outputs differ; nothing timed")


def same_bytes(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            x, y = fa.read(1 << 20), fb.read(1 << 20)
            if x != y:
                return False
            if not x:
                return True


def time_pair(a, b, pairs):
    """Runs A, B alternately: one pair not counted, then `pairs`."""
    a.run(), b.run()
    runs = []
    for _ in range(pairs):
        wa, ca = a.run()
        wb, cb = b.run()
        runs.append({"a": wa, "b": wb, "a_cpu": ca, "b_cpu": cb})
    ratios = [r["a"] / r["b"] for r in runs]
    return {
        "a": a.text(), "b": b.text(),
        "a_wall": statistics.median(r["a"] for r in runs),
        "b_wall": statistics.median(r["b"] for r in runs),
        "a_cpu": statistics.median(r["a_cpu"] for r in runs),
        "b_cpu": statistics.median(r["b_cpu"] for r in runs),
        "ratio": statistics.median(ratios), "ratio_min": min(ratios), "ratio_max": max(ratios),
        "pairs": pairs,
    }


def fmt_s(s):
    return f"{s:.3g} s" if s >= 1 else f"{s * 1000:.3g} ms"


def machine():
    model = "?"
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return {"cpu": model, "cpus": os.cpu_count(), "system": platform.platform()}


def loadavg():
    try:
        with open("/proc/loadavg", encoding="utf-8") as f:
            return " ".join(f.read().split()[:3])
    except OSError:
        return "?"


def main(argv):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("tree")
    p.add_argument("--pairs", type=int, default=11, help="counted pairs of each comparison (default 11)")
    p.add_argument("--rows", type=int, default=1000000, help="CSV rows (default 1000000)")
    p.add_argument("--seconds", type=float, default=600, help="seconds of audio (default 600)")
    p.add_argument("--markdown", action="store_true", help="print a Markdown table")
    p.add_argument("--before", help="an earlier run's JSON, whose figures are printed beside")
    p.add_argument("--check-only", action="store_true", help="compare the outputs, time nothing")
    p.add_argument("--work", help="the folder of the inputs and outputs (default TREE/command-bench)")
    args = p.parse_args(argv)

    programs = read_programs(args.tree)
    sem_host, flat_csv, flat_gain = programs["sem_host"], programs["flat_csv"], programs["flat_gain"]
    polar, gain = programs["polar_module"], programs["gain_module"]
    sox = shutil.which("sox")
    work = args.work or os.path.join(args.tree, "command-bench")
    os.makedirs(work, exist_ok=True)
    w = lambda name: os.path.join(work, name)

    try:
        print(f"inputs in {work}: {args.rows} rows, {args.seconds:g} s of mono and of stereo audio at {RATE} Hz")
        with open(w("rows.csv"), "wb") as f:
            subprocess.run([flat_csv, "--rows", str(args.rows)], stdout=f, check=True)
        for name, channels in (("mono", 1), ("stereo", 2)):
            subprocess.run([flat_gain, "--make", f"{args.seconds:g}", str(channels), str(RATE), w(f"{name}.wav")],
                           check=True)

        # The jobs; each comparison is (goal, limit, A, B).
        csv_tool = Job([sem_host, "run", polar, "--csv"], w("rows.csv"), w("tool.csv"))
        csv_flat = Job([flat_csv], w("rows.csv"), w("flat.csv"))
        comparisons = [("sem-host run --csv, 1000000 rows, vs a flat program" if args.rows == 1000000 else
                        f"sem-host run --csv, {args.rows} rows, vs a flat program", 2.0, csv_tool, csv_flat)]

        def process(name, block=None):
            extra = ["--block", str(block)] if block else []
            return Job([sem_host, "process", gain, "--in", w(f"{name}.wav"), "--out", w("tool.wav"),
                        "--set", f"Gain={GAIN}"] + extra, None, w("tool.txt"))

        flat = {n: Job([flat_gain, w(f"{n}.wav"), w("flat.wav"), GAIN]) for n in ("mono", "stereo")}
        sox_job = {n: Job([sox, w(f"{n}.wav"), w("sox.wav"), "vol", GAIN]) for n in ("mono", "stereo")} if sox else {}

        print("outputs compared before timing:")
        csv_tool.run(), csv_flat.run()
        if not same_bytes(w("tool.csv"), w("flat.csv")):
            sys.exit("command_bench: sem-host run --csv and bench_flat_csv print different bytes; nothing timed")
        print(f"  run --csv vs bench_flat_csv: the same bytes ({os.path.getsize(w('tool.csv'))} bytes)")
        for n in ("mono", "stereo"):
            flat[n].run()
            for block in (None, 64):
                process(n, block).run()
                check(f"process {n}{', blocks of 64' if block else ''} vs bench_flat_gain",
                      [flat_gain, "--compare", w("tool.wav"), w("flat.wav"), "0", "0", "0"])
            if sox:
                sox_job[n].run()
                check(f"process {n} vs sox (its first channel)",
                      [flat_gain, "--compare", w("tool.wav"), w("sox.wav"), str(SOX_SKIP), SOX_RELATIVE, SOX_ABSOLUTE])
            else:
                print(f"  process {n} vs sox: sox is not installed (scripts/install-deps.sh benchmarks)")
        if args.check_only:
            print("command_bench: the outputs match")
            return 0

        minutes = f"{args.seconds / 60:g} min" if args.seconds >= 60 else f"{args.seconds:g} s"
        for n in ("mono", "stereo"):
            comparisons.append((f"sem-host process, {minutes} {n}, vs a flat libsndfile loop", 1.2, process(n), flat[n]))
            if sox:
                comparisons.append((f"sem-host process, {minutes} {n}, vs sox vol", 1.0, process(n), sox_job[n]))
            comparisons.append((f"sem-host process, {minutes} {n}, blocks of 64, vs a flat libsndfile loop", 1.5,
                                process(n, 64), flat[n]))

        before_load = loadavg()
        results = []
        for goal, limit, a, b in comparisons:
            r = time_pair(a, b, args.pairs)
            r.update(goal=goal, limit=limit)
            results.append(r)
        run = {"machine": machine(), "load_before": before_load, "load_after": loadavg(), "pairs": args.pairs,
               "results": results}
        with open(os.path.join(args.tree, "command_bench.json"), "w", encoding="utf-8") as f:
            json.dump(run, f, indent=1)
    finally:
        for name in ("rows.csv", "tool.csv", "flat.csv", "mono.wav", "stereo.wav", "tool.wav", "flat.wav", "sox.wav",
                     "tool.txt"):
            try:
                os.remove(w(name))
            except OSError:
                pass

    before = {}
    if args.before:
        with open(args.before, encoding="utf-8") as f:
            before = {r["goal"]: r for r in json.load(f)["results"]}
    m = run["machine"]
    print(f"\n{m['cpu']}, {m['cpus']} CPUs; load average {run['load_before']} before, {run['load_after']} after; "
          f"{args.pairs} pairs each, medians of the ratios of the pairs' wall times\n")
    head = ["goal", "measured (min-max)", "limit", "figures (wall, medians)", "verdict"]
    if before:
        head.insert(2, "before")
    rows = []
    for r in results:
        row = [r["goal"], f"{r['ratio']:.2f}x ({r['ratio_min']:.2f}-{r['ratio_max']:.2f})", f"<= {r['limit']}x",
               f"{fmt_s(r['a_wall'])} / {fmt_s(r['b_wall'])}", "met" if r["ratio"] <= r["limit"] else "MISSED"]
        if before:
            b = before.get(r["goal"])
            row.insert(2, f"{b['ratio']:.2f}x ({fmt_s(b['a_wall'])} / {fmt_s(b['b_wall'])})" if b else "-")
        rows.append(row)
    if args.markdown:
        print("| " + " | ".join(head) + " |")
        print("|" + "|".join("---" for _ in head) + "|")
        for row in rows:
            print("| " + " | ".join(row) + " |")
    else:
        widths = [max(len(x[i]) for x in [head] + rows) for i in range(len(head))]
        for row in [head, ["-" * n for n in widths]] + rows:
            print("  ".join(c.ljust(n) for c, n in zip(row, widths)).rstrip())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
