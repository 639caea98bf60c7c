#!/usr/bin/python3
"""Reference values for the least-squares and signal routines of numeric/.

Run with /usr/bin/python3 (Debian python3-numpy / python3-scipy); writes
tests/data/linalg_signal_cases.json.
"""
import json
import os

import numpy as np
from scipy import signal

OUT = os.path.join(os.path.dirname(__file__), "..", "data", "linalg_signal_cases.json")
rng = np.random.default_rng(20261214)


def fl(a):
    return [None if not np.isfinite(v) else float(v) for v in np.asarray(a, float).ravel(order="F")]


def cx(a):
    return [[float(v.real), float(v.imag)] for v in np.asarray(a).ravel()]


def lstsq_case(name, a, b):
    a = np.asarray(a, float)
    b = np.asarray(b, float)
    b2 = b if b.ndim == 2 else b[:, None]
    x, res, rank, s = np.linalg.lstsq(a, b2, rcond=None)
    return {
        "name": name, "m": a.shape[0], "n": a.shape[1], "nrhs": b2.shape[1],
        "a": fl(a), "b": fl(b2), "x": fl(x), "residuals": fl(res), "rank": int(rank), "s": fl(s),
    }


def tall_matrix(m, n, dependent):
    i = np.arange(m)[:, None]
    j = np.arange(n)[None, :]
    a = ((i * (j + 3) + 7 * j) % 23 - 11) / 8.0 + ((i * (2 * j + 1)) % 5) / 16.0
    if dependent:
        a[:, 5] = a[:, 1] + a[:, 2]
    b = ((np.arange(m) ** 2) % 29 - 14) / 16.0
    return a, b


cases = {"lstsq": [], "lstsq_generated": [], "lfilter": [], "lfiltic": [], "csd": [], "freqz": []}

a = rng.normal(size=(6, 3))
cases["lstsq"].append(lstsq_case("full_rank", a, rng.normal(size=6)))
a = rng.normal(size=(5, 3))
a[:, 2] = a[:, 0] + a[:, 1]
cases["lstsq"].append(lstsq_case("rank_deficient", a, rng.normal(size=(5, 2))))
cases["lstsq"].append(lstsq_case("square", rng.normal(size=(3, 3)), rng.normal(size=3)))
cases["lstsq"].append(lstsq_case("wide", rng.normal(size=(2, 4)), rng.normal(size=2)))
cases["lstsq"].append(lstsq_case("wide_rank_one", np.outer([1.0, 2.0], [1.0, -1.0, 0.5]), [1.0, 3.0]))
cases["lstsq"].append(lstsq_case("no_rows", np.ones((0, 3)), np.ones(0)))
cases["lstsq"].append(lstsq_case("no_columns", np.ones((4, 0)), [1.0, 2.0, -1.0, 0.5]))
cases["lstsq"].append(lstsq_case("empty", np.ones((0, 0)), np.ones(0)))
cases["lstsq"].append(lstsq_case("no_rhs", rng.normal(size=(3, 2)), np.ones((3, 0))))
cases["lstsq"].append(lstsq_case("zero_matrix", np.zeros((4, 2)), [1.0, 2.0, 3.0, 4.0]))

for name, m, n, dep in [("tall_full_rank", 4000, 20, False), ("tall_rank_deficient", 4000, 20, True)]:
    a, b = tall_matrix(m, n, dep)
    x, res, rank, s = np.linalg.lstsq(a, b[:, None], rcond=None)
    cases["lstsq_generated"].append({"name": name, "m": m, "n": n, "dependent": dep,
                                     "x": fl(x), "residuals": fl(res), "rank": int(rank), "s": fl(s)})


def lfilter_case(name, b, a, x, zi=None):
    b, a, x = (np.asarray(v, float) for v in (b, a, x))
    case = {"name": name, "b": fl(b), "a": fl(a), "x": fl(x)}
    if zi is None:
        case["y"] = fl(signal.lfilter(b, a, x))
    else:
        zi = np.asarray(zi, float)
        y, zf = signal.lfilter(b, a, x, zi=zi)
        case.update({"zi": fl(zi), "y": fl(y), "zf": fl(zf)})
    return case


