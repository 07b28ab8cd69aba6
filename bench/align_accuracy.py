#!/usr/bin/env python3
"""Accuracy of an alignment of a `brixel-cli sample --shift` bracket, whose motions are known.

usage: align_accuracy.py SAMPLE_TXT WIDTH HEIGHT brixel TRANSFORMS_TXT REFERENCE_NAME
       align_accuracy.py SAMPLE_TXT WIDTH HEIGHT pto FILE.pto

Prints "mean worst" in pixels: for every frame but the reference, the distance between the
tool's map (reference position -> position in the frame) and the true one, on a 21 x 21 grid
over the whole frame; mean over all frames' grid points, and the worst point of any frame.
"""
import math
import re
import subprocess
import sys


def read_sample(path):
    frames = []
    for line in open(path):
        if not line.strip() or line.startswith("#"):
            continue
        f = line.split()
        frames.append({"name": f[0], "dx": float(f[4]), "dy": float(f[5]),
                       "deg": float(f[6]), "scale": float(f[7]) if len(f) > 7 else 1.0})
    return frames


def scene_of(m, w, h, x, y):
    a = math.radians(m["deg"])
    px, py = x + 0.5 - w / 2, y + 0.5 - h / 2
    s = m["scale"]
    return (s * (math.cos(a) * px - math.sin(a) * py) + w / 2 + m["dx"],
            s * (math.sin(a) * px + math.cos(a) * py) + h / 2 + m["dy"])


def frame_of(m, w, h, qx, qy):
    a = -math.radians(m["deg"])
    px, py = (qx - w / 2 - m["dx"]) / m["scale"], (qy - h / 2 - m["dy"]) / m["scale"]
    return (math.cos(a) * px - math.sin(a) * py + w / 2 - 0.5,
            math.sin(a) * px + math.cos(a) * py + h / 2 - 0.5)


def truth(ref, m, w, h, x, y):
    qx, qy = scene_of(ref, w, h, x, y)
    return frame_of(m, w, h, qx, qy)


BASES = {1: [(1, 0), (0, 1), (0, 0)],
         2: [(2, 0), (0, 2), (1, 1), (1, 0), (0, 1), (0, 0)],
         3: [(3, 0), (2, 1), (1, 2), (0, 3), (2, 0), (0, 2), (1, 1), (1, 0), (0, 1), (0, 0)]}


def brixel_maps(path):
    maps = {}
    for line in open(path):
        f = line.split()
        model, c = int(f[1]), [float(v) for v in f[2:]]
        if model == 0:
            maps[f[0]] = lambda x, y: (x, y)
            continue
        b = BASES[model]
        n = len(b)

        def apply(x, y, c=c, b=b, n=n):
            mono = [x ** p * y ** q for p, q in b]
            return (sum(c[i] * mono[i] for i in range(n)), sum(c[n + i] * mono[i] for i in range(n)))
        maps[f[0]] = apply
    return maps


def pto_maps(path, names, w, h):
    """Maps from align_image_stack's reference (the first image, whose geometry its output
    canvas has) to each image, through hugin's own pano_trafo."""
    order = []
    for line in open(path):
        if line.startswith("i "):
            order.append(re.search(r' n"([^"]*)"', line).group(1).split("/")[-1])
    grid = [((w - 1) * i / 20, (h - 1) * j / 20) for j in range(21) for i in range(21)]
    maps = {}
    for k, name in enumerate(order):
        if name not in names:
            continue
        text = "".join("%.6f %.6f\n" % p for p in grid)
        out = subprocess.run(["pano_trafo", "-r", path, str(k)], input=text, capture_output=True, text=True,
                             check=True).stdout.split()
        table = {grid[i]: (float(out[2 * i]), float(out[2 * i + 1])) for i in range(len(grid))}
        maps[name] = lambda x, y, table=table: table[(x, y)]
    return maps, order[0]


def main():
    frames = read_sample(sys.argv[1])
    w, h = float(sys.argv[2]), float(sys.argv[3])
    if sys.argv[4] == "brixel":
        maps, refname = brixel_maps(sys.argv[5]), sys.argv[6]
    else:
        maps, refname = pto_maps(sys.argv[5], {m["name"] for m in frames}, w, h)
    ref = next(m for m in frames if m["name"] == refname)
    errors, worst = [], 0.0
    for m in frames:
        if m["name"] == refname or m["name"] not in maps:
            continue
        own = []
        for j in range(21):
            for i in range(21):
                x, y = (w - 1) * i / 20, (h - 1) * j / 20
                ex, ey = truth(ref, m, w, h, x, y)
                gx, gy = maps[m["name"]](x, y)
                e = math.hypot(gx - ex, gy - ey)
                errors.append(e)
                own.append(e)
                worst = max(worst, e)
        print("  %s: mean %.3f worst %.3f px" % (m["name"], sum(own) / len(own), max(own)), file=sys.stderr)
    print("%.3f %.3f" % (sum(errors) / max(1, len(errors)), worst))


main()
