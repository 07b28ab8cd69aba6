#!/usr/bin/python3
"""The OpenCV peer of `brixel-cli hdr` for bench/compare_hdr.sh: read the JPEG exposures,
estimate the camera response (CalibrateDebevec), merge with the exposure times (MergeDebevec),
tone-map (Reinhard or Drago) and write an 8-bit JPEG.

usage: opencv_hdr.py [--tonemap reinhard|drago] [--threads N] -o OUT.jpg TIME FILE [TIME FILE ...]

TIME is the exposure time in seconds (a fraction such as 1/40 is fine); the calling script reads
it from the shot data, so that the measured run is OpenCV's work alone.
"""
import argparse
import sys
from fractions import Fraction

try:
    import cv2
    import numpy as np
except ImportError:
    sys.exit("opencv_hdr: python3-opencv is missing: sudo apt-get install python3-opencv")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("-o", "--output", required=True)
    ap.add_argument("--tonemap", choices=("reinhard", "drago"), default="reinhard")
    ap.add_argument("--threads", type=int, default=0, help="OpenCV worker threads (0: its default)")
    ap.add_argument("pairs", nargs="+", help="TIME FILE pairs")
    a = ap.parse_args()
    if len(a.pairs) < 4 or len(a.pairs) % 2:
        ap.error("give at least two TIME FILE pairs")
    if a.threads > 0:
        cv2.setNumThreads(a.threads)
    times = np.array([float(Fraction(t)) for t in a.pairs[0::2]], dtype=np.float32)
    images = []
    for path in a.pairs[1::2]:
        im = cv2.imread(path, cv2.IMREAD_COLOR)
        if im is None:
            sys.exit(f"opencv_hdr: cannot read {path}")
        images.append(im)
    response = cv2.createCalibrateDebevec().process(images, times)
    radiance = cv2.createMergeDebevec().process(images, times, response)
    del images
    if a.tonemap == "drago":
        mapper = cv2.createTonemapDrago(gamma=2.2, saturation=1.0, bias=0.85)
    else:
        mapper = cv2.createTonemapReinhard(gamma=2.2, intensity=0.0, light_adapt=0.0, color_adapt=0.0)
    mapped = mapper.process(radiance)
    del radiance
    out = np.clip(np.nan_to_num(mapped) * 255.0, 0, 255).astype(np.uint8)
    if not cv2.imwrite(a.output, out, [cv2.IMWRITE_JPEG_QUALITY, 95]):
        sys.exit(f"opencv_hdr: cannot write {a.output}")


if __name__ == "__main__":
    main()
