#!/usr/bin/python3
"""Reference output of scipy.signal.detrend for the numeric tests.

Run with Debian's /usr/bin/python3. Writes tests/data/detrend_cases.txt: per
case "case NAME TYPE", "input ...", "output ...".
"""
import os

import numpy as np
from scipy import signal


def main():
    rng = np.random.default_rng(7)
    series = [
        ("one", np.array([3.5])),
        ("two", np.array([1.0, 4.0])),
        ("five", np.array([2.0, -1.0, 7.5, 3.25, 0.0])),
        ("ramp", 0.25 * np.arange(100.0) - 7.0),
        ("high_level_noise", 1.0e6 + rng.standard_normal(1001)),
        ("sine_with_drift", np.sin(np.arange(1500) / 30.0) + 0.001 * np.arange(1500)),
    ]
    out_path = os.path.join(os.path.dirname(__file__), "..", "data", "detrend_cases.txt")
    with open(out_path, "w") as f:
        for name, x in series:
            for kind in ("linear", "constant"):
                y = signal.detrend(x, type=kind)
                f.write("case %s %s\n" % (name, kind))
                f.write("input %s\n" % " ".join(repr(float(v)) for v in x))
                f.write("output %s\n" % " ".join(repr(float(v)) for v in y))


if __name__ == "__main__":
    main()
