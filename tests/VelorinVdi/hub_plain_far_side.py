#!/usr/bin/env python3
"""A hub against a far side that knows only the tunnel's two first records: the desktop side
(hub-host --role server) with Python's "websockets" as its application, and at the other
end of the TCP link an endpoint side written here from the packet format alone (the 25-byte
big-endian header, its CRC-32, the records Data and RemoteSideStatus; nothing else is a
record). Like such a far side, it takes any other packet for a bad one: it counts it, and the
rest of that chunk waits for the next one. It answers every Data with a Data of its own.

Bursts of sends must all come back without a bad packet and without waiting for a later
chunk, and when the far side ends the link no send may be answered "may not have handled
them": it took them all.

    hub_plain_far_side.py HUB_HOST

Runs in the current folder (its configuration file goes there). Prints "hub plain far side:
all checks passed" and exits 0, else prints the failure and exits 1.
"""
import asyncio
import os
import struct
import sys
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from hub_pair import LIMIT_S, App, Host, check, wait_linked, write_config, script_main  # noqa: E402

BURSTS = 30
BURST = 20
HEADER = struct.Struct(">BiIIIII")  # isRequest, cmd, contextToDispatch, contextToReply, ver, size, crc


def read_int(body, pos):
    b = body[pos]
    if b <= 0x7F:
        return b, pos + 1
    if b >= 0xE0:
        return b - 0x100, pos + 1
    fmt = {0xCC: ">B", 0xCD: ">H", 0xCE: ">I", 0xCF: ">Q", 0xD0: ">b", 0xD1: ">h", 0xD2: ">i", 0xD3: ">q"}[b]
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
    if pos + n > len(body):
        raise ValueError("raw beyond the body")
    return body[pos:pos + n], pos + n


def decode_data(body):
    if body[0] != 0x04:
        raise ValueError("no m_id")
    ident, pos = read_int(body, 1)
    if body[pos] != 0x0A:
        raise ValueError("no m_strData")
    text, pos = read_raw(body, pos + 1)
    if body[pos] != 0x0C:
        raise ValueError("no m_binData")
    count, pos = read_int(body, pos + 1)
    binary = b""
    if count:
        binary, pos = read_raw(body, pos)
    if pos != len(body):
        raise ValueError("bytes left unused")
    return ident, (text if text else zlib.decompress(binary)).decode()


def raw(data):
    n = len(data)
    if n < 32:
        return bytes([0xA0 + n]) + data
    if n <= 0xFFFF:
        return b"\xda" + struct.pack(">H", n) + data
    return b"\xdb" + struct.pack(">I", n) + data


def packet(cmd, body, context=0):
    head = struct.pack(">BiIII", 1, cmd, context, 0, 1)  # a request: the endpoint side asks
    return head + struct.pack(">II", len(body), zlib.crc32(head)) + body


def data_packet(ident, text):
    assert 0 <= ident <= 0x7F
    return packet(0, bytes([0x04, ident]) + b"\x0a" + raw(text.encode()) + b"\x0c\x00")


def status_packet(connected):
    return packet(1, bytes([0x00, 0x01 if connected else 0x00]))


class PlainFarSide:
    """The endpoint side's packet stream and tunnel as the format defines them: a packet that
    cannot be taken ends the handling of its chunk; the bytes behind it wait for the next."""

    def __init__(self):
        self.buffer = b""
        self.header = None
        self.bad = []
        self.data = []  # (id, text) in arrival order
        self.statuses = 0

    def put_data(self, chunk):
        self.buffer += chunk
        while True:
            try:
                if not self.take_packet():
                    return
            except ValueError as e:
                self.bad.append(str(e))
                return

    def take_packet(self):
        if self.header is None:
            if len(self.buffer) < HEADER.size:
                return False
            fields = HEADER.unpack(self.buffer[:HEADER.size])
            head = self.buffer[:17]
            self.buffer = self.buffer[HEADER.size:]
            if zlib.crc32(head) != fields[6]:
                raise ValueError("CRC code mismatch")
            self.header = fields
        is_request, cmd, _, _, ver, size, _ = self.header
        if len(self.buffer) < size:
            return False
        body, self.buffer = self.buffer[:size], self.buffer[size:]
        self.header = None
        if is_request:
            raise ValueError("Bad req/resp in packet")
        if ver != 1:
            raise ValueError(f"Bad version {ver}")
        if cmd < 0 or cmd >= 2:
            raise ValueError("bad command")
        if cmd == 0:
            self.data.append(decode_data(body))
        else:
            if body not in (b"\x00\x00", b"\x00\x01"):
                raise ValueError("not a RemoteSideStatus")
            self.statuses += 1
        return True


async def run(exe):
    host = await Host(exe, ["--role", "server", "--ws-port", "0", "--tcp-listen", "0",
                            "--config", write_config("near.ini")]).start(["ws", "tcp"])
    app = await App("desktop app").connect(host.ports["ws"])
    reader, writer = await asyncio.open_connection("127.0.0.1", host.ports["tcp"])
    far = PlainFarSide()
    writer.write(status_packet(True))
    await writer.drain()
    await wait_linked(app)

    async def far_reads():
        while chunk := await reader.read(65536):
            answered = len(far.data)
            far.put_data(chunk)
            writer.write(b"".join(data_packet(i % 128, "echo: " + t) for i, t in far.data[answered:]))
            await writer.drain()

    far_task = asyncio.ensure_future(far_reads())
    sent = 0
    for burst in range(BURSTS):
        ids = [await app.send("send", data=f"burst {burst} send {i}") for i in range(BURST)]
        sent += len(ids)
        deadline = time.monotonic() + LIMIT_S
        while True:
            echoed = {m["data"] for m in app.got if m["type"] == "recv"}
            missing = [i for i in range(BURST) if f"echo: burst {burst} send {i}" not in echoed]
            if not missing or time.monotonic() > deadline:
                break
            await asyncio.sleep(0.01)
        check(not missing, f"burst {burst}: {len(missing)} sends not echoed within {LIMIT_S} s "
                           f"(the far side's bad packets: {far.bad[:3]})")
    check(not far.bad, f"the far side found {len(far.bad)} bad packets: {far.bad[:3]}")
    check(len(far.data) == sent, f"the far side took {len(far.data)} of {sent} sends")

    # The far side ends the link: everything was taken, nothing is answered as lost.
    writer.close()
    await app.expect("transport_state disconnected",
                     lambda m: m["type"] == "transport_state" and not m["connected"])
    errors = [m for m in app.got if m["type"] == "error"]
    check(not errors, f"{len(errors)} errors after the far side took every send: {errors[:2]}")
    far_task.cancel()
    app.task.cancel()
    await host.close_stdin()
    print(f"hub plain far side: {sent} sends in {BURSTS} bursts echoed, {far.statuses} statuses read, "
          f"no bad packet, no error at the link's end")


if __name__ == "__main__":
    sys.exit(script_main(__doc__, run, "hub plain far side"))