x = rng.normal(size=12)
cases["lfilter"].append(lfilter_case("fir_iir", [0.5, 0.2, -0.1], [1.0, -0.9], x))
cases["lfilter"].append(lfilter_case("a0_not_one", [1.0, 2.0], [2.0, -0.5, 0.25], x))
cases["lfilter"].append(lfilter_case("with_state", [0.3, -0.2, 0.1, 0.05], [1.0, -1.0], x,
                                     zi=rng.normal(size=3)))
cases["lfilter"].append(lfilter_case("integrator_50", rng.normal(size=50), [1.0, -1.0],
                                     rng.normal(size=80), zi=rng.normal(size=49)))
cases["lfilter"].append(lfilter_case("single_denominator", [1.0, 2.0, 3.0], [2.0], x))
cases["lfilter"].append(lfilter_case("single_denominator_state", [1.0, -0.5, 0.25], [4.0], x,
                                     zi=[0.5, -1.5]))
cases["lfilter"].append(lfilter_case("single_denominator_long_b", rng.normal(size=5), [0.5],
                                     [1.0, -2.0, 0.5]))
cases["lfilter"].append(lfilter_case("empty_input", [1.0, 0.5], [1.0, -0.5], []))

for name, b, a, y, xx in [
    ("pid_history", [0.6, -0.5, 0.1], [1.0, -1.0], [2.0, 1.5], [0.2, -0.1]),
    ("short_history", [0.6, -0.5, 0.1, 0.3], [1.0, -0.2, 0.4], [2.0], [0.2]),
    ("integrator_50", list(rng.normal(size=50)), [1.0, -1.0], list(rng.normal(size=49)),
     list(rng.normal(size=49))),
]:
    zi = signal.lfiltic(np.asarray(b, float), np.asarray(a, float), np.asarray(y, float),
                        np.asarray(xx, float))
    cases["lfiltic"].append({"name": name, "b": fl(b), "a": fl(a), "y": fl(y), "x": fl(xx),
                             "zi": fl(zi)})

for n, fs, scaling in [(15, 1.0, "spectrum"), (16, 1.0, "spectrum"), (16, 0.5, "density"),
                       (1, 1.0, "spectrum"), (2, 1.0, "spectrum")]:
    x = rng.normal(size=n)
    y = rng.normal(size=n) + 0.5 * x
    f, pxy = signal.csd(x, y, fs=fs, nperseg=n, scaling=scaling)
    cases["csd"].append({"n": n, "fs": fs, "scaling": scaling, "x": fl(x), "y": fl(y),
                         "window": fl(signal.get_window("hann", n)), "f": fl(f), "Pxy": cx(pxy)})

for name, b, a, w in [
    ("integrator", [0.8], [1.0, -1.0], [1e-4, 0.01, 0.3, 2.5]),
    ("pi", [0.85, -0.8], [1.0, -1.0], [0.02, 1.0]),
    ("high_order", list(rng.normal(size=50)), [1.0, -1.0], [0.005, 0.7]),
]:
    _, h = signal.freqz(np.asarray(b, float), np.asarray(a, float), worN=np.asarray(w, float))
    cases["freqz"].append({"name": name, "b": fl(b), "a": fl(a), "w": fl(w), "h": cx(h),
                           "angle_deg": fl(np.angle(h, deg=True))})

# A long recursive filter with every coefficient in use (a[0] not 1): the
# state terms taken four at a time and the ones left over. Made last, with a
# generator of its own, so that the cases above keep their numbers.
own = np.random.default_rng(1711)
cases["lfilter"].append(lfilter_case("long_iir", own.normal(size=11), np.r_[1.25, 0.3 * own.normal(size=10)],
                                     own.normal(size=60), zi=own.normal(size=10)))

with open(OUT, "w") as fh:
    json.dump(cases, fh, separators=(",", ":"))
