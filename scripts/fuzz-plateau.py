#!/usr/bin/env python3
"""Runs one libFuzzer target until its coverage stops growing.

    fuzz-plateau.py LOG MIN QUIET MAX -- FUZZER [ARGS...]

Starts FUZZER ARGS (in fork mode, so a finding is saved and the run goes on),
follows the "cov:" figure of its status lines and stops it (SIGTERM, so that
it prints its final figures) once MIN seconds have passed and the last QUIET
seconds brought no new coverage, or after MAX seconds in any case. Writes the
fuzzer's output to LOG and a last line "plateau: ..." with the figures.
"""
import queue
import re
import signal
import subprocess
import sys
import threading
import time


def main() -> int:
    log, low, quiet, high = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
    command = sys.argv[sys.argv.index("--") + 1:]
    start = time.monotonic()
    cov = ft = execs = 0
    last_new = start
    status = re.compile(r"^#(\d+):?\s.*?cov: (\d+) ft: (\d+)")
    with open(log, "w") as out:
        proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                errors="replace", start_new_session=True)
        stopped = False
        assert proc.stdout is not None
        # In fork mode the fuzzer prints a status line only when a job brought
        # something new: the lines come through a queue, and the clock is
        # looked at every few seconds whether a line came or not.
        lines: queue.Queue = queue.Queue()
        threading.Thread(target=lambda: [lines.put(l) for l in proc.stdout] + [lines.put(None)], daemon=True).start()
        while True:
            try:
                line = lines.get(timeout=5)
            except queue.Empty:
                line = ""
            if line is None:
                break
            out.write(line)
            out.flush()
            now = time.monotonic()
            m = status.match(line)
            if m:
                execs = max(execs, int(m.group(1)))
                if int(m.group(2)) > cov:
                    cov = int(m.group(2))
                    last_new = now
                ft = max(ft, int(m.group(3)))
            if not stopped and now - start >= low and (now - last_new >= quiet or now - start >= high):
                proc.send_signal(signal.SIGTERM)
                stopped = True
        proc.wait()
        elapsed = time.monotonic() - start
        summary = (f"plateau: execs {execs} cov {cov} ft {ft} seconds {elapsed:.0f} "
                   f"last-new-cov-at {last_new - start:.0f} exit {proc.returncode}")
        out.write(summary + "\n")
        print(summary)
    return 0


if __name__ == "__main__":
    sys.exit(main())
