#!/usr/bin/env python3
"""Whole runs of pelmora against the floors of its jobs, on pictures this script makes.

Every round runs every job and its floor twice, in mirrored order (pelmora, floor,
floor, pelmora in even rounds; floor, pelmora, pelmora, floor in odd ones), so both
see the same machine and a machine that speeds up or slows down within the four runs
(as it does after a job on four cores) costs both alike; a round's ratio is pelmora's
two times over the floor's two. The figures are medians over the rounds of those
ratios, with the median times (a round's mean of two) and pelmora's peak memory
beside them. One-core jobs run on one CPU
(taskset), two-thread jobs on two; pelmora works a picture on two threads exactly
when two cores are free to it.

It measures what the project's yardstick (../shared/bench/perf_ratio.sh, run by
bench/yardstick.sh) measures, so that the two agree:
- the same picture: the yardstick's rgb5000.jpg when its gen_images.py is beside the
  checkout (and numpy and Pillow are installed), else a photo-like one of make_samples;
- the same file system: pictures and outputs in memory (/dev/shm, or $TMPDIR when
  set), as the yardstick's are. On a disk's file system (ext4) a floor that rewrites
  its output in place waits at close for the old pages' write-back, some 3 per cent
  of the default job, which pelmora's new file renamed into place does not: a
  figure for the file system, not for the work;
- the yardstick's own streaming copy floor (streamfloor.c) beside bench/floors.cpp's,
  when it is there. Both read the picture through libjpeg's stdio source and do the
  same work (their instruction counts differ by 0.1 per cent).
What stays different is the order: the yardstick turns eight commands round from
round to round, so a round's ratio compares runs seconds apart; here they are
neighbours, which gives steadier medians on a busy machine, not other ones.

Usage: scripts/bench_whole_run.py [rounds] [side] [--only=TEXT ...]   (defaults 11 and 5000)
--only=TEXT runs only the jobs whose name holds TEXT (any case; given more than once,
any of them), e.g. --only=BMP --only=Targa; every job runs without it.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build-bench")
YARDSTICK = os.path.join(os.path.dirname(ROOT), "shared", "bench")


def build():
    subprocess.run([os.path.join(ROOT, "scripts", "install_deps.sh")], check=True)
    subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DPELMORA_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, "--target", "pelmora", "floors", "make_samples"],
                   check=True, stdout=subprocess.DEVNULL)


def scratch_base():
    """Where the yardstick puts its pictures: $TMPDIR when set, else /dev/shm."""
    if os.environ.get("TMPDIR"):
        return os.environ["TMPDIR"]
    if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK):
        return "/dev/shm"
    return tempfile.gettempdir()


def yardstick_picture(side, work):
    """The yardstick's photo-like picture, made by its own generator (kept in the
    build folder, it takes a while); None when the generator or its modules are
    missing or the side is not the yardstick's."""
    generator = os.path.join(YARDSTICK, "gen_images.py")
    if side != 5000 or not os.path.exists(generator):
        return None
    cache = os.path.join(BUILD, "yardstick-images")
    picture = os.path.join(cache, "rgb5000.jpg")
    if not os.path.exists(picture):
        os.makedirs(cache, exist_ok=True)
        made = subprocess.run(["/usr/bin/python3", generator, cache, "--only", "rgb5000.jpg"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
        if made != 0 or not os.path.exists(picture):
            return None
    shutil.copy(picture, os.path.join(work, "big.jpg"))
    return "the yardstick's rgb5000.jpg"


def yardstick_stream_floor():
    """The yardstick's streaming floor, built here; None when it is not beside us."""
    source = os.path.join(YARDSTICK, "streamfloor.c")
    if not os.path.exists(source):
        return None
    program = os.path.join(BUILD, "streamfloor")
    built = subprocess.run(["cc", "-O2", "-pthread", "-o", program, source, "-ljpeg"]).returncode
    return program if built == 0 else None


def timed(command, cwd, env=None):
    """Wall seconds and peak resident KiB of one run. The peak is measured by
    /usr/bin/time, whose small process starts the command: a child of this script
    would count the script's own pages."""
    peak_file = os.path.join(cwd, "peak.txt")
    start = time.perf_counter()
    status = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak_file] + command, cwd=cwd,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env).returncode
    seconds = time.perf_counter() - start
    if status not in (0, 1):
        raise SystemExit(f"failed: {' '.join(command)}")
    with open(peak_file) as f:
        return seconds, int(f.read().split()[-1])


