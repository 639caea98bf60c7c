#!/usr/bin/python3
"""Reference values for the PID estimation and the controller reductions.

Written from the algorithm descriptions: the velocity-form regression of the
output increments on the last two or three errors under a sample mask,
numpy's least squares and the structure matrix of the PID gains, the joining
of a series across its missing samples, the estimator with its PID -> PI -> P
fall-back and the integration of the fitted increments, the high-order
controller fit, the reduction of an identified controller to a PID, and the
single-series typical frequency. Missing samples are NaN and +/-inf;
frequencies are radians per sample (2 pi f TS). Run with /usr/bin/python3;
writes tests/data/gainfit_pid_cases.json.
"""
import json
import os

import numpy as np
from scipy import signal

OUT = os.path.join(os.path.dirname(__file__), "..", "data", "gainfit_pid_cases.json")


def fl(a):
    return [None if not np.isfinite(v) else float(v) for v in np.asarray(a, float).ravel()]


def join(arr, method="unbias"):
    x = np.array(arr, dtype=float)
    gap = ~np.isfinite(x)
    if method == "normal":
        pos = np.where(~gap)[0]
        return x[pos], pos
    vals, pos, b0, bias = [], [], None, 0.0
    for k in range(len(x)):
        if k > 0 and b0 is not None and gap[k - 1] and not gap[k]:
            bias = x[k] - b0
        if gap[k]:
            continue
        b0 = x[k] - bias
        vals.append(b0)
        pos.append(k)
    return np.array(vals, dtype=float), np.array(pos, dtype=np.int64)


def pid_matrix(TS, kind):
    M = np.zeros((3, 3))
    M[0, 0], M[0, 1], M[0, 2] = 1, TS, 1 / TS
    M[1, 0], M[1, 2] = -1, -2 / TS
    M[2, 2] = 1 / TS
    return {"PID": (3, M), "PI": (2, M[0:2, 0:2]), "P": (2, M[0:2, 0:1])}[kind]


def rows(dmv, err, nb, delay, mask):
    y, u = dmv.copy(), err.copy()
    if mask is not None:
        cut = mask.astype(int) == 0
        y[cut] = np.nan
        u[cut] = np.nan
    k0 = nb + delay - 1
    F, Y, K = [], [], []
    for k in range(k0, len(y)):
        r = [u[k - delay - j] for j in range(nb)]
        if mask is not None and (np.isnan(y[k]) or np.any(np.isnan(r))):
            continue
        F.append(r)
        Y.append([y[k]])
        K.append(k)
    return np.array(F).reshape(-1, nb), np.array(Y).reshape(-1, 1), np.array(K, dtype=np.int64)


def one_fit(dmv, err, TS, mask, kind, delay):
    nb, M = pid_matrix(TS, kind)
    F, Y, K = rows(dmv, err, nb, delay, mask)
    res1 = np.linalg.lstsq(F, Y, rcond=None)
    res2 = np.linalg.lstsq(M, res1[0], rcond=None)
    p = res2[0].ravel()
    if kind == "PID":
        KP, KI, KD = p
        TI, TD = KP / KI, KD / KP
    elif kind == "PI":
        KP, KI, KD = p[0], p[1], 0.0
        TI, TD = KP / KI, 0.0
    else:
        KP, KI, KD, TI, TD = p[0], 0.0, 0.0, 0.0, 0.0
    return {"kind": kind, "delay": delay, "param1": (KP, KI, KD), "param2": (KP, TI, TD),
            "coef": res1[0].ravel(), "res": res1[1], "F": F, "K": K}


def best_fit(dmv, err, TS, mask, kind):
    f0 = one_fit(dmv, err, TS, mask, kind, 0)
    f1 = one_fit(dmv, err, TS, mask, kind, 1)
    return f0 if f1["res"][0] > f0["res"][0] else f1


def integrate(mv, K, inc):
    out = np.full(len(mv), np.nan)
    first = {}
    for r, k in enumerate(K):
        first.setdefault(int(k), r)
    prev = None
    for k in range(len(mv)):
        if k in first:
            out[k] = prev + inc[first[k]]
            prev = out[k]
        else:
            prev = mv[k]
    return out


