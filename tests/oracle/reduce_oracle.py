"""Fixtures for the NumPy-compatible reductions.

Run with Debian's /usr/bin/python3 (python3-numpy). Writes
tests/data/reduce_cases.txt, one line per case:
  <name> <n> <a> <b> <c> sum <repr> mean <repr> std <repr> var1 <repr>
The samples are x[i] = ((i * a) % b) / c + 1e6 * (name starts with "big"),
a formula that both sides evaluate exactly (integer arithmetic, one
correctly rounded division and one addition).
"""
import os
import numpy as np

out = os.path.join(os.path.dirname(__file__), "..", "data", "reduce_cases.txt")


def series(name, n, a, b, c):
    i = np.arange(n, dtype=np.int64)
    x = ((i * a) % b).astype(np.float64) / c
    if name.startswith("big"):
        x = x + 1e6
    return x


specs = []
for n in (1, 7, 8, 9, 127, 128, 129, 1000, 8191, 8192, 8193, 20000, 86400, 604800):
    specs.append((f"plain{n}", n, 7919, 10007, 97))
    specs.append((f"big{n}", n, 104729, 1000003, 3))

with open(out, "w") as f:
    for name, n, a, b, c in specs:
        x = series(name, n, a, b, c)
        var1 = float(np.var(x, ddof=1)) if n > 1 else float("nan")
        f.write(
            f"{name} {n} {a} {b} {c} sum {float(np.sum(x))!r} mean {float(np.mean(x))!r} "
            f"std {float(np.std(x))!r} var1 {var1!r}\n"
        )
