#!/usr/bin/env python3
"""Whole runs of pelmora on files as cameras, print software and screenshots write them.

- a CMYK JPEG (Adobe marker) of a 4000 x 3000 photo-like picture, pelmora's default
  job against the floor that decodes it as CMYK, turns it into RGB by Adobe's rule
  and encodes it (`floors cmyk`);
- a 32-bit BMP of the same picture as screenshots are written (V5 header, BI_BITFIELDS,
  opaque alpha), pelmora's default job against the floor that reads its pixels and
  encodes them (`floors raw`);
- a 5000 x 5000 JPEG with EXIF orientation 6, `pelmora --auto-orient` against
  `pelmora rotate 90` of the same picture without the EXIF block.

Rounds as in bench_whole_run.py: each runs both commands twice in mirrored order,
on one CPU; medians of the per-round ratios, peak memory beside.

Usage: scripts/bench_jpeg_kinds.py [rounds]   (default 11)
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_whole_run import BUILD, build, cpus, mirrored_pair_rounds, timed  # noqa: E402


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 11
    build()
    pel = os.path.join(BUILD, "pelmora")
    floors = os.path.join(BUILD, "floors")
    work = tempfile.mkdtemp(prefix="pelmora-bench-")
    try:
        make = os.path.join(BUILD, "make_samples")
        subprocess.run([make, "--landscape", "4000", "3000", os.path.join(work, "photo.jpg")],
                       check=True, stdout=subprocess.DEVNULL)
        subprocess.run([make, "--landscape", "5000", "5000", os.path.join(work, "big.jpg")],
                       check=True, stdout=subprocess.DEVNULL)
        subprocess.run([floors, "make-cmyk", "photo.jpg", "cmyk.jpg"], cwd=work, check=True)
        subprocess.run([floors, "make-orient6", "big.jpg", "o6.jpg"], cwd=work, check=True)
        subprocess.run([floors, "make-bmp32", "photo.jpg", "shot.bmp"], cwd=work, check=True)
        one, _ = cpus()
        c1 = ["taskset", "-c", str(one)]
        jobs = [
            ("CMYK JPEG default job / CMYK decode + Adobe rule + encode",
             c1 + [pel, "--quiet", "cmyk.jpg"], c1 + [floors, "cmyk", "cmyk.jpg", "f.jpg"], 1.05),
            ("32-bit V5 BMP (bit fields) default job / raw read + encode",
             c1 + [pel, "--quiet", "shot.bmp"], c1 + [floors, "raw", "shot.bmp", "f.jpg"], 1.08),
            ("--auto-orient of orientation 6 / rotate 90",
             c1 + [pel, "--quiet", "--auto-orient", "o6.jpg"],
             c1 + [pel, "--quiet", "rotate", "90", "big.jpg"], 1.10),
        ]
        results, _ = mirrored_pair_rounds([(name, a, b) for name, a, b, _ in jobs], [], rounds, work)
        print(f"{rounds} rounds of mirrored pairs, medians; CPU {one}")
        print()
        print("| job / against | pelmora | against | ratio | target | pelmora peak | its peak |")
        print("|---|---|---|---|---|---|---|")
        for name, _, _, target in jobs:
            r = results[name]
            print(f"| {name} | {statistics.median(r['a']):.3f} s | {statistics.median(r['b']):.3f} s | "
                  f"{statistics.median(r['ratios']):.3f} | <= {target} | {r['peak_a'] / 1024:.1f} MiB | "
                  f"{r['peak_b'] / 1024:.1f} MiB |")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