def estimator(ev, mv, TS, periods):
    dmv = np.diff(mv, prepend=mv[0])
    mask = None
    if periods:
        mask = np.zeros(len(mv))
        for s1, s2, _ in periods:
            mask[s1:s2] = 1.0
    d = best_fit(dmv, ev, TS, mask, "PID")
    if d["param2"][1] < 0 or d["param2"][2] < 0:
        d = best_fit(dmv, ev, TS, mask, "PI")
    if d["param2"][1] < 0 or d["param2"][2] < 0:
        d = best_fit(dmv, ev, TS, mask, "P")
    KP, KI, KD = d["param1"]
    F, K = d["F"], d["K"]
    sim = integrate(mv, K, F @ d["coef"])
    meas = np.full(len(mv), np.nan)
    meas[K] = mv[K]
    sj, mj = join(sim)[0], join(meas)[0]
    out = {"pid_type": d["kind"], "controller_delay": d["delay"], "param1": fl(d["param1"]),
           "param2": fl(d["param2"]), "MVsim_var": float(np.var(sj)),
           "MV_fit_error_pct": float(np.var(mj - sj) / np.var(mj) * 100)}
    inc_p = KP * (F[:, 0] - F[:, 1])
    inc_i = KI * TS * F[:, 0]
    inc_d = KD / TS * (F[:, 0] - 2 * F[:, 1] + F[:, 2]) if d["kind"] == "PID" else np.zeros(len(mv))
    for name, inc in (("P", inc_p), ("I", inc_i), ("D", inc_d)):
        s = integrate(mv, K, inc)
        out["MVsim_" + name + "_var"] = float(np.var(join(s)[0]))
    out["MVsim"] = fl(sim)
    return out


def fit2pid(irf, TS, d, kind):
    irf = np.asarray(irf, float)
    KI_TS = irf[-1] if kind in ("PID", "PI") else 0.0
    KD_TS = KI_TS - irf[d + 1] if kind in ("PID", "PD") else 0.0
    KI, KD = KI_TS / TS, KD_TS * TS
    KP = irf[d] - KI_TS - KD_TS
    TI = KP / KI if KI != 0 else 0.0
    TD = KD / KP if KP != 0 else 0.0
    num = np.zeros(4)
    num[d:d + 3] = [KP + KI * TS + KD / TS, -KP - 2 * KD / TS, KD / TS]
    den = np.array([1.0, -1.0])
    hat = signal.lfilter(num, den, np.r_[1.0, np.zeros(len(irf) - 1)])
    err = 1e10
    if TI >= 0 and TD >= 0 and np.var(irf) > 0:
        err = np.var(hat - irf) / np.var(irf) * 100
    return {"irf": fl(irf), "TS": TS, "delay": d, "type": kind, "PID": fl((KP, TI, TD)),
            "PID2": fl((KP, KI, KD)), "num": fl(num), "err": float(err)}


def model_fit(num, den, u, yo, segs):
    ysim = np.full(len(u), np.nan)
    for s1, s2 in segs:
        ysim[s1:s2] = signal.lfilter(num, den, u[s1:s2] - u[s1])
    pcts = []
    for s1, s2 in segs:
        ysim[s1:s2] = ysim[s1:s2] - np.mean(ysim[s1:s2]) + np.mean(yo[s1:s2])
        pcts.append(100 * np.var(ysim[s1:s2] - yo[s1:s2]) / np.var(yo[s1:s2]))
    return float(np.mean(pcts)), ysim


def model_fit2(num, den, u, yo, segs):
    ysim = np.full(len(u), np.nan)
    pcts = []
    n = max(len(num), len(den)) - 1
    for s1, s2 in segs:
        if not s2 - s1 > n:
            continue
        zi = signal.lfiltic(num, den, yo[s1:s1 + n][::-1], u[s1:s1 + n][::-1])
        ysim[s1 + n:s2] = signal.lfilter(num, den, u[s1 + n:s2], zi=zi)[0]
        pcts.append(100 * np.var(ysim[s1 + n:s2] - yo[s1 + n:s2]) / np.var(yo[s1 + n:s2]))
    return float(np.mean(pcts)), ysim


def high_order(ev, mv, order, segs):
    na, nb, nk = order
    k0 = max(na, nb + nk - 1)
    F, Y = [], []
    for s1, s2 in segs:
        y, u = mv[s1:s2], ev[s1:s2]
        for k in range(k0, len(y)):
            F.append([-y[k - i] for i in range(1, na + 1)] + [u[k - nk - j] for j in range(nb)])
            Y.append(y[k])
    x = np.linalg.lstsq(np.array(F), np.array(Y).reshape(-1, 1), rcond=None)[0].ravel()
    den = np.r_[1.0, x[:na]]
    num = np.r_[np.zeros(nk), x[na:na + nb]]
    irf = signal.lfilter(num, den, np.r_[1.0, np.zeros(30)])
    err, _ = model_fit2(num, den, ev, mv, segs)
    return {"order": list(order), "segments": [list(s) for s in segs], "num": fl(num),
            "den": fl(den), "Gain_sign": float(np.sign(sum(irf))), "MV_sim_error_pct": err}


