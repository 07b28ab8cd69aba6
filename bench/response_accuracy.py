#!/usr/bin/python3
"""Radiance accuracy of the camera responses on brackets of a known scene (bench/ResponseBrackets).

usage: response_accuracy.py BRACKETS_DIR WIDTH HEIGHT BRIXEL_CLI

For every bracket: brixel-cli hdr --save-radiance with the fitted and the calibrated response,
and OpenCV's Debevec calibration and merge on the same frames and exposure times (8-bit frames
only: OpenCV's calibration takes no 16-bit pictures). Each radiance
is compared with the scene in log2 luminance over the pixels that some frame shows between 16
and 240: the RMSE after the best global scale (stops), and the worst bias of a one-stop band of
scene luminance holding at least 1 % of those pixels.
"""
import os
import subprocess
import sys
import tempfile

import cv2
import numpy as np


def luminance(rgb):
    return 0.2126 * rgb[..., 0] + 0.7152 * rgb[..., 1] + 0.0722 * rgb[..., 2]


def score(radiance, truth_l, mask):
    lum = luminance(radiance)
    ok = mask & (lum > 0) & np.isfinite(lum)
    d = np.log2(lum[ok]) - np.log2(truth_l[ok])
    d -= d.mean()
    rmse = float(np.sqrt(np.mean(d * d)))
    bands = np.floor(np.log2(truth_l[ok]))
    worst = 0.0
    for b in np.unique(bands):
        sel = bands == b
        if sel.sum() >= 0.01 * ok.sum():
            worst = max(worst, abs(float(d[sel].mean())))
    return rmse, worst, float(ok.mean())


def brixel(cli, frames, response, out):
    subprocess.run([cli, "hdr", "--response", response, "--save-radiance", out, "-o",
                    out + ".bmp"] + frames, check=True, stdout=subprocess.DEVNULL)
    img = cv2.imread(out, cv2.IMREAD_ANYDEPTH | cv2.IMREAD_COLOR)
    return img[..., ::-1].astype(np.float64)


def debevec(frames, times):
    imgs = [cv2.imread(f) for f in frames]
    t = np.array(times, dtype=np.float32)
    response = cv2.createCalibrateDebevec().process(imgs, t)
    hdr = cv2.createMergeDebevec().process(imgs, t, response)
    return hdr[..., ::-1].astype(np.float64)


def main():
    base, w, h, cli = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    truth = np.fromfile(os.path.join(base, "truth.f32"), dtype="<f4").reshape(h, w, 3).astype(np.float64)
    truth_l = luminance(truth)
    rows = []
    with tempfile.TemporaryDirectory() as tmp:
        for name in sorted(d for d in os.listdir(base) if os.path.isdir(os.path.join(base, d))):
            folder = os.path.join(base, name)
            times = [float(x) for x in open(os.path.join(folder, "times.txt")).read().split()]
            deep = name.endswith("-16bit")
            ext = ".tif" if deep else ".jpg"
            frames = [os.path.join(folder, "frame%d%s" % (k + 1, ext)) for k in range(len(times))]
            # The same pixels for both kinds of source: those an 8-bit frame shows between 16 and 240.
            green = np.stack([cv2.imread(f, cv2.IMREAD_UNCHANGED)[..., 1] for f in frames]).astype(np.float64)
            if deep:
                green = green / 257.0
            mask = ((green >= 16) & (green <= 240)).any(axis=0)
            result = {}
            for response in ("fitted", "calibrated"):
                result[response] = score(brixel(cli, frames, response, os.path.join(tmp, name + response + ".hdr")),
                                         truth_l, mask)
            result["debevec"] = None if deep else score(debevec(frames, times), truth_l, mask)
            rows.append((name, result))
    print("log2-luminance error against the scene, in stops: RMSE after the best global scale / worst band bias")
    print("%-16s %18s %18s %18s %9s" % ("bracket", "fitted", "calibrated", "OpenCV Debevec", "pixels"))
    for name, r in rows:
        peer = "%8.3f / %7.3f" % r["debevec"][:2] if r["debevec"] else "%18s" % "-"
        print("%-16s %8.3f / %7.3f %8.3f / %7.3f %s %8.1f%%" % (
            name, r["fitted"][0], r["fitted"][1], r["calibrated"][0], r["calibrated"][1], peer,
            100 * r["calibrated"][2]))
    for k in ("fitted", "calibrated", "debevec"):
        for deep in (False, True):
            got = [r[k] for n, r in rows if r[k] and n.endswith("-16bit") == deep]
            if got:
                print("%-10s %-6s worst RMSE %.3f, worst band %.3f" % (
                    k, "16-bit" if deep else "JPEG", max(g[0] for g in got), max(g[1] for g in got)))


if __name__ == "__main__":
    main()
