#!/usr/bin/env python3
"""Prints the file version of a Windows executable, as Windows Installer reads it.

    pe-version.py FILE

The version is the one in the fixed part of the executable's version resource
(VS_FIXEDFILEINFO, dwFileVersionMS/LS), written as four numbers: 0.1.3.0.
Exits 1 with a message when FILE is not a PE image or has no version resource.
"""
import struct
import sys

RT_VERSION = 16
FIXED_SIGNATURE = 0xFEEF04BD


class NotVersioned(Exception):
    pass


def _sections(data):
    if data[:2] != b"MZ":
        raise NotVersioned("not a Windows executable")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe : pe + 4] != b"PE\0\0":
        raise NotVersioned("not a Windows executable")
    count, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (112 if magic == 0x20B else 96)
    resource_rva, resource_size = struct.unpack_from("<II", data, directories + 2 * 8)
    table = optional + optional_size
    sections = []
    for i in range(count):
        _, virtual_size, rva, raw_size, raw_offset = struct.unpack_from("<8sIIII", data, table + 40 * i)
        sections.append((rva, max(virtual_size, raw_size), raw_offset))
    return resource_rva, resource_size, sections


def _offset(rva, sections):
    for start, size, raw in sections:
        if start <= rva < start + size:
            return raw + rva - start
    raise NotVersioned("a resource lies outside every section")


def _first_entry(data, base, directory, wanted=None):
    named, numbered = struct.unpack_from("<HH", data, directory + 12)
    for i in range(named + numbered):
        name, target = struct.unpack_from("<II", data, directory + 16 + 8 * i)
        if wanted is None or (not name & 0x80000000 and name == wanted):
            return target
    return None


def file_version(data):
    resource_rva, resource_size, sections = _sections(data)
    if resource_rva == 0 or resource_size == 0:
        raise NotVersioned("no resources")
    base = _offset(resource_rva, sections)
    # Type (RT_VERSION), then the first name, then the first language.
    entry = _first_entry(data, base, base, RT_VERSION)
    for _ in range(2):
        if entry is None or not entry & 0x80000000:
            raise NotVersioned("no version resource")
        entry = _first_entry(data, base, base + (entry & 0x7FFFFFFF))
    if entry is None or entry & 0x80000000:
        raise NotVersioned("no version resource")
    data_rva, size = struct.unpack_from("<II", data, base + entry)
    blob = data[_offset(data_rva, sections) :][:size]
    # VS_VERSIONINFO: three WORDs, the key L"VS_VERSION_INFO\0", padding to 32 bits, then the fixed part.
    fixed = (6 + len("VS_VERSION_INFO\0") * 2 + 3) & ~3
    if len(blob) < fixed + 16:
        raise NotVersioned("no fixed version information")
    signature, _, ms, ls = struct.unpack_from("<IIII", blob, fixed)
    if signature != FIXED_SIGNATURE:
        raise NotVersioned("no fixed version information")
    return f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    try:
        with open(argv[1], "rb") as f:
            print(file_version(f.read()))
    except (OSError, NotVersioned, struct.error) as e:
        print(f"{argv[1]}: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
