#!/usr/bin/env python3
"""report.py RESULTS RUNS: prints what bench/run measured and PASS or FAIL for each target.

RESULTS holds, for workload W and program P (veldrix, commit, record, threads, memchr),
times/W.P (one wall time in microseconds per line), instructions/W.P (the callgrind
total) and syscalls/W.P (strace -c -f output), and `threads`, how many threads the
threaded floor removes on. A workload's name ends in its size: full, hundred or one.
Missed targets do not change the exit status.
"""
import os
import statistics
import sys
import textwrap

PROGRAMS = {"veldrix": "veldrix", "commit": "commit floor", "record": "per-record floor",
            "threads": "threaded floor", "memchr": "memchr floor"}
MESSAGES = {"full": 998, "half": 500, "hundred": 100, "one": 1}
# Costs per message are taken between runs that both end on a missing queue file; the
# full queue stops at SDMSG.998 without looking for the next one.
# The workloads whose cost per message is set against the empty folders': the name
# prefix of their runs and the size of the larger run, taken with the 1-message run.
CROWDS = {
    "": ("empty folders", "half"),
    "door-": ("door folder holding 100,000 other files", "half"),
    "door-lower-": ("the same, queue files in lower case (sdmsg.1)", "half"),
    "base-": ("message directory holding 100,000 other files", "half"),
    "big-": ("base of 25,000 messages", "half"),
}
INSTRUCTIONS_TO_COMMIT, WALL_TO_RECORD = 1.5, 0.65
# The full queue in each configuration: (workload, title, floor, limit) on wall time.
CONFIGURATIONS = [
    ("full", "delete on, queue synced", "commit", 0.60),
    ("full", "delete on, queue synced", "threads", 1.10),
    ("fresh-full", "delete on, queue fresh", "commit", 1.10),
    ("keep-full", "delete off", "commit", 1.10),
]
INSTRUCTIONS_TO_MEMCHR = 2.0
# A 1-message run in a crowded door folder, against the same run in an empty one.
ONE_IN_CROWD = 1.5
# At most the queue file's open, read, look once read (did a writer open it meanwhile),
# close and removal, and one write per base file.
CALLS_PER_MESSAGE = 5 + 3
CROWD_GROWTH = 1.10  # wall time and instructions per message, against the empty folders
CALL_SLACK = 0.05    # calls per message that two counts may differ by
# What starting and ending the removal threads costs (from 16 queue files up, one thread
# per eight files, 16 at most): calls per run that the per-message figures of the
# targets leave out, since the 1-message run starts none.
THREAD_CALLS = {"clone3", "clone", "mmap", "munmap", "mprotect", "madvise", "rt_sigprocmask",
                "rseq", "set_robust_list", "futex", "exit"}


def read(results, kind, name):
    with open(os.path.join(results, kind, name)) as f:
        return f.read()


def syscall_counts(text):
    """{name: calls} from the table strace -c prints."""
    counts = {}
    for line in text.splitlines():
        fields = line.split()
        if len(fields) < 5 or not fields[0][0].isdigit() or fields[-1] == "total":
            continue
        counts[fields[-1]] = int(fields[3])
    return counts


def messages(workload):
    return MESSAGES[workload.rsplit("-", 1)[-1]]


class Results:
    """Each measure is a function of (workload, program)."""

    def __init__(self, folder):
        self._wall, self._instructions, self._calls = {}, {}, {}
        for name in os.listdir(os.path.join(folder, "times")):
            key = tuple(name.rsplit(".", 1))
            self._wall[key] = statistics.median(int(t) for t in read(folder, "times", name).split())
            self._instructions[key] = int(read(folder, "instructions", name))
            self._calls[key] = syscall_counts(read(folder, "syscalls", name))

    def ran(self, workload, program):
        return (workload, program) in self._wall

    def wall(self, workload, program):
        return self._wall[workload, program]

    def instructions(self, workload, program):
        return self._instructions[workload, program]

    def calls(self, workload, program):
        return sum(self._calls[workload, program].values())

    def calls_but_threads(self, workload, program):
        return sum(n for name, n in self._calls[workload, program].items() if name not in THREAD_CALLS)

    def call(self, name):
        return lambda workload, program: self._calls[workload, program].get(name, 0)

    def call_names(self):
        return sorted({name for counts in self._calls.values() for name in counts})


