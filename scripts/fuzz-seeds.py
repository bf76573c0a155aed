#!/usr/bin/env python3
"""Makes the seed folders of the fuzz targets from the committed fixtures.

    fuzz-seeds.py FIXTURES_DIR OUT_DIR

Writes OUT_DIR/<target>/<name> for every target of fuzz/ (see
fuzz/README.md for what each target's input is). Disk images are written in
the compact form the whole-device targets read (fuzz/FuzzDevice.h): a run of
two or more sectors that are all one byte becomes one "FUZZFILL" sector.
"""
import lzma
import os
import struct
import sys
from pathlib import Path

SECTOR = 512
MAGIC = b"FUZZFILL"


def load(path: Path) -> bytes:
    data = path.read_bytes()
    return lzma.decompress(data) if path.suffix == ".xz" else data


def compact(image: bytes) -> bytes:
    out = bytearray()
    n = (len(image) + SECTOR - 1) // SECTOR
    i = 0
    while i < n:
        s = image[i * SECTOR:(i + 1) * SECTOR].ljust(SECTOR, b"\0")
        if s.count(s[0]) == SECTOR:
            j = i + 1
            while j < n and image[j * SECTOR:(j + 1) * SECTOR] == s:
                j += 1
            if j - i >= 2:
                out += (MAGIC + struct.pack("<IB", j - i, s[0])).ljust(SECTOR, b"\0")
                i = j
                continue
        out += s
        i += 1
    return bytes(out)


def sectors(image: bytes):
    for i in range(0, len(image) - SECTOR + 1, SECTOR):
        yield i, image[i:i + SECTOR]


