#!/usr/bin/python3
"""Draws of NumPy's legacy global generator after np.random.seed(seed)."""
import json
import os

import numpy as np

SEEDS = [0, 1, 42, 12345, 4294967295]
PICKS = [0, 1, 2, 3, 311, 312, 313, 1297, 1298, 1299]


def main():
    out = []
    for seed in SEEDS:
        np.random.seed(seed)
        draws = [np.random.rand() for _ in range(1300)]
        out.append({"seed": seed, "picks": PICKS, "values": [float(draws[i]) for i in PICKS]})
    path = os.path.join(os.path.dirname(__file__), "..", "data", "random.json")
    with open(path, "w") as f:
        json.dump(out, f, indent=1)


main()
