#!/usr/bin/env python3
"""Runs one libFuzzer target until its coverage stops growing.

    fuzz-plateau.py LOG MIN QUIET MAX -- FUZZER [ARGS...]

Starts FUZZER ARGS (in fork mode, so a finding is saved and the run goes on),
follows the "cov:" figure of its status lines and stops it (SIGTERM, so that
it prints its final figures) once MIN seconds have passed and the last QUIET
seconds brought no new coverage, or after MAX seconds in any case. Writes the
fuzzer's output to LOG and a last line "plateau: ..." with the figures.

The seconds are those of fuzzing: the processor time of the fuzzer and of
the jobs it forks, not the clock on the wall, so that a run beside other work
(or under nice) waits as long for its plateau as one alone on a core. The
wall time is reported beside them.
"""
import os
import queue
import re
import signal
import subprocess
import sys
import threading
import time

TICKS = os.sysconf("SC_CLK_TCK")


def group_cpu_seconds(pgid: int) -> float:
    """Processor time of the processes of group pgid, with the children they reaped."""
    total = 0
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        # The command name is in parentheses and may hold spaces.
        fields = stat[stat.rfind(")") + 2:].split()
        if int(fields[2]) != pgid:  # field 5 of stat: the process group
            continue
        total += sum(int(v) for v in fields[11:15])  # utime stime cutime cstime
    return total / TICKS


def main() -> int:
    log, low, quiet, high = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
    command = sys.argv[sys.argv.index("--") + 1:]
    start_wall = time.monotonic()
    cov = ft = execs = 0
    last_new = 0.0
    status = re.compile(r"^#(\d+):?\s.*?cov: (\d+) ft: (\d+)")
    with open(log, "w") as out:
        # A group of its own, not a session: a new session would be a new
        # scheduling group, where the fuzzer's nice no longer yields to
        # other work.
        proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                errors="replace", preexec_fn=os.setpgrp)
        stopped = False
        assert proc.stdout is not None
        # In fork mode the fuzzer prints a status line only when a job brought
        # something new: the lines come through a queue, and the clock is
        # looked at every few seconds whether a line came or not.
        lines: queue.Queue = queue.Queue()
        threading.Thread(target=lambda: [lines.put(l) for l in proc.stdout] + [lines.put(None)], daemon=True).start()
        now = 0.0
        while True:
            try:
                line = lines.get(timeout=5)
            except queue.Empty:
                line = ""
            if line is None:
                break
            out.write(line)
            out.flush()
            if proc.poll() is None:
                now = max(now, group_cpu_seconds(proc.pid))
            m = status.match(line)
            if m:
                execs = max(execs, int(m.group(1)))
                if int(m.group(2)) > cov:
                    cov = int(m.group(2))
                    last_new = now
                ft = max(ft, int(m.group(3)))
            if not stopped and now >= low and (now - last_new >= quiet or now >= high):
                proc.send_signal(signal.SIGTERM)
                stopped = True
        proc.wait()
        wall = time.monotonic() - start_wall
        summary = (f"plateau: execs {execs} cov {cov} ft {ft} cpu-seconds {now:.0f} "
                   f"last-new-cov-at {last_new:.0f} wall-seconds {wall:.0f} exit {proc.returncode}")
        out.write(summary + "\n")
        print(summary)
    return 0


if __name__ == "__main__":
    sys.exit(main())