def main() -> None:
    fixtures, out = Path(sys.argv[1]), Path(sys.argv[2])
    seeds: dict[str, dict[str, bytes]] = {}

    def add(target: str, name: str, data: bytes) -> None:
        seeds.setdefault(target, {})[name] = data

    def images(folder: str):
        for p in sorted((fixtures / folder).glob("*")):
            if p.suffix in (".xz", ".img", ".mbr") or p.name.endswith(".prefix.xz"):
                yield p.name.replace(".xz", ""), load(p)

    for name, img in images("ntfs"):
        add("ntfs_boot", name, img[:SECTOR])
        add("deleted_scan", name, compact(img))
        records = [img[o:o + 1024] for o in range(0, len(img), 1024) if img[o:o + 4] == b"FILE"]
        for k, rec in enumerate(records[:48]):
            add("ntfs_record", f"{name}-{k}", rec)
            add("ntfs_attrlist", f"{name}-{k}", rec + img[:4096])
            add("ntfs_runs", f"{name}-{k}", b"\0" + rec[0x40:0x100])
    for folder in ("ntfs", "ntfsfull"):
        for name, img in images(folder):
            if folder == "ntfsfull":
                add("ntfs_fullscan", name, compact(img[:32 * 1024 * 1024]))
            k = 0
            for off in range(0, len(img) - 4096 + 1, SECTOR):
                if img[off:off + 4] in (b"RSTR", b"RCRD", b"INDX"):
                    add("ntfs_evidence", f"{name}-{k}", img[off:off + 4096])
                    k += 1
                    if k == 24:
                        break
    for folder in ("fat", "fatfull"):
        for name, img in images(folder):
            reserved = struct.unpack_from("<H", img, 14)[0] or 1
            fat32 = img[82:87] == b"FAT32"
            kind = 2 if fat32 else (1 if img[54:59] == b"FAT16" else 0)
            add("fat_boot_table", name, bytes([kind, 3]) + img[:(reserved + 64) * SECTOR])
            if folder == "fat":
                add("deleted_scan", name, compact(img))
            add("fat_fullscan", name, compact(img[:16 * 1024 * 1024]))
            k = 0
            for off, s in sectors(img):
                if s[11] in (0x0F, 0x10, 0x20) and (s[0] == 0xE5 or 0x20 < s[0] < 0x7F) and s[32 + 11] in (0x0F, 0x10, 0x20):
                    add("fat_dirent", f"{name}-{k}", b"\x03" + s)
                    k += 1
                    if k == 24:
                        break
    for name, img in images("exfat"):
        add("exfat", f"{name}-boot", b"\0" + img[:12 * SECTOR])
        add("deleted_scan", name, compact(img))
        # The volume whole, without its boot regions, and without its FAT.
        fat_offset, fat_length = struct.unpack_from("<II", img, 80)
        add("exfat_fullscan", name, compact(img))
        add("exfat_fullscan", f"{name}-noboot", compact(bytes(24 * SECTOR) + img[24 * SECTOR:]))
        add("exfat_fullscan", f"{name}-nofat", compact(img[:fat_offset * SECTOR] + bytes(fat_length * SECTOR) +
                                                         img[(fat_offset + fat_length) * SECTOR:]))
        k = 0
        for off, s in sectors(img):
            if s[0] in (0x85, 0x05, 0x81, 0x83):
                add("exfat_entryset", f"{name}-{k}", img[off:off + 2 * SECTOR])
                k += 1
                if k == 24:
                    break
        spc_shift = img[109]
        cluster = SECTOR << spc_shift
        k = 0
        for off in range(0, len(img), cluster):
            c = img[off:off + cluster]
            if c[0] in (0x81, 0x83, 0x85, 0x05) and c[32] in (0x82, 0x81, 0xC0, 0x85, 0x40, 0xC1, 0x03):
                add("exfat", f"{name}-dir{k}", bytes([1 | (4 if k == 0 else 0), spc_shift, 255]) + c)
                k += 1
                if k == 16:
                    break
    for folder in ("partition", "ldm"):
        for name, img in images(folder):
            add("partition", name, compact(img))
            add("lost_partition", name, compact(img))
            if folder == "ldm":
                add("ldm", name, compact(img))
    for folder in ("camera", "documents", "images", "media", "modern", "pictures", "recovery"):
        for p in sorted((fixtures / folder).rglob("*")):
            if p.is_file() and p.suffix not in (".sh", ".py", ".manifest", ".md", ".txt") and p.stat().st_size < 1 << 20:
                data = load(p)
                if len(data) <= 1 << 20:
                    add("raw_analysers", p.name, b"\0" + data)
                if p.suffix.lower() == ".jpg" and len(data) <= 256 << 10:
                    add("jpeg_validator", p.name, data)
    # Camera raws whose directories name their previews.
    for folder in ("pictures", "modern", "thumbnails"):
        for p in sorted((fixtures / folder).glob("*")):
            if p.suffix in (".cr2", ".dng", ".nef", ".rw2", ".tif", ".xz") and p.stat().st_size < 1 << 20:
                data = load(p)
                if len(data) <= 1 << 20:
                    add("raw_preview", p.name, data)
    # HEIC photos: heif-enc's and the grids joined from its tiles.
    for folder in ("heif", "modern"):
        for p in sorted((fixtures / folder).glob("*.heic")):
            add("heif_layout", p.name, load(p))
    # Photographs in two pieces with another photograph between them.
    small = sorted(p for p in (fixtures / "camera").glob("*.jpg") if p.stat().st_size <= 96 << 10)
    for a, b in zip(small, small[1:4]):
        first, second = a.read_bytes(), b.read_bytes()
        cut = len(first) // 2 // SECTOR * SECTOR
        pad = lambda d: d + bytes(-len(d) % SECTOR)
        for target in ("jpeg_reassembly", "jpeg_listed_reassembly"):
            add(target, f"{a.stem}-{b.stem}", compact(bytes(SECTOR) + first[:cut] + pad(second) + pad(first[cut:])))

    for target, files in seeds.items():
        d = out / target
        d.mkdir(parents=True, exist_ok=True)
        for name, data in files.items():
            (d / name).write_bytes(data)
        print(f"{target}: {len(files)} seeds, {sum(map(len, files.values())) // 1024} KiB")


if __name__ == "__main__":
    main()
