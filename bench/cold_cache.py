#!/usr/bin/env python3
"""Times veldrix builds on a queue that is not in the page cache.

    cold_cache.py WORKLOAD ROUNDS VELDRIX...

WORKLOAD is a folder made by make_workload.py with --keep (delete option off), so that
the queue stays between runs. Before each run the base files are removed (the run
starts on an empty base, as bench/run's workloads do), everything is written back
(sync) and the page cache dropped (/proc/sys/vm/drop_caches: needs root), so that each
queue file is read from the disk. The programs take turns in a new order each round;
the median and the least wall time of each are printed. WARM=1 leaves the cache as it
is, for the same runs with the queue in memory.
"""
import glob
import os
import random
import statistics
import subprocess
import sys
import time


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    work, rounds, programs = sys.argv[1], int(sys.argv[2]), [os.path.abspath(p) for p in sys.argv[3:]]
    run_folder = os.path.join(work, "run")
    base_files = os.path.join(work, "c", "SF", "MSGS", "SFMSG05.*")
    env = dict(os.environ, VELDRIX_DRIVE_C=os.path.join(work, "c"))
    cold = os.environ.get("WARM") is None
    times = {p: [] for p in programs}
    for _ in range(rounds):
        for program in random.sample(programs, len(programs)):
            for path in glob.glob(base_files):
                os.remove(path)
            subprocess.run(["sync"], check=True)
            if cold:
                with open("/proc/sys/vm/drop_caches", "w") as caches:
                    caches.write("3")
            started = time.perf_counter()
            done = subprocess.run([program], cwd=run_folder, env=env, capture_output=True)
            times[program].append((time.perf_counter() - started) * 1000)
            if done.returncode != 0:
                sys.exit("%s failed: %s" % (program, done.stderr.decode(errors="replace")))
    for program in programs:
        print("%-40s median %8.2f ms  least %8.2f ms"
              % (program, statistics.median(times[program]), min(times[program])))


if __name__ == "__main__":
    main()
