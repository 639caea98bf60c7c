#!/usr/bin/python3
"""Zero-order-hold discretisations from SciPy, for numeric/cont2discrete."""
import json
import os
import warnings

from scipy import signal

warnings.simplefilter("ignore")

CASES = [
    # name, num, den, dt, exact (first-order systems must agree to 1 ulp)
    ("lowpass_tau1", [1], [1, 1], 1.0, True),
    ("lowpass_tau5", [1], [5, 1], 1.0, True),
    ("lowpass_tau1_dt0.5", [1], [1, 1], 0.5, True),
    ("gain2_tau3_dt2", [2], [3, 1], 2.0, True),
    ("lead_lag", [1, 2], [1, 3], 1.0, True),
    ("numerator_leading_zeros", [0, 0, 1], [1, 1], 1.0, True),
    ("denominator_leading_zero", [0, 2], [0, 4, 2], 1.0, True),
    ("static_gain", [3], [2], 1.0, True),
    ("second_order_real_poles", [1], [1, 3, 2], 1.0, False),
    ("second_order_complex_poles", [1, 0.5], [1, 0.4, 4], 0.1, False),
    ("third_order", [2, 1, 1], [1, 2, 3, 4], 0.2, False),
]


def main():
    out = []
    for name, num, den, dt, exact in CASES:
        bz, az, dtz = signal.cont2discrete((num, den), dt)
        out.append({"name": name, "num": num, "den": den, "dt": dt, "exact": exact,
                    "num_d": [list(map(float, row)) for row in bz],
                    "den_d": list(map(float, az)), "dt_d": float(dtz)})
    path = os.path.join(os.path.dirname(__file__), "..", "data", "cont2discrete.json")
    with open(path, "w") as f:
        json.dump(out, f, indent=1)


main()
