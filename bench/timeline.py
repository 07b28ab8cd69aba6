#!/usr/bin/env python3
"""Where a run's wall time goes between serial and parallel stretches.

Reads `perf script -F tid,time,event,ip,sym,dso` of a `perf record -F HZ -e cpu-clock` run (with
syscall tracepoints for openat, fsync, rename and exit_group as landmarks) from stdin and
cuts the run into bins of BIN ms. In each bin the samples tell how many threads ran on average
(samples / (BIN * HZ)); consecutive bins whose occupancy is below SERIAL threads make one serial
stretch, named by the symbols sampled most in it. Prints the stretches and the total serial time,
and the share of the wall at each occupancy.

usage: perf script ... | timeline.py HZ [BIN_MS] [SERIAL]
"""
import collections
import sys


def main():
    hz = float(sys.argv[1])
    bin_ms = float(sys.argv[2]) if len(sys.argv) > 2 else 5.0
    serial = float(sys.argv[3]) if len(sys.argv) > 3 else 1.5
    samples = []
    marks = []
    for line in sys.stdin:
        parts = line.split(None, 3)
        if len(parts) < 3 or not parts[1].endswith(":"):
            continue
        t = float(parts[1][:-1])
        event = parts[2].rstrip(":")
        rest = parts[3].strip() if len(parts) > 3 else ""
        if event == "sched:sched_process_exit":
            marks.append((t, "thread gone " + parts[0]))
            continue
        if event.startswith("syscalls:"):
            name = event.split("sys_enter_")[-1]
            path = rest.split('"')[1] if rest.count('"') >= 2 else ""
            # The files of the run, not the libraries and settings the loader and toolkit open.
            if name == "openat" and (not path or path.startswith(("/etc", "/usr", "/lib", "/proc", "/sys", "/dev"))
                                     or ".so" in path or "/.cache" in path or "/.local" in path):
                continue
            marks.append((t, name + (" " + path.rsplit("/", 1)[-1] if path else "")))
            if path.startswith("/@mark/"):
                marks[-1] = (t, "mark " + path[7:])
            continue
        rest = rest.split(None, 1)[1] if " " in rest else ""  # the address goes
        sym = rest.rsplit(" (", 1)[0] if " (" in rest else rest
        dso = rest.rsplit(" (", 1)[1].rstrip(")") if " (" in rest else ""
        if dso.startswith("/"):
            dso = dso.rsplit("/", 1)[1]
        samples.append((t, sym or "?", dso))
    if not samples:
        print("timeline: no samples")
        return
    t0 = min(samples[0][0], marks[0][0] if marks else samples[0][0])
    end = samples[-1][0]
    width = bin_ms / 1000.0
    nbins = int((end - t0) / width) + 1
    counts = [0] * nbins
    syms = [collections.Counter() for _ in range(nbins)]
    for t, sym, dso in samples:
        b = int((t - t0) / width)
        counts[b] += 1
        short = sym.split("(")[0][:60]
        syms[b][short + (" [" + dso + "]" if dso and "brixel" not in dso else "")] += 1
    per_bin = width * hz
    occ = [c / per_bin for c in counts]
    wall = nbins * width
    print(f"samples: {len(samples)}, span {wall * 1000:.0f} ms in {bin_ms:g} ms bins, {hz:g} Hz")
    print(f"CPU-equivalent: {len(samples) / hz * 1000:.0f} ms; mean occupancy {len(samples) / hz / wall:.2f}")
    bands = [(0, 1.5), (1.5, 4), (4, 7), (7, 1e9)]
    for lo, hi in bands:
        n = sum(1 for o in occ if lo <= o < hi)
        label = f"{lo:g}-{hi:g}" if hi < 1e9 else f">={lo:g}"
        print(f"  wall with {label:>7} threads running: {n * bin_ms:6.0f} ms")
    # One character per bin: the threads running, rounded (+ for ten or more).
    strip = "".join("+" if o >= 9.5 else str(int(o + 0.5)) for o in occ)
    print("\nthreads running per bin:")
    for i in range(0, len(strip), 100):
        print(f"  {i * bin_ms:7.0f} ms  {strip[i:i + 100]}")
    print(f"\nserial stretches (occupancy < {serial:g}) and landmarks, in order:")
    total = 0.0
    b = 0
    mi = 0

    def marks_until(limit):
        nonlocal mi
        while mi < len(marks) and (marks[mi][0] - t0) * 1000 < limit:
            print(f"  {(marks[mi][0] - t0) * 1000:7.1f} ms  -- {marks[mi][1]}")
            mi += 1

    while b < nbins:
        if occ[b] >= serial:
            b += 1
            continue
        marks_until(b * bin_ms)
        e = b
        merged = collections.Counter()
        while e < nbins and occ[e] < serial:
            merged.update(syms[e])
            e += 1
        ms = (e - b) * bin_ms
        total += ms
        top = ", ".join(f"{s} {n}" for s, n in merged.most_common(3))
        print(f"  {b * bin_ms:7.0f} ms +{ms:5.0f} ms  {top}")
        b = e
    marks_until(float("inf"))
    print(f"serial total: {total:.0f} ms of {wall * 1000:.0f} ms")


if __name__ == "__main__":
    main()
