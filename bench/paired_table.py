#!/usr/bin/env python3
"""Prints the table of a paired comparison from sonfold_bench's JSON files.

Usage: paired_table.py DIR TIME A B LABEL
  DIR    holds A-<round>.json and B-<round>.json (Google Benchmark's --benchmark_out)
  TIME   the field compared: real_time or cpu_time
  A, B   the two variants; the ratio is A / B (of the medians, and of the fastest runs)
  LABEL  the heading of the variant column
"""
import glob
import json
import statistics
import sys

out, field, a_name, b_name, label = sys.argv[1:6]
times = {}
for path in sorted(glob.glob(out + "/*.json")):
    variant = path.rsplit("/", 1)[1].split("-")[0]
    for b in json.load(open(path))["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        ms = b[field] / 1e6 if b["time_unit"] == "ns" else b[field]
        times.setdefault((b["run_name"], variant), []).append(ms)
case_head = "case (CPU time)" if field == "cpu_time" else "case"
print(f"{case_head:28} {label:9} {'runs':>4} {'median ms':>10} {'fastest ms':>10}")
for case in sorted({c for c, _ in times}):
    for v in (a_name, b_name):
        t = times[(case, v)]
        print(f"{case:28} {v:9} {len(t):4} {statistics.median(t):10.1f} {min(t):10.1f}")
    a, b = times[(case, a_name)], times[(case, b_name)]
    print(f"{case:28} {'ratio':9} {'':4} {statistics.median(a) / statistics.median(b):10.3f}"
          f" {min(a) / min(b):10.3f}")