def mirrored_pair_rounds(pairs, peers, rounds, cwd):
    """Each round runs the two commands of every pair twice in mirrored order (a, b, b, a;
    the next round b, a, a, b), then every peer once. Returns, by name, the per-round
    ratios of a's two times over b's, the rounds' mean times of each and both peaks; and
    each peer's times and peak."""
    results = {name: {"ratios": [], "a": [], "b": [], "peak_a": 0, "peak_b": 0} for name, _, _ in pairs}
    peer_times = {name: {"t": [], "peak": 0} for name, _ in peers}
    for round_number in range(rounds):
        for name, a_cmd, b_cmd in pairs:
            order = "abba" if round_number % 2 == 0 else "baab"
            times = {"a": [], "b": []}
            r = results[name]
            for who in order:
                t, peak = timed(a_cmd if who == "a" else b_cmd, cwd)
                times[who].append(t)
                r["peak_" + who] = max(r["peak_" + who], peak)
            r["ratios"].append(sum(times["a"]) / sum(times["b"]))
            r["a"].append(sum(times["a"]) / 2)
            r["b"].append(sum(times["b"]) / 2)
        for name, cmd in peers:
            t, peak = timed(cmd, cwd)
            peer_times[name]["t"].append(t)
            peer_times[name]["peak"] = max(peer_times[name]["peak"], peak)
    return results, peer_times


class MiB(float):
    """A peak target in MiB, where the others are a share of the decoded picture."""


def cpus():
    free = sorted(os.sched_getaffinity(0))
    # Two CPUs away from CPU 0, which takes the machine's interrupts on many systems.
    return (free[-1], free[-2]) if len(free) >= 2 else (free[0], free[0])


