#!/usr/bin/python3
"""Reference values for the controller identification and the integral index.

Written from the algorithm descriptions: the regression rows of the output
increments on the last 50 control errors over the moving stretches of OP,
numpy's least squares, the segment-wise simulation from the measured history,
the typical frequency of the Hann-windowed cross spectrum and the phase of
the identified controller there. Run with /usr/bin/python3; writes
tests/data/integral_index_cases.json.
"""
import json
import os

import numpy as np
from scipy import signal

OUT = os.path.join(os.path.dirname(__file__), "..", "data", "integral_index_cases.json")


def fl(a):
    return [None if not np.isfinite(v) else float(v) for v in np.asarray(a, float).ravel()]


def gaps_of_constant_runs(s, length_threshold, tol=1e-05):
    n = len(s)
    flat = np.abs(np.diff(s)) <= tol
    kept = []
    i = 0
    while i < n - 1:
        if flat[i]:
            j = i
            while j < n - 1 and flat[j]:
                j += 1
            if j + 1 - i >= length_threshold:
                kept.append((i, j + 1))
            i = j
        else:
            i += 1
    gaps, prev = [], 0
    for a, b in kept + [(n, n)]:
        if a - prev > 0:
            gaps.append((prev, a, a - prev))
        prev = b
    return gaps


def model_fit2(num, den, u, yo, slices):
    ysim = np.full(len(u), np.nan)
    pcts = []
    n = max(len(num), len(den)) - 1
    for s1, s2 in slices:
        if not s2 - s1 > n:
            continue
        zi = signal.lfiltic(num, den, yo[s1:s1 + n][::-1], u[s1:s1 + n][::-1])
        ysim[s1 + n:s2] = signal.lfilter(num, den, u[s1 + n:s2], zi=zi)[0]
        seg = slice(s1 + n, s2)
        pcts.append(100 * np.var(ysim[seg] - yo[seg]) / np.var(yo[seg]))
    return np.mean(pcts), ysim


def model_fit(num, den, u, yo, slices):
    ysim = np.full(len(u), np.nan)
    for s1, s2 in slices:
        ysim[s1:s2] = signal.lfilter(num, den, u[s1:s2] - u[s1])
    pcts = []
    for s1, s2 in slices:
        seg = slice(s1, s2)
        ysim[seg] = ysim[seg] - np.mean(ysim[seg]) + np.mean(yo[seg])
        pcts.append(100 * np.var(ysim[seg] - yo[seg]) / np.var(yo[seg]))
    return np.mean(pcts), ysim


def identify(ev, mv, nb, slices):
    dmv = np.diff(mv, prepend=mv[0])
    rows, ys = [], []
    for s1, s2 in slices:
        for k in range(s1 + nb - 1, s2):
            rows.append(ev[k - nb + 1:k + 1][::-1])
            ys.append(dmv[k])
    fai = np.array(rows).reshape(-1, nb)
    num = np.linalg.lstsq(fai, np.array(ys)[:, None], rcond=None)[0].ravel()
    err, _ = model_fit2(num, np.array([1.0, -1.0]), ev, mv, slices)
    total = 0.0
    for v in num:
        total += v
    return num, float(np.sign(total)), err


def typical_freq(x, y, threshold, f_min):
    f, pxy = signal.csd(x, y, fs=1.0, nperseg=len(x), scaling="spectrum")
    band = f >= f_min
    fb, pb = f[band], pxy[band]
    mag = np.abs(pb)
    total = max(np.sum(mag), 1e-6)
    chosen, running = [], 0.0
    for i in np.argsort(mag)[::-1]:
        running += mag[i]
        chosen.append(i)
        if running / total >= threshold:
            break
    return np.average(fb[chosen], weights=mag[chosen]), 100 * running / total


def angle_detection(ev, mv):
    slices = [[g[0] + 20, g[1] - 5] for g in gaps_of_constant_runs(mv, 20) if g[2] > 500]
    num, gain_sign, err = identify(ev, mv, 50, slices)
    tf, peak = typical_freq(ev, mv, 0.7, 1 / 7200)
    omega = tf * 2 * np.pi
    _, h = signal.freqz(gain_sign * num, np.array([1, -1]), worN=[omega])
    angle = float(np.angle(h, deg=True)[0])
    if -90 <= angle <= 90 and err <= 15:
        index = float(np.interp(angle, [-90, 0], [1, 0]))
    else:
        index = -1
    return {"data_slice": slices, "num_head": fl(num[:5]), "Gain_sign": gain_sign,
            "MV_sim_err_pct": float(err), "typical_freq": float(tf), "peak_energy_pct": float(peak),
            "controller_typical_angle": angle, "controller_integral_index": index}


def pi_loop(n, kp, ki, seed):
    rng = np.random.default_rng(seed)
    sp = np.where(np.arange(n) < 600, 50.0, np.where(np.arange(n) < 1400, 53.0, 48.0))
    dist = signal.lfilter([0.05], [1.0, -0.98], rng.normal(size=n))
    pv = np.zeros(n)
    op = np.zeros(n)
    pv[0], op[0] = 50.0, 33.0
    e_prev = sp[0] - pv[0]
    for k in range(1, n):
        pv[k] = 0.95 * pv[k - 1] + 0.05 * 1.5 * op[max(k - 4, 0)] + 0.05 * dist[k]
        e = sp[k] - pv[k]
        op[k] = op[k - 1] + kp * (e - e_prev) + ki * e
        e_prev = e
    # Stored as six-decimal values; the reference works on exactly these.
    return np.round(sp, 6), np.round(pv, 6), np.round(op, 6)


cases = {}

sp, pv, op = pi_loop(2000, 0.8, 0.05, 35)
res = angle_detection(sp - pv, op)
idx = res["controller_integral_index"]
assert idx != -1
assert abs(idx * 100 - np.floor(idx * 100) - 0.5) > 0.01, "index too close to a rounding edge"
cases["pi_loop"] = {"SP": fl(sp), "PV": fl(pv), "OP": fl(op), "expected": res,
                    "PID_integral_index": float(np.round(idx, 2))}

# Segment-wise simulation and scores on a short record with overlapping,
# clipped and too-short segments.
rng = np.random.default_rng(7)
u = rng.normal(size=40)
yo = np.cumsum(rng.normal(size=40))
num = np.array([0.4, -0.3, 0.1])
den = np.array([1.0, -0.5])
slices = [[0, 15], [12, 30], [33, 50], [38, 40]]
err2, ysim2 = model_fit2(num, den, u, yo, [[s1, min(s2, 40)] for s1, s2 in slices])
err1, ysim1 = model_fit(num, den, u, yo, [[s1, min(s2, 40)] for s1, s2 in slices])
cases["model_fit"] = {"num": fl(num), "den": fl(den), "u": fl(u), "yo": fl(yo), "slices": slices,
                      "fit2_err_pct": float(err2), "fit2_ysim": fl(ysim2),
                      "fit_err_pct": float(err1), "fit_ysim": fl(ysim1)}

with open(OUT, "w") as fh:
    json.dump(cases, fh, separators=(",", ":"))
print(json.dumps(res, indent=1))
