#!/usr/bin/python3
"""Ghost reduction on static brackets, for each camera response: the share of pixels whose result
changes by more than 8 levels (any channel) when ghost reduction is switched on, and crops of a
set with moving cars to look at.

usage: response_ghosts.py BRIXEL_CLI TESTDATA OUTDIR
"""
import glob
import os
import subprocess
import sys

import cv2
import numpy as np

STATIC = [
    ("kitchen (Canon)", "bracket_exif/rawio_canon70d_kitchen", "*.jpg"),
    ("kitchen (Olympus)", "bracket_exif/rawio_olympus_em1ii_kitchen", "*.jpg"),
    ("night street lamp", "night/mercuryyen_galaxy_a52s_streetlamp", "*.jpg"),
    ("night street light", "night/kim9878_a6400_streetlight", "*.JPG"),
    # No shot data: the exposures come from the brightness estimate.
    ("fusion Flowers", "fusion/Flowers", "*.jpg"),
    ("fusion OldHouse", "fusion/OldHouse", "*.jpg"),
    ("fusion Rovinia", "fusion/Rovinia", "*.jpg"),
    ("fusion SeaRock", "fusion/SeaRock", "*.jpg"),
    ("fusion SecretBeach", "fusion/SecretBeach", "*.jpg"),
]
CARS = "handheld/ghostfree_bmw_x5_moving_cars"


def run(cli, frames, response, ghosts, out):
    args = [cli, "hdr", "--response", response, "-o", out] + ([] if ghosts else ["--no-ghost-reduction"])
    subprocess.run(args + frames, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cv2.imread(out).astype(np.int16)


def main():
    cli, testdata, outdir = sys.argv[1], sys.argv[2], sys.argv[3]
    os.makedirs(outdir, exist_ok=True)
    print("pixels changed by more than 8 levels, ghost reduction on against off")
    print("%-20s %7s %10s %12s" % ("set", "frames", "fitted", "calibrated"))
    for name, folder, pattern in STATIC:
        frames = sorted(glob.glob(os.path.join(testdata, folder, pattern)))
        if not frames:
            print("%-20s missing" % name)
            continue
        shares = []
        for response in ("fitted", "calibrated"):
            tag = os.path.join(outdir, folder.replace("/", "_") + "-" + response)
            on = run(cli, frames, response, True, tag + "-ghosts.bmp")
            off = run(cli, frames, response, False, tag + "-plain.bmp")
            shares.append(100.0 * float((np.abs(on - off).max(axis=2) > 8).mean()))
        print("%-20s %7d %9.1f%% %11.1f%%" % (name, len(frames), shares[0], shares[1]))

    frames = sorted(glob.glob(os.path.join(testdata, CARS, "*.bmp")))
    if not frames:
        print("moving cars: missing")
        return
    crops = []
    for response in ("fitted", "calibrated"):
        for ghosts in (False, True):
            img = run(cli, frames, response, ghosts,
                      os.path.join(outdir, "cars-%s-%s.bmp" % (response, "ghosts" if ghosts else "plain")))
            h, w = img.shape[:2]
            crop = img[h * 45 // 100:h * 85 // 100, w * 5 // 100:w * 95 // 100].astype(np.uint8)
            label = "%s, ghost reduction %s" % (response, "on" if ghosts else "off")
            crop = cv2.copyMakeBorder(crop, 28, 4, 4, 4, cv2.BORDER_CONSTANT, value=(255, 255, 255))
            cv2.putText(crop, label, (6, 21), cv2.FONT_HERSHEY_SIMPLEX, 0.7, (0, 0, 0), 2)
            crops.append(crop)
    sheet = os.path.join(outdir, "cars-crops.png")
    cv2.imwrite(sheet, np.vstack(crops))
    print("moving cars: %s (fitted off, fitted on, calibrated off, calibrated on)" % sheet)


if __name__ == "__main__":
    main()
