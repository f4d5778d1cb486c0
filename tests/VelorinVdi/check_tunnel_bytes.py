"""Reads the tunnel packets our code writes with independent means: the header check sum
with zlib.crc32, compressed texts with zlib.decompress, the MessagePack body with a small
decoder written from the format's definition."""
import json
import struct
import subprocess
import sys
import zlib


def read_int(body, pos):
    b = body[pos]
    if b <= 0x7F:
        return b, pos + 1
    if b >= 0xE0:
        return b - 0x100, pos + 1
    forms = {0xCC: ">B", 0xCD: ">H", 0xCE: ">I", 0xCF: ">Q", 0xD0: ">b", 0xD1: ">h", 0xD2: ">i", 0xD3: ">q"}
    fmt = forms[b]
    size = struct.calcsize(fmt)
    return struct.unpack(fmt, body[pos + 1:pos + 1 + size])[0], pos + 1 + size


def read_raw(body, pos):
    b = body[pos]
    if 0xA0 <= b <= 0xBF:
        n, pos = b - 0xA0, pos + 1
    elif b == 0xDA:
        n, pos = struct.unpack(">H", body[pos + 1:pos + 3])[0], pos + 3
    elif b == 0xDB:
        n, pos = struct.unpack(">I", body[pos + 1:pos + 5])[0], pos + 5
    else:
        raise ValueError("not a raw header: %#x" % b)
    return body[pos:pos + n], pos + n


def check(line):
    record = json.loads(line)
    packet = bytes.fromhex(record["packet"])
    header = packet[:25]
    _, _, _, _, _, size, crc = struct.unpack(">BiIIIII", header)
    assert crc == zlib.crc32(header[:17]), "check sum"
    body = packet[25:]
    assert size == len(body), "body size"
    if record["kind"] == "status":
        assert body == bytes([0x00, 0x01 if record["connected"] else 0x00]), body
        return
    assert body[0] == 0x04
    value, pos = read_int(body, 1)
    assert value == record["id"], (value, record["id"])
    assert body[pos] == 0x0A
    text, pos = read_raw(body, pos + 1)
    assert body[pos] == 0x0C
    count, pos = read_int(body, pos + 1)
    binary = b""
    if count:
        binary, pos = read_raw(body, pos)
        assert len(binary) == count
    assert pos == len(body), "bytes left over"
    expected = bytes.fromhex(record["text"])
    if record["compressed"]:
        assert text == b"" and zlib.decompress(binary) == expected
    else:
        assert text == expected and binary == b""


def main():
    out = subprocess.run([sys.argv[1]], check=True, capture_output=True, text=True).stdout
    lines = [l for l in out.splitlines() if l.strip()]
    assert len(lines) == 6, len(lines)
    for line in lines:
        check(line)
    print("tunnel bytes: %d records read back" % len(lines))


if __name__ == "__main__":
    main()
