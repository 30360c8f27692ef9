#!/usr/bin/env python3
"""Whole runs of pelmora on a 4000 x 3000 photo-like GIF (252 colours, a 4 x 4 ordered
dither, the code table cleared when full) and an interlaced copy:

- pelmora's default job on the plain GIF, on one CPU and on two, against
  `gif_floor rows` (a plain LZW decoder written for the floor, each row of RGB
  straight into libjpeg-turbo's encoder at quality 75, no smoothing), with a peak of
  at most 12 MiB: the rows flow from the LZW decoder, the picture is never held;
- the default job on the interlaced copy, whose rows come in four passes, so it is
  read whole (the floor decodes only plain GIFs: its time on the plain file is beside
  it, for scale);
- beside them, for comparison only: libvips (`vips conv` with a 3 x 3 box, one
  thread) and ImageMagick (`convert -quality 75`, one thread) on the plain GIF.

pelmora's GIF reader is its own, so no library sets a floor for it; the floor here is
what a bare decoder and the encoder cost together. Rounds as in bench_whole_run.py:
each runs pelmora and its floor twice in mirrored order; medians of the per-round
ratios and times, with their spread (lowest and highest of the rounds), peaks beside.

Usage: scripts/bench_gif.py [rounds]   (default 11)
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_whole_run import BUILD, build, cpus, mirrored_pair_rounds, scratch_base  # noqa: E402

WIDTH, HEIGHT = 4000, 3000
MIB = 1024 * 1024


def spread(values, digits=3):
    return f"{min(values):.{digits}f}-{max(values):.{digits}f}"


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 11
    build()
    subprocess.run(["cmake", "--build", BUILD, "--target", "gif_floor"], check=True,
                   stdout=subprocess.DEVNULL)
    pel = os.path.join(BUILD, "pelmora")
    floor = os.path.join(BUILD, "gif_floor")
    work = tempfile.mkdtemp(prefix="pelmora-bench-gif-", dir=scratch_base())
    try:
        make = os.path.join(BUILD, "make_samples")
        subprocess.run([make, "--landscape", str(WIDTH), str(HEIGHT), os.path.join(work, "photo.jpg")],
                       check=True, stdout=subprocess.DEVNULL)
        subprocess.run([floor, "make", "photo.jpg", "photo.gif"], cwd=work, check=True)
        subprocess.run([floor, "make", "photo.jpg", "interlaced.gif", "interlaced"], cwd=work, check=True)
        with open(os.path.join(work, "box.mat"), "w") as f:
            f.write("3 3 9 0\n1 1 1\n1 1 1\n1 1 1\n")
        one, two = cpus()
        c1 = ["taskset", "-c", str(one)]
        c2 = ["taskset", "-c", f"{one},{two}"]
        decoded_mib = WIDTH * HEIGHT * 3 / MIB
        floor_cmd = c1 + [floor, "rows", "photo.gif", "f.jpg"]
        jobs = [
            ("GIF default job, one thread / LZW rows + encode", c1 + [pel, "--quiet", "photo.gif"], floor_cmd, 12.0),
            ("GIF default job, two threads / LZW rows + encode (one thread)",
             c2 + [pel, "--quiet", "photo.gif"], floor_cmd, 12.0),
            ("interlaced GIF default job (read whole) / LZW rows + encode of the plain GIF",
             c1 + [pel, "--quiet", "interlaced.gif"], floor_cmd, None),
        ]
        peers = []
        if shutil.which("vips"):
            peers.append(("libvips: vips conv 3 x 3, one thread",
                          c1 + ["vips", "conv", "photo.gif", "v.jpg[Q=75]", "box.mat", "--vips-concurrency=1"]))
        if shutil.which("convert"):
            peers.append(("ImageMagick: convert -quality 75, one thread",
                          c1 + ["convert", "-limit", "thread", "1", "photo.gif", "-quality", "75", "m.jpg"]))
        results, peer_times = mirrored_pair_rounds([(name, a, b) for name, a, b, _ in jobs], peers, rounds, work)
        print(f"{rounds} rounds of mirrored pairs, medians (lowest-highest of the rounds); CPUs {one} and {two}; "
              f"{WIDTH} x {HEIGHT} GIF, 252 colours ({decoded_mib:.1f} MiB decoded), in {work}")
        print()
        print("| job / against | pelmora | against | ratio | pelmora peak | peak target | its peak |")
        print("|---|---|---|---|---|---|---|")
        for name, _, _, peak_target in jobs:
            r = results[name]
            want = f"<= {peak_target:.1f} MiB" if peak_target else ""
            print(f"| {name} | {statistics.median(r['a']):.3f} s ({spread(r['a'])}) "
                  f"| {statistics.median(r['b']):.3f} s ({spread(r['b'])}) "
                  f"| {statistics.median(r['ratios']):.3f} ({spread(r['ratios'])}) "
                  f"| {r['peak_a'] / 1024:.1f} MiB | {want} | {r['peak_b'] / 1024:.1f} MiB |")
        for name, _ in peers:
            p = peer_times[name]
            print(f"| {name} | | {statistics.median(p['t']):.3f} s ({spread(p['t'])}) | | | | "
                  f"{p['peak'] / 1024:.1f} MiB |")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
