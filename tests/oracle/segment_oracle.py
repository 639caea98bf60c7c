#!/usr/bin/python3
"""Reference segment detections (frame grid, frame scores, condensing) for the
swingscan tests, written from the algorithm's description.

Run with Debian's /usr/bin/python3. Writes tests/data/segment_cases.txt: per
case "case NAME N", "top n_start n_end fn_low fn_high score T_hat" and
"runs v1 c1 v2 c2 ..." (the per-sample scores as value/count runs).
"""
import math
import os

import numpy as np

from spectrum_oracle import fft_and_find_peak


def get_subN_start_end_array(N, nperseg, overlap_ratio=0.5):
    if nperseg >= N:
        return np.array([0]), np.array([N])
    ratio = min(max(overlap_ratio, 0.0), 0.99)
    noverlap = round(ratio * nperseg)
    count = math.ceil((N - nperseg) / (nperseg - noverlap)) + 1
    starts = np.linspace(0, N - nperseg, count).astype(int)
    return starts, starts + nperseg


def get_peak_score(fn0, energy_pct):
    bins = [1, 2, 3, 4, 5, 6, 7, 12, 20, 40]
    bound_a = [100, 95, 85, 60, 55, 52, 50, 50, 50, 50]
    bound_b = [100, 100, 100, 95, 90, 90, 90, 90, 90, 90]
    lo = np.interp(fn0, bins, bound_a)
    hi = np.interp(fn0, bins, bound_b)
    return np.interp(energy_pct, [lo, hi], [100, 1]), lo, hi


def get_oscillation_score_v12(d):
    data = d["data"]
    if data.max() - data.min() < 1e-05:
        d["score"] = 100
        d["T_hat"] = 0
        return
    args = (d["sampling_time"], d["fn_low"], d["fn_high"])
    fft1 = fft_and_find_peak(data, *args, resample_flag=d["auto_resample"])
    fft1["truncate_flag"] = False
    fft1["truncate_length"] = 0
    f = fft1["fn0_float"]
    p = fft1["fn0_float_energy_pct"]
    fft = fft1
    if f < 10 and p >= 30 and abs(f - round(f)) > 0.1:
        cut = round((f - np.floor(f)) * (len(data) / np.floor(f)))
        fft2 = fft_and_find_peak(data[cut:], *args, resample_flag=d["auto_resample"])
        fft2["truncate_flag"] = True
        fft2["truncate_length"] = cut
        if fft2["peak0_energy_pct"] > fft1["peak0_energy_pct"]:
            fft = fft2
    multi = get_peak_score(fft["fn0"], fft["peak0_energy_pct2"])[0]
    d.update(fft)
    d["score"] = multi


def get_empty_oscl_mtx(N):
    rows = []
    for length, ratio, lo, hi in ((1024, 0.0, 7, 170), (2048, 0.1, 7, 14), (4096, 0.5, 7, 14),
                                  (8192, 0.7, 7, 14), (16384, 0.85, 7, 14)):
        if N > length:
            starts, ends = get_subN_start_end_array(N, length, overlap_ratio=ratio)
            for s, e in zip(starts, ends):
                rows.append([int(s), int(e), lo, hi, 100, None])
    rows.append([0, N, 4, None, 100, None])
    return rows


def oscillation_detection_v12(XV):
    XV = np.asarray(XV, dtype=float)
    N = len(XV)
    if XV.max() - XV.min() < 1e-05 or N < 1024:
        return np.full(N, 100, dtype=np.int64), [0, N, 4, 30, 100, N]
    rows = get_empty_oscl_mtx(N)
    order = [len(rows) - 1] + list(range(len(rows) - 1))
    for i in order:
        row = rows[i]
        d = {"data": XV[row[0]:row[1]], "fn_low": row[2], "fn_high": row[3],
             "start_index": row[0], "end_index": row[1], "sampling_time": 1,
             "auto_resample": i != len(rows) - 1}
        get_oscillation_score_v12(d)
        row[4] = round(d["score"])
        row[5] = round(d["T_hat"])
    candidates = sorted([r for r in rows if r[4] < 100], key=lambda r: r[4])
    scores = np.full(N, 100, dtype=np.int64)
    for r in reversed(candidates):
        scores[r[0]:r[1]] = r[4]
    top = candidates[0] if candidates else rows[-1]
    return scores, top


def case_signals():
    def t(n):
        return np.arange(n, dtype=float)
    i = t(20000)
    burst = 0.001 * np.sin(0.7 * i) * np.cos(0.013 * i)
    burst[6000:10000] += np.sin(2 * np.pi * i[6000:10000] / 100.0)
    j = t(30000)
    k = t(3000)
    m = t(50000)
    return [
        ("three_periods_with_drift", 20000),
        ("gliding_period", np.sin(2 * np.pi * j / (150.0 + j / 200.0))),
        ("burst_in_calm", burst),
        ("five_and_a_half_cycles", np.sin(2 * np.pi * 5.5 * k / 3000.0) + 0.05 * np.sin(2 * np.pi * k / 37.0)),
        ("exactly_1024", np.sin(2 * np.pi * t(1024) / 51.2)),
        ("rounded_square_wave", np.tanh(3.0 * np.sin(2 * np.pi * m / 900.0)) + 0.2 * np.sin(2 * np.pi * m / 61.0)),
    ]


def main():
    from spectrum_oracle import formula_series
    out_path = os.path.join(os.path.dirname(__file__), "..", "data", "segment_cases.txt")
    with open(out_path, "w") as f:
        for name, x in case_signals():
            if isinstance(x, int):
                x = formula_series(x)
            scores, top = oscillation_detection_v12(x)
            f.write("case %s %d\n" % (name, len(x)))
            f.write("top %s\n" % " ".join("none" if v is None else str(int(v)) for v in top))
            runs = []
            start = 0
            for pos in range(1, len(scores) + 1):
                if pos == len(scores) or scores[pos] != scores[start]:
                    runs += [int(scores[start]), pos - start]
                    start = pos
            f.write("runs %s\n" % " ".join(str(v) for v in runs))


if __name__ == "__main__":
    main()
