"""Each policy of the recogniser switched off, side by side with the shipped build, in the
conditions of conditions.py: does the policy earn its place? A policy stays only if turning it
off costs beyond the run-to-run spread in at least one condition, and turning it on costs beyond
the spread in none.

A variant is bench/accuracy/harkline_with_args with the flags that switch one policy off; the
shipped build is build/release/harkline/harkline, with the stock decoder beside it (only there,
to save cores; --no-stock: nowhere). Each variant of a run has its own conditions.py process
(the speech conditions with --limit, then hiss with --hiss-limit), its own private PulseAudio and
its own core (the shipped build two, for the stock decoder), all at once. When whole runs fit on
the cores given, a wave takes as many as fit; when one does not, the first variants run with
each run's shipped build, and those left over from every run fill waves after, each with a
shipped build of its own.

Per condition, one table: for each variant the mean (min-max) over its runs of word errors,
utterances without an F line, end of speech to F (median, max), onset to first P (median), P
lines that rewrite words already shown (conditions.py: words that do not begin with all but the
last word of the P line before them), CPU per audio second and peak RSS of harkline; on hiss,
lines per minute. quiet's LibriVox recordings get a table of their own. A variant is measured
against the shipped build of the waves it ran in, since the machine's pace moves between waves
(a single shipped run there gets the spread of its other runs about their mean): its figure is
**bold** where the two ranges do not overlap, with an arrow up where the variant's is higher
(every figure is better lower). Then, per policy: where turning it off cost and where turning
it on did, beyond the spread and noticeably (the means also differ by at least a least
difference per figure: a point of word errors, 0.05 s of F median, 3 MB...).

Raw records (conditions.py --json), logs and the plan (jobs.json) go to --out; --report-only
prints the tables again from them. --add runs more beside those already in --out, numbered after
them (say for variants that had a single shipped run beside them).

Usage: python3 bench/accuracy/ablation.py [--runs 3] [--limit 16] [--hiss-limit 4]
    [--cores 0-9] [--condition NAME]... [--only NAME]... [--out ablation-out] [--no-stock] [--add]
    [--report-only]
"""

import json
import os
import shlex
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))  # lib
from lib import cli, devset, paths, score  # noqa: E402

CONDITIONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "conditions.py")
SPEECH = ["quiet", "loud", "pink35", "zeros", "soft-quiet", "replies"]
SHIPPED = "shipped"
STOCK = "pocketsphinx_continuous -inmic yes"
LIBRIVOX = "quiet, LibriVox only"

# (name, what is switched off, harkline_with_args flags); the ones that fit on the cores run
# with each run's shipped build, the rest after, so those that matter most to a warm decoder
# come first.
VARIANTS = [
    ("speech-detector", "the speech detector: passed at the first sample", "--speech-detector no"),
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
    ("typical-start", "typical speech's means for a fresh decoder", "--typical-start no"),
]

# (column, how one run's record gives it, format, the least difference of the means that a
# listener or the machine would notice); every figure is better lower.
SPEECH_FIGURES = [
    ("WER %", lambda r: r["wer"], "%.1f", 1.0),
    ("no F", lambda r: r["missing"], "%.1f", 0.5),
    ("F median s", lambda r: score.median(r["to_f"]) if r["to_f"] else None, "%.2f", 0.05),
    ("F max s", lambda r: max(r["to_f"]) if r["to_f"] else None, "%.2f", 0.1),
    ("first P median s", lambda r: score.median(r["first_p"]) if r["first_p"] else None,
     "%.2f", 0.03),
    ("P rewrites %", lambda r: r.get("rewrite_share"), "%.1f", 1.0),
    ("CPU/audio s", lambda r: r.get("cpu"), "%.3f", 0.01),
    ("peak RSS MB", lambda r: r.get("rss"), "%.0f", 3),
]
HISS_FIGURES = [
    ("lines/min", lambda r: r["lines_per_minute"], "%.2f", 0.1),
    ("CPU/audio s", lambda r: r["cpu"], "%.3f", 0.01),
    ("peak RSS MB", lambda r: r["rss"], "%.0f", 3),
]


