#!/usr/bin/python3
"""Writes the seed corpus of the request fuzz target: short valid requests of
40 to 3,000 samples and the bad-input cases the command must refuse in one
line. Run from anywhere: python3 fuzz/make_corpus.py"""

import json
import math
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus")


def loop(n, seed, period=60.0, manual=False, sticky=False, mode=True, wpv=True):
    rnd = random.Random(seed)
    sp = [50.0] * n
    pv, op = [], []
    for i in range(n):
        t = float(i)
        pv.append(round(50.0 + math.sin(2 * math.pi * t / period) + rnd.gauss(0, 0.1), 2))
        o = 30.0 + 2.0 * math.cos(2 * math.pi * t / period) + rnd.gauss(0, 0.1)
        if sticky:
            o = round(o)
        op.append(round(o, 2))
    data = {"SP": sp, "OP": op, "PV": pv}
    if mode:
        data["MODE"] = [0 if manual and i < n // 2 else 1 for i in range(n)]
    if wpv:
        data["WPV"] = [round(60.0 + 10.0 * math.sin(i / 500.0), 1) for i in range(n)]
    return {
        "loop_info": {"loop_name": "LIC%d" % seed, "loop_id": seed, "data_sampling_time": 1,
                      "disp_sampling_time": 60, "save_csv": 0},
        "loop_data": data,
        "loop_property": {"WPV_High_Limit": {"manual": 95.0}, "WPV_Low_Limit": {"manual": 20.0},
                          "Three_Sigma": {"flag": seed % 4, "auto": 0, "manual": 1.5, "sppct": 2.0,
                                          "histbest": 0.9}},
    }


def write(name, text):
    with open(os.path.join(OUT, name), "w", encoding="utf-8", newline="") as f:
        f.write(text)


def main():
    os.makedirs(OUT, exist_ok=True)
    valid = {
        "valid_40": loop(40, 1),
        "valid_120_manual": loop(120, 2, period=20.0, manual=True),
        "valid_600_sticky": loop(600, 3, period=90.0, sticky=True),
        "valid_1800_no_mode": loop(1800, 4, mode=False),
        "valid_3000": loop(3000, 5, period=300.0, wpv=False),
    }
    for name, request in valid.items():
        write(name + ".json", json.dumps(request))

    r = loop(200, 6)
    r["loop_data"]["PV"][5] = float("nan")
    r["loop_data"]["OP"][7] = float("inf")
    r["loop_data"]["OP"][9] = float("-inf")
    write("python_non_finite.json", json.dumps(r))  # NaN, Infinity, -Infinity

    r = loop(60, 7)
    r["loop_info"]["save_csv"] = 1
    write("dumped.json", json.dumps(r))
    r = loop(60, 8)
    r["loop_info"]["loop_remark_1"] = "export_data_only"
    write("export_data_only.json", json.dumps(r))
    r = loop(60, 9)
    r["loop_info"]["loop_remark_1"] = "get_data_only"
    write("get_data_only.json", json.dumps(r))

    bad = {}
    r = loop(50, 10)
    r["loop_data"]["OP"] = r["loop_data"]["OP"][:-1]
    bad["lengths_differ"] = r
    r = loop(50, 11)
    r["loop_info"]["data_sampling_time"] = 0
    bad["sampling_zero"] = r
    r = loop(50, 12)
    r["loop_info"]["data_sampling_time"] = "-5"
    bad["sampling_negative_text"] = r
    r = loop(50, 13)
    r["loop_data"]["PV"] = "not a series"
    bad["series_text"] = r
    r = loop(50, 14)
    r["loop_data"]["SP"] = None
    bad["series_null"] = r
    r = loop(50, 15)
    r["loop_data"]["PV"][3] = "x"
    bad["sample_text"] = r
    r = loop(50, 16)
    del r["loop_data"]
    bad["no_loop_data"] = r
    r = loop(50, 17)
    r["loop_info"]["save_csv"] = 1
    r["loop_info"]["loop_name"] = "../escape"
    bad["dump_name_escapes"] = r
    r = loop(50, 18)
    r["loop_info"]["save_csv"] = 1
    r["loop_info"]["loop_id"] = None
    bad["dump_id_null"] = r
    r = loop(50, 19)
    r["loop_property"] = None
    bad["property_null"] = r
    r = loop(50, 20)
    r["loop_property"]["Three_Sigma"] = {"flag": 1, "auto": float("nan")}
    bad["three_sigma_nan"] = r
    r = loop(50, 21)
    r["loop_info"]["disp_sampling_time"] = 10 ** 30
    bad["display_step_huge"] = r
    for name, request in bad.items():
        write("bad_" + name + ".json", json.dumps(request))
    write("bad_not_object.json", "[1, 2, 3]")
    write("bad_truncated.json", json.dumps(loop(40, 22))[:300])
    write("bad_deep.json", "[" * 600 + "]" * 600)
    write("bad_words.json", '{"loop_info": nan, "loop_data": -NaN}')
    with open(os.path.join(OUT, "bad_utf8.json"), "wb") as f:
        f.write(b'{"loop_info": {"loop_name": "\xff\xfe"}}')


if __name__ == "__main__":
    main()