def per_message(measure, many, few, program):
    return (measure(many, program) - measure(few, program)) / (messages(many) - messages(few))


def per_run(measure, program):
    """What the 1-message run costs beyond its one message."""
    return measure("one", program) - per_message(measure, "half", "one", program)


def print_full_queue(r, threads):
    print("Full queue: %d messages of 12 blocks, empty base, delete on, queue synced"
          % MESSAGES["full"])
    print("  %-30s %10s %14s %13s" % ("", "wall ms", "instructions", "system calls"))
    for program, title in PROGRAMS.items():
        if program == "threads":
            title += " (%s threads)" % threads
        print("  %-30s %10.2f %14d %13d" % (title, r.wall("full", program) / 1000,
                                           r.instructions("full", program), r.calls("full", program)))


def print_configurations(r):
    print("Full queue in each configuration: wall ms, and veldrix / each floor")
    floors = ("commit", "threads")
    print("  %-26s %9s" % ("", "veldrix") + "".join("%16s %7s" % (PROGRAMS[f], "ratio") for f in floors))
    for workload, title in (("full", "delete on, queue synced"), ("fresh-full", "delete on, queue fresh"),
                            ("keep-full", "delete off")):
        mine = r.wall(workload, "veldrix")
        row = "  %-26s %9.2f" % (title, mine / 1000)
        for floor in floors:
            row += "%16.2f %7.3f" % (r.wall(workload, floor) / 1000, mine / r.wall(workload, floor))
        print(row)


def print_system_calls(r):
    print("System calls, strace -c -f: per message = (%d-message run - 1-message run) / %d;"
          % (MESSAGES["half"], MESSAGES["half"] - 1))
    print("per run = what the 1-message run makes beyond one message")
    programs = [p for p in PROGRAMS if r.ran("half", p)]
    print("  %-12s" % "" + "".join("%22s" % PROGRAMS[p] for p in programs))
    print("  %-12s" % "call" + "   per message per run" * len(programs))
    per_run_only = []
    for name, measure in [(n, r.call(n)) for n in r.call_names()] + [("total", r.calls)]:
        row = [(per_message(measure, "half", "one", p), per_run(measure, p)) for p in programs]
        if name != "total" and all(abs(message) < 0.005 for message, _ in row):
            per_run_only.append(name)
        else:
            print("  %-12s" % name + "".join("   %11.2f %7.0f" % cell for cell in row))
    print(textwrap.fill("made per run only: " + ", ".join(per_run_only), width=92,
                        initial_indent="  ", subsequent_indent="    "))
    threads = r.calls("half", "veldrix") - r.calls_but_threads("half", "veldrix") - (
        r.calls("one", "veldrix") - r.calls_but_threads("one", "veldrix"))
    print(textwrap.fill("starting and ending veldrix's removal threads: %d calls in the %d-message "
                        "run, a constant of a run of 128 files or more, counted per message above "
                        "(%s)" % (threads, MESSAGES["half"], ", ".join(sorted(THREAD_CALLS))),
                        width=92, initial_indent="  ", subsequent_indent="    "))


def crowd_costs(r, program):
    """{prefix: (wall us, instructions, system calls) per message} for the crowds
    `program` ran."""
    costs = {}
    for prefix, (_, size) in CROWDS.items():
        many, few = prefix + size, prefix + "one"
        if r.ran(many, program):
            costs[prefix] = tuple(per_message(measure, many, few, program)
                                  for measure in (r.wall, r.instructions, r.calls))
    return costs


