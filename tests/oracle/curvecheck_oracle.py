#!/usr/bin/python3
"""Rise/fall ratios and two-sided filtering, computed as the nonlinearity
check describes them, for curvecheck's tests."""
import json
import os

import numpy as np
from scipy import signal


def two_sides_filter(b, a, y):
    y = np.asarray(y, dtype=float)
    yf1 = signal.lfilter(b, a, y - y[0]) + y[0]
    yf1_r = yf1[::-1]
    yf2 = signal.lfilter(b, a, yf1_r - yf1_r[0]) + yf1_r[0]
    return yf2[::-1]


def nonlinear_ratio(xv, resample_rate=60, threshold=0.1, Bs=(1,), As=(1, 1)):
    xv_slow = np.asarray(xv, dtype=float)[::resample_rate]
    bz, az, _ = signal.cont2discrete((list(Bs), list(As)), dt=1)
    filtered = two_sides_filter(bz[0], az, xv_slow)
    diff = np.diff(filtered, prepend=filtered[0])
    t = threshold * np.std(diff)
    up = diff[diff > t]
    down = diff[diff < -t]
    up_rate = float(np.abs(np.mean(up)) * 60 / resample_rate) if len(up) else None
    down_rate = float(np.abs(np.mean(down)) * 60 / resample_rate) if len(down) else None
    if up_rate is None or down_rate is None:
        return -1, up_rate, down_rate
    larger = down_rate if down_rate > up_rate else up_rate
    smaller = down_rate if down_rate < up_rate else up_rate
    return float(larger / smaller), up_rate, down_rate


def triangle(q64, n=600):
    """Kept samples rising by 1 up to 30, then falling by q64 / 64 down to 0,
    repeated; each held for 60 source samples."""
    q = q64 / 64.0
    v, up, out = 0.0, True, []
    for _ in range(n):
        out.append(v)
        if up:
            v += 1.0
            up = v < 30
        else:
            v -= q
            up = v <= 0
    return np.repeat(np.array(out), 60)


def main():
    # Inputs that the tests rebuild exactly: an integer random walk and a
    # sawtooth of linspace ramps.
    k = np.arange(5000)
    walk = np.cumsum(((k * k * 31 + k * 17) % 101 - 50).astype(float)) / 8.0 + 50.0
    pattern = [0, 600, 540, 480, 420, 360, 300, 240, 180, 120, 60] * 10
    sawtooth = np.concatenate([np.linspace(0, 100, 400), np.linspace(100, 0, 80)] * 12) + 20.0
    cases = [
        ("pattern_default", pattern, 1, [1], [1, 1]),
        ("pattern_slow", pattern, 1, [1], [5, 1]),
        ("walk_r60", walk.tolist(), 60, [1], [1, 1]),
        ("walk_r60_slow", walk.tolist(), 60, [1], [5, 1]),
        ("walk_r7", walk.tolist(), 7, [1], [1, 1]),
        ("sawtooth_r60", sawtooth.tolist(), 60, [1], [1, 1]),
        ("sawtooth_r60_slow", sawtooth.tolist(), 60, [1], [5, 1]),
    ]
    ratios = []
    for name, xv, r, bs, as_ in cases:
        ratio, up, down = nonlinear_ratio(xv, r, 0.1, bs, as_)
        ratios.append({"name": name, "resample_rate": r, "Bs": bs,
                       "As": as_, "diff_ratio": ratio, "up_mean_minute": up,
                       "down_mean_minute": down})

    # Task_45 on a record whose automatic stretch is the sawtooth: the four
    # ratios and the reported rate.
    n_auto = len(sawtooth)
    sp = np.full(n_auto, 60.0)
    pv = sp - 0.3 * sawtooth
    op = sawtooth
    vals = [nonlinear_ratio(sp - pv, 60, 0.1, [1], [1, 1])[0],
            nonlinear_ratio(op, 60, 0.1, [1], [1, 1])[0],
            nonlinear_ratio(sp - pv, 60, 0.1, [1], [5, 1])[0],
            nonlinear_ratio(op, 60, 0.1, [1], [5, 1])[0]]
    best = vals[0]
    for v in vals[1:]:
        if v > best:
            best = v
    task = {"n_auto": n_auto, "ratios": vals, "rate": float(np.round(best, 2))}

    # Task_45 with a constant control error (no ratio there) and the triangle
    # as OP: the rate is the larger OP ratio, rounded.
    thresholds = []
    for q64 in (96, 97, 128):
        op = triangle(q64)
        r1 = nonlinear_ratio(op, 60, 0.1, [1], [1, 1])[0]
        r5 = nonlinear_ratio(op, 60, 0.1, [1], [5, 1])[0]
        thresholds.append({"q64": q64, "rate": float(np.round(max(r1, r5), 2))})

    b = [0.0, 1 - np.exp(-1.0)]
    a = [1.0, -np.exp(-1.0)]
    y = (np.sin(np.arange(40) / 3.0) * 10 + 100).tolist()
    filt = {"b": b, "a": a, "y": y, "out": two_sides_filter(b, a, y).tolist()}

    # Filters outside the nonlinearity check's own: a single denominator
    # coefficient with a numerator longer than the series, and no numerator.
    other_filters = []
    for b_, a_, y_ in [
        ([0.2428499070790021, -1.656345427042233, 0.656104877556666, 1.1434530226920894,
          -0.45261100300789897, 0.4304857455543092], [2.795594072621906],
         [-3.943520554588936, -8.624048655156082, -20.32552427456725, 14.104234840116703,
          -0.47632237192333937]),
        ([], [1.0, -0.5], [3.0, 4.0, 1.0]),
    ]:
        other_filters.append({"b": b_, "a": a_, "y": y_, "out": two_sides_filter(b_, a_, y_).tolist()})

    path = os.path.join(os.path.dirname(__file__), "..", "data", "curvecheck.json")
    with open(path, "w") as f:
        json.dump({"ratios": ratios, "task": task, "thresholds": thresholds,
                   "two_sides_filter": filt, "other_filters": other_filters}, f)


main()
