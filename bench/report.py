#!/usr/bin/env python3
"""report.py RESULTS RUNS LOCKS: prints what bench/run measured; exits 1 when a target is missed.

RESULTS holds times/W.P (one wall time in microseconds per line), instructions/W.P
(the callgrind total) and syscalls/W.P (strace -c output) for workload W and program P.
"""
import os
import statistics
import sys

PROGRAMS = ("veldrix", "floor")
WORKLOADS = {
    "full": ("full queue: 998 messages, empty base", 998),
    "empty": ("100 messages, empty base", 100),
    "big": ("100 messages, base of 30,000", 100),
    "one": ("1 message, empty base", 1),
}
WALL_LIMIT, INSTRUCTION_LIMIT, GROWTH_LIMIT = 1.10, 1.5, 1.10


def read(results, kind, workload, program):
    with open(os.path.join(results, kind, "%s.%s" % (workload, program))) as f:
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


def main():
    results, runs, locks = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "1"
    wall, instructions = {}, {}
    for workload in WORKLOADS:
        for program in PROGRAMS:
            times = [int(t) for t in read(results, "times", workload, program).split()]
            wall[workload, program] = statistics.median(times)
            instructions[workload, program] = int(read(results, "instructions", workload, program))

    print("veldrix against the floor%s on %d cores; wall time the median of %d runs"
          % (" with the run and base locks" if locks else "", os.cpu_count(), runs))
    print()
    print("%-38s %10s %10s %6s  %13s %13s %6s" % (
        "workload", "veldrix ms", "floor ms", "ratio", "veldrix instr", "floor instr", "ratio"))
    for workload, (title, _) in WORKLOADS.items():
        v_wall, f_wall = wall[workload, "veldrix"], wall[workload, "floor"]
        v_ir, f_ir = instructions[workload, "veldrix"], instructions[workload, "floor"]
        print("%-38s %10.2f %10.2f %6.3f  %13d %13d %6.3f" % (
            title, v_wall / 1000, f_wall / 1000, v_wall / f_wall, v_ir, f_ir, v_ir / f_ir))

    # Both runs end on the missing SDMSG.101 and SDMSG.2, so what is left is the posts.
    calls = {(w, p): syscall_counts(read(results, "syscalls", w, p))
             for w in ("full", "empty", "one") for p in PROGRAMS}
    names = sorted({n for counts in calls.values() for n in counts})
    per_message = {p: {n: (calls["empty", p].get(n, 0) - calls["one", p].get(n, 0)) / 99
                       for n in names} for p in PROGRAMS}
    print()
    print("System calls per message (strace -c: the 100-message run less the 1-message run, / 99):")
    print("  %-12s %8s %8s" % ("call", "veldrix", "floor"))
    for name in names:
        if any(round(per_message[p][name], 2) != 0 for p in PROGRAMS):
            print("  %-12s %8.2f %8.2f" % (name, per_message["veldrix"][name], per_message["floor"][name]))
    totals = {p: sum(per_message[p].values()) for p in PROGRAMS}
    print("  %-12s %8.2f %8.2f" % ("per message", totals["veldrix"], totals["floor"]))
    print("  %-12s %8d %8d" % ("full queue", sum(calls["full", "veldrix"].values()),
                               sum(calls["full", "floor"].values())))

    def per_message_cost(measure, workload, program):
        return (measure[workload, program] - measure["one", program]) / (WORKLOADS[workload][1] - 1)

    print()
    print("veldrix's cost per message, the 1-message run taken off:")
    print("  %-30s %10s %13s" % ("", "wall us", "instructions"))
    for workload in ("empty", "big"):
        print("  %-30s %10.1f %13.0f" % (WORKLOADS[workload][0], per_message_cost(wall, workload, "veldrix"),
                                        per_message_cost(instructions, workload, "veldrix")))
    growth_wall = per_message_cost(wall, "big", "veldrix") / per_message_cost(wall, "empty", "veldrix")
    growth_ir = (per_message_cost(instructions, "big", "veldrix")
                 / per_message_cost(instructions, "empty", "veldrix"))

    verdicts = [
        ("wall time, full queue", wall["full", "veldrix"] / wall["full", "floor"], WALL_LIMIT),
        ("instructions, full queue", instructions["full", "veldrix"] / instructions["full", "floor"],
         INSTRUCTION_LIMIT),
        ("cost per message, 30,000 over empty (wall)", growth_wall, GROWTH_LIMIT),
        ("cost per message, 30,000 over empty (instr.)", growth_ir, GROWTH_LIMIT),
    ]
    print()
    print("Targets:")
    missed = False
    for title, ratio, limit in verdicts:
        ok = ratio <= limit
        missed |= not ok
        print("  %-46s %6.3f <= %.2f  %s" % (title, ratio, limit, "ok" if ok else "MISSED"))
    same_calls = all(round(per_message["veldrix"][n], 2) == round(per_message["floor"][n], 2) for n in names)
    missed |= not same_calls
    print("  %-46s %6.2f == %.2f  %s" % ("system calls per message", totals["veldrix"], totals["floor"],
                                          "ok" if same_calls else "MISSED"))
    sys.exit(1 if missed else 0)


if __name__ == "__main__":
    main()
