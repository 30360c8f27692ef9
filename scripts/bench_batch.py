#!/usr/bin/env python3
"""A batch of photo-like pictures through pelmora --jobs=8, one after another, and
through xargs -P 8, on the same eight CPUs.

Every round runs every command one after the other, so all see the same machine; the
figures are medians over the rounds of the per-round speed-ups, with median times.
The memory of a whole run is the largest sum, over the run, of the resident sizes of
all its processes, sampled every few milliseconds; resident sizes count the shared
pages of the program and its libraries once per process, so the sum is an upper
bound. One picture's memory is the peak resident size of pelmora working one picture.

Usage: scripts/bench_batch.py [rounds] [pictures]   (defaults 7 and 200)
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_whole_run  # noqa: E402  (its build and its peak measurement)

WIDTH, HEIGHT = 1600, 1200
WORKERS = 8


def tree_resident_kib(root):
    """The resident KiB of a process and all its descendants, as /proc shows them now."""
    children = {}
    resident = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/status") as f:
                fields = dict(line.split(":", 1) for line in f if ":" in line)
        except OSError:
            continue
        pid = int(entry)
        children.setdefault(int(fields["PPid"]), []).append(pid)
        resident[pid] = int(fields.get("VmRSS", "0 kB").split()[0])
    total, todo = 0, [root]
    while todo:
        pid = todo.pop()
        total += resident.get(pid, 0)
        todo.extend(children.get(pid, []))
    return total


def run_sampled(command, cwd, good=(0, 1)):
    """Wall seconds and the largest whole-tree resident KiB of one run."""
    start = time.perf_counter()
    process = subprocess.Popen(command, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    peak = [0]
    done = threading.Event()

    def sample():
        while not done.is_set():
            peak[0] = max(peak[0], tree_resident_kib(process.pid))
            time.sleep(0.003)

    sampler = threading.Thread(target=sample)
    sampler.start()
    status = process.wait()
    seconds = time.perf_counter() - start
    done.set()
    sampler.join()
    if status not in good:
        raise SystemExit(f"failed ({status}): {' '.join(command)}")
    return seconds, peak[0]


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 7
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    free = sorted(os.sched_getaffinity(0))
    if len(free) < WORKERS + 1:
        raise SystemExit(f"this benchmark wants {WORKERS + 1} CPUs (eight away from CPU 0)")
    eight = ",".join(str(c) for c in free[-WORKERS:])
    one = str(free[-1])
    bench_whole_run.build()
    pel = os.path.join(bench_whole_run.BUILD, "pelmora")
    work = tempfile.mkdtemp(prefix="pelmora-batch-")
    try:
        first = os.path.join(work, "p000.jpg")
        subprocess.run([os.path.join(bench_whole_run.BUILD, "make_samples"), "--landscape",
                        str(WIDTH), str(HEIGHT), first], check=True, stdout=subprocess.DEVNULL)
        names = [f"p{i:03d}.jpg" for i in range(count)]
        for name in names[1:]:
            shutil.copyfile(first, os.path.join(work, name))
        xargs_per_call = (count + WORKERS - 1) // WORKERS

        runs = {
            "jobs": ["taskset", "-c", eight, pel, f"--jobs={WORKERS}"] + names,
            "sequential, one core": ["taskset", "-c", one, pel] + names,
            "sequential, eight cores": ["taskset", "-c", eight, pel] + names,
            "xargs": ["sh", "-c", f"ls p*.jpg | taskset -c {eight} xargs -P {WORKERS} "
                      f"-n {xargs_per_call} {pel}"],
        }
        times = {name: [] for name in runs}
        peaks = {name: 0 for name in runs}
        speedups = {name: [] for name in runs if name != "jobs"}
        order = list(runs)
        for round_number in range(rounds):
            round_times = {}
            # Every round in another order, so that no run always follows the same one.
            shift = round_number % len(order)
            for name in order[shift:] + order[:shift]:
                command = runs[name]
                # pelmora's 1 is success, which xargs reports as 123.
                seconds, peak = run_sampled(command, work, (0, 1, 123) if name == "xargs" else (0, 1))
                round_times[name] = seconds
                times[name].append(seconds)
                peaks[name] = max(peaks[name], peak)
            for name in speedups:
                speedups[name].append(round_times[name] / round_times["jobs"])
        _, one_picture_kib = bench_whole_run.timed(["taskset", "-c", one, pel, names[0]], work)

        median = statistics.median
        print(f"{count} photo-like {WIDTH} x {HEIGHT} JPEGs, {rounds} interleaved rounds, medians; "
              f"CPUs {eight}")
        print()
        print(f"| run | time | --jobs={WORKERS} is faster by | target | whole-run memory |")
        print("|---|---|---|---|---|")
        targets = {"sequential, one core": ">= 6.5", "xargs": ">= 1.0"}
        labels = {
            "jobs": f"pelmora --jobs={WORKERS}",
            "sequential, one core": "pelmora, one picture after another, one core",
            "sequential, eight cores": "pelmora, one picture after another (two threads each), eight cores",
            "xargs": f"xargs -P {WORKERS} -n {xargs_per_call} pelmora",
        }
        for name in runs:
            faster = f"{median(speedups[name]):.2f} x" if name in speedups else ""
            print(f"| {labels[name]} | {median(times[name]):.3f} s | {faster} | {targets.get(name, '')} "
                  f"| {peaks[name] / 1024:.1f} MiB |")
        print()
        ratio = peaks["jobs"] / one_picture_kib
        print(f"one picture's peak: {one_picture_kib / 1024:.1f} MiB; the --jobs={WORKERS} run's "
              f"whole-tree peak is {ratio:.2f} x that (target <= {WORKERS})")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
