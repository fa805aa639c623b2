#!/bin/sh
# Runs every benchmark of the given build and prints one table: the median
# of REPS repetitions of each case (repetitions interleaved at random within
# each program, so a noisy moment hits every case alike), its spread, its
# counters, and the targets that the cases measure.
#   scripts/bench.sh [BUILD_DIR]        REPS=5 by default
set -e
BUILD=${1:-build-bench}
REPS=${REPS:-5}
command -v python3 >/dev/null 2>&1 || { echo "bench.sh needs python3" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

found=0
for b in "$BUILD"/bench/bench_*; do
  [ -x "$b" ] && [ -f "$b" ] || continue
  found=1
  name=$(basename "$b")
  echo "running $name ..." >&2
  if ! "$b" --benchmark_repetitions="$REPS" --benchmark_enable_random_interleaving=true \
       --benchmark_out="$tmp/$name.json" --benchmark_out_format=json >"$tmp/$name.log" 2>&1; then
    cat "$tmp/$name.log" >&2
    echo "$name failed" >&2
    exit 1
  fi
done
[ "$found" = 1 ] || { echo "no benchmarks in $BUILD/bench: build with SB_BUILD_BENCH=ON" >&2; exit 1; }

python3 - "$tmp"/*.json <<'EOF'
import json, sys, os

def seconds(value, unit):
    return value * {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[unit]

def human(s):
    for unit, scale in (("s", 1), ("ms", 1e-3), ("us", 1e-6), ("ns", 1e-9), ("ps", 1e-12)):
        if abs(s) >= scale:
            return "%.4g %s" % (s / scale, unit)
    return "0"

rows, median = [], {}
context = None
for path in sys.argv[1:]:
    with open(path) as f:
        data = json.load(f)
    context = context or data.get("context", {})
    program = os.path.basename(path)[:-5]
    by_name = {}
    for b in data["benchmarks"]:
        if b.get("run_type") != "aggregate":
            continue
        name = b["run_name"].replace("/manual_time", "")
        by_name.setdefault(name, {})[b["aggregate_name"]] = b
    for name, agg in by_name.items():
        m = agg.get("median")
        if not m:
            continue
        t = seconds(m["real_time"], m["time_unit"])
        cv = agg.get("cv", {}).get("real_time")
        skip = {"name", "run_name", "run_type", "repetitions", "repetition_index", "threads",
                "aggregate_name", "aggregate_unit", "iterations", "real_time", "cpu_time",
                "time_unit", "family_index", "per_family_instance_index", "error_occurred",
                "error_message"}
        counters = {k: v for k, v in m.items() if k not in skip}
        median[name] = (t, counters)
        rows.append((program, name, t, cv, counters))

def counter_text(c):
    out = []
    for k, v in sorted(c.items()):
        if k.startswith("per_") or 0 < abs(v) < 1e-3:  # seconds per something
            out.append("%s=%s" % (k, human(v)))
        else:
            out.append("%s=%.3g" % (k, v))
    return " ".join(out)

print("%-20s %-34s %10s %6s  %s" % ("program", "case", "median", "cv", "counters (medians)"))
for program, name, t, cv, c in sorted(rows, key=lambda r: (r[0], r[1])):
    print("%-20s %-34s %10s %5s%%  %s" % (program, name, human(t), "-" if cv is None else "%.1f" % (100 * cv), counter_text(c)))

def get(name, counter=None):
    if name not in median:
        return None
    t, c = median[name]
    return t if counter is None else c.get(counter)

print()
print("%-58s %-14s %-10s %s" % ("target", "measured", "goal", "verdict"))
def target(what, value, goal, ok, fmt="%.3g"):
    shown = "not run" if value is None else fmt % value
    verdict = "-" if value is None or ok is None else ("met" if ok(value) else "MISSED")
    print("%-58s %-14s %-10s %s" % (what, shown, goal, verdict))

pct = get("BM_BlockServiceHandler/8/16", "pct_of_block")
target("block service 8 ch + 16 samples, median % of block", pct, "< 3", lambda v: v < 3, "%.2f %%")
d, s = get("BM_RenderDirect/4/10"), get("BM_RenderSimulated/4/10")
target("render through the machine / direct (4 ch)", s / d if d and s else None, "<= 1.3", lambda v: v <= 1.3)
d8, s8 = get("BM_RenderDirect/8/10"), get("BM_RenderSimulated/8/10")
target("render through the machine / direct (8 ch)", s8 / d8 if d8 and s8 else None, "<= 1.3", lambda v: v <= 1.3)
b4, b8 = get("BM_RenderStepBlocks/4/10"), get("BM_RenderStepBlocks/8/10")
target("render stepped by blocks (as modplay) / direct (4 ch)", b4 / d if d and b4 else None, "<= 1.3", lambda v: v <= 1.3)
r4, r8 = get("BM_Renderer/4"), get("BM_Renderer/8")
target("renderer per frame, 8 ch / 4 ch", r8 / r4 if r4 and r8 else None, "<= 2.2", lambda v: v <= 2.2)
target("whole render per frame, 8 ch / 4 ch", s8 / s if s and s8 else None, "<= 2.2", lambda v: v <= 2.2)
# Growth is judged the way modplay renders; step_frames keeps the whole
# capture in one growing vector, which costs more the longer it gets.
per = [get("BM_RenderStepBlocks/4/%d" % n, "per_music_s") for n in (5, 10, 20, 40)]
if all(per):
    target("render per music second, max/min over 5-40 s", max(per) / min(per), "<= 1.15 (linear)", lambda v: v <= 1.15)
per = [get("BM_RenderSimulated/4/%d" % n, "per_music_s") for n in (5, 10, 20, 40)]
if all(per):
    target("the same, one step_frames keeping the capture", max(per) / min(per), "(compare)", None)
if context:
    print()
    print("machine: %s CPUs at %s MHz, load %s" % (context.get("num_cpus"), context.get("mhz_per_cpu"),
          " ".join("%.2f" % x for x in context.get("load_avg", []))))
EOF
