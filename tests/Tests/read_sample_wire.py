#!/usr/bin/env python3
"""Reads the sample contact's MessagePack bytes with python3-msgpack, a reader that shares
no code with ours, and compares the values, and the forms they came in, with what the wire
form prescribes. Usage: read_sample_wire.py <dump program>"""
import struct
import subprocess
import sys

import msgpack


def expected_values():
    def text(s):
        return [10, s.encode()]

    values = [*text("Contacts"), 15, 3, 4, 1, 4, 2, 4, 3]  # DbItem: name, ids
    values += text("Developer")
    values += text("Canada") + text("Quebec") + text("Quebec") + text("Rue Saint Jean") + [3, 21]
    values += [15, 3]
    for kind, duplicated, number in ((0, 42, "123 4345 546456"), (1, 700, "5345345346"),
                                     (2, 1000, "+45645654647979")):
        values += [14, kind, 13, duplicated] + text(number)
    values += [12, 60, bytes(range(60))]
    description = "WString value"
    values += [11, len(description)] + [ord(c) for c in description]
    values += [9, 1.56]
    values += [5, 42]
    values += [8, struct.unpack(">f", struct.pack(">f", 42.42))[0]]
    values += [0, 0]
    return values


def main():
    wire = subprocess.run([sys.argv[1]], check=True, capture_output=True).stdout
    # First-edition forms only: no str8, bin, ext, nil, booleans, arrays or maps.
    unpacker = msgpack.Unpacker(raw=True, strict_map_key=False)
    unpacker.feed(wire)
    got = list(unpacker)
    want = expected_values()
    if got != want:
        for i, (g, w) in enumerate(zip(got, want)):
            if g != w:
                print(f"value {i}: got {g!r}, expected {w!r}")
                break
        print(f"independent reader: {len(got)} values, expected {len(want)}")
        return 1
    # The float and double go out at full width, the 60 bytes under a DA header.
    if b"\xca" + struct.pack(">f", 42.42) not in wire or b"\xcb" + struct.pack(">d", 1.56) not in wire:
        print("independent reader: floating-point forms differ")
        return 1
    if b"\x0c\x3c\xda\x00\x3c" + bytes(range(60)) not in wire:
        print("independent reader: the image is not a raw16 of 60 bytes")
        return 1
    print(f"independent reader: {len(got)} values as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