def print_crowds(costs, floor_costs):
    print("Cost per message: (N-message run - 1-message run) / (N - 1); the commit floor's")
    print("wall time shows what the crowd costs the file system")
    print("  %-46s %4s %9s %7s %12s %7s %6s %10s %7s" % (
        "", "N", "wall us", "x empty", "instructions", "x empty", "calls", "floor us", "x empty"))
    empty, floor_empty = costs[""], floor_costs[""]
    for prefix, (title, size) in CROWDS.items():
        wall, instructions, calls = costs[prefix]
        floor = ("%10.1f %7.2f" % (floor_costs[prefix][0], floor_costs[prefix][0] / floor_empty[0])
                 if prefix in floor_costs else "%10s %7s" % ("-", "-"))
        print("  %-46s %4d %9.1f %7.2f %12.0f %7.2f %6.2f %s" % (
            title, MESSAGES[size], wall, wall / empty[0], instructions, instructions / empty[1], calls, floor))


def targets(r, costs):
    """(title, figure shown, whether it is met)."""
    def ratio(measure, floor):
        return measure("full", "veldrix") / measure("full", floor)

    calls = per_message(r.calls_but_threads, "half", "one", "veldrix")
    low, high = (per_message(r.calls_but_threads, "hundred", "one", "veldrix"),
                 per_message(r.calls_but_threads, "half", "hundred", "veldrix"))
    rows = [("%s: wall, veldrix / %s" % (title, PROGRAMS[floor]),
             r.wall(workload, "veldrix") / r.wall(workload, floor), limit)
            for workload, title, floor, limit in CONFIGURATIONS]
    rows += [
        ("instructions, veldrix / memchr floor", ratio(r.instructions, "memchr"), INSTRUCTIONS_TO_MEMCHR),
        ("instructions, veldrix / commit floor", ratio(r.instructions, "commit"), INSTRUCTIONS_TO_COMMIT),
        ("wall, veldrix / per-record floor", ratio(r.wall, "record"), WALL_TO_RECORD),
    ]
    rows += [("1-message run, %s / empty folders" % name,
              r.wall(crowded, "veldrix") / r.wall("one", "veldrix"), ONE_IN_CROWD)
             for crowded, name in (("door-one", "door folder of 100,000 files"),
                                   ("door-lower-one", "the same, lower-case queue"))]
    rows = [(title, "%.3f <= %.2f" % (value, limit), value <= limit) for title, value, limit in rows]
    rows += [
        ("system calls per message (threads' apart)", "%.2f <= %d" % (calls, CALLS_PER_MESSAGE),
         calls <= CALLS_PER_MESSAGE + CALL_SLACK),
        ("system calls per run constant (1-100 / 100-500; threads' apart)",
         "%.2f / %.2f per message" % (low, high),
         abs(low - high) <= CALL_SLACK),
    ]
    empty = costs[""]
    for prefix in CROWDS:
        if not prefix:
            continue
        wall, instructions, calls = costs[prefix]
        name = prefix[:-1]
        rows += [
            ("%s: wall per message" % name, "%.2f x empty <= %.2f" % (wall / empty[0], CROWD_GROWTH),
             wall <= CROWD_GROWTH * empty[0]),
            ("%s: instructions per message" % name,
             "%.2f x empty <= %.2f" % (instructions / empty[1], CROWD_GROWTH),
             instructions <= CROWD_GROWTH * empty[1]),
            ("%s: system calls per message" % name, "%.2f, empty %.2f" % (calls, empty[2]),
             calls <= empty[2] + CALL_SLACK),
        ]
    return rows


def main():
    r, runs = Results(sys.argv[1]), int(sys.argv[2])
    with open(os.path.join(sys.argv[1], "threads")) as f:
        threads = f.read().strip()
    print("veldrix against the commit floor and the per-record floor, on %d cores: wall time"
          % os.cpu_count())
    print("the median of %d runs, each on a fresh queue synced to disk; user-space instructions"
          " counted by callgrind" % runs)
    print()
    print_full_queue(r, threads)
    print()
    print_configurations(r)
    print()
    print_system_calls(r)
    print()
    costs = crowd_costs(r, "veldrix")
    print_crowds(costs, crowd_costs(r, "commit"))
    print()
    print("Targets:")
    rows = targets(r, costs)
    for title, figure, met in rows:
        print("  %-60s %-28s %s" % (title, figure, "PASS" if met else "FAIL"))
    print("%d of %d targets met" % (sum(met for _, _, met in rows), len(rows)))


if __name__ == "__main__":
    main()
