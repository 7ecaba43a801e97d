#!/usr/bin/python3
"""The fleet benchmark's scrape figures from Prometheus' own samples: reads the answers of
two range-vector queries of its HTTP API (/api/v1/query of `up{job="kavon"}[RUN]` and of
`scrape_duration_seconds{job="kavon"}[RUN]`) and prints one line:

  SCRAPES FAILED SERIES MEDIAN P99 MAX

SCRAPES is every `up` sample, FAILED those at 0, SERIES the targets that have samples; the
durations are over every scrape of every target (nearest rank). The targets with failed
scrapes go to standard error, one line each (`failed: INSTANCE N of M`, the worst first, at
most 20). Exit status 1 when an answer is not a successful matrix.

Usage: fleet_samples.py UP.json DURATION.json
"""
import json
import math
import sys


def samples(path):
    with open(path) as f:
        doc = json.load(f)
    if doc.get("status") != "success" or doc["data"]["resultType"] != "matrix":
        raise ValueError(f"{path}: not a successful matrix: {json.dumps(doc)[:200]}")
    return [[float(v) for _, v in series["values"]] for series in doc["data"]["result"]]


def failures(path):
    """(instance, failed, scrapes) of each series with a failed scrape, the worst first."""
    with open(path) as f:
        doc = json.load(f)
    out = []
    for series in doc["data"]["result"]:
        values = [float(v) for _, v in series["values"]]
        bad = sum(1 for v in values if v == 0)
        if bad:
            out.append((series["metric"].get("instance", "?"), bad, len(values)))
    return sorted(out, key=lambda x: -x[1])


def rank(sorted_values, q):
    """The nearest-rank quantile q of sorted_values."""
    return sorted_values[max(0, math.ceil(q * len(sorted_values)) - 1)]


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: fleet_samples.py UP.json DURATION.json")
    try:
        up = samples(sys.argv[1])
        durations = sorted(v for series in samples(sys.argv[2]) for v in series)
    except (OSError, ValueError, KeyError, TypeError) as e:
        print(f"fleet_samples: {e}", file=sys.stderr)
        sys.exit(1)
    scrapes = sum(len(s) for s in up)
    failed = sum(1 for s in up for v in s if v == 0)
    for instance, bad, total in failures(sys.argv[1])[:20]:
        print(f"failed: {instance} {bad} of {total}", file=sys.stderr)
    if not durations:
        print(scrapes, failed, len(up), "nan nan nan")
        return
    print(scrapes, failed, len(up), "%.4f %.4f %.4f" %
          (rank(durations, 0.5), rank(durations, 0.99), durations[-1]))


if __name__ == "__main__":
    main()
