#!/usr/bin/env python3
"""Prints the goals of sem_bench as a table of ratios from a JSON run.

    sem_bench --benchmark_format=json > run.json   (or --benchmark_out=run.json)
    bench/report.py run.json [--markdown] [--stat median|min|mean] [--check] [--before earlier.json]

Every goal is a ratio of two figures of the same run, never an absolute time:
the machines are shared and noisy. With repetitions (--benchmark_repetitions)
each figure is the median of its repetitions (--stat chooses), taken from the
per-repetition entries when the run has them, else from the run's own
aggregates. --check exits with 1 when a goal is missed. --before prints the
ratios of an earlier run beside (same statistic).
"""

import argparse
import json
import statistics
import sys

TO_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}

# (label, numerator, denominator, scale of the denominator, limit). The
# figures are times per iteration; `scale` turns them into the same unit (for
# the walk: time per choice).
RATIO_GOALS = [
    ("GUI notification vs its limit", "BM_GuiPinChanged", "BM_GuiPinChangedBaseline", 1.0, 1.3),
    ("DSP process call vs its limit", "BM_DspProcess", "BM_DspProcessBaseline", 1.0, 1.2),
    ("host callback vs a bare callback", "BM_HostCallback", "BM_HostCallbackBaseline", 1.0, 1.5),
    ("sem-host CSV row vs a flat program", "BM_CsvRows", "BM_CsvRowsBaseline", 1.0, 2.0),
    ("DSP session, blocks of 64, vs a flat loop", "BM_SessionGain/64", "BM_SessionGainBaseline/64", 1.0, 1.5),
    ("DSP session, blocks of 512, vs a flat loop", "BM_SessionGain/512", "BM_SessionGainBaseline/512", 1.0, 1.5),
    ("DSP session, blocks of 4096, vs a flat loop", "BM_SessionGain/4096", "BM_SessionGainBaseline/4096", 1.0, 1.5),
    ("walk per choice, 1000000 vs 100 choices", "BM_EnumWalk/1000000", "BM_EnumWalk/100", 1e6 / 100, 1.5),
    ("ChoiceCount vs std::count, 100 choices", "BM_ChoiceCount/100", "BM_ChoiceCountBaseline/100", 1.0, 1.5),
    ("ChoiceCount vs std::count, 10000 choices", "BM_ChoiceCount/10000", "BM_ChoiceCountBaseline/10000", 1.0, 1.5),
    ("ChoiceCount vs std::count, 1000000 choices", "BM_ChoiceCount/1000000", "BM_ChoiceCountBaseline/1000000",
     1.0, 1.5),
]

# Benchmarks whose allocations per call must be zero.
ZERO_ALLOCATION = [
    ("allocations per GUI notification", "BM_GuiPinChanged"),
    ("allocations per process call", "BM_DspProcess"),
    ("allocations per event delivery", "BM_EventDelivery"),
    ("allocations per host callback", "BM_HostCallback"),
    ("allocations per session pass, blocks of 64", "BM_SessionGain/64"),
]


# Benchmarks shown for their time alone, with no goal: (label, name, seconds
# of audio one iteration plays).
FIGURES = [
    ("ten minutes of stereo through process's steps, blocks of 512", "BM_ProcessTenMinutes/iterations:1", 600.0),
]


def load(path):
    if path == "-":
        return json.load(sys.stdin)
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def collect(run, stat):
    """name -> {"time": ns per iteration, "allocs": the largest allocs_per_iter
    seen, "error": message or None}."""
    reps = {}
    aggregates = {}
    errors = {}
    allocs = {}
    for b in run.get("benchmarks", []):
        name = b.get("run_name") or b["name"]
        if b.get("error_occurred"):
            errors[name] = b.get("error_message", "error")
            continue
        ns = b["real_time"] * TO_NS[b.get("time_unit", "ns")]
        if b.get("run_type") == "aggregate":
            aggregates.setdefault(name, {})[b.get("aggregate_name")] = ns
            continue
        reps.setdefault(name, []).append(ns)
        if "allocs_per_iter" in b:
            allocs[name] = max(allocs.get(name, 0.0), b["allocs_per_iter"])
    figures = {}
    for name in set(reps) | set(aggregates) | set(errors):
        if name in errors:
            figures[name] = {"time": None, "allocs": None, "error": errors[name]}
            continue
        if name in reps:
            values = reps[name]
            t = {"median": statistics.median, "min": min, "mean": statistics.fmean}[stat](values)
        else:
            t = aggregates[name].get(stat, aggregates[name].get("median", aggregates[name].get("mean")))
        figures[name] = {"time": t, "allocs": allocs.get(name), "error": None}
    return figures


