#!/usr/bin/env python3
"""Two bridge hubs over our virtual channel: the virtual-desktop side (hub-host --role
server --vch: the entry object, the instance guard, the channel adapter over the channel
handle) and the endpoint side (--role client --vch: the channel's far end with a client
adapter over a poller), both in one temporary runtime folder, each with a desktop
application played by the "websockets" package.

    vch_pair.py HUB_HOST VELORIN_VDI

Runs in the current folder (its configuration files go there). Prints "vch pair: all checks
passed" and exits 0, else prints the failure and exits 1.
"""
import asyncio
import os
import signal
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hub_pair as hp  # noqa: E402 - the shared host and application helpers

DISC_DELAY_MS = 300
MIB = 1024 * 1024


def write_config(name):
    """The configuration and the external-command port it gives (the listen port + 5)."""
    ext_port = max(hp.free_port(), 6)
    path = os.path.abspath(name)
    with open(path, "w", encoding="utf-8") as f:
        f.write(f"VelVdiWebSocketListenPort = {ext_port - 5}\n"
                f"VelVdiDiscDelayMs = {DISC_DELAY_MS}\n"
                "VelVdiJsReconnIntervalMs = 0\n"
                "RemotingMode = rdp\n")
    return path, ext_port


async def one_mib_each_way(s, c):
    for src, dst in ((s, c), (c, s)):
        data = "".join(chr(ord("a") + i % 26) for i in range(MIB))
        sent = await src.send("send", data=data)
        m = await dst.expect("recv of 1 MiB", lambda m: m["type"] in ("recv", "error"))
        hp.check(m["type"] == "recv" and m["id_orig"] == sent and m["data"] == data,
                 f"{dst.name}: the 1 MiB send came as {m['type']} of {len(m.get('data', ''))} characters")


async def exec_ext_cmd(velorin, port, *words):
    proc = await asyncio.create_subprocess_exec(velorin, "/entry", "ExecExtCmd", str(port), *words,
                                                stdout=asyncio.subprocess.PIPE, stderr=asyncio.subprocess.STDOUT)
    out, _ = await asyncio.wait_for(proc.communicate(), hp.LIMIT_S * 2)
    return proc.returncode, out.decode()


async def run(exe, velorin, runtime):
    server_cfg, ext_port = write_config("server.ini")
    client_cfg, _ = write_config("client.ini")
    vch = ["--vch", "--runtime", runtime, "--ws-port", "0"]

    def server_host():
        return hp.Host(exe, ["--role", "server", *vch, "--config", server_cfg])

    def client_host():
        return hp.Host(exe, ["--role", "client", *vch, "--config", client_cfg])

    server = await server_host().start(["ws"])
    client = await client_host().start(["ws"])
    s = await hp.App("server app").connect(server.ports["ws"])
    c = await hp.App("client app").connect(client.ports["ws"])
    status = await s.expect("status", lambda m: m["type"] == "status")
    await hp.wait_linked(s)
    await hp.wait_linked(c)

    await asyncio.gather(hp.traffic(s, c), hp.traffic(c, s))
    await one_mib_each_way(s, c)

    # The endpoint side dies: the server side resumes for a while, then gives up; a new
    # endpoint side brings the channel back.
    client.proc.send_signal(signal.SIGKILL)
    await client.proc.wait()
    m = await s.next_state()
    hp.check(hp.state(m) == (True, True, True), f"no resuming period: {m}")
    m = await s.next_state()
    hp.check(not hp.state(m)[0], f"resuming ended with {m}")
    client = await client_host().start(["ws"])
    c = await hp.App("client app 2").connect(client.ports["ws"])
    await hp.wait_linked(s)
    await hp.wait_linked(c)

    code, out = await exec_ext_cmd(velorin, ext_port, "vchSendData", "abc", "3")
    hp.check(code == 0 and "Result: OK" in out, f"ExecExtCmd vchSendData: exit {code}, {out!r}")
    for i in range(3):
        m = await c.expect(f"recv {i + 1} of vchSendData", lambda m: m["type"] == "recv")
        hp.check(m["data"] == "abc", f"vchSendData arrived as {m}")

    # A second virtual-desktop side finds the first and ends.
    second = hp.Host(exe, ["--role", "server", *vch, "--config", server_cfg])
    second.proc = await asyncio.create_subprocess_exec(exe, *second.args, stdin=asyncio.subprocess.PIPE,
                                                       stdout=asyncio.subprocess.PIPE)
    out, _ = await asyncio.wait_for(second.proc.communicate(), hp.LIMIT_S)
    hp.check(second.proc.returncode == 1 and b"other instance is detected!" in out,
             f"the second server ended with {second.proc.returncode}: {out!r}")

    # Signalling the instance event ends the first.
    proc = await asyncio.create_subprocess_exec(exe, "--request-exit", "--runtime", runtime)
    hp.check(await asyncio.wait_for(proc.wait(), hp.LIMIT_S) == 0, "--request-exit failed")
    await server.ended()
    await s.close()
    await c.close()
    await client.close_stdin()
    print(f"vch pair: {hp.COUNT} sends each way in order and 1 MiB each way; status {status.get('vdi_kind')}")


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    try:
        with tempfile.TemporaryDirectory(prefix="vch-pair-") as runtime:
            os.chmod(runtime, 0o700)
            asyncio.run(run(sys.argv[1], sys.argv[2], runtime))
    except Exception as e:  # noqa: BLE001 - any failure is the verdict
        print(f"FAIL: {type(e).__name__}: {e}")
        return 1
    print("vch pair: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
