#!/usr/bin/env python3
"""The run mode "app" end to end on loopback, with Python's "websockets" as the desktop
application (or as the host service's user server). Every process runs from a folder of its
own (a copy of the executable, the media stand-in beside it, a "config.ini") with a private
XDG_RUNTIME_DIR, so that instances of parallel tests never meet.

    app_e2e.py <case> <velorin-vdi> <velorin-media-echo> <shipped config.ini>
        webrtc   the shipped configuration: the desktop application sees "transport_state"
                 with "remote_connected" true, its "send" comes back as "recv" (from the
                 stand-in), "request_exit" ends the process with 0; standard input is
                 /dev/null all along (its end is no key press)
        tcp      the same across two processes: "app" with VelVdiSrvTcpListenPort and
                 "app modeTcpClient 127.0.0.1:<port>"; both end with 0
        user     "app modeUser <port>" against a websockets server: it gets the hub's
                 "status" and the process ends with 0 when the server closes
        fastexit VelVdiFastExit = true: exit 0 at once
        crash    "VdiSrvCrashAfterMs" = 300: "Aborted! " and "crash emulation", non-zero
        timedcrash  in debug mode the option DoCrashJSON (an "Assert" after 1 s): the set-up
                 line, the assertion on the server's thread "VChSrv", "Aborted! ", exit 3
        badcrash "VdiSrvCrashAfterMs" = soon: "Start-up failed: ...", exit 2, no fatal stop
        instance a second instance in channel mode: "other instance is detected!", exit 0;
                 "--request-exit": "Exit requested!" and the first ends ("exit requested!"),
                 then "Service is not running!"; all exit 0
        key      a byte on standard input: "going to exit by key press...", exit 0
        term     SIGTERM ends the server in order, exit 0
        basicws  "BasicWsClient" as the desktop application logs the hub's "status"
        burst    the shipped configuration: BURST "send" of 100 bytes in one burst, the
                 replies read as they come: every one answered by the stand-in, in order,
                 no "error"; then "request_exit" ends the process with 0
Prints "<case>: ok" when all went as expected, else "FAIL: ..." and exits 1.
"""
import asyncio
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from endpoint_e2e import LIMIT_S, Lines, relay_one, wait_exit  # noqa: E402

LOG_TO_COUT = "\nLogToCout = 1\n"
# The WebSocket server's log line; the desktop side's node is "VdiSrv".
WS_LISTENING = r"\[R\.VdiSrv\.WsSrv *\] .*Start listening on .*Port: (\d+)"


class Folder:
    """A folder with a copy of the executable, the stand-in and a configuration."""

    def __init__(self, exe, echo_exe, config_text):
        self.path = tempfile.mkdtemp(prefix="app-", dir=os.environ.get("TMPDIR"))
        self.exe = os.path.join(self.path, "velorin-vdi")
        # A hard link or a copy: the executable finds its folder through /proc/self/exe,
        # which a symbolic link would lead back to the build.
        for source, target in ((exe, self.exe), (echo_exe, os.path.join(self.path, "velorin-media-echo"))):
            try:
                os.link(source, target)
            except OSError:
                shutil.copy2(source, target)
        config = os.path.join(self.path, "config.ini")
        with open(config, "w") as f:
            f.write(config_text)
        os.chmod(config, 0o644)
        self.runtime = os.path.join(self.path, "runtime")
        os.mkdir(self.runtime, 0o700)

    def start(self, args, stdin=subprocess.DEVNULL, prefix=()):
        """prefix: a command that runs the program (setpriv, for one)."""
        env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime, XDG_DATA_HOME=os.path.join(self.path, "data"))
        proc = subprocess.Popen(list(prefix) + [self.exe] + args, stdin=stdin, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True, env=env, cwd=self.path)
        return proc, Lines(proc, os.path.basename(self.path))

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)


async def desktop_session(port):
    """Waits for the channel, relays one "send" and asks the process to exit."""
    import websockets
    async with websockets.connect(f"ws://127.0.0.1:{port}/", open_timeout=LIMIT_S) as ws:
        await round_trip_and_exit(ws)


async def round_trip_and_exit(ws):
    """On a desktop connection: waits for the channel, relays one "send" and asks the
    process to exit. Returns the messages that came after the request, until the close."""
    import websockets

    async def next_msg():
        return json.loads(await asyncio.wait_for(ws.recv(), LIMIT_S))

    await relay_one(ws, 1, "hello")
    await ws.send(json.dumps({"ver": "1.1", "type": "request_exit", "id": 2, "reason": "done"}))
    after = []
    try:
        while True:
            after.append(await next_msg())
    except websockets.ConnectionClosed:
        return after


BURST = 1000


