#!/usr/bin/python3
"""Local linear kernel regression and one valve-diagnosis display, computed as
the diagnosis describes them, for rootcause's tests."""
import json
import os

import numpy as np
from scipy import signal


def local_linear_kernel_regression(x_train, y_train, x_eval, bandwidth):
    x_train = np.asarray(x_train, dtype=float)
    y_train = np.asarray(y_train, dtype=float)
    x_eval = np.asarray(x_eval, dtype=float)
    y_pred = np.empty_like(x_eval)
    for idx, x0 in enumerate(x_eval):
        u = (x_train - x0) / bandwidth
        w = np.exp(-0.5 * u * u)
        if np.all(w == 0):
            y_pred[idx] = np.mean(y_train)
            continue
        x_shift = x_train - x0
        s0 = np.sum(w)
        s1 = np.sum(w * x_shift)
        s2 = np.sum(w * x_shift ** 2)
        t0 = np.sum(w * y_train)
        t1 = np.sum((w * x_shift) * y_train)
        det = s0 * s2 - s1 * s1
        y_pred[idx] = t0 / s0 if abs(det) < 1e-12 else (t0 * s2 - t1 * s1) / det
    return y_pred


def spectrum(y):
    rt = max(len(y) // 1000, 1)
    y_detrend = signal.detrend(np.asarray(y, dtype=float)[::rt], type="linear")
    m = len(y_detrend)
    freqs = np.fft.rfftfreq(m, rt)
    if y_detrend.max() - y_detrend.min() < 1e-05:
        amp = np.zeros(len(freqs))
        amp[0] = abs(y_detrend[0])
        return freqs, amp
    return freqs, np.abs((1 / m) * np.fft.rfft(y_detrend))


def record(n):
    """Inputs that the tests rebuild exactly from integers."""
    i = np.arange(n)
    op = 30.0 + ((i * 37) % 200) / 8.0
    pv = 0.5 * op + ((i * i * 13) % 17) / 16.0
    return op, pv


def diagnosis(op, pv, draw):
    n = len(pv)
    s = min(max(n // 400, 1), 60)
    pv2, op2 = pv[::s], op[::s]
    freqs, pvfft = spectrum(pv2)
    _, opfft = spectrum(op2)
    big_l = len(op2)
    h = np.power(1 * np.var(op2) * np.power(4 / (3 * big_l), 0.4), 0.5)
    line_x = np.linspace(np.min(op), np.max(op), 200)
    line_y = local_linear_kernel_regression(op2, pv2, line_x, h)
    pct = 0.15 * draw
    stiction = pct * (np.max(op2) - np.min(op2))
    msg = ("功能测试中。当前阀门运行区间(" + "{:.1f}".format(np.min(op2)) + " - " +
           "{:.1f}".format(np.max(op2)) + ")存在死区" + "{:.1f}".format(stiction) + ", (占比" +
           repr(float(pct * 100)) + "%)。")
    return {"n": n, "step": s, "L": len(op2), "bandwidth": float(h), "freqs": freqs.tolist(),
            "PVfft": pvfft.tolist(), "OPfft": opfft.tolist(), "line_x": line_x.tolist(),
            "line_y": line_y.tolist(), "draw": draw, "message": msg}


def main():
    x = np.array([0.0, 0.5, 1.25, 2.0, 3.5, 4.0, 5.5, 7.0, 8.25, 9.0])
    y = np.array([2.0, 3.5, 1.0, 4.0, 0.5, 6.0, 2.5, 3.0, 7.5, 1.5])
    kernel = {"x_train": x.tolist(), "y_train": y.tolist(),
              "x_eval": [-3.0, 0.0, 0.3, 2.2, 4.75, 9.0, 12.0, 100.0], "bandwidth": 1.3}
    kernel["y_pred"] = local_linear_kernel_regression(
        x, y, kernel["x_eval"], kernel["bandwidth"]).tolist()

    np.random.seed(20240607)
    draw = np.random.rand()
    op, pv = record(2000)
    path = os.path.join(os.path.dirname(__file__), "..", "data", "rootcause.json")
    with open(path, "w") as f:
        json.dump({"kernel": kernel, "seed": 20240607, "diagnosis": diagnosis(op, pv, draw)}, f)


main()