def plan(variants, runs, cores, stock=True, first_run=1):
    """Waves of jobs (variant name, run, cores, with the stock decoder). When a whole run fits on
    the cores, each wave takes as many runs as fit, the first with the stock decoder beside its
    shipped build. Otherwise each run's shipped build, with the stock decoder, and as many
    variants as fit; then the variants left over from every run, with one shipped build to each
    wave. Runs are numbered from `first_run`."""
    numbers = list(range(first_run, first_run + runs))
    whole = len(variants) + 1
    if whole + stock <= len(cores):
        waves = []
        while numbers:
            wave, free = [], list(cores)
            while numbers and len(free) >= whole + (stock and not wave):
                run = numbers.pop(0)
                beside = stock and not wave
                wave.append((SHIPPED, run, free[:1 + beside], beside))
                free = free[1 + beside:]
                wave += [(name, run, [core], False) for (name, _, _), core in zip(variants, free)]
                free = free[len(variants):]
            waves.append(wave)
        return waves
    waves, left = [], []
    fit = max(0, len(cores) - 2)
    for run in numbers:
        wave = [(SHIPPED, run, cores[:2], stock)]
        # Each run gives a variant another core, so that no core's own speed follows one.
        turn = (run - first_run) % fit if fit else 0
        turned = cores[2:][turn:] + cores[2:][:turn]
        wave += [(name, run, [core], False) for (name, _, _), core in
                 zip(variants[:fit], turned)]
        waves.append(wave)
        left += [(name, run) for name, _, _ in variants[fit:]]
    extra = numbers[-1] if numbers else first_run - 1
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
    jobs = earlier_jobs(args.out) if args.add else []
    first_wave = max([j["wave"] for j in jobs], default=0) + 1
    began = time.monotonic()
    for number, wave in enumerate(waves, first_wave):
        processes = []
        print("wave %d of %d: %s (%s)" % (number, first_wave + len(waves) - 1, ", ".join(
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
                                               stderr=subprocess.STDOUT, cwd=paths.ROOT), log))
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


def earlier_jobs(out):
    path = os.path.join(out, "jobs.json")
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return json.load(f)


def records_by_variant(out):
    """{(variant, condition): [(wave, one run's figures)]} from the records of jobs.json."""
    found = {}
    for job in earlier_jobs(out):
        path = os.path.join(out, job["json"])
        if not os.path.exists(path):
            continue
        with open(path) as f:
            for line in f:
                record = json.loads(line)
                ours = record["name"] == "harkline stream"
                variant = job["variant"] if ours else STOCK
                for condition, figures in run_figures(record):
                    found.setdefault((variant, condition), []).append((job["wave"], figures))
    return found


def run_figures(record):
    """One record's figures as (condition, figures), and its LibriVox ones for quiet."""
    if record["condition"] == "hiss":
        yield "hiss", dict(lines_per_minute=record["lines_per_minute"],
                           cpu=record["cpu_per_audio_s"], rss=record.get("peak_rss_mb"))
        return
    each = record["per_utterance"]
    yield record["condition"], of_utterances(each, record)
    recorded = [u for u in each if u["group"] in devset.PEOPLE]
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
    """mean (min-max); bold where the range and `shipped`'s do not overlap as printed, with an
    arrow up where it is the higher. Returns the text and -1, 0 or 1 (lower, overlapping,
    higher)."""
    if s is None:
        return "-", 0
    text = ("%s (%s-%s)" % (fmt, fmt, fmt)) % s
    if shipped is None:
        return text, 0
    low, high = (float(fmt % v) for v in s[1:])
    if low > float(fmt % shipped[2]):
        return "**%s** ↑" % text, 1
    if high < float(fmt % shipped[1]):
        return "**%s** ↓" % text, -1
    return text, 0


def baseline(base, others, get):
    """The shipped build's mean (min-max) beside a variant: over `base`, its runs in the same
    waves. One run has no spread of its own: it gets the spread of the other runs (`others`)
    about their mean, placed about its value."""
    s = spread(base, get)
    if s is None or len(base) > 1:
        return s
    o = spread(others, get)
    if o is None:
        return s
    return s[0], s[0] - (o[0] - o[1]), s[0] + (o[2] - o[0])


def waves_named(waves):
    waves = sorted(waves)
    if len(waves) > 1 and waves == list(range(waves[0], waves[-1] + 1)):
        return "waves %d-%d" % (waves[0], waves[-1])
    return ("waves " if len(waves) > 1 else "wave ") + ", ".join(map(str, waves))


def verdict(costs):
    off_costs, on_costs = costs
    if off_costs and not on_costs:
        return "earns its place"
    if off_costs:
        return "fails: it costs too"
    return "fails: it only costs" if on_costs else "fails: no difference seen"