def fmt_ns(ns):
    if ns is None:
        return "-"
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if ns >= scale:
            return f"{ns / scale:.3g} {unit}"
    return f"{ns:.3g} ns"


def evaluate(figures):
    """Rows of (goal, measured, limit, figures, verdict); verdict is True, False
    or None (missing)."""
    rows = []
    for label, num, den, scale, limit in RATIO_GOALS:
        a, b = figures.get(num), figures.get(den)
        if not a or not b or a["time"] is None or b["time"] is None or b["time"] == 0:
            why = (a or {}).get("error") or (b or {}).get("error") or "not in the run"
            rows.append((label, "-", f"<= {limit}", why, None))
            continue
        ratio = a["time"] / (b["time"] * scale)
        if scale == 1.0:
            detail = f"{fmt_ns(a['time'])} / {fmt_ns(b['time'])}"
        else:
            detail = f"{fmt_ns(a['time'] / 1e6)} / {fmt_ns(b['time'] / 100)} per choice"
        rows.append((label, f"{ratio:.2f}x", f"<= {limit}x", detail, ratio <= limit))
    for label, name in ZERO_ALLOCATION:
        f = figures.get(name)
        if not f or f["allocs"] is None:
            rows.append((label, "-", "0", (f or {}).get("error") or "not in the run", None))
            continue
        rows.append((label, f"{f['allocs']:g}", "0", name, f["allocs"] == 0))
    for label, name, seconds in FIGURES:
        f = figures.get(name)
        if not f or f["time"] is None:
            rows.append((label, "-", "-", (f or {}).get("error") or "not in the run", None))
            continue
        rows.append((label, fmt_ns(f["time"]), "-", f"{seconds / (f['time'] / 1e9):.0f}x real time", "figure"))
    return rows


def verdict_text(v):
    return v if isinstance(v, str) else {True: "met", False: "MISSED", None: "no figure"}[v]


def print_table(rows, markdown, out, before=None):
    head = ("goal", "measured", "limit", "figures", "verdict")
    body = [(g, m, l, d, verdict_text(v)) for g, m, l, d, v in rows]
    if before is not None:
        earlier = {g: (m, d) for g, m, _, d, _ in before}
        head = ("goal", "measured", "before", "limit", "figures", "verdict")
        body = [(g, m, earlier[g][0] if g in earlier else "-", l, d, v) for g, m, l, d, v in body]
    if markdown:
        out.write("| " + " | ".join(head) + " |\n")
        out.write("|" + "|".join("---" for _ in head) + "|\n")
        for r in body:
            out.write("| " + " | ".join(r) + " |\n")
        return
    widths = [max(len(str(r[i])) for r in [head] + body) for i in range(len(head))]
    for r in [head, tuple("-" * w for w in widths)] + body:
        out.write("  ".join(str(c).ljust(w) for c, w in zip(r, widths)).rstrip() + "\n")


def main(argv):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("run", help="JSON output of sem_bench (--benchmark_format=json), or - for stdin")
    p.add_argument("--stat", choices=("median", "min", "mean"), default="median",
                   help="figure taken from the repetitions (default: median)")
    p.add_argument("--markdown", action="store_true", help="print a Markdown table")
    p.add_argument("--check", action="store_true", help="exit with 1 when a goal is missed")
    p.add_argument("--before", help="an earlier run's JSON, whose ratios are printed beside")
    args = p.parse_args(argv)

    run = load(args.run)
    ctx = run.get("context", {})
    reps = {b.get("repetitions", 1) for b in run.get("benchmarks", [])}
    sys.stdout.write(
        f"{ctx.get('executable', 'sem_bench')}: {ctx.get('num_cpus', '?')} CPUs at "
        f"{ctx.get('mhz_per_cpu', '?')} MHz, {max(reps) if reps else 0} repetitions, {args.stat}, "
        f"malloc counted by {ctx.get('malloc_counting', '?')}\n\n")
    rows = evaluate(collect(run, args.stat))
    before = evaluate(collect(load(args.before), args.stat)) if args.before else None
    print_table(rows, args.markdown, sys.stdout, before)
    missed = [r for r in rows if r[4] is not True and r[4] != "figure"]
    if args.check and missed:
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
