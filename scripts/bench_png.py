#!/usr/bin/env python3
"""Whole runs of pelmora on a 4000 x 3000 photo-like RGB PNG (zlib level 6) and an
Adam7 interlaced copy, on one CPU:

- pelmora's default job on the plain PNG against `png_floor rows` (libspng rows to
  8-bit RGB straight into libjpeg-turbo's encoder at quality 75, no smoothing):
  at most 1.05 times its time, a peak of at most 12 MiB (the rows stream);
- the same on the interlaced copy, whose floor decodes the picture into one block:
  a peak of at most 1.10 times the decoded picture plus 8 MiB;
- beside them, for comparison only: libvips (`vips conv` with a 3 x 3 box, one
  thread) and ImageMagick (`convert -quality 75`, one thread) on the plain PNG.

Rounds as in bench_whole_run.py: each runs pelmora and its floor twice in mirrored
order; medians of the per-round ratios, peak memory beside.

Usage: scripts/bench_png.py [rounds]   (default 11)
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_whole_run import BUILD, build, cpus, mirrored_pair_rounds, timed  # noqa: E402

WIDTH, HEIGHT = 4000, 3000
MIB = 1024 * 1024


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 11
    build()
    subprocess.run(["cmake", "--build", BUILD, "--target", "png_floor"], check=True,
                   stdout=subprocess.DEVNULL)
    pel = os.path.join(BUILD, "pelmora")
    floor = os.path.join(BUILD, "png_floor")
    work = tempfile.mkdtemp(prefix="pelmora-bench-png-")
    try:
        make = os.path.join(BUILD, "make_samples")
        subprocess.run([make, "--landscape", str(WIDTH), str(HEIGHT), os.path.join(work, "photo.jpg")],
                       check=True, stdout=subprocess.DEVNULL)
        subprocess.run([floor, "make", "photo.jpg", "photo.png"], cwd=work, check=True)
        subprocess.run([floor, "make", "photo.jpg", "adam7.png", "adam7"], cwd=work, check=True)
        with open(os.path.join(work, "box.mat"), "w") as f:
            f.write("3 3 9 0\n1 1 1\n1 1 1\n1 1 1\n")
        one, _ = cpus()
        c1 = ["taskset", "-c", str(one)]
        decoded_mib = WIDTH * HEIGHT * 3 / MIB
        jobs = [
            ("PNG default job / libspng rows + encode",
             c1 + [pel, "--quiet", "photo.png"], c1 + [floor, "rows", "photo.png", "f.jpg"],
             "<= 1.05", 12.0),
            ("interlaced PNG default job / libspng whole + encode",
             c1 + [pel, "--quiet", "adam7.png"], c1 + [floor, "rows", "adam7.png", "fi.jpg"],
             "(none)", 1.10 * decoded_mib + 8),
        ]
        peers = []
        if shutil.which("vips"):
            peers.append(("libvips: vips conv 3 x 3, one thread",
                          c1 + ["vips", "conv", "photo.png", "v.jpg[Q=75]", "box.mat", "--vips-concurrency=1"]))
        if shutil.which("convert"):
            peers.append(("ImageMagick: convert -quality 75, one thread",
                          c1 + ["convert", "-limit", "thread", "1", "photo.png", "-quality", "75", "m.jpg"]))
        results, peer_times = mirrored_pair_rounds([(name, a, b) for name, a, b, _, _ in jobs], peers, rounds, work)
        print(f"{rounds} rounds of mirrored pairs, medians; CPU {one}; "
              f"{WIDTH} x {HEIGHT} RGB PNG, zlib level 6 ({decoded_mib:.1f} MiB decoded)")
        print()
        print("| job / against | pelmora | against | ratio | target | pelmora peak | peak target | its peak |")
        print("|---|---|---|---|---|---|---|---|")
        for name, _, _, target, peak_target in jobs:
            r = results[name]
            print(f"| {name} | {statistics.median(r['a']):.3f} s | {statistics.median(r['b']):.3f} s | "
                  f"{statistics.median(r['ratios']):.3f} | {target} | {r['peak_a'] / 1024:.1f} MiB | "
                  f"<= {peak_target:.1f} MiB | {r['peak_b'] / 1024:.1f} MiB |")
        for name, _ in peers:
            p = peer_times[name]
            print(f"| {name} | | {statistics.median(p['t']):.3f} s | | | | | {p['peak'] / 1024:.1f} MiB |")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
