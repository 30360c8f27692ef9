#!/usr/bin/env python3
"""Whole runs of pelmora on a 4000 x 3000 photo-like picture in the kinds read through
their own libraries, on one CPU: a WebP (lossy, quality 80), a HEIC and an AVIF (the
encoders' defaults), a TIFF (RGB, LZW strips) and a JPEG XL (lossy, distance 1), all
made by `formats_floor make-*` from the same JPEG.

- pelmora's default job on each against `formats_floor KIND` (the same library
  decodes the whole picture to 8-bit RGB, libjpeg-turbo encodes it at quality 75, no
  smoothing): at most 1.05 times its time, and a peak of at most the floor's own
  peak + 8 MiB (the libraries hold whole pictures, and so does the floor);
- beside them, for comparison only: libvips (`vips conv` with a 3 x 3 box, one
  thread) and ImageMagick (`convert -quality 75`, one thread) on the same files,
  where they read them.

Rounds as in bench_whole_run.py: each runs pelmora and its floor twice in mirrored
order; medians of the per-round ratios with their spread (the lowest and highest
round), peak memory (the largest of the rounds) beside.

Usage: scripts/bench_formats.py [rounds]   (default 11)
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_whole_run import BUILD, build, cpus, mirrored_pair_rounds, scratch_base, timed  # noqa: E402

WIDTH, HEIGHT = 4000, 3000
MIB = 1024 * 1024
KINDS = [  # (what, file, make mode, floor mode)
    ("WebP lossy q80", "photo.webp", "make-webp", "webp"),
    ("HEIC (HEVC)", "photo.heic", "make-heic", "heif"),
    ("AVIF (AV1)", "photo.avif", "make-avif", "heif"),
    ("TIFF RGB, LZW strips", "photo.tif", "make-tiff", "tiff"),
    ("JPEG XL lossy d1", "photo.jxl", "make-jxl", "jxl"),
]


def reads(command, cwd):
    """Whether a peer reads the file at all (ImageMagick may lack a kind's delegate)."""
    return subprocess.run(command, cwd=cwd, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 11
    build()
    subprocess.run(["cmake", "--build", BUILD, "--target", "formats_floor"], check=True,
                   stdout=subprocess.DEVNULL)
    pel = os.path.join(BUILD, "pelmora")
    floor = os.path.join(BUILD, "formats_floor")
    work = tempfile.mkdtemp(prefix="pelmora-bench-formats-", dir=scratch_base())
    try:
        make = os.path.join(BUILD, "make_samples")
        subprocess.run([make, "--landscape", str(WIDTH), str(HEIGHT), os.path.join(work, "photo.jpg")],
                       check=True, stdout=subprocess.DEVNULL)
        for _, name, make_mode, _ in KINDS:
            subprocess.run([floor, make_mode, "photo.jpg", name], cwd=work, check=True)
        with open(os.path.join(work, "box.mat"), "w") as f:
            f.write("3 3 9 0\n1 1 1\n1 1 1\n1 1 1\n")
        one, _ = cpus()
        c1 = ["taskset", "-c", str(one)]
        jobs = [(what, name, c1 + [pel, "--quiet", name], c1 + [floor, mode, name, "f.jpg"])
                for what, name, _, mode in KINDS]
        peers = []
        for what, name, _, _ in KINDS:
            candidates = []
            if shutil.which("vips"):
                candidates.append(("vips conv 3 x 3, one thread",
                                   c1 + ["vips", "conv", name, "v.jpg[Q=75]", "box.mat",
                                         "--vips-concurrency=1"]))
            if shutil.which("convert"):
                candidates.append(("ImageMagick convert -quality 75, one thread",
                                   c1 + ["convert", "-limit", "thread", "1", name, "-quality", "75", "m.jpg"]))
            for peer, cmd in candidates:
                label = f"{what}: {peer}"
                if reads(cmd, work):
                    peers.append((label, cmd))
                else:
                    print(f"{label}: does not read the file; left out")
        results, peer_times = mirrored_pair_rounds([(what, a, b) for what, _, a, b in jobs], peers, rounds, work)
        sizes = ", ".join(f"{name} {os.path.getsize(os.path.join(work, name)) / MIB:.1f} MiB"
                          for _, name, _, _ in KINDS)
        print(f"{rounds} rounds of mirrored pairs, medians; CPU {one}; {WIDTH} x {HEIGHT} "
              f"({WIDTH * HEIGHT * 3 / MIB:.1f} MiB decoded); {sizes}")
        print()
        print("| kind: default job / floor | pelmora | floor | ratio | rounds' ratios | target | pelmora peak | peak target | floor peak |")
        print("|---|---|---|---|---|---|---|---|---|")
        for what, _, _, _ in jobs:
            r = results[what]
            ratio = statistics.median(r["ratios"])
            peak_a, peak_b = r["peak_a"] / 1024, r["peak_b"] / 1024
            time_mark = "" if ratio <= 1.05 else " (missed)"
            peak_mark = "" if peak_a <= peak_b + 8 else " (missed)"
            print(f"| {what} | {statistics.median(r['a']):.3f} s | {statistics.median(r['b']):.3f} s | "
                  f"{ratio:.3f}{time_mark} | {min(r['ratios']):.3f}-{max(r['ratios']):.3f} | <= 1.05 | "
                  f"{peak_a:.1f} MiB{peak_mark} | "
                  f"<= {peak_b + 8:.1f} MiB | {peak_b:.1f} MiB |")
        for label, _ in peers:
            p = peer_times[label]
            print(f"| {label} | | {statistics.median(p['t']):.3f} s | | | | | | {p['peak'] / 1024:.1f} MiB |")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
