#!/usr/bin/env python3
"""Prints the figures of one run.sh run: medians, ratios against their targets, memory.

  report.py RESULTS_DIR SCALE [THREADS]

RESULTS_DIR holds WEB.json (hyperfine's export), WEB.two-cores.json (one thread
against two on two cores), WEB.memory and WEB.memory-threads (peak KB of a first
and a second pelmo run, on one thread and on the default THREADS) and
scanner.json (Google Benchmark's export), as run.sh leaves them.
"""

import json
import os
import sys

# (web, what, numerator, denominator, bound, kind): kind "max" wants
# numerator/denominator <= bound, "min" wants it >= bound.
TARGETS = [
    ("judged-medium", "first run vs floor", "pelmo first", "floor", 2.0, "max"),
    ("judged-medium", "second run vs floor", "pelmo second", "floor", 1.3, "max"),
    ("judged-medium", "minify-html vs first run", "minify-html", "pelmo first", 1.0, "min"),
    ("judged-many", "first run vs cp -r", "pelmo first", "cp -r", 1.2, "max"),
    ("judged-medium.two-cores", "two threads vs one", "two cores, two threads",
     "two cores, one thread", 1.0, "max"),
    ("judged-many.two-cores", "two threads vs one", "two cores, two threads",
     "two cores, one thread", 1.0, "max"),
    ("medium", "first run vs floor", "pelmo first", "floor", 2.0, "max"),
    ("medium", "second run vs floor", "pelmo second", "floor", 1.3, "max"),
    ("many", "first run vs cp -r", "pelmo first", "cp -r", 1.2, "max"),
    ("deep", "first run vs cp -r", "pelmo first", "cp -r", 3.0, "max"),
]
GROWTH_BOUND = 11.0
# One thread within 32 MB; each thread of the default may add 8 MB.
MEMORY_BOUND_KB = 32 * 1024
MEMORY_PER_THREAD_KB = 8 * 1024
MEMORY_WEBS = ("medium", "many", "judged-medium", "judged-many")


def load(results):
    medians = {}
    for name in sorted(os.listdir(results)):
        if name.endswith(".json") and name != "scanner.json":
            with open(os.path.join(results, name)) as f:
                data = json.load(f)
            medians[name[:-5]] = {r["command"]: r["median"] for r in data["results"]}
    memory = {}
    for suffix in (".memory", ".memory-threads"):
        for name in sorted(os.listdir(results)):
            if name.endswith(suffix):
                with open(os.path.join(results, name)) as f:
                    fields = f.read().split()
                memory.setdefault(name[:-len(suffix)], {})[suffix] = [int(x) for x in fields if x.isdigit()]
    return medians, memory


def verdict(value, bound, kind):
    good = value <= bound if kind == "max" else value >= bound
    return "ok  " if good else "MISS"


def print_medians(medians):
    print("\nMedians in seconds (ratio to floor, ratio to cp -r):")
    for web, times in medians.items():
        print("  %s" % web)
        for command, t in times.items():
            ratios = []
            for base in ("floor", "cp -r"):
                if base in times and times[base] > 0:
                    ratios.append("%6.2f x %s" % (t / times[base], base))
            print("    %-24s %9.4f   %s" % (command, t, "   ".join(ratios)))


def print_targets(medians, memory, scale, threads):
    print("\nTargets%s:" % ("" if scale == 1.0 else " (scale %g: full-scale targets, indicative)" % scale))
    for web, what, num, den, bound, kind in TARGETS:
        times = medians.get(web, {})
        if num not in times or den not in times:
            print("  ----  %-23s %-26s not measured" % (web, what))
            continue
        ratio = times[num] / times[den]
        print("  %s  %-23s %-26s %6.2f  (%s %g)" % (verdict(ratio, bound, kind), web, what, ratio,
                                                  "<=" if kind == "max" else ">=", bound))
    if "pelmo first" in medians.get("many", {}) and "pelmo first" in medians.get("10k", {}):
        growth = medians["many"]["pelmo first"] / medians["10k"]["pelmo first"]
        print("  %s  %-23s %-26s %6.2f  (<= %g)" % (verdict(growth, GROWTH_BOUND, "max"), "many",
                                                 "time(many) / time(10k)", growth, GROWTH_BOUND))
    for web in MEMORY_WEBS:
        for suffix, what, bound in ((".memory", "peak memory, one thread", MEMORY_BOUND_KB),
                                    (".memory-threads", "peak memory, %d threads" % threads,
                                     MEMORY_BOUND_KB + threads * MEMORY_PER_THREAD_KB)):
            kb = memory.get(web, {}).get(suffix)
            if kb:
                peak = max(kb)
                print("  %s  %-23s %-26s %6.1f MB (<= %d MB)" % (
                    verdict(peak, bound, "max"), web, what, peak / 1024, bound // 1024))
    print("\nPeak memory of pelmo (first run / second run; one thread, then the default):")
    for web, runs in memory.items():
        print("  %-13s %s" % (web, "   ".join(
            " / ".join("%.1f MB" % (k / 1024) for k in runs[s]) for s in (".memory", ".memory-threads")
            if s in runs)))


def print_scanner(results):
    path = os.path.join(results, "scanner.json")
    if not os.path.exists(path):
        return
    with open(path) as f:
        data = json.load(f)
    print("\nScanner throughput (rewrite_html over memory):")
    for b in data["benchmarks"]:
        if b.get("error_occurred"):
            print("  %-36s skipped: %s" % (b["name"], b.get("error_message", "")))
            continue
        print("  %-36s %8.1f MB/s  (%.1f MB in, %.1f MB out)" % (
            b["name"], b["bytes_per_second"] / 1e6, b.get("input_MB", 0), b.get("output_MB", 0)))


def main():
    results, scale = sys.argv[1], float(sys.argv[2])
    threads = int(sys.argv[3]) if len(sys.argv) > 3 else os.cpu_count() or 1
    medians, memory = load(results)
    print_medians(medians)
    print_targets(medians, memory, scale, threads)
    print_scanner(results)


if __name__ == "__main__":
    main()
