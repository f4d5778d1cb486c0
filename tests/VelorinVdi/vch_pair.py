#!/usr/bin/env python3
"""Two bridge hubs joined by our virtual channel: the channel server (hub-host --vch --role
server, with its entry object, instance guard and the adapter over the channel handle) and
the channel's far end (--role client, a channel host under a client-role adapter), in one
temporary runtime folder, each with a desktop application played by the "websockets"
package. The external-command sender is the program's "ExecExtCmd".

    vch_pair.py HUB_HOST VELORIN_VDI

Prints "vch pair: all checks passed" and exits 0, else prints the failure and exits 1.
"""
import asyncio
import base64
import os
import random
import subprocess
import sys
import tempfile
import time

from hub_pair import (DISC_DELAY_MS, LIMIT_S, STALL_S, App, Host, check, stalled_reader, state, traffic, wait_linked,
                      write_config)
from free_ports import port_with_command_port

BIG = 1024 * 1024
# Texts that compress to about three quarters: 16 MiB in all keeps some 12 MiB on the channel
# at once, more than the channel handle may hold unwritten.
BURST_COUNT = 8
BURST_LIMIT_S = 60
# 1 MiB texts sent while the far application reads nothing for STALL_S.
FLOOD_COUNT = 96


async def big_send(src, dst):
    """One 1 MiB payload arrives whole."""
    data = "".join(chr(ord("a") + i % 26) for i in range(BIG))
    id_ = await src.send("send", data=data)
    m = await dst.expect("recv", lambda m: m["type"] in ("recv", "error"))
    check(m["type"] == "recv" and m["id_orig"] == id_ and m["data"] == data,
          f"{dst.name}: the 1 MiB payload arrived as {m['type']} of {len(m.get('data', ''))} characters")


async def burst(src, dst):
    """BURST_COUNT payloads of 2 MiB sent at once arrive whole and in order."""
    rnd = random.Random(7)
    payloads = [base64.b64encode(rnd.randbytes(BIG * 3 // 2)).decode() for _ in range(BURST_COUNT)]
    start = time.monotonic()
    ids = [await src.send("send", data=data) for data in payloads]
    for i, data in enumerate(payloads):
        left = BURST_LIMIT_S - (time.monotonic() - start)
        m = await asyncio.wait_for(dst.expect("recv", lambda m: m["type"] in ("recv", "error")), max(left, 0.1))
        check(m["type"] == "recv" and m["id_orig"] == ids[i] and m["data"] == data,
              f"{dst.name}: burst payload {i + 1} arrived as {m['type']} of {len(m.get('data', ''))} characters")
    return time.monotonic() - start


async def flood_stalled_reader(src, dst):
    """dst reads nothing for STALL_S while src sends incompressible 1 MiB texts as fast as its
    socket takes them: more than the channel carries in that time, and far more than the far
    hub's queue for dst holds. The far hub stops reading the channel, the near one holds src:
    all arrive in order, and src hears no error."""
    rnd = random.Random(11)
    payloads = [base64.b64encode(rnd.randbytes(BIG * 3 // 4)).decode() for _ in range(8)]
    start = time.monotonic()
    await stalled_reader(src, dst, FLOOD_COUNT, payloads)
    return time.monotonic() - start


async def run_cmd(*args, env):
    proc = await asyncio.create_subprocess_exec(*args, stdout=asyncio.subprocess.PIPE,
                                                stderr=asyncio.subprocess.STDOUT, env=env)
    out, _ = await asyncio.wait_for(proc.communicate(), LIMIT_S * 2)
    return proc.returncode, out.decode()


async def run(exe, program, runtime):
    env = {"XDG_RUNTIME_DIR": runtime}
    server_cfg = write_config("server.ini", "RemotingMode = rdp\n")
    # The external-command port is beside the port served.
    ws_port = port_with_command_port()
    server = await Host(exe, ["--vch", "--role", "server", "--ws-port", str(ws_port), "--config", server_cfg],
                        env).start(["ws"])
    client_cfg = write_config("client.ini")

    def client_host():
        return Host(exe, ["--vch", "--role", "client", "--ws-port", "0", "--config", client_cfg], env)

    client = await client_host().start(["ws"])
    s = await App("server app").connect(server.ports["ws"])
    # Reading ahead no more than a message while it pauses, as a busy application would.
    c = await App("client app").connect(client.ports["ws"], max_queue=1)
    await s.expect("status", lambda m: m["type"] == "status")
    await wait_linked(s)
    await wait_linked(c)

    await asyncio.gather(traffic(s, c), traffic(c, s))
    await big_send(s, c)
    await big_send(c, s)
    burst_s = await burst(s, c)
    flood_s = await flood_stalled_reader(s, c)

    # The far end dies: the server side resumes for a while, gives up, and takes a new one.
    client.proc.kill()
    await client.proc.wait()
    m = await s.next_state()
    check(state(m) == (True, True, True), f"no resuming period: {m}")
    lost = m["_arrived"]
    m = await s.next_state()
    check(state(m)[0] is False, f"resuming ended with {m}")
    waited_ms = (m["_arrived"] - lost) * 1000
    check(waited_ms >= DISC_DELAY_MS * 0.9, f"resuming ended after {waited_ms:.0f} ms")
    client = await client_host().start(["ws"])
    c = await App("client app 2").connect(client.ports["ws"])
    await wait_linked(s)
    await wait_linked(c)
    await big_send(s, c)

    # An external command on the server's port sends through the channel.
    port = ws_port + 5
    code, out = await run_cmd(program, "/entry", "ExecExtCmd", str(port), "vchSendData", "abc", "3",
                              env=dict(os.environ, **env))
    check(code == 0 and "Result: OK" in out, f"ExecExtCmd exited with {code}: {out!r}")
    for i in range(3):
        m = await c.expect("recv", lambda m: m["type"] in ("recv", "error"))
        check(m["type"] == "recv" and m["data"] == "abc", f"vchSendData's copy {i + 1} arrived as {m}")

    # One server per account: a second one stops at once.
    second = await Host(exe, ["--vch", "--role", "server", "--ws-port", "0", "--config",
                              write_config("second.ini", "RemotingMode = rdp\n")], env).start([])
    await second.ended()
    check("other instance is detected!" in second.lines, f"the second server said {second.lines}")

    # Signalling the instance event ends the first.
    code, out = await run_cmd(exe, "--signal-instance", env=dict(os.environ, **env))
    check(code == 0, f"signalling the instance exited with {code}: {out!r}")
    await server.ended()

    await s.close()
    await c.close()
    await client.close_stdin()
    print(f"vch pair: traffic both ways, 1 MiB each way, a 16 MiB burst in {burst_s:.1f} s, {FLOOD_COUNT} MiB to an "
          f"application that paused {STALL_S} s in {flood_s:.1f} s, resumed {waited_ms:.0f} ms before giving up")


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    with tempfile.TemporaryDirectory(prefix="vch-pair-") as runtime:
        os.chmod(runtime, 0o700)
        try:
            asyncio.run(run(sys.argv[1], sys.argv[2], runtime))
        except Exception as e:  # noqa: BLE001 - any failure is the verdict
            print(f"FAIL: {type(e).__name__}: {e}")
            return 1
    print("vch pair: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
