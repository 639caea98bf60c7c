"""Fixtures for the number texts of the JSON reader and writer.

Run with Debian's /usr/bin/python3. Writes tests/data/float_text_cases.txt,
one case per line:
  R <float.hex(x)> <repr(x)>     what repr() writes for the double x
  P <text> <float.hex(x)>        a JSON number text that json.loads reads as
                                 the double x (float() rules: overflow is an
                                 infinity, underflow zero)
  N <text> <n>                   one that it reads as the integer n (of 64 bits)
  I <n>                          an integer as str() writes it
The doubles are the edges of repr()'s layout (fixed notation for decimal
exponents -4 ... 15, scientific beyond), whole numbers up to 2**53 and past
it, the extremes of the double range, short decimals of every length and
scale with their neighbours, and random bit patterns.
"""
import json
import math
import os
import random
import struct

out = os.path.join(os.path.dirname(__file__), "..", "data", "float_text_cases.txt")
rng = random.Random(20261214)

values = [
    0.0, -0.0, 1.0, -1.0, 0.1, 0.2, 0.1 + 0.2, 1 / 3, 2 / 3, 0.5, 50.0, 31.342, 49.899, -2.5,
    1e-4, 0.0001234, 1e-5, 9.999999999999999e-05, 0.00010000000000000002, 1e-7,
    1e15, 1e15 - 0.5, 999999999999999.9, 999999999999999.0, 1e15 + 1, 123456789012345.6,
    1e16, 1e16 - 2, 9999999999999998.0, 1e16 + 2, 1e17, 1e22, 1e23, 1e-300,
    2.0 ** 52, 2.0 ** 53, 2.0 ** 53 - 1, 2.0 ** 53 + 2, 2.0 ** 63, 2.0 ** 64, -(2.0 ** 53),
    5e-324, -5e-324, 1e-323, 2.2250738585072014e-308, 2.225073858507201e-308,
    1.7976931348623157e308, -1.7976931348623157e308, 1e308, 1.5e300, 1e-320,
    28.999999999999996, 0.3, 1.1, 2.675, 1.005, 100.0, 86400.0, 4.35, 0.07, 123.456,
]
for e in range(-6, 18):
    p = 10.0 ** e
    values += [p, math.nextafter(p, 0.0), math.nextafter(p, math.inf)]
    values += [9.5 * p, 9.99 * p, 9.999999999999999 * p]
for n in range(1, 16):
    values.append(float("9" * n))
    values.append(float("9" * n + ".5"))
    values.append(float("0." + "0" * (n % 4) + "9" * n))
for _ in range(600):
    m = rng.randrange(1, 10 ** rng.randrange(1, 16))
    s = rng.randrange(0, 23)
    x = float(f"{m}e-{s}")
    values += [x, -x, math.nextafter(x, 0.0), math.nextafter(x, math.inf)]
for _ in range(600):
    x = struct.unpack("<d", struct.pack("<Q", rng.getrandbits(64)))[0]
    if math.isfinite(x):
        values.append(x)
for _ in range(300):
    values.append(rng.uniform(-100.0, 100.0))

texts = [
    "0", "-0", "0.0", "-0.0", "1e16", "1E16", "1e+16", "1.0e16", "0.10", "100e-2", "0.000001e6",
    "1e308", "1.7976931348623157e308", "1.7976931348623158e308", "1.7976931348623159e308",
    "1e309", "-1e309", "1e400", "4.9e-324", "5e-324", "2.4703282292062328e-324",
    "2.4703282292062327e-324", "1e-400", "-1e-400", "2.2250738585072011e-308",
    "9007199254740993", "9007199254740993.0", "9007199254740992.5", "123456789012345678901234567890.0",
    "0.1000000000000000055511151231257827", "0.30000000000000004", "1.00000000000000011102230246251565",
    "4.35", "31.342", "49.899", "50.0", "1e-05", "12345678901234567e-20", "1e22", "1e23",
    "3.0000000000000000000000000000001", "0." + "0" * 400 + "1", "1" + "0" * 400 + ".0",
    "18446744073709551616", "-9223372036854775809", "-9223372036854775808", "9223372036854775807",
    "9223372036854775808", "12345678901234567890123",
]

ints = [0, 1, 9, 10, 99, 100, 999, 1000, 9999, 10000, 99999, 100000, 123456789, 2 ** 53, 2 ** 53 + 1,
        2 ** 63 - 1, -(2 ** 63), -1, -10, -100, -9999, -10000, 10 ** 15, 10 ** 18, 10 ** 18 - 1]

with open(out, "w") as f:
    for x in values:
        f.write(f"R {x.hex()} {x!r}\n")
    for t in texts:
        v = json.loads(t)
        if isinstance(v, int) and -(2 ** 63) <= v < 2 ** 63:
            f.write(f"N {t} {v}\n")
        else:
            # Integers beyond 64 bits are read as floats here.
            f.write(f"P {t} {float(t).hex()}\n")
    for n in ints:
        f.write(f"I {n}\n")
