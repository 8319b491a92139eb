"""Each policy of the recogniser switched off, side by side with the shipped build, in the
conditions of conditions.py: does the policy earn its place? A policy stays only if turning it
off costs beyond the run-to-run spread in at least one condition, and turning it on costs beyond
the spread in none.

A variant is bench/accuracy/harkline_with_args with the flags that switch one policy off; the
shipped build is build/release/harkline/harkline, with the stock decoder beside it (only there,
to save cores). Each variant of a run has its own conditions.py process (the speech conditions
with --limit, then hiss with --hiss-limit), its own private PulseAudio and its own core (the
shipped build two, for the stock decoder), all at once. When a run's variants do not fit on the
cores given, the first ones run at once with the shipped build, and those left over from every
run fill waves after, each with a shipped build of its own.

Per condition, one table: for each variant the mean (min-max) over its runs of word errors,
utterances without an F line, end of speech to F (median, max), onset to first P (median), P
lines that rewrite words already shown (conditions.py: words that do not begin with all but the
last word of the P line before them), CPU per audio second and peak RSS of harkline; on hiss,
lines per minute. quiet's LibriVox recordings get a table of their own. A figure is **bold**
where its range and the shipped build's (over all its runs) do not overlap, with an arrow up
where the variant's is higher (every figure is better lower). Then, per policy: where turning
it off cost, and where turning it on did.

Raw records (conditions.py --json), logs and the plan (jobs.json) go to --out; --report-only
prints the tables again from them.

Usage: python3 bench/accuracy/ablation.py [--runs 3] [--limit 16] [--hiss-limit 4]
    [--cores 0-9] [--condition NAME]... [--only NAME]... [--out ablation-out] [--report-only]
"""

import argparse
import json
import os
import shlex
import subprocess
import sys
import time

import common

CONDITIONS = os.path.join(common.HERE, "conditions.py")
SPEECH = ["quiet", "loud", "pink35", "zeros", "soft-quiet", "replies"]
SHIPPED = "shipped"
STOCK = "pocketsphinx_continuous -inmic yes"
LIBRIVOX = "quiet, LibriVox only"

# (name, what is switched off, harkline_with_args flags); the ones that fit on the cores run
# with each run's shipped build, the rest after, so those that matter most to a warm decoder
# come first.
VARIANTS = [
    ("speech-test", "the speech test: passed at the first sample", "--speech-test no"),
    ("zeros-floor", "exact zeros as the floor", "--zeros-floor no"),
    ("suppressor", "the hiss suppressor", "--suppress 0"),
    ("cold-start", "the cold start", "--cold-start 0"),
    ("pauses", "segments at pauses", "--pauses no"),
    ("narrow", "the narrow catch-up search", "--narrow no"),
    ("room-words", "room words left out by time", "--room-words no"),
    ("holds", "the partial holds", "--holds no"),
    ("catch-up-partials", "catch-up partials", "--catch-up-partials no"),
    ("replay", "the cold start's replay", "--replay 0"),
    ("rise", "the cold start's loudness rise", "--rise 0"),
]

# (column, how one run's record gives it, format); every figure is better lower.
SPEECH_FIGURES = [
    ("WER %", lambda r: r["wer"], "%.1f"),
    ("no F", lambda r: r["missing"], "%.1f"),
    ("F median s", lambda r: common.median(r["to_f"]) if r["to_f"] else None, "%.2f"),
    ("F max s", lambda r: max(r["to_f"]) if r["to_f"] else None, "%.2f"),
    ("first P median s", lambda r: common.median(r["first_p"]) if r["first_p"] else None,
     "%.2f"),
    ("P rewrites %", lambda r: r.get("rewrite_share"), "%.1f"),
    ("CPU/audio s", lambda r: r.get("cpu"), "%.3f"),
    ("peak RSS MB", lambda r: r.get("rss"), "%.0f"),
]
HISS_FIGURES = [
    ("lines/min", lambda r: r["lines_per_minute"], "%.2f"),
    ("CPU/audio s", lambda r: r["cpu"], "%.3f"),
    ("peak RSS MB", lambda r: r["rss"], "%.0f"),
]


def parse_cores(text):
    cores = []
    for part in text.split(","):
        first, _, last = part.partition("-")
        cores += list(range(int(first), int(last or first) + 1))
    return cores