def main():
    only = [a[len("--only="):].lower() for a in sys.argv[1:] if a.startswith("--only=")]
    args = [a for a in sys.argv[1:] if not a.startswith("--only=")]
    rounds = int(args[0]) if len(args) > 0 else 11
    side = int(args[1]) if len(args) > 1 else 5000
    build()
    pel = os.path.join(BUILD, "pelmora")
    floors = os.path.join(BUILD, "floors")
    work = tempfile.mkdtemp(prefix="pelmora-bench-", dir=scratch_base())
    try:
        picture = yardstick_picture(side, work)
        if picture is None:
            subprocess.run([os.path.join(BUILD, "make_samples"), "--landscape", str(side), str(side),
                            os.path.join(work, "big.jpg")], check=True, stdout=subprocess.DEVNULL)
            picture = "a photo-like picture of make_samples"
        streamfloor = yardstick_stream_floor()
        for job, out in (("make-bmp", "big.bmp"), ("make-tga", "big.tga"), ("make-gray", "gray.jpg")):
            subprocess.run([floors, job, "big.jpg", out], cwd=work, check=True)
        with open(os.path.join(work, "mask.mat"), "w") as mask:
            mask.write("3 3 256 0\n9 9 9\n9 184 9\n9 9 9\n")
        decoded_kib = side * side * 3 / 1024
        one, two = cpus()
        c1 = ["taskset", "-c", str(one)]
        c2 = ["taskset", "-c", f"{one},{two}"]
        crop = ["left", "100", "right", "100", "top", "100", "bottom", "100", "scale", "0.9"]
        vips = shutil.which("vips")

        # name, pelmora's command, the floor's command, target ratio, target peak (x decoded)
        jobs = [
            ("default job, one thread / streaming floor", c1 + [pel, "big.jpg"],
             c1 + [floors, "stream", "big.jpg", "f.jpg"], 1.05, None),
            *([("default job, one thread / the yardstick's streaming copy floor", c1 + [pel, "big.jpg"],
                c1 + [streamfloor, "copy", "big.jpg", "s.jpg"], 1.05, None)] if streamfloor else []),
            # What a run costs before its first picture: the libraries loaded and
            # their start-up code (a 5000 x 5000 default job takes some 0.2 s).
            ("start-up: pelmora --version / a program loading libjpeg and libstdc++",
             c1 + [pel, "--version"], c1 + [floors, "start"], None, None),
            ("default job, one thread / block floor", c1 + [pel, "big.jpg"],
             c1 + [floors, "block", "big.jpg", "f.jpg"], None, None),
            ("default job, one thread / streaming floor with 3 x 3", c1 + [pel, "big.jpg"],
             c1 + [floors, "stream3x3", "big.jpg", "f.jpg"], None, None),
            ("default job, two threads / one-thread streaming floor", c2 + [pel, "big.jpg"],
             c1 + [floors, "stream", "big.jpg", "f.jpg"], 0.80, None),
            ("default job, two threads / two-thread streaming floor", c2 + [pel, "big.jpg"],
             c2 + [floors, "stream2", "big.jpg", "f.jpg"], None, None),
            ("crop-and-scale job / crop + smooth + area shrink", c1 + [pel] + crop + ["big.jpg"],
             c1 + [floors, "cropscale", "big.jpg", "f.jpg"], 1.15, None),
            ("gray default job / streaming floor", c1 + [pel, "gray.jpg"],
             c1 + [floors, "stream", "gray.jpg", "f.jpg"], None, None),
            ("JPEG rotate 90, one thread / block floor", c1 + [pel, "rotate", "90", "big.jpg"],
             c1 + [floors, "block", "big.jpg", "f.jpg"], 1.10, 1.10),
            ("JPEG contrast, one thread / block floor", c1 + [pel, "contrast", "big.jpg"],
             c1 + [floors, "block", "big.jpg", "f.jpg"], 1.15, 1.10),
            # On two cores the turn, and the count, are made by the second thread while
            # the first decodes; the smoothing and the encoding then share the two.
            ("JPEG rotate 90, two threads / one-thread block floor", c2 + [pel, "rotate", "90", "big.jpg"],
             c1 + [floors, "block", "big.jpg", "f.jpg"], 1.10, 1.10),
            ("JPEG contrast, two threads / one-thread block floor", c2 + [pel, "contrast", "big.jpg"],
             c1 + [floors, "block", "big.jpg", "f.jpg"], 1.15, 1.10),
            # Both: the samples are counted as the turned rows are placed.
            ("JPEG rotate 90 contrast, one thread / block floor", c1 + [pel, "rotate", "90", "contrast", "big.jpg"],
             c1 + [floors, "block", "big.jpg", "f.jpg"], None, 1.10),
            ("JPEG rotate 90 contrast, two threads / one-thread block floor",
             c2 + [pel, "rotate", "90", "contrast", "big.jpg"], c1 + [floors, "block", "big.jpg", "f.jpg"], None, 1.10),
            # BMP rows flow (read by position), so its peak is a few MiB, not the picture.
            ("BMP default job / raw read + encode", c1 + [pel, "big.bmp"],
             c1 + [floors, "raw", "big.bmp", "f.jpg"], 1.05, None),
            # Targa rows flow too (raw pixels read by position), so its peak is a few MiB.
            ("Targa default job / raw read + encode", c1 + [pel, "big.tga"],
             c1 + [floors, "raw", "big.tga", "f.jpg"], 1.05, MiB(12)),
        ]
        floor_env = {}
        if vips:
            # libvips's 3 x 3 convolution with the same weights, on one core and on four.
            four = ["taskset", "-c", ",".join(str(c) for c in sorted(os.sched_getaffinity(0))[-4:])]
            for n, cpu, pel_cpu in ((1, c1, c1), (4, four, c2)):
                name = f"default job ({'one thread' if n == 1 else 'two threads'}) / vips conv, VIPS_CONCURRENCY={n}"
                jobs.append((name, pel_cpu + [pel, "big.jpg"],
                             cpu + [vips, "conv", "big.jpg", "v.jpg[Q=75]", "mask.mat"], None, None))
                floor_env[name] = dict(os.environ, VIPS_CONCURRENCY=str(n))

        if only:
            jobs = [job for job in jobs if any(text in job[0].lower() for text in only)]
        results = {name: {"ratios": [], "pel": [], "floor": [], "peak": 0} for name, *_ in jobs}
        for round_number in range(rounds):
            # An untimed run first: the round's first job does not pay for the last
            # one's (four threads of vips leave the CPUs hot and slow for a while).
            timed(c1 + [floors, "stream", "big.jpg", "f.jpg"], work)
            for name, pel_cmd, floor_cmd, _, _ in jobs:
                # Mirrored order (ABBA or BAAB), so that neither always runs in the
                # other's wake and a drift within the four runs cancels.
                order = "pffp" if round_number % 2 == 0 else "fppf"
                pel_times, floor_times = [], []
                for who in order:
                    if who == "p":
                        t, peak = timed(pel_cmd, work)
                        pel_times.append(t)
                        results[name]["peak"] = max(results[name]["peak"], peak)
                    else:
                        floor_times.append(timed(floor_cmd, work, floor_env.get(name))[0])
                r = results[name]
                r["ratios"].append(sum(pel_times) / sum(floor_times))
                r["pel"].append(sum(pel_times) / 2)
                r["floor"].append(sum(floor_times) / 2)

        print(f"{side} x {side}: {picture} ({decoded_kib / 1024:.1f} MiB decoded), in {work}, "
              f"{rounds} rounds of mirrored pairs, medians; CPUs {one} and {two}")
        print()
        print("| job / floor | pelmora | floor | ratio | target | pelmora peak | peak / decoded |")
        print("|---|---|---|---|---|---|---|")
        for name, _, _, target, peak_target in jobs:
            r = results[name]
            ratio = statistics.median(r["ratios"])
            want = f"<= {target:.2f}" if target else ""
            in_mib = isinstance(peak_target, MiB)
            peak_want = f" (<= {peak_target:.2f})" if peak_target and not in_mib else ""
            mib_want = f" (<= {peak_target:g} MiB)" if in_mib else ""
            print(f"| {name} | {statistics.median(r['pel']):.3f} s | {statistics.median(r['floor']):.3f} s "
                  f"| {ratio:.3f} | {want} | {r['peak'] / 1024:.1f} MiB{mib_want} "
                  f"| {r['peak'] / decoded_kib:.3f}{peak_want} |")
        print()
        print("Spread of the per-round ratios (lowest, lower quartile, median, upper quartile, highest):")
        for name, *_ in jobs:
            ratios = sorted(results[name]["ratios"])
            q = statistics.quantiles(ratios, n=4, method="inclusive") if len(ratios) > 1 else [ratios[0]] * 3
            print(f"- {name}: {ratios[0]:.3f} {q[0]:.3f} {q[1]:.3f} {q[2]:.3f} {ratios[-1]:.3f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
