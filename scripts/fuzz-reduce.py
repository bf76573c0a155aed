#!/usr/bin/env python3
"""Shrinks a finding of a whole-device fuzz target, keeping its fault.

    fuzz-reduce.py FUZZER INPUT OUTPUT

INPUT is in the compact image form (fuzz/FuzzDevice.h). Sectors are replaced
by one-sector zero fills, in blocks that halve down to single sectors,
whenever FUZZER still stops on the same "SUMMARY:" line; neighbouring fills of
the same byte are then merged. Writes the result to OUTPUT.
"""
import struct
import subprocess
import sys
import tempfile

SECTOR = 512
MAGIC = b"FUZZFILL"


def fill(count: int, byte: int) -> bytes:
    return (MAGIC + struct.pack("<IB", count, byte)).ljust(SECTOR, b"\0")


def summary(fuzzer: str, data: bytes) -> str:
    with tempfile.NamedTemporaryFile() as f:
        f.write(data)
        f.flush()
        run = subprocess.run([fuzzer, "-timeout=10", "-rss_limit_mb=2048", f.name], capture_output=True, text=True,
                             errors="replace")
    for line in run.stderr.splitlines():
        if line.startswith("SUMMARY:"):
            return line.split(" in ")[0]
    return ""


def merge(sectors: list) -> list:
    out: list = []
    for s in sectors:
        if out and s[:8] == MAGIC and out[-1][:8] == MAGIC and s[12] == out[-1][12]:
            count = struct.unpack_from("<I", out[-1], 8)[0] + max(struct.unpack_from("<I", s, 8)[0], 1)
            out[-1] = fill(count, s[12])
        else:
            out.append(s)
    return out


def main() -> None:
    fuzzer, src, dst = sys.argv[1:4]
    data = open(src, "rb").read()
    data = data.ljust((len(data) + SECTOR - 1) // SECTOR * SECTOR, b"\0")
    sectors = [data[i:i + SECTOR] for i in range(0, len(data), SECTOR)]
    want = summary(fuzzer, data)
    if not want:
        sys.exit("the input does not stop the fuzzer")
    print(f"keeping: {want}", file=sys.stderr)
    block = 1
    while block * 2 <= len(sectors):
        block *= 2
    while block >= 1:
        i = 0
        while i < len(sectors):
            trial = sectors[:i] + [fill(1, 0)] * len(sectors[i:i + block]) + sectors[i + block:]
            if trial != sectors and summary(fuzzer, b"".join(trial)) == want:
                sectors = trial
            i += block
        block //= 2
    sectors = merge(sectors)
    if summary(fuzzer, b"".join(sectors)) != want:
        sys.exit("the merged input lost the fault")
    open(dst, "wb").write(b"".join(sectors))
    print(f"{len(data)} -> {len(sectors) * SECTOR} bytes", file=sys.stderr)


if __name__ == "__main__":
    main()