def reduce_to_pid(ev, mv, TS, segs):
    dmv = np.diff(mv, prepend=mv[0])
    F, Y = [], []
    for s1, s2 in segs:
        for k in range(s1 + 3, s2):
            F.append([ev[k - j] for j in range(4)])
            Y.append(dmv[k])
    c = np.linalg.lstsq(np.array(F), np.array(Y).reshape(-1, 1), rcond=None)[0].ravel()
    irf = signal.lfilter(c, [1, -1], [1.0, 0, 0, 0])
    cands = [fit2pid(irf, TS, d, k) for d in (0, 1) for k in ("PID", "PI", "P")]
    best = cands[0]
    for cand in cands[1:]:
        if cand["err"] < best["err"]:
            best = cand
    err, _ = model_fit(np.array(best["num"]), np.array([1.0, -1.0]), ev, mv, segs)
    return {"segments": [list(s) for s in segs], "TS": TS, "delay": best["delay"],
            "type": best["type"], "PID": best["PID"], "err": best["err"], "MV_fit_error_pct": err}


def typical_omega(y, threshold, TS, min_omega):
    N = len(y)
    Y = np.fft.rfft(y) * (1 / N)
    w = np.fft.rfftfreq(N, TS) * 2 * np.pi * TS
    band = w >= min_omega
    Y, w = Y[band], w[band]
    E = np.abs(Y) ** 2
    total = np.sum(E)
    order = np.argsort(E, kind="stable")[::-1]
    chosen, run = [], 0.0
    for i in order:
        run += E[i]
        chosen.append(i)
        if run / total > threshold:
            break
    chosen = np.array(chosen)
    return {"y": fl(y), "threshold": threshold, "TS": TS, "min_omega": min_omega,
            "average_omega": float(np.average(w[chosen], weights=E[chosen])),
            "freq_arr": fl(w[chosen]), "yfft_abs": fl(np.abs(Y[chosen]))}


def closed_loop(n, kp, ti, td, rng, seed_noise=0.02):
    """A first-order process under a velocity-form PID, with a setpoint that steps."""
    sp = np.repeat(rng.normal(50, 3, n // 50 + 1), 50)[:n]
    pv, op = np.zeros(n), np.zeros(n)
    pv[0], op[0] = 50.0, 40.0
    e = np.zeros(n)
    ki, kd = kp / ti, kp * td
    for k in range(1, n):
        pv[k] = 0.9 * pv[k - 1] + 0.1 * (0.8 * op[k - 1] + 18.0) + rng.normal(0, seed_noise)
        e[k] = sp[k] - pv[k]
        d = kp * (e[k] - e[k - 1]) + ki * e[k]
        if k >= 2:
            d += kd * (e[k] - 2 * e[k - 1] + e[k - 2])
        op[k] = op[k - 1] + d + rng.normal(0, 0.01)
    return e, op


def main():
    rng = np.random.RandomState(20261214)
    cases = {}
    raw = rng.normal(0, 1, 40)
    raw[[0, 7, 8, 15, 30, 31, 32, 39]] = np.nan
    raw[20] = np.inf
    raw[21] = -np.inf
    cases["join"] = []
    for arr in ([10, 12, np.nan, np.nan, 20, 21], [1, np.nan, 5, 6, np.nan, 10],
                [2, np.nan, 2.5, np.nan, np.nan, 1], [1.0, np.inf, 4.0, 5.0], list(raw)):
        for method in ("unbias", "normal"):
            v, p = join(arr, method)
            cases["join"].append({"in": fl(arr), "method": method, "values": fl(v),
                                  "positions": [int(i) for i in p]})

    ev, mv = closed_loop(600, 1.5, 12.0, 0.0, rng)
    periods = [[10, 260, 250], [300, 590, 290]]
    cases["estimator"] = [
        dict(estimator(ev, mv, 1, periods), ev=fl(ev), mv=fl(mv), TS=1, periods=periods),
        dict(estimator(ev, mv, 2.5, []), ev=fl(ev), mv=fl(mv), TS=2.5, periods=[]),
    ]

    cases["fit2pid"] = [fit2pid([4, 0.5, 1, 1], TS, d, k) for TS in (1, 2, 0.5)
                        for d in (0, 1) for k in ("PID", "PI", "PD", "P")]

    e2, m2 = closed_loop(500, 0.8, 20.0, 0.0, rng, 0.05)
    cases["high_order"] = [high_order(e2, m2, (2, 3, 1), [(0, 500)]),
                           high_order(e2, m2, (1, 2, 0), [(5, 240), (260, 495)])]
    cases["reduce"] = [reduce_to_pid(e2, m2, 1, [(0, 500)]),
                       reduce_to_pid(e2, m2, 2, [(20, 250), (270, 480)])]
    cases["reduce_series"] = {"ev": fl(e2), "mv": fl(m2)}

    y = rng.normal(0, 1, 101) + np.sin(2 * np.pi * 7 * np.arange(101) / 101) * 3
    cases["typical_omega"] = [typical_omega(y, 0.8, 1, 0.0), typical_omega(y, 0.5, 2.5, 0.3),
                              typical_omega(y + 10, 0.8, 1, 0.0)]

    with open(OUT, "w") as f:
        json.dump(cases, f, indent=None, separators=(",", ":"))
        f.write("\n")


if __name__ == "__main__":
    main()
