#!/usr/bin/python3
"""Reference values for the static-bias and three-sigma scores.

Written from the description of the algorithms with NumPy, using the plain
sample-by-window score table. Run with /usr/bin/python3 (Debian numpy); writes
tests/data/scoring_cases.json.

The input signals are built from a 64-bit LCG and exact integer arithmetic so
that the C++ tests can rebuild them bit for bit (see scoring_signals in the
tests).
"""
import json
import os

import numpy as np

MASK = (1 << 64) - 1


def lcg(n, seed):
    out = np.empty(n)
    state = seed
    for k in range(n):
        state = (state * 6364136223846793005 + 1442695040888963407) & MASK
        out[k] = (state >> 11) * 2.0 ** -53
    return out


def tri(i):
    return np.abs((i % 400) - 200) / 100.0 - 1.0


# ---- services ----------------------------------------------------------------

def get_subN(N, nperseg, ratio=0.5):
    if nperseg >= N:
        return np.array([0]), np.array([N])
    ratio = min(max(ratio, 0.0), 0.99)
    noverlap = int(np.round(ratio * nperseg))
    num = int(np.ceil((N - nperseg) / (nperseg - noverlap))) + 1
    starts = np.linspace(0, N - nperseg, num).astype(np.int64)
    return starts, starts + nperseg


def runs_and_gaps(flags, N, end_offset, length_threshold):
    runs, k = [], 0
    while k < len(flags):
        if flags[k]:
            j = k
            while j < len(flags) and flags[j]:
                j += 1
            runs.append((k, j + end_offset))
            k = j
        else:
            k += 1
    kept = [[s, e, e - s] for s, e in runs if e - s >= length_threshold]
    gaps, pos = [], 0
    for s, e, _ in kept:
        if s > pos:
            gaps.append([pos, s, s - pos])
        pos = e
    if pos < N:
        gaps.append([pos, N, N - pos])
    return sum(r[2] for r in kept), kept, gaps


def const_index_v6(s, length_threshold, tol=1e-05):
    s = np.asarray(s, dtype=float)
    return runs_and_gaps(np.abs(np.diff(s)) <= tol, len(s), 1, length_threshold)


def equal_index_v6(s, c, length_threshold=1, tol=1e-05):
    s = np.asarray(s, dtype=float)
    return runs_and_gaps(np.abs(s - c) <= tol, len(s), 0, length_threshold)


# ---- static bias -------------------------------------------------------------

def tracking(SP, PV):
    state = np.zeros(len(SP), dtype=np.int64)
    _, runs, gaps = const_index_v6(SP, 120)
    rows = sorted(runs + gaps, key=lambda r: r[0])
    PV_std = np.std(PV)
    for s, e, _ in rows:
        mae = np.mean(np.abs(SP[s:e] - PV[s:e]))
        std_k = np.std(PV[s:e])
        if e - s > 300 and std_k > 0.01 * PV_std:
            thr = 0.001 * std_k
        else:
            thr = 0.0001 * PV_std
        if mae < thr:
            state[s:e] = 1
    return state


def bias_score(SP, PV):
    N = len(PV)
    st, en = get_subN(N, min(N, 3600), 0.9)
    M = -np.ones((N, len(st)))
    a = -np.log(0.6)
    for k, (s, e) in enumerate(zip(st, en)):
        pk, spk = PV[s:e], SP[s:e]
        half = (pk.max() - pk.min()) / 2
        three = 3 * np.std(pk)
        ts = half if half < three else three
        ab = abs(np.mean(spk - pk))
        d = 1e-6 if 1e-6 > ts else ts
        raw = 100 * np.exp(-a * (ab / d - 0.15))
        m = raw if raw > 1.0 else 1.0
        M[s:e, k] = m if m < 100 else 100
    return np.array([row[row >= 0].max() for row in M])


