#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Unit results and process capability worked out again from the record file alone.

Usage: units_check.py RECORD.sqlite UNITS.csv FIGURES.csv

Reads the last session's readings with Python's own sqlite3, forms the units (a serial,
or for readings without one: one unit per channel per stretch of its log between clears
still in force), takes each unit's last reading at the frame's full resolution, and
computes Pp/Ppk (sample standard deviation), Cp/Cpk (MR-bar / 1.128 of consecutive units in
the order of their last reading), Bissell's 95 % lower bound of Ppk and the pooled
within-unit spread. Compares with the program's unit CSV and figures; prints "agree" and
exits 0, or names every difference and exits 1.
"""
import csv
import math
import sqlite3
import statistics
import sys

PER_DAY = 0.0864
PER_MONTH = 2.592


def full_value(sign_byte, count, mode):
    ppm = count * 62.5 / 1024.0
    value = ppm * PER_DAY if mode == "S/D" else ppm * PER_MONTH if mode == "S/M" else ppm
    return value if sign_byte == 1 else -value


def main():
    db_path, units_path, figures_path = sys.argv[1:4]
    db = sqlite3.connect("file:" + db_path + "?mode=ro", uri=True)
    session = db.execute("SELECT max(id) FROM sessions").fetchone()[0]
    clears = {}
    for channel, last_seq in db.execute(
            "SELECT channel, last_seq FROM clears WHERE session = ? AND undone_order IS NULL", (session,)):
        clears.setdefault(channel, []).append(last_seq)

    units = {}  # (mode, limit) -> name -> dict
    names = {}
    counters = {}
    for (seq, channel, mode, limit, shown, verdict, sign_byte, count, serial, utc_ms) in db.execute(
            "SELECT seq, channel, mode, limit_text, value, verdict, sign_byte, count, coalesce(unit_serial, ''), "
            "utc_ms FROM readings WHERE session = ? ORDER BY seq", (session,)):
        if serial:
            name = serial
        else:
            stretch = sum(1 for c in clears.get(channel, []) if c < seq)
            key = (channel, stretch)
            if key not in names:
                counters[channel] = counters.get(channel, 0) + 1
                names[key] = "通道%d #%d" % (channel, counters[channel])
            name = names[key]
        group = units.setdefault((mode, limit), {})
        u = group.setdefault(name, {"readings": 0, "per_channel": {}, "anonymous": not serial})
        u["readings"] += 1
        u["result"] = full_value(sign_byte, count, mode)
        u["verdict"] = verdict
        u["last_seq"] = seq
        u["channel"] = channel
        u["per_channel"].setdefault(channel, []).append(u["result"])

    problems = []

    # The unit CSV.
    with open(units_path, encoding="utf-8-sig", newline="") as f:
        rows = list(csv.DictReader(f))
    listed = {(r["mode"], r["limit_text"], r["unit_serial"]): r for r in rows}
    expected_rows = sum(len(g) for g in units.values())
    if len(rows) != expected_rows:
        problems.append("units CSV has %d rows, expected %d" % (len(rows), expected_rows))
    for (mode, limit), group in units.items():
        order = sorted(group, key=lambda n: group[n]["last_seq"])
        listed_order = [r["unit_serial"] for r in rows if (r["mode"], r["limit_text"]) == (mode, limit)]
        if listed_order != order:
            problems.append("%s %s: production order %s, CSV %s" % (mode, limit, order[:5], listed_order[:5]))
        for name, u in group.items():
            r = listed.get((mode, limit, name))
            if r is None:
                problems.append("no CSV row for %s %s %s" % (mode, limit, name))
                continue
            if int(r["readings"]) != u["readings"] or r["verdict"] != u["verdict"]:
                problems.append("%s: readings/verdict %s/%s, expected %d/%s"
                                % (name, r["readings"], r["verdict"], u["readings"], u["verdict"]))
            if abs(float(r["result_value"]) - u["result"]) > 1e-12:
                problems.append("%s: result %s, expected %r" % (name, r["result_value"], u["result"]))
            if r["anonymous"] != ("1" if u["anonymous"] else "0"):
                problems.append("%s: anonymous %s" % (name, r["anonymous"]))

    # The figures, per group and channel (0: all).
    with open(figures_path, newline="") as f:
        figures = list(csv.DictReader(f))
    checked = 0
    for row in figures:
        group = units[(row["mode"], row["limit_text"])]
        channel = int(row["channel"])
        members = sorted((u for u in group.values() if channel == 0 or u["channel"] == channel),
                         key=lambda u: u["last_seq"])
        x = [u["result"] for u in members]
        limit = float(row["limit_text"])
        want = {"n": len(x)}
        if len(x) >= 2:
            mean = statistics.fmean(x)
            sd = statistics.stdev(x)
            mr = statistics.fmean(abs(b - a) for a, b in zip(x, x[1:]))
            sigma_within = mr / 1.128
            nearer = min(limit - mean, mean + limit)
            want.update(mean=mean, sd=sd, mr=mr, pp=2 * limit / (6 * sd), ppk=nearer / (3 * sd),
                        cp=2 * limit / (6 * sigma_within), cpk=nearer / (3 * sigma_within))
            n = len(x)
            want["ppk_lower"] = want["ppk"] - 1.96 * math.sqrt(1 / (9 * n) + want["ppk"] ** 2 / (2 * (n - 1)))
        squares, df = 0.0, 0
        for u in members if channel == 0 else group.values():
            for k, values in u["per_channel"].items():
                if (channel == 0 or k == channel) and len(values) >= 3:
                    after = values[1:]
                    squares += statistics.variance(after) * (len(after) - 1)
                    df += len(after) - 1
        if channel == 0:  # every unit's readings, whichever channel took its result
            squares, df = 0.0, 0
            for u in group.values():
                for values in u["per_channel"].values():
                    if len(values) >= 3:
                        after = values[1:]
                        squares += statistics.variance(after) * (len(after) - 1)
                        df += len(after) - 1
        if df:
            want["repeatability"] = math.sqrt(squares / df)
        if int(row["n"]) != want["n"]:
            problems.append("%s %s channel %d: n %s, expected %d" % (row["mode"], row["limit_text"], channel, row["n"],
                                                                      want["n"]))
        for key in ("mean", "sd", "mr", "pp", "ppk", "ppk_lower", "cp", "cpk", "repeatability"):
            got = float(row[key])
            if key not in want:
                if not math.isnan(got) and key not in ("mean",):
                    problems.append("%s channel %d: %s is %r, expected none" % (row["mode"], channel, key, got))
                continue
            if not math.isclose(got, want[key], rel_tol=1e-9, abs_tol=1e-12):
                problems.append("%s %s channel %d: %s %r, expected %r" % (row["mode"], row["limit_text"], channel,
                                                                          key, got, want[key]))
            checked += 1
    if problems:
        print("\n".join(problems))
        return 1
    print("agree: %d units, %d figures" % (expected_rows, checked))
    return 0


if __name__ == "__main__":
    sys.exit(main())
