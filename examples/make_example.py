#!/usr/bin/python3
"""Writes examples/pi_loop_day.json: one day at 1 s of a simulated level loop.

A first-order process (gain 1.6, time constant 80 s, dead time 4 s) under a PI
controller. The valve sticks (slip-jump stiction) from 13:00 to 19:00, which
makes the loop cycle with a period of a few minutes; a slow sinusoidal load
disturbance (period 7 min) and measurement noise are present all day. The
operator runs the loop in manual (mode 0) from 02:00 to 03:00 and the plant
load drops below its lower limit for 40 minutes around 05:00.

Run with Debian's python3 (python3-numpy): /usr/bin/python3 examples/make_example.py
"""

import json
import os

import numpy as np

N = 86400
rng = np.random.default_rng(20250131)

t = np.arange(N)
hour = t / 3600.0

# Setpoint: a few operator changes over the day.
SP = np.full(N, 50.0)
SP[hour >= 8] = 55.0
SP[hour >= 11.5] = 52.0
SP[hour >= 21] = 50.0

# Plant load (throughput, %): daily profile, slow noise, a dip below the limit.
load = 60 + 12 * np.sin(2 * np.pi * (hour - 9) / 24) + np.cumsum(rng.normal(0, 0.02, N))
load[(hour >= 4.9) & (hour < 5.567)] = 12.0 + rng.normal(0, 0.3, np.count_nonzero((hour >= 4.9) & (hour < 5.567)))

MODE = np.ones(N, dtype=int)
MODE[(hour >= 2) & (hour < 3)] = 0

K, tau, dead = 1.6, 80.0, 4
Kc, Ti = 0.9, 85.0
stiction_s, stiction_j = 1.2, 0.6

y = 50.0 / K
x = np.zeros(N)  # process state
op = np.zeros(N)
valve = np.zeros(N)
integral = 50.0 / K
valve_pos = integral
disturbance = 1.5 * np.sin(2 * np.pi * t / 420.0) + 0.004 * (load - 60)
noise = rng.normal(0, 0.08, N)
pv_meas = np.zeros(N)
manual_op = None

for k in range(N):
    pv = K * x[k - 1] + disturbance[k] if k else K * y
    pv_meas[k] = pv + noise[k]
    if MODE[k] == 1:
        e = SP[k] - pv_meas[k]
        integral += Kc / Ti * e
        u = Kc * e + integral
        manual_op = None
    else:
        if manual_op is None:
            manual_op = round(op[k - 1], 1)
        u = manual_op
        integral = u  # bumpless return to automatic
    u = min(max(u, 0.0), 100.0)
    op[k] = u
    sticky = 13 <= hour[k] < 19
    if sticky:
        if abs(u - valve_pos) > stiction_s:
            valve_pos = u - np.sign(u - valve_pos) * (stiction_s - stiction_j)
    else:
        valve_pos = u
    valve[k] = valve_pos
    drive = valve[k - dead] if k >= dead else valve[0]
    prev = x[k - 1] if k else y
    x[k] = prev + (drive - prev) / tau

request = {
    "loop_info": {
        "loop_name": "LIC204",
        "loop_id": 204,
        "data_sampling_time": 1,
        "disp_sampling_time": 60,
        "save_csv": 0,
    },
    "loop_data": {
        "SP": np.round(SP, 3).tolist(),
        "OP": np.round(op, 3).tolist(),
        "PV": np.round(pv_meas, 3).tolist(),
        "MODE": MODE.tolist(),
        "WPV": np.round(load, 2).tolist(),
    },
    "loop_property": {
        "WPV_High_Limit": {"manual": 95.0},
        "WPV_Low_Limit": {"manual": 20.0},
        "Three_Sigma": {"flag": 0, "auto": 0, "manual": 1.5, "sppct": 2.0, "histbest": 0.9},
    },
}

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pi_loop_day.json")
with open(out, "w", encoding="utf-8") as f:
    json.dump(request, f, ensure_ascii=False, separators=(",", ":"))
    f.write("\n")
print(f"wrote {out}: {N} samples")