def offsetcheck(SP, PV):
    state = tracking(SP, PV)
    _, non_tracking, _ = equal_index_v6(state, 0)
    out = np.full(len(PV), 59.0)
    for s, e, n in non_tracking:
        if n >= 300:
            out[s:e] = bias_score(SP[s:e], PV[s:e])
    return out.astype(np.int64), state


def task_28(SP, PV, loop_state_array):
    N = len(PV)
    scores = np.zeros(N, dtype=np.int64)
    flags = np.zeros(N, dtype=np.int64)
    for s, e, _ in equal_index_v6(loop_state_array, 1)[1]:
        scores[s:e], flags[s:e] = offsetcheck(SP[s:e], PV[s:e])
    score = int(np.mean(scores[scores > 0]))
    if np.all(PV >= SP):
        pos = 1
    elif np.all(PV <= SP):
        pos = -1
    else:
        pos = 0
    return scores, score, flags, pos


# ---- three sigma -------------------------------------------------------------

def rated_sp(SP, PV, thr):
    stable = [bool(abs(SP[k] - PV[k]) <= thr) for k in range(len(PV))]
    est = SP.copy()
    _, runs, _ = equal_index_v6(stable, 1)
    for item, nxt in zip(runs[:-1], runs[1:]):
        a, b = item[1] - 1, nxt[0]
        est[a:b] = np.linspace(SP[a], SP[b], b - a)
    return est


def sp_est(SP, PV):
    est = SP.copy()
    state = tracking(SP, PV)
    for s1, s2, s3 in equal_index_v6(state, 0)[2]:
        est[s1:s2] = np.linspace(SP[s1], SP[s2 - 1], s3)
    return rated_sp(est, PV, (SP.max() - SP.min()) * 0.03)