def plan(variants, runs, cores):
    """Waves of jobs (variant name, run, cores, with the stock decoder): each run's shipped build
    with the stock decoder and as many variants as fit, then the variants left over from every
    run, with one shipped build to each wave."""
    waves, left = [], []
    fit = max(0, len(cores) - 2)
    for run in range(1, runs + 1):
        wave = [(SHIPPED, run, cores[:2], True)]
        # Each run gives a variant another core, so that no core's own speed follows one.
        turned = cores[2:][run - 1:] + cores[2:][:run - 1] if fit else []
        wave += [(name, run, [core], False) for (name, _, _), core in
                 zip(variants[:fit], turned)]
        waves.append(wave)
        left += [(name, run) for name, _, _ in variants[fit:]]
    extra = runs
    while left:
        extra += 1
        taken, left = left[:len(cores) - 1], left[len(cores) - 1:]
        wave = [(SHIPPED, extra, cores[:1], False)]
        wave += [(name, run, [core], False) for (name, run), core in zip(taken, cores[1:])]
        waves.append(wave)
    return waves


def command(job, flags, conditions, limit, out):
    name, run, cores, stock = job
    argv = ["taskset", "-c", ",".join(map(str, cores)), sys.executable, CONDITIONS,
            "--limit", str(limit), "--json", out]
    for condition in conditions:
        argv += ["--condition", condition]
    if flags is not None:
        argv += ["--flags", flags]
    if not stock:
        argv.append("--no-stock")
    return argv


def run_waves(args, variants, waves):
    flags = {name: f for name, _, f in variants}
    flags[SHIPPED] = None
    speech = [c for c in SPEECH if c in (args.condition or SPEECH + ["hiss"])]
    hiss = "hiss" in (args.condition or ["hiss"])
    os.makedirs(args.out, exist_ok=True)
    jobs = []
    began = time.monotonic()
    for number, wave in enumerate(waves, 1):
        processes = []
        print("wave %d of %d: %s (%s)" % (number, len(waves), ", ".join(
            "%s run %d on %s" % (n, r, ",".join(map(str, c))) for n, r, c, _ in wave),
            time.strftime("%H:%M:%S")))
        sys.stdout.flush()
        for job in wave:
            name, run, cores, stock = job
            stem = os.path.join(args.out, "%s-run%d" % (name, run))
            out = stem + ".jsonl"
            if os.path.exists(out):
                os.remove(out)
            steps = []
            if speech:
                steps.append(command(job, flags[name], speech, args.limit, out))
            if hiss:
                steps.append(command(job, flags[name], ["hiss"], args.hiss_limit, out))
            log = open(stem + ".log", "w")
            # One shell per job, so that its steps run one after the other on its cores.
            script = " && ".join(shlex.join(step) for step in steps)
            processes.append((subprocess.Popen(["sh", "-c", script], stdout=log,
                                               stderr=subprocess.STDOUT, cwd=common.ROOT), log))
            jobs.append(dict(variant=name, run=run, wave=number, cores=cores, stock=stock,
                             flags=flags[name], json=os.path.basename(out),
                             log=os.path.basename(stem + ".log"), commands=steps))
        for process, log in processes:
            process.wait()
            log.close()
            if process.returncode:
                print("  a job failed (exit %d): see %s" % (process.returncode, log.name))
        print("  wave %d done, %.1f min in all" % (number, (time.monotonic() - began) / 60))
        sys.stdout.flush()
        with open(os.path.join(args.out, "jobs.json"), "w") as f:
            json.dump(jobs, f, indent=1)


def records_by_variant(out):
    """{(variant, condition): [one run's figures]} from the records of jobs.json."""
    with open(os.path.join(out, "jobs.json")) as f:
        jobs = json.load(f)
    found = {}
    for job in jobs:
        path = os.path.join(out, job["json"])
        if not os.path.exists(path):
            continue
        with open(path) as f:
            for line in f:
                record = json.loads(line)
                ours = record["name"] == "harkline stream"
                variant = job["variant"] if ours else STOCK
                for condition, figures in run_figures(record):
                    found.setdefault((variant, condition), []).append(figures)
    return found


def run_figures(record):
    """One record's figures as (condition, figures), and its LibriVox ones for quiet."""
    if record["condition"] == "hiss":
        yield "hiss", dict(lines_per_minute=record["lines_per_minute"],
                           cpu=record["cpu_per_audio_s"], rss=record.get("peak_rss_mb"))
        return
    each = record["per_utterance"]
    yield record["condition"], of_utterances(each, record)
    recorded = [u for u in each if u["group"] == "librivox"]
    if record["condition"] == "quiet" and recorded:
        yield LIBRIVOX, of_utterances(recorded)