async def burst_round_trips(ws, count=BURST):
    """On a desktop connection whose far side is there (after relay_one): count "send" of
    100 bytes without pausing, the answers read meanwhile; all come back, in order."""
    data = [f"{i:05}" + "b" * 95 for i in range(count)]

    async def send_all():
        for i, d in enumerate(data):
            await ws.send(json.dumps({"ver": "1.1", "type": "send", "id": 1000 + i, "data": d}))

    async def receive_all():
        got = 0
        while got < count:
            msg = json.loads(await asyncio.wait_for(ws.recv(), LIMIT_S))
            if msg.get("type") == "error":
                raise AssertionError(f"after {got} answers: {msg!r}")
            if msg.get("type") != "recv":
                continue
            if msg.get("data") != f"echo: {data[got]}":
                raise AssertionError(f"answer {got}: {msg.get('data')!r}")
            got += 1

    await asyncio.gather(send_all(), receive_all())


def expect_exit(proc, code, limit=LIMIT_S):
    got = wait_exit(proc, limit)
    if (got == 0) if code == "non-zero" else (got != code):
        raise AssertionError(f"exit {got}, expected {code}")


def case_webrtc(exe, echo_exe, shipped):
    folder = Folder(exe, echo_exe, open(shipped).read() + LOG_TO_COUT)
    try:
        proc, lines = folder.start(["0"])
        port = int(lines.wait_for(WS_LISTENING).group(1))
        lines.wait_for(r"going to launch client for WebRTC mode at port \d+")
        asyncio.run(desktop_session(port))
        expect_exit(proc, 0)
    finally:
        folder.remove()


def case_burst(exe, echo_exe, shipped):
    import websockets
    folder = Folder(exe, echo_exe, open(shipped).read() + LOG_TO_COUT)

    async def session(port):
        async with websockets.connect(f"ws://127.0.0.1:{port}/", open_timeout=LIMIT_S) as ws:
            await relay_one(ws, 1, "hello")
            await burst_round_trips(ws)
            await ws.send(json.dumps({"ver": "1.1", "type": "request_exit", "id": 2, "reason": "done"}))
            try:
                while True:
                    await asyncio.wait_for(ws.recv(), LIMIT_S)
            except websockets.ConnectionClosed:
                pass
    try:
        proc, lines = folder.start(["0"])
        port = int(lines.wait_for(WS_LISTENING).group(1))
        lines.wait_for(r"going to launch client for WebRTC mode at port \d+")
        asyncio.run(session(port))
        expect_exit(proc, 0)
    finally:
        folder.remove()


def case_tcp(exe, echo_exe, _shipped):
    server = Folder(exe, echo_exe, "VelVdiSrvTcpListenPort = 0" + LOG_TO_COUT)
    client = Folder(exe, echo_exe, "VelVdiJsExe = velorin-media-echo" + LOG_TO_COUT)
    procs = []
    try:
        srv, srv_lines = server.start(["0"])
        procs.append(srv)
        port = int(srv_lines.wait_for(WS_LISTENING).group(1))
        tcp_port = int(srv_lines.wait_for(r"the channel's TCP server listens at port (\d+)").group(1))
        cli, _ = client.start(["modeTcpClient", f"127.0.0.1:{tcp_port}"])
        procs.append(cli)
        asyncio.run(desktop_session(port))
        expect_exit(srv, 0)
        expect_exit(cli, 0)
    finally:
        for p in procs:
            if p.poll() is None:
                p.kill()
        server.remove()
        client.remove()


def case_user(exe, echo_exe, _shipped):
    import websockets
    folder = Folder(exe, echo_exe, LOG_TO_COUT)

    async def run():
        got_status = asyncio.get_running_loop().create_future()

        async def serve(ws, path=None):
            while not got_status.done():
                msg = json.loads(await asyncio.wait_for(ws.recv(), LIMIT_S))
                if msg.get("type") == "status":
                    got_status.set_result(msg)
            await ws.close()

        async with websockets.serve(serve, "127.0.0.1", 0) as server:
            port = server.sockets[0].getsockname()[1]
            proc, _ = folder.start(["modeUser", str(port), "ignored"])
            try:
                await asyncio.wait_for(got_status, LIMIT_S)
            finally:
                if not got_status.done():
                    proc.kill()
        return proc

    try:
        proc = asyncio.run(run())
        expect_exit(proc, 0)
    finally:
        folder.remove()


# Runs that need no peer: the configuration, the exit code, patterns that must be in the
# output and texts that must not.
ALONE = {
    "fastexit": ("VelVdiFastExit = true", 0, [], []),
    "crash": ("VdiSrvCrashAfterMs = 300", "non-zero", [r"Aborted! ", r"crash emulation"], []),
    "badcrash": ("VdiSrvCrashAfterMs = soon", 2,
                 [r"^Start-up failed: VdiSrvCrashAfterMs 'soon': a number of milliseconds expected$"], ["Aborted"]),
    # The VDI section reaches the channel server: a library it cannot use stops the start.
    "badlibrary": ("ChannelLibrary = relative/libchannel.so", 2,
                   [r"^Start-up failed: ChannelLibrary 'relative/libchannel\.so': "], []),
}


