#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The gauge R&R's two-way table and figures against statsmodels' ANOVA.

Generates crossed designs with known variance components (unit, channel, unit x channel,
repeatability), feeds them to gauge_table (argv[1]) and holds every line of its table and
every figure against one computed here from statsmodels' own table. One design has a
strong interaction (kept), one none (pooled into repeatability, p > 0.25).
"""
import subprocess
import sys

import numpy as np
import pandas as pd
from scipy import stats
import statsmodels.api as sm
from statsmodels.formula.api import ols

TABLE = sys.argv[1]
failures = []


def close(name, mine, theirs, rel=1e-9, abs_=1e-10):
    if not abs(mine - theirs) <= max(abs_, rel * abs(theirs)):
        failures.append(f"{name}: gauge_table {mine!r}, statsmodels {theirs!r}")


def design(seed, n, k, r, sd_unit, sd_channel, sd_inter, sd_rep, mean=3.0):
    rng = np.random.default_rng(seed)
    unit = rng.normal(0, sd_unit, n)
    channel = rng.normal(0, sd_channel, k)
    inter = rng.normal(0, sd_inter, (n, k))
    rows = []
    for t in range(r):
        for j in range(k):
            for i in range(n):
                rows.append((f"U{i + 1:02d}", j + 1, mean + unit[i] + channel[j] + inter[i, j] + rng.normal(0, sd_rep)))
    return pd.DataFrame(rows, columns=["unit", "channel", "y"])


def check(label, data, tolerance, expect_pooled):
    text = "".join(f"{u},{c},{y!r}\n" for u, c, y in data.itertuples(index=False))
    run = subprocess.run([TABLE, repr(tolerance)], input=text, capture_output=True, text=True)
    if run.returncode != 0:
        failures.append(f"{label}: gauge_table failed: {run.stderr}")
        return
    mine = {name: float(value) for name, value in (line.split(",") for line in run.stdout.split())}

    model = ols("y ~ C(unit) * C(channel)", data=data).fit()
    table = sm.stats.anova_lm(model, typ=2)
    n, k = data.unit.nunique(), data.channel.nunique()
    r = len(data) // (n * k)
    rows = {"unit": "C(unit)", "channel": "C(channel)", "interaction": "C(unit):C(channel)", "repeatability": "Residual"}
    ms = {}
    for mine_name, their_name in rows.items():
        ss, df = table.loc[their_name, "sum_sq"], table.loc[their_name, "df"]
        close(f"{label} {mine_name} SS", mine[f"{mine_name}_ss"], ss)
        close(f"{label} {mine_name} df", mine[f"{mine_name}_df"], df)
        ms[mine_name] = ss / df
    close(f"{label} total SS", mine["total_ss"], float(((data.y - data.y.mean()) ** 2).sum()))
    # statsmodels tests every term against the residual; so does the table for the interaction.
    close(f"{label} interaction F", mine["interaction_f"], table.loc["C(unit):C(channel)", "F"])
    p_inter = table.loc["C(unit):C(channel)", "PR(>F)"]
    close(f"{label} interaction p", mine["interaction_p"], p_inter, rel=1e-7, abs_=1e-12)

    pooled = p_inter > 0.25
    if pooled != expect_pooled:
        failures.append(f"{label}: the generated design was meant to be {'pooled' if expect_pooled else 'kept'}, "
                        f"interaction p = {p_inter}")
    close(f"{label} pooled", mine["pooled"], 1.0 if pooled else 0.0)
    if pooled:
        e = (table.loc["C(unit):C(channel)", "sum_sq"] + table.loc["Residual", "sum_sq"]) / (
            table.loc["C(unit):C(channel)", "df"] + table.loc["Residual", "df"])
        e_df = table.loc["C(unit):C(channel)", "df"] + table.loc["Residual", "df"]
        v_ev, v_int = e, 0.0
        v_av = max(0.0, (ms["channel"] - e) / (n * r))
        v_pv = max(0.0, (ms["unit"] - e) / (k * r))
        against, against_df = e, e_df
    else:
        v_ev = ms["repeatability"]
        v_int = max(0.0, (ms["interaction"] - ms["repeatability"]) / r)
        v_av = max(0.0, (ms["channel"] - ms["interaction"]) / (n * r))
        v_pv = max(0.0, (ms["unit"] - ms["interaction"]) / (k * r))
        against, against_df = ms["interaction"], (n - 1) * (k - 1)
    for term, df in (("unit", n - 1), ("channel", k - 1)):
        f = ms[term] / against
        close(f"{label} {term} F", mine[f"{term}_f"], f)
        close(f"{label} {term} p", mine[f"{term}_p"], stats.f.sf(f, df, against_df), rel=1e-7, abs_=1e-12)
    grr = np.sqrt(v_ev + v_av + v_int)
    pv = np.sqrt(v_pv)
    tv = np.sqrt(grr ** 2 + pv ** 2)
    for name, value in (("ev", np.sqrt(v_ev)), ("av", np.sqrt(v_av)), ("int", np.sqrt(v_int)), ("grr", grr),
                        ("pv", pv), ("tv", tv), ("pct_grr_tv", 100 * grr / tv),
                        ("pct_grr_tol", 100 * 6 * grr / tolerance), ("ndc", np.floor(1.41 * pv / grr))):
        close(f"{label} {name}", mine[name], value)
    print(f"{label}: interaction p {p_inter:.4f} ({'pooled' if pooled else 'kept'}), "
          f"%GRR {mine['pct_grr_tv']:.2f}, ndc {mine['ndc']:.0f}")


# Ten units, five channels, three trials: the operator's session. A unit x channel
# interaction three times the repeatability is kept.
check("interaction", design(seed=33, n=10, k=5, r=3, sd_unit=1.0, sd_channel=0.2, sd_inter=0.3, sd_rep=0.1),
      tolerance=8.0, expect_pooled=False)
# No interaction at all: its mean square is repeatability's, and it is pooled.
check("pooled", design(seed=37, n=10, k=5, r=3, sd_unit=1.0, sd_channel=0.2, sd_inter=0.0, sd_rep=0.1),
      tolerance=8.0, expect_pooled=True)
# Readings far from zero with a small spread (a slow clock in S/M): no digits lost.
check("offset", design(seed=35, n=6, k=3, r=2, sd_unit=0.05, sd_channel=0.01, sd_inter=0.0, sd_rep=0.02, mean=-250.0),
      tolerance=4.0, expect_pooled=True)

if failures:
    print("\n".join(failures))
    sys.exit(1)
