#!/usr/bin/env python3
"""Checks the session-layer packet format from outside, with struct and zlib only.

Our packets: each header's and payload's CRC-32 equals zlib's, and the fields sit where the
format puts them. Packets built here, with garbage around them, are read back by our reader.
"""
import struct
import subprocess
import sys
import zlib

HEADER = struct.Struct(">IQIHHII")  # 28 bytes; the header CRC-32 follows
MAGIC = 0x45006FA9


def build(src_id, session_id, num, cmd, payload):
    crc = zlib.crc32(payload) if payload else 0
    head = HEADER.pack(MAGIC, src_id, session_id, num, cmd, len(payload), crc)
    return head + struct.pack(">I", zlib.crc32(head)) + payload


def fail(text):
    print("FAIL: " + text)
    sys.exit(1)


def main():
    tool = sys.argv[1]
    lines = subprocess.run([tool, "write"], check=True, capture_output=True, text=True).stdout.splitlines()
    checked = 0
    for line in lines:
        src_id, session_id, num, cmd, payload_hex, packet_hex = line.split()
        payload = b"" if payload_hex == "-" else bytes.fromhex(payload_hex)
        packet = bytes.fromhex(packet_hex)
        magic, *_ = HEADER.unpack(packet[:28])
        (header_crc,) = struct.unpack(">I", packet[28:32])
        if magic != MAGIC:
            fail("magic of " + line[:40])
        if header_crc != zlib.crc32(packet[:28]):
            fail("header CRC of " + line[:40])
        if packet != build(int(src_id), int(session_id), int(num), int(cmd), payload):
            fail("bytes of " + line[:40])
        checked += 1

    made = [(5, 6, 7, 6, b"hello"), (2**64 - 1, 1, 0, 0, b""), (9, 10, 65535, 6, bytes(range(256)) * 8)]
    stream = b"\x01\x02\x45\x00\x6f" + b"".join(build(*m) + b"\xaa\xbb" for m in made)
    out = subprocess.run([tool, "read", stream.hex()], check=True, capture_output=True, text=True).stdout.splitlines()
    read = []
    for line in out[:-1]:
        s, sess, n, c, p = line.split()
        read.append((int(s), int(sess), int(n), int(c), b"" if p == "-" else bytes.fromhex(p)))
    if read != made:
        fail("read back %r" % (read,))
    if out[-1] != "discarded %d" % (5 + 2 * (len(made) - 1)):  # the last garbage waits for more
        fail(out[-1])
    print("stl packets: %d checked, %d read back" % (checked, len(read)))


if __name__ == "__main__":
    main()