def report(args, variants):
    found = records_by_variant(args.out)
    names = [name for name, _, _ in variants]
    conditions = [c for c in SPEECH[:1] + [LIBRIVOX] + SPEECH[1:] + ["hiss"]
                  if any((n, c) in found for n in [SHIPPED] + names)]
    # Each variant is measured against the shipped build of the waves it ran in: beside it.
    waves_of = {n: tuple(sorted({w for (v, _), runs in found.items() if v == n
                                 for w, _ in runs})) for n in names}
    groups = []
    for name in names:
        if waves_of[name] and waves_of[name] not in groups:
            groups.append(waves_of[name])
    # Beyond the spread, and beyond it by at least the least difference that counts.
    costs = {n: ([], []) for n in names}
    noticed = {n: ([], []) for n in names}
    what = {name: off for name, off, _ in variants}
    for condition in conditions:
        figures = HISS_FIGURES if condition == "hiss" else SPEECH_FIGURES
        rows = []
        shipped_runs = found.get((SHIPPED, condition), [])
        for group in groups:
            base = [f for w, f in shipped_runs if w in group]
            others = [f for w, f in shipped_runs if w not in group]
            listed = [(SHIPPED, "shipped, " + waves_named(group), base)]
            listed += [(n, "off: " + what[n], [f for _, f in found.get((n, condition), [])])
                       for n in names if waves_of[n] == group]
            for name, label, runs in listed:
                if not runs:
                    continue
                row = [label, len(runs)]
                for column, get, fmt, least in figures:
                    s = spread(runs, get)
                    shipped = baseline(base, others, get) if name != SHIPPED and base else None
                    text, side = cell(s, fmt, shipped)
                    if side:
                        note = "%s, %s: %s against %s" % (condition, column, fmt % s[0],
                                                         fmt % shipped[0])
                        which = 0 if side > 0 else 1
                        costs[name][which].append(note)
                        if abs(s[0] - shipped[0]) >= least:
                            noticed[name][which].append(note)
                    row.append(text)
                rows.append(row)
        stock = [f for _, f in found.get((STOCK, condition), [])]
        if stock:
            rows.append(["stock decoder (beside shipped)", len(stock)] +
                        [cell(spread(stock, get), fmt)[0] for _, get, fmt, _ in figures])
        print("\n### %s\n" % condition)
        print(score.markdown(rows, ["variant", "runs"] + [c for c, _, _, _ in figures]))
    print("\n### Does each policy earn its place?\n")
    print("Beyond the spread: the ranges over the runs do not overlap. Noticeable: also the means "
          "differ by at least %s." % ", ".join(
              "%s %s" % (c, least) for c, _, _, least in SPEECH_FIGURES + HISS_FIGURES[:1]))
    rows = []
    for name, off, flags in variants:
        off_costs, on_costs = noticed[name]
        rows.append([off, "`%s`" % flags, "; ".join(off_costs) or "-",
                     "; ".join(on_costs) or "-", verdict(costs[name]), verdict(noticed[name])])
    print(score.markdown(rows, [
        "policy", "off", "turning it off cost, noticeably (off against shipped)",
        "turning it on cost, noticeably (off better)", "verdict, beyond the spread",
        "verdict, noticeable"]))


def main():
    parser = cli.parser(__doc__)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--limit", type=int, default=16,
                        help="utterances of each speech condition (conditions.py --limit)")
    parser.add_argument("--hiss-limit", type=int, default=4)
    parser.add_argument("--cores", default="0-9", help="the cores the jobs may use")
    parser.add_argument("--condition", action="append", choices=SPEECH + ["hiss"])
    parser.add_argument("--only", action="append", choices=[n for n, _, _ in VARIANTS],
                        help="a variant to run (again for more; all by default)")
    parser.add_argument("--out", default=os.path.join(paths.ROOT, "ablation-out"))
    parser.add_argument("--no-stock", action="store_true",
                        help="no stock decoder beside the shipped build")
    parser.add_argument("--add", action="store_true",
                        help="more runs beside those already in --out, numbered after them")
    parser.add_argument("--report-only", action="store_true")
    args = parser.parse_args()
    variants = [v for v in VARIANTS if not args.only or v[0] in args.only]
    if not args.report_only:
        cores = cli.cores(args.cores)
        if len(cores) < 3:
            sys.exit("ablation.py needs at least 3 cores: the shipped build and the stock "
                     "decoder, and one variant")
        first_run = 1
        if args.add:
            first_run += max([j["run"] for j in earlier_jobs(args.out)], default=0)
        waves = plan(variants, args.runs, cores, not args.no_stock, first_run)
        print("%d variants and the shipped build, %d runs, on cores %s: %d waves"
              % (len(variants), args.runs, args.cores, len(waves)))
        run_waves(args, variants, waves)
    report(args, variants)


if __name__ == "__main__":
    main()
