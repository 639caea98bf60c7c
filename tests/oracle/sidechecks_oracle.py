#!/usr/bin/python3
"""Reference values for the summary tasks, computed with NumPy.

Writes tests/data/sidechecks_statistics.txt (signal statistics over the usable
samples) and tests/data/sidechecks_overall.txt (overall score). Run with
Debian's /usr/bin/python3 (python3-numpy).
"""
import os

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "data")


def runs_of_one(state):
    """Start and exclusive end of every run of samples equal to 1."""
    flags = np.concatenate(([0], (np.abs(state - 1) <= 1e-05).astype(int), [0]))
    d = np.diff(flags)
    return list(zip(np.where(d == 1)[0], np.where(d == -1)[0]))


def statistics(rng, path):
    n = 700
    step = 3
    SP = 500.0 + np.round(rng.normal(0.0, 3.0, n).cumsum(), 3)
    PV = SP + rng.normal(0.0, 1.7, n)
    OP = np.round(40.0 + rng.normal(0.0, 0.5, n).cumsum(), 2)
    OP[100:160] = OP[100]  # a held valve: no moves there
    state = rng.choice([0, 1, 1, 1, 2], n)

    usable = state == 1
    SP2, OP2, PV2 = SP[usable], OP[usable], PV[usable]
    three_std_est = 3 * np.std(PV2)
    error = PV2 - SP2
    error_max = np.max(error)
    if 0 > error_max:
        error_max = 0
    error_min = np.min(error)
    if 0 < error_min:
        error_min = 0
    error_min = abs(error_min)
    OP_resampled = OP2[::step]
    OP_movement_count = int(np.sum(np.abs(np.diff(OP_resampled)) > 1e-05))
    expected = [
        ("error_max", error_max), ("error_min", error_min), ("SP_mean", np.mean(SP2)),
        ("PV_mean", np.mean(PV2)), ("PV_max", np.max(PV2)), ("PV_min", np.min(PV2)),
        ("OP_mean", np.mean(OP2)), ("OP_max", np.max(OP2)), ("OP_min", np.min(OP2)),
        ("OP_movement_count", OP_movement_count), ("three_std_est", three_std_est),
    ]
    with open(path, "w") as f:
        f.write("# n step, then n rows SP OP PV state, then the expected statistics\n")
        f.write(f"{n} {step}\n")
        for i in range(n):
            f.write(f"{float(SP[i])!r} {float(OP[i])!r} {float(PV[i])!r} {int(state[i])}\n")
        for name, value in expected:
            text = repr(int(value)) if isinstance(value, (int, np.integer)) else repr(float(value))
            f.write(f"{name} {text}\n")


def overall(rng, path):
    n = 400
    state = np.ones(n, dtype=np.int64)
    state[50:53] = 0
    state[200:260] = 0
    state[399] = 0
    bias = np.round(rng.uniform(-5.0, 110.0, n), 2)  # fractional scores
    osc = rng.integers(0, 121, n)
    bench = rng.integers(-3, 105, n)
    bias[5:15] = 29.0
    osc[5:15] = 100
    bench[5:15] = 100

    work = np.zeros(n)
    for s1, s2 in runs_of_one(state):
        ocillation_weight = np.interp(osc[s1:s2], [0, 100], [0.0, 1.0])
        PV_bias_weight = np.interp(bias[s1:s2], [0, 100], [0.0, 1.0])
        PV_benchmark_weight = np.interp(bench[s1:s2], [0, 100], [0.0, 1.0])
        work[s1:s2] = 100 * PV_benchmark_weight * PV_bias_weight * ocillation_weight
    positive = work[work > 0]
    score = 0 if positive.size == 0 else int(round(np.mean(positive)))
    array = work.astype(np.int32)
    with open(path, "w") as f:
        f.write("# n, then n rows bias osc bench state expected_array, then the expected score\n")
        f.write(f"{n}\n")
        for i in range(n):
            f.write(f"{float(bias[i])!r} {int(osc[i])} {int(bench[i])} {int(state[i])} {int(array[i])}\n")
        f.write(f"comprehensive_score {score}\n")


def main():
    rng = np.random.default_rng(20261214)
    statistics(rng, os.path.join(DATA, "sidechecks_statistics.txt"))
    overall(rng, os.path.join(DATA, "sidechecks_overall.txt"))


if __name__ == "__main__":
    main()