def run_alone(name, exe, echo_exe):
    setting, code, present, absent = ALONE[name]
    folder = Folder(exe, echo_exe, setting + "\nVelVdiSrvTcpListenPort = 0\n")
    try:
        proc, lines = folder.start(["0"])
        expect_exit(proc, code)
        for pattern in present:
            lines.wait_for(pattern, 1)
        for text in absent:
            if text in lines.text():
                raise AssertionError(f"'{text}' in the output")
    finally:
        folder.remove()


def case_timedcrash(exe, echo_exe, _shipped):
    option = json.dumps({"time_ms": 1000, "crash_type": "Assert", "thread_name": ""})
    folder = Folder(exe, echo_exe, f'DoCrashJSON = "{option}"\nVelVdiSrvTcpListenPort = 0\n' + LOG_TO_COUT)
    open(os.path.join(folder.path, "debug.mode"), "w").close()
    try:
        proc, lines = folder.start(["0"])
        expect_exit(proc, 3)
        for line in (r"DoCrashJSON setup\. Going to crash in time", r"OS crash mode before crash",
                     r"test crash message!", r"^ESS::Assertion in thread VChSrv/", r"^Aborted! \d{4}-"):
            lines.wait_for(line, 1)
    finally:
        folder.remove()


def second_instance_then_exit_request(start, args, first, first_lines):
    """A second instance started with args ends at once; "--request-exit" then ends the
    first (start: how a process of the first one's folder is started)."""
    second, second_lines = start(args)
    expect_exit(second, 0)
    second_lines.wait_for(r"^other instance is detected!$", 1)
    request, request_lines = start(["--request-exit"])
    expect_exit(request, 0)
    request_lines.wait_for(r"^Exit requested!$", 1)
    expect_exit(first, 0)
    first_lines.wait_for(r"^exit requested!$", 1)


def case_instance(exe, echo_exe, _shipped):
    # The channel mode (no TCP link) guards one instance per account.
    folder = Folder(exe, echo_exe, "")
    first = None
    try:
        first, first_lines = folder.start(["0"])
        first_lines.wait_for(r"press any key for exit\.\.\.")
        second_instance_then_exit_request(folder.start, ["0"], first, first_lines)
        again, again_lines = folder.start(["--request-exit"])
        expect_exit(again, 0)
        again_lines.wait_for(r"^Service is not running!$", 1)
    finally:
        if first and first.poll() is None:
            first.kill()
        folder.remove()


def case_key(exe, echo_exe, _shipped):
    # Without WebRTC mode: the in-process endpoint side polls the keyboard as well.
    folder = Folder(exe, echo_exe, "VelVdiSrvTcpListenPort = 0\n")
    try:
        proc, lines = folder.start(["0"], stdin=subprocess.PIPE)
        lines.wait_for(r"press any key for exit\.\.\.")
        proc.stdin.write("k")
        proc.stdin.flush()
        expect_exit(proc, 0, 5)
        lines.wait_for(r"^going to exit by key press\.\.\.$", 1)
    finally:
        folder.remove()


def case_term(exe, echo_exe, shipped):
    folder = Folder(exe, echo_exe, open(shipped).read() + LOG_TO_COUT)
    try:
        proc, lines = folder.start(["0"])
        lines.wait_for(r"VeDezavuzu start: ")
        proc.send_signal(signal.SIGTERM)
        expect_exit(proc, 0)
        lines.wait_for(r"going to exit by a quit signal", 1)
    finally:
        folder.remove()


def case_basicws(exe, echo_exe, shipped):
    job = Folder(exe, echo_exe, open(shipped).read() + LOG_TO_COUT)
    tool = Folder(exe, echo_exe, LOG_TO_COUT)
    open(os.path.join(tool.path, "debug.mode"), "w").close()
    procs = []
    try:
        proc, lines = job.start(["0"])
        procs.append(proc)
        port = int(lines.wait_for(WS_LISTENING).group(1))
        client, client_lines = tool.start(["/entry", "BasicWsClient", str(port)], stdin=subprocess.PIPE)
        procs.append(client)
        client_lines.wait_for(r"Recv msg: .*status")
        client.stdin.write("k")
        client.stdin.flush()
        expect_exit(client, 0)
        proc.send_signal(signal.SIGTERM)
        expect_exit(proc, 0)
    finally:
        for p in procs:
            if p.poll() is None:
                p.kill()
        job.remove()
        tool.remove()


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}
CASES.update({name: (lambda exe, echo_exe, _shipped, name=name: run_alone(name, exe, echo_exe)) for name in ALONE})


def main():
    if len(sys.argv) != 5 or sys.argv[1] not in CASES:
        print(__doc__)
        return 2
    try:
        CASES[sys.argv[1]](*sys.argv[2:])
    except Exception as e:  # noqa: BLE001 - any failure is the verdict
        print(f"FAIL: {type(e).__name__}: {e}")
        return 1
    # One write, on a line of its own: the output readers' threads may still be printing lines.
    sys.stdout.write(f"\n{sys.argv[1]}: ok\n")
    sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