def of_utterances(each, record=None):
    edits = sum(u["errors"] for u in each)
    words = sum(u["words"] for u in each)
    p_lines = sum(u.get("p_lines", 0) for u in each)
    figures = dict(wer=100.0 * edits / max(1, words),
                   missing=sum(1 for u in each if not u["finals"]),
                   to_f=[u["to_f"] for u in each if u["to_f"] is not None],
                   first_p=[u["first_p"] for u in each if u["first_p"] is not None],
                   rewrite_share=(100.0 * sum(u.get("rewrites", 0) for u in each) / p_lines
                                  if p_lines else None))
    if record is not None:
        figures.update(cpu=record["cpu_per_audio_s"], rss=record.get("peak_rss_mb"))
    return figures


def spread(runs, get):
    values = [v for v in (get(r) for r in runs) if v is not None]
    if not values:
        return None
    return sum(values) / len(values), min(values), max(values)


def cell(s, fmt, shipped=None):
    """mean (min-max); bold where the range and `shipped`'s do not overlap, with an arrow up
    where it is the higher. Returns the text and -1, 0 or 1 (lower, overlapping, higher)."""
    if s is None:
        return "-", 0
    text = ("%s (%s-%s)" % (fmt, fmt, fmt)) % s
    if shipped is None:
        return text, 0
    if s[1] > shipped[2]:
        return "**%s** ↑" % text, 1
    if s[2] < shipped[1]:
        return "**%s** ↓" % text, -1
    return text, 0


def report(args, variants):
    found = records_by_variant(args.out)
    names = [SHIPPED] + [name for name, _, _ in variants]
    conditions = [c for c in SPEECH[:1] + [LIBRIVOX] + SPEECH[1:] + ["hiss"]
                  if any((n, c) in found for n in names)]
    costs = {name: ([], []) for name, _, _ in variants}  # off costs, on costs
    what = {name: off for name, off, _ in variants}
    for condition in conditions:
        figures = HISS_FIGURES if condition == "hiss" else SPEECH_FIGURES
        rows = []
        base = found.get((SHIPPED, condition), [])
        for name in names + [STOCK]:
            runs = found.get((name, condition))
            if not runs:
                continue
            label = "shipped" if name == SHIPPED else (
                "stock decoder (beside shipped)" if name == STOCK else "off: " + what[name])
            row = [label, len(runs)]
            for column, get, fmt in figures:
                s = spread(runs, get)
                shipped = spread(base, get) if name not in (SHIPPED, STOCK) else None
                text, side = cell(s, fmt, shipped)
                if side:
                    costs[name][0 if side > 0 else 1].append(
                        "%s, %s: %s against %s" % (condition, column, fmt % s[0],
                                                   fmt % shipped[0]))
                row.append(text)
            rows.append(row)
        print("\n### %s\n" % condition)
        print(common.markdown(rows, ["variant", "runs"] + [c for c, _, _ in figures]))
    print("\n### Does each policy earn its place?\n")
    rows = []
    for name, off, flags in variants:
        off_costs, on_costs = costs[name]
        verdict = ("earns its place" if off_costs and not on_costs else
                   "fails: it costs too" if off_costs else
                   "fails: it only costs" if on_costs else "fails: no difference seen")
        rows.append([off, "`%s`" % flags, "; ".join(off_costs) or "-",
                     "; ".join(on_costs) or "-", verdict])
    print(common.markdown(rows, ["policy", "off", "turning it off cost (off against shipped)",
                                 "turning it on cost (off better)", "verdict"]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--limit", type=int, default=16,
                        help="utterances of each speech condition (conditions.py --limit)")
    parser.add_argument("--hiss-limit", type=int, default=4)
    parser.add_argument("--cores", default="0-9", help="the cores the jobs may use")
    parser.add_argument("--condition", action="append", choices=SPEECH + ["hiss"])
    parser.add_argument("--only", action="append", choices=[n for n, _, _ in VARIANTS],
                        help="a variant to run (again for more; all by default)")
    parser.add_argument("--out", default=os.path.join(common.ROOT, "ablation-out"))
    parser.add_argument("--report-only", action="store_true")
    args = parser.parse_args()
    variants = [v for v in VARIANTS if not args.only or v[0] in args.only]
    if not args.report_only:
        cores = parse_cores(args.cores)
        if len(cores) < 3:
            sys.exit("ablation.py needs at least 3 cores: the shipped build and the stock "
                     "decoder, and one variant")
        waves = plan(variants, args.runs, cores)
        print("%d variants and the shipped build, %d runs, on cores %s: %d waves"
              % (len(variants), args.runs, args.cores, len(waves)))
        run_waves(args, variants, waves)
    report(args, variants)


if __name__ == "__main__":
    main()
