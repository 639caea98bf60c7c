#!/usr/bin/python3
"""Reference spectra and peak searches for the swingscan tests.

Run with Debian's /usr/bin/python3 (python3-numpy, python3-scipy). Writes
tests/data/spectrum_cases.txt: one block per case, "case NAME", then one line
per field, "key v1 v2 ...", and "end".
"""
import os

import numpy as np
from scipy import signal


def arg_peak2(a, lo=1, hi=None):
    if lo is None:
        lo = 1
    if hi is None:
        hi = len(a) - 1
    return lo + int(np.argmax(a[lo:hi]))


def arg_peak1(a, lo=1, hi=None):
    if hi is None:
        hi = len(a) - 1
    pairs = a[lo:hi] + a[lo + 1:hi + 1]
    x = lo + int(np.argmax(pairs))
    w = a[x:x + 2]
    if w[0] + w[1] < 1e-06:
        return x
    return np.average([x, x + 1], weights=w)


def fft_and_find_peak(y, sampling_time, fn_low=None, fn_high=None, resample_flag=True):
    rt = max(len(y) // 1000, 1) if resample_flag else 1
    yd = signal.detrend(np.asarray(y[::rt], dtype=float), type="linear")
    n = len(yd)
    freqs = np.fft.rfftfreq(n, rt)
    d = {"y_detrend": yd, "sampling_time": sampling_time, "resampling_time": rt,
         "fn_low": fn_low, "fn_high": fn_high, "freqs": freqs}
    if yd.max() - yd.min() < 1e-05:
        flat = np.zeros(len(freqs))
        flat[0] = abs(yd[0])
        d.update(yfft_abs=flat, total_energy=1.0, fn0=1, peak0_energy_pct=0.0,
                 peak0_energy_pct2=0.0, freq0=1.0, peak0_abs=0.0, T_hat=0.0, fn0_float=1.0,
                 fn0_float_energy_pct=0.0, flat=1)
        return d
    yfft = 1 / n * np.fft.rfft(yd)
    a = np.abs(yfft)
    total = np.sum(a[1:] ** 2)
    if fn_low is None:
        fn_low = 1
    if fn_high is None:
        fn_high = len(freqs) - 1
    d.update(fn_low=fn_low, fn_high=fn_high, yfft_abs=a, total_energy=total, flat=0)
    fn0 = arg_peak2(a, fn_low, fn_high)
    d["fn0"] = fn0
    d["peak0_energy_pct"] = a[fn0] ** 2 / total * 100
    d["freq0"] = freqs[fn0]
    d["peak0_abs"] = a[fn0]
    d["T_hat"] = int(1 / d["freq0"])
    f = arg_peak1(a, fn_low, fn_high)
    d["fn0_float"] = f
    lo_bin, hi_bin = int(np.floor(f)), int(np.ceil(f))
    d["fn0_float_energy_pct"] = (a[lo_bin] ** 2 + a[hi_bin] ** 2) / total * 100
    noise_range = [b for b in (fn0 - 3, fn0 - 2, fn0 - 1, fn0 + 1, fn0 + 2, fn0 + 3)
                   if fn_low <= b <= fn_high]
    noise_abs = min(a[b] for b in noise_range)
    near = [b for b in (fn0 - 2, fn0 - 1, fn0 + 1, fn0 + 2) if fn_low <= b <= fn_high]
    tops = sorted(near, key=lambda b: a[b], reverse=True)[:2]
    fnx = [fn0]
    for b in tops:
        if a[b] >= 0.5 * a[fn0] and a[b] >= 4 * noise_abs:
            fnx.append(b)
    d["fnx_list"] = fnx
    d["fnx_energy_pct_list"] = [a[b] ** 2 / total * 100 for b in fnx]
    d["peak0_energy_pct2"] = sum(d["fnx_energy_pct_list"])
    return d


def fmt(v):
    if v is None:
        return "none"
    if isinstance(v, (list, np.ndarray)):
        return " ".join(fmt(x) for x in v)
    if isinstance(v, (int, np.integer)):
        return str(int(v))
    return repr(float(v))


def main():
    t1000 = np.arange(1000.0)
    t3000 = np.arange(3000.0)
    rng = np.random.default_rng(20261214)
    noisy = 5.0 + np.sin(2 * np.pi * np.arange(2500) / 137.0) + 0.3 * rng.standard_normal(2500)
    cases = [
        ("sine_period_100", np.sin(2 * np.pi * t1000 / 100), {}),
        ("sine_10_5_cycles", np.sin(2 * np.pi * 10.5 * t1000 / 1000), {}),
        ("sine_10_25_cycles", np.sin(2 * np.pi * 10.25 * t1000 / 1000), {}),
        ("sine_period_300_decimated", np.sin(2 * np.pi * t3000 / 300), {}),
        ("sine_period_300_whole", np.sin(2 * np.pi * t3000 / 300), {"resample_flag": False}),
        ("ramp_flat", 0.5 * t1000 + 3.0, {}),
        ("sine_period_102_918", np.sin(2 * np.pi * np.arange(918.0) / 102), {}),
        ("noisy_band_7_170", noisy, {"fn_low": 7, "fn_high": 170}),
        ("noisy_whole", 1000.0 + noisy, {"resample_flag": False, "fn_low": 4}),
    ]
    out_path = os.path.join(os.path.dirname(__file__), "..", "data", "spectrum_cases.txt")
    with open(out_path, "w") as f:
        for name, y, kw in cases:
            d = fft_and_find_peak(y, 1, **kw)
            f.write("case %s\n" % name)
            f.write("input %s\n" % fmt(y))
            f.write("fn_low_arg %s\n" % fmt(kw.get("fn_low")))
            f.write("fn_high_arg %s\n" % fmt(kw.get("fn_high")))
            f.write("resample_flag %d\n" % int(kw.get("resample_flag", True)))
            for key in ("flat", "resampling_time", "fn_low", "fn_high", "total_energy", "fn0",
                        "peak0_energy_pct", "freq0", "peak0_abs", "T_hat", "fn0_float",
                        "fn0_float_energy_pct", "peak0_energy_pct2", "fnx_list",
                        "fnx_energy_pct_list", "yfft_abs"):
                if key in d:
                    f.write("%s %s\n" % (key, fmt(d[key])))
            f.write("end\n")


if __name__ == "__main__":
    main()