def ev_score(SP, PV, bench):
    b = 1e-5 if 1e-5 > bench else bench
    N = len(PV)
    EV = SP - PV
    if N < 50:  # too short for the window rule: one window
        st, en = np.array([0]), np.array([N])
    else:
        st, en = get_subN(N, min(N // 10, 3600), 0.9)
    M = -np.ones((N, len(st)))
    a = -np.log(0.6) / 2
    for k, (s, e) in enumerate(zip(st, en)):
        y = EV[s:e]
        est = min(3 * np.std(y), 0.5 * (y.max() - y.min()))
        sc = 100 * np.exp(-a * (est / b - 1))
        if sc > 100:
            sc = 100
        if sc < 1:
            sc = 1
        M[s:e, k] = sc
    return np.array([np.mean(row[row >= 0]) for row in M])


def three_sigma_num(SP, PV, d):
    if d["flag"] == 0:
        old = d["auto"]
        est = 3 * np.std(SP - PV)
        new = 0.6 * est if (not np.isfinite(old) or old <= 1e-5) else 0.012 * est + 0.98 * old
        d["auto"] = float(new)
        val = new
    elif d["flag"] == 1:
        val = d["manual"]
    elif d["flag"] == 2:
        val = abs(np.mean(SP)) * d["sppct"] / 100
    else:
        val = d["histbest"]
    return val if val > 1e-5 else 1e-5


def task_31(SP, PV, loop_state_array, d):
    N = len(PV)
    out = np.zeros(N, dtype=np.int64)
    periods = equal_index_v6(loop_state_array, 1)[1]
    s1, s2, _ = max(periods, key=lambda p: p[2])
    num = three_sigma_num(sp_est(SP[s1:s2], PV[s1:s2]), PV[s1:s2], d)
    for s, e, _ in periods:
        out[s:e] = ev_score(sp_est(SP[s:e], PV[s:e]), PV[s:e], num).astype(np.int64)
    return out, int(np.mean(out[out > 0])), float(num), d


# ---- the record shared by both tasks ----------------------------------------

def record():
    N = 9000
    i = np.arange(N)
    u = lcg(N, 7)
    t = tri(i)
    SP = np.empty(N)
    PV = np.empty(N)
    SP[0:4200] = 50.0
    PV[0:4200] = 50.0 - 1.6 * (i[0:4200] / 4200.0) + 0.5 * t[0:4200] + (u[0:4200] - 0.5)
    SP[4200:6000] = 60.0
    PV[4200:6000] = 60.0 + 2.0 * t[4200:6000] + 0.3 * (u[4200:6000] - 0.5)
    SP[6000:7000] = 55.0
    PV[6000:7000] = 55.0 + 0.2 * (u[6000:7000] - 0.5)
    PV[7000:] = 55.0 + 3.0 * t[7000:] + 0.5 * (u[7000:] - 0.5)
    SP[7000:] = PV[7000:]
    state = np.ones(N, dtype=np.int64)
    state[4200:4500] = 0
    state[8900:8960] = 0
    return SP, PV, state


def bias_series():
    N = 4000
    i = np.arange(N)
    u = lcg(N, 11)
    SP = np.full(N, 10.0)
    PV = SP - 0.5 * (i / 4000.0) + tri(i) + 0.5 * (u - 0.5)
    return SP, PV


def ev_series(N, seed):
    i = np.arange(N)
    u = lcg(N, seed)
    SP = np.full(N, 20.0)
    PV = SP + 0.01 * i * (u - 0.5)
    return SP, PV


def sp_est_series():
    N = 700
    i = np.arange(N)
    u = lcg(N, 5)
    PV = 30.0 + 0.05 * (u - 0.5)
    SP = np.full(N, 30.0)
    SP[200:260] = 30.0 + (i[200:260] - 200) * 0.25  # ramp: a transient to bridge
    SP[260:400] = 45.0
    PV[260:400] = 45.0 + 0.05 * (u[260:400] - 0.5)
    SP[400:700] = PV[400:700] = 40.0 + tri(i[400:700]) + 0.05 * (u[400:700] - 0.5)
    return SP, PV


def rle(a):
    """Run-length form [[value, count], ...] of an integer array."""
    out = []
    for v in np.asarray(a).tolist():
        if out and out[-1][0] == v:
            out[-1][1] += 1
        else:
            out.append([v, 1])
    return out


def main():
    out = {}
    SP, PV, state = record()
    scores, score, flags, pos = task_28(SP, PV, state)
    out["task_28"] = {"PV_bias_array": rle(scores), "PV_bias_score": score,
                      "SP_tracking_flag_array": rle(flags), "overall_bias_flag": pos}
    out["task_31"] = []
    for d in ({"flag": 0, "auto": 0.0, "manual": 0, "sppct": 0, "histbest": 0},
              {"flag": 0, "auto": 1.5, "manual": 0, "sppct": 0, "histbest": 0},
              {"flag": 2, "auto": 0.0, "manual": 0, "sppct": 2, "histbest": 0}):
        before = dict(d)
        arr, sc, num, after = task_31(SP, PV, state, d)
        out["task_31"].append({"three_sigma": before, "PV_benchmark_array": rle(arr),
                               "PV_benchmark_score": sc, "Three_Sigma_num": num,
                               "auto_after": after["auto"]})

    SP, PV = bias_series()
    b = bias_score(SP, PV)
    picks = sorted(set(list(range(0, 4000, 37)) + [199, 200, 399, 400, 3599, 3600, 3799, 3800, 3999]))
    out["bias_score_4000"] = [[k, float(b[k])] for k in picks]

    out["ev_score"] = []
    for N, seed, bench in ((40, 3, 0.05), (55, 4, 0.02), (250, 5, 0.5), (1800, 6, 3.0)):
        SP, PV = ev_series(N, seed)
        out["ev_score"].append({"N": N, "seed": seed, "benchmark": bench,
                                "scores": ev_score(SP, PV, bench).tolist()})

    SP, PV = sp_est_series()
    out["sp_est_700"] = sp_est(SP, PV).tolist()

    path = os.path.join(os.path.dirname(__file__), "..", "data", "scoring_cases.json")
    with open(path, "w") as f:
        json.dump(out, f, separators=(",", ":"))


if __name__ == "__main__":
    main()
