#!/usr/bin/env python3
"""batch_ratio.py PELMORA [--rounds N] [--pictures N] [--workers N] [--compare OTHER_PELMORA]

How much faster `pelmora --jobs=N` works a batch of photo-like 1600 x 1200 JPEGs
(quality 90, made by make_samples beside PELMORA) on N pinned CPUs than one picture
after another on one of those CPUs. Measured like the project's yardstick: every
round runs each command once, the order turning from round to round so that no
command always follows the same one, and the figure is the median of the per-round
ratios (sequential time over --jobs time), with the median times, the spread of the
ratios (their lowest and highest) and the CPUs each run kept busy (its CPU time over
its wall time: N for --jobs=N and 1 for the sequential run when nothing else wants
those CPUs) beside it. On a machine that others use at the same time the sequential
run may get less than its CPU, which flatters the ratio: the last column divides its
CPU time instead (the work of the batch, as one CPU would do it alone), which only
the --jobs run's share of its CPUs moves. On a quiet machine the two agree.

The rounds are also taken three at a time as tries of "best of 3" (each try's best
sequential time over its best --jobs time), the way such a figure is often taken by
hand, so that the lowest try can be read off.

With --compare, a second pelmora's --jobs run joins every round, and its ratio is
given the same way: two builds measured on the same machine at the same time.

The CPUs are the last N the process may use (CPU 0 takes the interrupts on many
machines); the sequential run uses the last of them. Defaults: 9 rounds, 200
pictures, 8 workers.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def timed(command, cwd):
    """Wall seconds and CPU seconds (user + system, all processes) of one run."""
    start = time.perf_counter()
    process = subprocess.Popen(command, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    seconds = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) not in (0, 1):
        raise SystemExit(f"batch_ratio: failed: {' '.join(command[:6])} ...")
    return seconds, usage.ru_utime + usage.ru_stime


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("pelmora")
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--pictures", type=int, default=200)
    parser.add_argument("--workers", type=int, default=8)
    parser.add_argument("--compare")
    args = parser.parse_args()
    pel = os.path.abspath(args.pelmora)
    make_samples = os.path.join(os.path.dirname(pel), "make_samples")
    for program in [pel, make_samples] + ([args.compare] if args.compare else []):
        if not os.access(program, os.X_OK):
            raise SystemExit(f"batch_ratio: {program} is missing or not executable")
    free = sorted(os.sched_getaffinity(0))
    if len(free) < args.workers:
        raise SystemExit(f"batch_ratio: {args.workers} CPUs wanted, {len(free)} free")
    cpus = free[-args.workers:]
    pinned = ["taskset", "-c", ",".join(str(c) for c in cpus)]
    one = ["taskset", "-c", str(cpus[-1])]

    work = tempfile.mkdtemp(prefix="pelmora-batch-")
    try:
        first = os.path.join(work, "p000.jpg")
        subprocess.run([make_samples, "--landscape", "1600", "1200", first], check=True,
                       stdout=subprocess.DEVNULL)
        names = [f"p{i:03d}.jpg" for i in range(args.pictures)]
        for name in names[1:]:
            shutil.copyfile(first, os.path.join(work, name))
        jobs = f"--jobs={args.workers}"
        commands = {"jobs": pinned + [pel, jobs] + names, "sequential": one + [pel] + names}
        if args.compare:
            commands["compared jobs"] = pinned + [os.path.abspath(args.compare), jobs] + names
        order = list(commands)
        wall = {name: [] for name in commands}
        cpu = {name: [] for name in commands}
        for round_number in range(args.rounds):
            shift = round_number % len(order)
            for name in order[shift:] + order[:shift]:
                seconds, cpu_seconds = timed(commands[name], work)
                wall[name].append(seconds)
                cpu[name].append(cpu_seconds)

        median = statistics.median
        print(f"{args.pictures} photo-like 1600 x 1200 JPEGs, {args.rounds} rounds in turning order, "
              f"medians; CPUs {','.join(str(c) for c in cpus)}, the sequential run on CPU {cpus[-1]}")
        print()
        print(f"| run | time | sequential / it (median, lowest-highest) | CPUs busy "
              f"| sequential CPU time / it |")
        print("|---|---|---|---|---|")
        for name in commands:
            ratios = [s / t for s, t in zip(wall["sequential"], wall[name])]
            busy = median(c / t for c, t in zip(cpu[name], wall[name]))
            label = {"jobs": f"pelmora {jobs}", "sequential": "one picture after another, one CPU",
                     "compared jobs": f"compared pelmora {jobs}"}[name]
            spread = "" if name == "sequential" else \
                f"{median(ratios):.2f} x ({min(ratios):.2f}-{max(ratios):.2f})"
            by_work = [c / t for c, t in zip(cpu["sequential"], wall[name])]
            work = "" if name == "sequential" else \
                f"{median(by_work):.2f} x ({min(by_work):.2f}-{max(by_work):.2f})"
            print(f"| {label} | {median(wall[name]):.3f} s | {spread} | {busy:.2f} | {work} |")
        ratios = [s / t for s, t in zip(wall["sequential"], wall["jobs"])]
        print()
        print(f"ratio={median(ratios):.3f} lowest={min(ratios):.3f} highest={max(ratios):.3f}")
        # The same rounds as tries of three: each try's best sequential time over its
        # best --jobs time, as one would measure by hand with "best of 3".
        tries = [(wall["sequential"][i:i + 3], wall["jobs"][i:i + 3])
                 for i in range(0, args.rounds - args.rounds % 3, 3)]
        if tries:
            best = [min(s) / min(j) for s, j in tries]
            print("best of 3, by try: " + " ".join(f"{b:.2f}" for b in best))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
