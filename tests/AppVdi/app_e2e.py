#!/usr/bin/env python3
"""The run mode "app" end to end on loopback, with Python's "websockets" as the desktop
application (or as the host service's user server). Every process runs from a folder of its
own (a copy of the executable, the media stand-in beside it, a "config.ini") with a private
XDG_RUNTIME_DIR, so that instances of parallel tests never meet.

    app_e2e.py <case> <velorin-vdi> <velorin-media-echo> <shipped config.ini>
        webrtc   the shipped configuration: the desktop application sees "transport_state"
                 with "remote_connected" true, its "send" comes back as "recv" (from the
                 stand-in), "request_exit" ends the process with 0; standard input is
                 /dev/null all along (its end is no key press); the console shows "press
                 any key for exit..." and "VDI connected: true" once each
        quiet    the shipped configuration, healthy: an application relays a "send" and
                 closes politely, a second asks the process to exit; the log (on the
                 console) has no Warning or Error line
        tcp      the same across two processes: "app" with VelVdiSrvTcpListenPort and
                 "app modeTcpClient 127.0.0.1:<port>"; both end with 0
        user     "app modeUser <port>" against a websockets server: it gets the hub's
                 "status" and the process ends with 0 when the server closes; it prints
                 nothing of a console (no key, no states) and opens no command port
        userrefused  "app modeUser <port>" whose connection back is refused before it is
                 made: "429 Too Many Requests" ends it with 75, "503 Service Unavailable"
                 with 69, a close without an answer with 68 (the host service names each
                 code's reason to the desktop application); its log line names the status
                 and the server's reason
        usertcp  the same with VelVdiSrvTcpListenPort = 0: the channel is a TCP server at a
                 port the system picks, and the "status" says "vdi_detected": false
        homeless the same as nobody (no home): its log goes to its temporary folder, and
                 one line on standard error says where, naming the folder and the file, and
                 nothing else reaches standard output or error; the log holds that line too,
                 and no error (root only, else skipped)
        fastexit VelVdiFastExit = true: exit 0 at once
        version  "--version" names the version the log's "VDI build version" line of a run
                 of the shipped configuration names, with the build number after it
        crash    "VdiSrvCrashAfterMs" = 300: "Aborted! " and "crash emulation", non-zero
        timedcrash  in debug mode the option DoCrashJSON (an "Assert" after 1 s): the set-up
                 line, the assertion on the server's thread "VChSrv", "Aborted! ", exit 3
        badcrash "VdiSrvCrashAfterMs" = soon: "Start-up failed: ...", exit 2, no fatal stop
        instance a second instance in channel mode: "other instance is detected!", exit 2;
                 "--request-exit": "Exit requested!" (exit 0) and the first ends ("exit
                 requested!", exit 0), then "Service is not running!", exit 1
        key      a byte on standard input: "going to exit by key press...", exit 0
        ends     a key, SIGINT, SIGTERM and the application's "request_exit" each end the
                 main job while a desktop application is connected, with a TCP channel of
                 its own and in the shipped configuration (the instance guard on): it gets
                 a close frame (1001) with the reason, exit 0, and the console has the
                 end's one line and no other
        term     SIGTERM ends the server in order, exit 0
        basicws  "BasicWsClient" as the desktop application logs the hub's "status"
        badports each VelVdiWebSocketListenPort the main job cannot use, written into its
                 config.ini: exit 2 and one "Start-up failed: ..." line, no fatal stop and
                 no crash report
        listenvalues  VelVdiWebSocketListenPort in config.ini for the main job and for its
                 endpoint side ("modeTcpClient"): each documented media address (a port,
                 "127.0.0.1:0", "0.0.0.0:0", "ws://..." quoted or not) starts with its
                 listeners and the command port beside a port that is not 0 (a port
                 argument's, not the configured one's); a value that cannot be used: exit 2
                 and one "Start-up failed: ..." line, no crash report
        badline  a line that is not "key = value" and an unknown key: one console warning
                 each naming file, line and text; the program starts
        rootonly as root (skipped otherwise): "app" with VelVdiSrvTcpListenPort and its
                 "modeTcpClient" endpoint with the stand-in; a client of nobody is refused on
                 each listener (the desktop and external-command ports of both sides, the
                 endpoint's media server, the channel's TCP port) while root's own desktop
                 application goes on undisturbed
        otheraccount  as root (skipped otherwise): a desktop application of nobody (as the
                 README's quick start would meet it when its client and the program run as
                 different accounts) gets a close frame (1008) whose reason names both
                 accounts, not a dropped connection; root's own is served afterwards
        otherflood  as root (skipped otherwise): FLOOD_REFUSALS desktop applications of nobody,
                 one after the other, each get that close frame; the main job writes one line
                 for the run and, at its end, one with the run's count, not lines for each
        firstsend  "send"s every 20 ms from the first millisecond of the connection, with a
                 media process that takes a second to start: each is echoed or refused,
                 none lost, the last echoed
        killmedia  SIGKILL to the media stand-in under traffic (every 20 ms), once sends wait
                 unread in its socket (it is stopped first): each "send" is echoed or
                 refused
        killmediaburst  "send"s of 1 KiB as fast as they are taken, the media stand-in killed
                 once 2,000 were echoed, and in a second main job once 12,000 were: each is
                 echoed or refused, once
        stallcut the shipped configuration: an application sends "send"s of 1 KiB as fast as
                 they are taken, reads for 3 s, then nothing until 5 s after the main job cut it for
                 stalling (35 s after its socket filled), then reads what its socket gives:
                 no send both echoed to it and refused (its echo's refusal, which the media
                 stand-in prints with --print-refused)
        killownsends  killmediaburst's first main job with a stand-in that numbers its own
                 "send"s from 0 and writes one of its own before each echo (--own-sends): each
                 "send" is echoed or refused, once
        killunnamed  killmediaburst's first main job with a stand-in whose echoes name no
                 "send" (--unnamed-answers) under the shipped VelVdiJsAnswersById: each
                 "send" is echoed or refused; no more both than the kernel's counts leave
        slowreader  the shipped configuration: "send"s of 1 KiB as fast as they are taken from
                 an application that reads one message a millisecond, for SLOW_READER_S; then the
                 media stand-in is killed: no link cut between the hubs, no queue bound met,
                 every "send" up to the last answer echoed or refused, once
        killburstend  a plain-socket application sends "send"s of 1 KiB as fast as they are
                 taken; the media stand-in is killed at send 20,000 and its relaunch at 60,000:
                 the main job ends by that failure; the application, reading nothing for 3 s from
                 then, gets every answer below the last one, once, then the close frame 1001
                 with the failure
        termburstend  the same, reading nothing from send 20,000 and SIGTERM at send 30,000
                 (or 3 s into that pause): the close frame 1001 "exit by a quit signal" after
                 every answer below the last one, exit 0
        stopburstend  the same, the media stand-in stopped (SIGSTOP) at send 30,000 and
                 SIGTERM a second later: what was written to the stopped stand-in is refused
                 before the close frame 1001 "exit by a quit signal", none both echoed and
                 refused, exit 0
        slowmedia  SLOW_BURSTS bursts of 100,000 "send" of 100 bytes while the media stand-in
                 reads slowly (stopped most of the time): every one echoed, in order, by the
                 same media process; no media error
        stalledapp  the shipped configuration with a stall limit of 60 s: an application
                 sends "send"s of 1 KiB as fast as they are taken and reads nothing for 50 s
                 (STALL_APP_S): every one echoed once, in order, none refused, its
                 connection never ends
        holdstep the shipped configuration (a stall limit of 30 s): an application sends
                 "send"s of 100 bytes as fast as they are taken and reads nothing until 1 s
                 after the main job's first hold step (28 s into its hold), then at full
                 speed: every one echoed once, in order, none refused, its connection never
                 ends, no queue bound reached
        holdstepslow  the same, reading at a tenth of the rate its first sends were taken
                 at for 20 s before full speed
        limits   data at the end-to-end limit (less the stand-in's "echo: ") comes back
                 whole; one byte above it and a lone surrogate are refused with the reason
        burst    the shipped configuration: BURST "send" of 100 bytes in one burst, the
                 replies read as they come: every one answered by the stand-in, in order,
                 no "error"; then "request_exit" ends the process with 0
        consoleburst  the shipped configuration as run.sh starts it (its console): a burst of
                 CONSOLE_BURST "send" of 100 bytes, every one answered in order, then
                 "request_exit"; the console (the main job's and its media stand-in's standard
                 output and error) took less than CONSOLE_LIMIT bytes in all
        relaunch the media stand-in killed once: "going to relaunch JsMedia...", a new one
                 starts and answers the next "send"; "request_exit" ends the process with 0
        ignoreerrors  VelVdiJsIgnoreErrors = 1 and the stand-in killed: the error is logged
                 as ignored, nothing is relaunched; once the media connection's reconnect
                 window is over a "send" is refused with the reason, and the process serves
                 on until "request_exit" (exit 0)
        secondmedia  the relaunched stand-in killed too, within the relaunch period: the
                 main job gives up and ends by itself (exit 0 or 1), no second relaunch
        standalonemedia  "app modeTcpClient" (the endpoint on its own) whose stand-in is
                 killed: the endpoint ends (exit 0 or 1) without a relaunch, its main job
                 serves on and ends on "request_exit" with 0
        wsping   the shipped program (no debug marker) with RunWsPing = 1: the endpoint side
                 runs the WebSocket ping as well, its client echoes (a "status: count N"
                 line with N > 0); "request_exit" ends the process with 0
        portinuse  the desktop application's ports held by another socket (the port
                 argument, a set in config.ini, channel and WebRTC mode): "Start-up failed:
                 127.0.0.1:<port> is in use" once, exit 2, no fatal stop, and neither "press
                 any key for exit..." nor a "WebSocket state: ..." line
        shippedinstance  the instance case in WebRTC mode (the shipped configuration): the
                 second starts no media process
        nomedia  the shipped configuration with a VelVdiJsExe that does not exist: one
                 console line naming it and the key; the relaunch fails the same way, and
                 the process ends with "Ended by a failure: ..." and exit 1
        nomediaignore  the same with VelVdiJsIgnoreErrors = 1: the process goes on, a "send"
                 is answered with an "error" naming it, "request_exit" ends it with 0
        mediafails  a media process that ends at once, twice within the relaunch period:
                 "Ended by a failure: the media process failed twice within 15 s: the media
                 process ended (exit code 0)", exit 1
Prints "<case>: ok" when all went as expected, "skipped: ..." where a case cannot run here,
else "FAIL: ..." and exits 1.

    app_e2e.py probe ws|tcp <port>
        a client of the "rootonly" case: prints "closed" when the listener closes the
        connection without a byte of data, else "data <bytes>", or "open" at the time-out

    app_e2e.py closeframe <port> [<count>]
        a desktop application of the "otheraccount" case: prints "close <code> <reason>" as
        its connection ends (1006: without a close frame); count ones one after the other
"""
import asyncio
import collections
import contextlib
import itertools
import json
import os
import pwd
import re
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from endpoint_e2e import LIMIT_S, Lines, all_lines, recv_until, relay_one, wait_exit  # noqa: E402
from free_ports import port_with_command_port  # noqa: E402
from proc_sockets import socket_unread_bytes  # noqa: E402
from raw_ws_client import RawWsClient  # noqa: E402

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
        # In WebRTC mode the main job takes the account's instance guard, which root holds for
        # the whole host: parallel cases allow other instances unless they name the key.
        if "VelWebRtcMode = true" in config_text and "AllowMultipleInstances" not in config_text:
            config_text += "\nAllowMultipleInstances = 1\n"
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
    # The bridge says why it ends the connection (1006 would be a dropped one).
    if (ws.close_code, ws.close_reason) != (1001, "exit requested"):
        raise AssertionError(f"closed with {ws.close_code} {ws.close_reason!r}, expected 1001 'exit requested'")


async def round_trip_and_exit(ws):
    """On a desktop connection: waits for the channel, relays one "send" and asks the
    process to exit. Returns the messages that came after the request, until the close."""
    await relay_one(ws, 1, "hello")
    return await exit_and_wait_closed(ws)


async def exit_and_wait_closed(ws, msg_id=2):
    """Sends "request_exit"; returns the messages that came after it, until the close."""
    import websockets
    await ws.send(json.dumps({"ver": "1.1", "type": "request_exit", "id": msg_id, "reason": "done"}))
    after = []
    try:
        while True:
            after.append(json.loads(await asyncio.wait_for(ws.recv(), LIMIT_S)))
    except websockets.ConnectionClosed:
        return after


BURST = 1000


async def burst_round_trips(ws, count=BURST, size=100):
    """On a desktop connection whose far side is there (after relay_one): count "send" of
    size bytes (at least 6) without pausing, the answers read meanwhile; all come back, in
    order."""
    data = [f"{i:06}" + "b" * (size - 6) for i in range(count)]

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
        # Both sides of the process share one console: each state is printed once.
        console = [line for line in lines.text().splitlines() if re.match(r"\d\d:\d\d:\d\d: ", line)]
        # Started on port 0: the console says which port the system gave it.
        for text in (f"desktop applications connect to ws://127.0.0.1:{port}", "press any key for exit...",
                     "VDI connected: true"):
            count = sum(line.endswith(": " + text) for line in console)
            if count != 1:
                raise AssertionError(f"'{text}' printed {count} times: {console!r}")
        if any("Press any key" in line for line in lines.text().splitlines()):
            raise AssertionError("the endpoint side of the process asks for a key too")
    finally:
        folder.remove()


def case_burst(exe, echo_exe, shipped):
    import websockets
    folder = Folder(exe, echo_exe, open(shipped).read() + LOG_TO_COUT)

    async def session(port):
        async with websockets.connect(f"ws://127.0.0.1:{port}/", open_timeout=LIMIT_S) as ws:
            await relay_one(ws, 1, "hello")
            await burst_round_trips(ws)
            await exit_and_wait_closed(ws)
    try:
        proc, lines = folder.start(["0"])
        port = int(lines.wait_for(WS_LISTENING).group(1))
        lines.wait_for(r"going to launch client for WebRTC mode at port \d+")
        asyncio.run(session(port))
        expect_exit(proc, 0)
    finally:
        folder.remove()


CONSOLE_BURST = 10000
CONSOLE_LIMIT = 100 * 1000


def case_consoleburst(exe, echo_exe, shipped):
    import websockets
    folder = Folder(exe, echo_exe, open(shipped).read())

    async def session(port):
        async with websockets.connect(f"ws://127.0.0.1:{port}/", open_timeout=LIMIT_S) as ws:
            await relay_one(ws, 1, "hello")
            await burst_round_trips(ws, CONSOLE_BURST)
            await exit_and_wait_closed(ws)
    try:
        proc, lines = folder.start(["0"])
        port = int(lines.wait_for(r"desktop applications connect to ws://127\.0\.0\.1:(\d+)$").group(1))
        lines.mute()  # kept, not printed: a flood would bury the verdict
        asyncio.run(session(port))
        expect_exit(proc, 0)
        console = all_lines(lines)
        if len(console.encode()) >= CONSOLE_LIMIT:
            tail = console.splitlines()[-3:]
            raise AssertionError(f"the console took {len(console.encode())} bytes for {CONSOLE_BURST} sends "
                                 f"(at most {CONSOLE_LIMIT}); its last lines: {tail!r}")
        print(f"console: {len(console.encode())} bytes, {len(console.splitlines())} lines for {CONSOLE_BURST} sends")
    finally:
        folder.remove()


# A console log line of a fault: "hh:mm:ss.mmm <thread> [<node>] [Warning ] ..." (or Error,
# LogError).
FAULT_LINE = re.compile(r"^\d\d:\d\d:\d\d\.\d+ \S+ \[[^\]]*\] \[(Warning|Error|LogError) *\] ")


def case_quiet(exe, echo_exe, shipped):
    """A healthy run of the shipped main job logs no Warning or Error: it starts, an
    application relays a "send" and closes its connection politely, another connects and
    asks the process to exit."""
    import websockets
    # A port of its own with its external-command port (+ 5): a port taken by someone else is
    # worth its Warning, and parallel tests must not meet at the configured 10125.
    port = port_with_command_port()
    folder = Folder(exe, echo_exe, open(shipped).read() + f"\nVelVdiWebSocketListenPort = {port}" + LOG_TO_COUT)

    async def session():
        async with websockets.connect(f"ws://127.0.0.1:{port}/", open_timeout=LIMIT_S) as ws:
            await relay_one(ws, 1, "hello")
        # Closed with a close frame (1000) and its answer: the bridge has read it.
        async with websockets.connect(f"ws://127.0.0.1:{port}/", open_timeout=LIMIT_S) as ws:
            await exit_and_wait_closed(ws)
    try:
        proc, lines = folder.start([])
        lines.wait_for(WS_LISTENING)
        lines.wait_for(r"going to launch client for WebRTC mode at port \d+")
        asyncio.run(session())
        expect_exit(proc, 0)
        loud = [line for line in all_lines(lines).splitlines() if FAULT_LINE.match(line)]
        if loud:
            raise AssertionError("Warning or Error lines in a healthy run:\n" + "\n".join(loud))
        lines.wait_for(r"\] \[Info *\] ", 1)  # the log is on the console: its silence counts
    finally:
        folder.remove()


TcpPair = collections.namedtuple("TcpPair", "srv cli cli_lines port client")


@contextlib.contextmanager
def tcp_pair(exe, echo_exe):
    """A main job serving the channel over TCP and an endpoint side ("modeTcpClient") linked
    to it, each in a folder of its own; both are ended and their folders removed after."""
    server = Folder(exe, echo_exe, "VelVdiSrvTcpListenPort = 0" + LOG_TO_COUT)
    client = Folder(exe, echo_exe, "VelVdiJsExe = velorin-media-echo" + LOG_TO_COUT)
    procs = []
    try:
        srv, srv_lines = server.start(["0"])
        procs.append(srv)
        port = int(srv_lines.wait_for(WS_LISTENING).group(1))
        tcp_port = int(srv_lines.wait_for(r"the channel's TCP server listens at port (\d+)").group(1))
        cli, cli_lines = client.start(["modeTcpClient", f"127.0.0.1:{tcp_port}"])
        procs.append(cli)
        yield TcpPair(srv, cli, cli_lines, port, client)
    finally:
        for p in procs:
            if p.poll() is None:
                p.kill()
        server.remove()
        client.remove()


def case_tcp(exe, echo_exe, _shipped):
    with tcp_pair(exe, echo_exe) as pair:
        asyncio.run(desktop_session(pair.port))
        expect_exit(pair.srv, 0)
        expect_exit(pair.cli, 0)


# What a user process must not write: it has no console of its own (its output is the
# host service's), and no external-command port (the configured one is the main job's).
USER_MUST_NOT = [
    r"^\d\d:\d\d:\d\d: ",  # the console's timestamped lines: the key, the states
    r"press any key",
    r"\[R\.VdiSrv\.ExtCmd",  # the command port's listener
]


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
            proc, lines = folder.start(["modeUser", str(port), "ignored"])
            try:
                await asyncio.wait_for(got_status, LIMIT_S)
            finally:
                if not got_status.done():
                    proc.kill()
        return proc, lines

    try:
        proc, lines = asyncio.run(run())
        expect_exit(proc, 0)
        lines.wait_for(r"\[R\.VdiSrv\b")  # its log is on standard output
        text = lines.text()
        for pattern in USER_MUST_NOT:
            found = re.search(pattern, text, re.M)
            if found:
                raise AssertionError(f"a user process wrote {found.group(0)!r}")
    finally:
        folder.remove()


def case_userrefused(exe, echo_exe, _shipped):
    import socket
    import threading
    folder = Folder(exe, echo_exe, LOG_TO_COUT)
    rows = [("HTTP/1.1 429 Too Many Requests", "uid 1000 opened more than 16 connections in a second", 75),
            ("HTTP/1.1 503 Service Unavailable", "64 connections of uid 1000 wait for their upgrade", 69),
            (None, None, 68)]
    try:
        for status, reason, code in rows:
            listener = socket.create_server(("127.0.0.1", 0))
            listener.settimeout(LIMIT_S)

            def answer():
                # One connection: its upgrade request read, answered with the refusal, closed.
                conn, _ = listener.accept()
                with conn:
                    conn.settimeout(LIMIT_S)
                    if b"\r\n\r\n" not in recv_until(conn, b"\r\n\r\n"):
                        return
                    if status:
                        body = (reason + "\n").encode()
                        conn.sendall(f"{status}\r\nContent-Type: text/plain\r\nContent-Length: {len(body)}\r\n"
                                     f"Retry-After: 1\r\n\r\n".encode() + body)

            server = threading.Thread(target=answer, daemon=True)
            server.start()
            proc, lines = folder.start(["modeUser", str(listener.getsockname()[1])])
            try:
                expect_exit(proc, code)
            finally:
                server.join(LIMIT_S)
                listener.close()
            if status:
                told = f"{status[len('HTTP/1.1 '):]}: {reason}"
                if told not in lines.text():
                    raise AssertionError(f"{status}: the log does not say {told!r}")
            print(f"{status or 'no answer'}: exit {code}", flush=True)
    finally:
        folder.remove()


def case_usertcp(exe, echo_exe, _shipped):
    """A user process whose config.ini gives VelVdiSrvTcpListenPort = 0 (the host service's
    start-up line says "over a TCP server on 127.0.0.1 at a port the system picks"): it serves
    its channel as a TCP server at a port the system picks, and its "status" says no virtual
    desktop."""
    import websockets
    folder = Folder(exe, echo_exe, "VelVdiSrvTcpListenPort = 0" + LOG_TO_COUT)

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
            proc, lines = folder.start(["modeUser", str(port), "ignored"])
            try:
                status = await asyncio.wait_for(got_status, LIMIT_S)
            finally:
                if not got_status.done():
                    proc.kill()
        return proc, lines, status

    try:
        proc, lines, status = asyncio.run(run())
        expect_exit(proc, 0)
        tcp_port = int(lines.wait_for(r"the channel's TCP server listens at port (\d+)").group(1))
        if tcp_port == 0:
            raise AssertionError("the channel's TCP server listens at port 0")
        if status.get("vdi_detected") is not False:
            raise AssertionError(f"the status says {status!r}, expected \"vdi_detected\": false")
    finally:
        folder.remove()


def case_homeless(exe, echo_exe, _shipped):
    """User processes of an account without a home (nobody: /nonexistent) log into the
    account's own folder in their temporary folder ("velorin-vdi-logs-<uid>", mode 0700), each
    into "log_<time>_pid<its pid>.log", and nothing else lands in the temporary folder; the
    first run, which makes the folder, says so in one line on standard error, the later ones
    nothing: nothing else reaches their standard output or error (a service's journal), no
    stop notice of the folder they could not use."""
    import websockets
    if os.geteuid() != 0:
        raise Skipped("runs a process as nobody: root only")
    nobody = pwd.getpwnam("nobody")
    # WebRTC mode: each run starts the media stand-in, with its log folder as "--log-dir".
    folder = Folder(exe, echo_exe, "VelWebRtcMode = true\nVelVdiJsExe = velorin-media-echo\n")
    os.chmod(folder.path, 0o755)
    tmp = os.path.join(folder.path, "tmp")
    os.mkdir(tmp, 0o700)
    for path in (tmp, folder.runtime):
        os.chown(path, nobody.pw_uid, nobody.pw_gid)
    env = {"HOME": nobody.pw_dir, "PATH": "/usr/bin:/bin", "TMPDIR": tmp, "XDG_RUNTIME_DIR": folder.runtime}
    own = os.path.join(tmp, f"velorin-vdi-logs-{nobody.pw_uid}")

    async def run():
        got_status = asyncio.get_running_loop().create_future()
        media_args = []

        async def serve(ws, path=None):
            while not got_status.done():
                if json.loads(await asyncio.wait_for(ws.recv(), LIMIT_S)).get("type") == "status":
                    got_status.set_result(True)
            deadline = time.monotonic() + LIMIT_S
            while not media_args and time.monotonic() < deadline:
                for pid in media_pids(folder):
                    try:
                        with open(f"/proc/{pid}/cmdline", "rb") as f:
                            media_args.extend(a.decode() for a in f.read().split(b"\0") if a)
                    except OSError:
                        pass
                await asyncio.sleep(0.05)
            await ws.close()

        async with websockets.serve(serve, "127.0.0.1", 0) as server:
            port = server.sockets[0].getsockname()[1]
            proc = subprocess.Popen(["setpriv", f"--reuid={nobody.pw_uid}", f"--regid={nobody.pw_gid}",
                                     "--clear-groups", "--", folder.exe, "modeUser", str(port)],
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                    text=True, env=env, cwd=folder.path)
            lines = Lines(proc, "homeless")
            try:
                await asyncio.wait_for(got_status, LIMIT_S)
            finally:
                if not got_status.done():
                    proc.kill()
        return proc, lines, media_args

    try:
        for nth in range(1, HOMELESS_RUNS + 1):
            proc, lines, media_args = asyncio.run(run())
            expect_exit(proc, 0)
            # The media process logs beside the fallback log, not under the missing home.
            log_dir = [a for a in media_args if a.startswith("--log-dir=")]
            if log_dir != [f"--log-dir={own}/JsLog"]:
                raise AssertionError(f"run {nth}: the media process was told {log_dir or media_args}, expected "
                                     f"--log-dir={own}/JsLog")
            if not os.path.isdir(own):
                raise AssertionError(f"run {nth}: no folder {own}; the temporary folder holds {os.listdir(tmp)}")
            own_log = os.path.join(own, rf"log_\d{{6}}_\d{{6}}_pid{proc.pid}\.log")
            files = [os.path.join(own, name) for name in os.listdir(own)]
            mine = [f for f in files if re.fullmatch(own_log, f)]
            if len(mine) != 1 or os.path.getsize(mine[0]) == 0:
                raise AssertionError(f"run {nth} (pid {proc.pid}): its log files in {own}: {mine} of {sorted(files)}")
            said = rf"^The log folder '{re.escape(nobody.pw_dir)}/[^']*' cannot be used[^:]*: this run logs to '"
            expected = [said + re.escape(mine[0]) + "'$"] if nth == 1 else []
            console = all_lines(lines).splitlines()
            if len(console) != len(expected) or not all(re.match(e, c) for e, c in zip(expected, console)):
                raise AssertionError(f"run {nth}: its console {console!r}, expected {expected!r}")
            # The log itself holds the fallback as one line: no error, nor its stack trace.
            logged = deciphered_log(folder, mine[0])
            os.remove(os.path.join(folder.path, "debug.mode"))  # the next run as shipped
            errors = [line for line in logged.splitlines() if re.search(r"\[Error *\]|Stack trace", line)]
            if errors or logged.count("cannot be used") != 1 or f"this run logs to '{mine[0]}'" not in logged:
                raise AssertionError(f"run {nth}: the log has {errors!r} and {logged.count('cannot be used')} lines "
                                     "about the folder; expected no error and the one line")
            st = os.lstat(own)
            if st.st_uid != nobody.pw_uid or stat.S_IMODE(st.st_mode) != 0o700:
                raise AssertionError(f"{own}: uid {st.st_uid}, mode {stat.S_IMODE(st.st_mode):o}")
            stray = sorted(set(os.listdir(tmp)) - {os.path.basename(own), "debug_log_velorin-vdi.txt"})
            if stray:
                raise AssertionError(f"run {nth} left in the temporary folder: {stray}")
        print(f"{HOMELESS_RUNS} runs: {len(os.listdir(own))} files in {own}, one console line", flush=True)
    finally:
        folder.remove()


HOMELESS_RUNS = 3


def deciphered_log(folder, path):
    """The text of an enciphered log file (the run modes need the debug marker beside the
    program, made only now: the run itself was not in debug mode)."""
    open(os.path.join(folder.path, "debug.mode"), "w").close()
    done = subprocess.run([folder.exe, "/entry", "LogDecr", path], stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, timeout=LIMIT_S, cwd=folder.path)
    out = os.path.splitext(path)[0] + "_dc.log"
    if done.returncode != 0 or not os.path.exists(out):
        raise AssertionError(f"LogDecr {path}: exit {done.returncode}, {done.stdout!r} {done.stderr!r}")
    with open(out, encoding="utf-8-sig", errors="replace") as f:
        return f.read()


def case_version(exe, echo_exe, shipped):
    """One version: what "--version" prints and what the log's build-version line says."""
    folder = Folder(exe, echo_exe, open(shipped).read() + LOG_TO_COUT)
    try:
        said = subprocess.run([folder.exe, "--version"], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=LIMIT_S, cwd=folder.path)
        version = re.fullmatch(r"velorin-vdi (\S+)\n", said.stdout)
        if said.returncode != 0 or said.stderr or not version:
            raise AssertionError(f"--version: exit {said.returncode}, {said.stdout!r} {said.stderr!r}")
        proc, lines = folder.start(["0"])
        logged = lines.wait_for(r"VDI build version: (\S+)$").group(1)
        lines.wait_for(r"going to launch client for WebRTC mode at port \d+")  # started: a signal ends it
        proc.send_signal(signal.SIGTERM)
        expect_exit(proc, 0)
        if not re.fullmatch(re.escape(logged) + r"\.\d+", version.group(1)):
            raise AssertionError(f"--version says {version.group(1)}, the log's build version is {logged} "
                                 "(expected it with the build number after it)")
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


def case_badline(exe, echo_exe, _shipped):
    # Lines the program skips: one warning each on the console, and the start goes on.
    folder = Folder(exe, echo_exe, "VelVdiFastExit = true\nthis is no setting\nVelVdiFastExi = true // typo\n"
                                   "VdiSrvCrashAfterMs = 100000\nVelVdiSrvTcpListenPort = 0\n")
    try:
        proc, lines = folder.start(["0"])
        expect_exit(proc, 0)
        text = all_lines(lines)
        config = re.escape(os.path.join(folder.path, "config.ini"))
        warnings = [rf"^Warning: Configuration file '{config}', line 2: not a 'key = value' line, skipped: "
                    r"'this is no setting'$",
                    rf"^Warning: Configuration file '{config}', line 3: unknown key 'VelVdiFastExi', skipped: "
                    r"'VelVdiFastExi = true'$"]
        for warning in warnings:
            if len(re.findall(warning, text, re.M)) != 1:
                raise AssertionError(f"/{warning}/ not once in {text!r}")
        # A key read by its name alone (the crash emulation's) is known.
        if text.count("Warning: ") != len(warnings):
            raise AssertionError(f"other warnings: {text!r}")
    finally:
        folder.remove()


# Values of VelVdiWebSocketListenPort that name no usable port; the URL, quoted or not, is an
# address, no list of ports.
BAD_PORTS = ["70000", "abc", "", "10120, 70000", '"ws://127.0.0.1:10120"', "ws://127.0.0.1:10120"]


def case_badports(exe, echo_exe, _shipped):
    for value in BAD_PORTS:
        folder = Folder(exe, echo_exe, f"VelVdiWebSocketListenPort = {value}\n")
        try:
            proc, lines = folder.start([])
            expect_exit(proc, 2)
            lines.wait_for(r"^Start-up failed: VelVdiWebSocketListenPort '[^\n]*': one port or ports separated by "
                           r"commas, from 0 to 65535, expected$", 1)
            text = lines.text()
            if text.count("Start-up failed") != 1 or "Aborted" in text:
                raise AssertionError(f"{value!r}: {text!r}")
            crashes = [name for _, _, names in os.walk(folder.path) for name in names
                       if name.endswith((".crash", ".dmp"))]
            if crashes:
                raise AssertionError(f"{value!r}: crash reports {crashes}")
        finally:
            folder.remove()


def crash_reports(folder):
    return [name for _, _, names in os.walk(folder.path) for name in names if name.endswith((".crash", ".dmp"))]


MAIN = []
MAIN_KEY = r"^\d\d:\d\d:\d\d: press any key for exit\.\.\.$"
ENDPOINT = ["modeTcpClient"]  # the server address follows
WEBRTC = "VelWebRtcMode = true\n"
TO_MAX = "the external-command port 65536 is out of range 0..65535"
NO_PORTS = "one port or ports separated by commas, from 0 to 65535, expected"
ON_PORT = ["{a}"]  # the main job on a port argument
# VelVdiWebSocketListenPort written into config.ini for the main job and for its endpoint side
# ("modeTcpClient"): (run, extra setting, value, exit code, the one line, the listeners'
# ports, the command port). {p} and {a} are free ports; "any" a port the system picks; a
# started process ends on a key. Each documented media address works on the endpoint side;
# the command port is beside the listener's own port (a port argument's rather than the
# configured one), none where the system picks that port; a value that cannot be used ends
# the start with exit 2 and one line, never a crash.
LISTEN_VALUES = [
    (ENDPOINT, "", "{p}", 0, r"^Press any key for exit\.\.\.$", ["{p}"], "{p}"),
    (ENDPOINT, "", "127.0.0.1:0", 0, r"^Press any key for exit\.\.\.$", ["any"], None),
    (ENDPOINT, "", "0.0.0.0:0", 0, r"^Press any key for exit\.\.\.$", ["any"], None),
    (ENDPOINT, "", '"ws://127.0.0.1:{p}"', 0, r"^Press any key for exit\.\.\.$", ["{p}"], "{p}"),
    # Unquoted: the "//" after the scheme's colon is no comment.
    (ENDPOINT, "", "ws://127.0.0.1:{p}", 0, r"^Press any key for exit\.\.\.$", ["{p}"], "{p}"),
    (ENDPOINT, "", "ws://127.0.0.1:65531", 2,
     rf"^Start-up failed: VelVdiWebSocketListenPort 'ws://127\.0\.0\.1:65531': {TO_MAX}$", [], None),
    (ENDPOINT, "", "wss://127.0.0.1:0", 2, r"^Start-up failed: VelVdiWebSocketListenPort 'wss://127\.0\.0\.1:0': "
     r"TLS \(wss\) is not supported by the media WebSocket server$", [], None),
    (ENDPOINT, "", "abc", 2, r"^Start-up failed: VelVdiWebSocketListenPort 'abc': ", [], None),
    (ENDPOINT, "", "", 2, r"^Start-up failed: VelVdiWebSocketListenPort '': ", [], None),
    (MAIN, "", "{p}", 0, MAIN_KEY, ["{p}"], "{p}"),
    (MAIN, "", "0", 0, MAIN_KEY, ["any"], None),
    # The endpoint side in the main job's process leaves the command port to the desktop side.
    (MAIN, WEBRTC, "{p}", 0, MAIN_KEY, ["{p}", "any"], "{p}"),
    (MAIN, "", "65531", 2, rf"^Start-up failed: VelVdiWebSocketListenPort '65531': {TO_MAX}$", [], None),
    (MAIN, "", "ws://127.0.0.1:{p}", 2,
     rf"^Start-up failed: VelVdiWebSocketListenPort 'ws://127\.0\.0\.1:{{p}}': {NO_PORTS}$", [], None),
    (ON_PORT, "", "{p}", 0, MAIN_KEY, ["{a}"], "{a}"),
    (ON_PORT, WEBRTC, "{p}", 0, MAIN_KEY, ["{a}", "any"], "{a}"),
    (["0"], "", "{p}", 0, MAIN_KEY, ["any"], None),
    (["65531"], "", "{p}", 2, rf"^Start-up failed: port '65531': {TO_MAX}$", [], None),
]


def case_listenvalues(exe, echo_exe, _shipped):
    # The endpoint side's host: a listener that takes the connection and says nothing.
    with socket.socket() as host:
        host.bind(("127.0.0.1", 0))
        host.listen(16)
        host_addr = f"127.0.0.1:{host.getsockname()[1]}"
        for run, extra, value, code, line, listeners, command in LISTEN_VALUES:
            ports = {"{p}": port_with_command_port(), "{a}": port_with_command_port()}
            for name, port in ports.items():
                value, line = value.replace(name, str(port)), line.replace(name, str(port))
            args = [str(ports.get(arg, arg)) for arg in run] + ([host_addr] if run is ENDPOINT else [])
            setting = f"VelVdiWebSocketListenPort = {value}\nVelVdiSrvTcpListenPort = 0\n" + extra
            folder = Folder(exe, echo_exe, setting + "VelVdiJsExe = velorin-media-echo" + LOG_TO_COUT)
            try:
                check_listen_value(folder, args, code, line, [ports.get(p) for p in listeners],
                                   ports[command] + 5 if command else None)
            except AssertionError as e:
                raise AssertionError(f"{' '.join(args)} with {value!r}: {e}") from None
            finally:
                folder.remove()


def check_listen_value(folder, args, code, line, listeners, command):
    proc, lines = folder.start(args, stdin=subprocess.PIPE)
    if code == 0:
        # The listeners log as they start, the command port's among them.
        expected = len(listeners) + (command is not None)
        ports = [int(lines.wait_for(r"Start listening on .*Port: (\d+)\b", nth=n).group(1))
                 for n in range(1, expected + 1)]
        lines.wait_for(line)
        proc.stdin.write("k")
        proc.stdin.flush()
    expect_exit(proc, code)
    text = all_lines(lines)
    if len(re.findall(line, text, re.M)) != 1:
        raise AssertionError(f"/{line}/ not once in {text!r}")
    if "Aborted" in text or crash_reports(folder):
        raise AssertionError(f"a fatal stop: {text!r} {crash_reports(folder)}")
    if code != 0:
        return
    if len(re.findall(r"Start listening on ", text)) != len(ports):
        raise AssertionError(f"listeners {ports}, and more: {text!r}")
    for port in listeners:
        if port is not None and port not in ports:
            raise AssertionError(f"nothing listens on {port}: {ports}")
    if command is not None and command not in ports:
        raise AssertionError(f"no command port {command}: {ports}")
    if "Server error" in text:
        raise AssertionError(f"a listener failed: {text!r}")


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


# A second instance cannot start: it exits as a start-up failure does, having said why.
OTHER_INSTANCE_EXIT = 2
# "--request-exit" with no instance to ask: a failed request.
NOT_RUNNING_EXIT = 1


def second_instance_then_exit_request(start, args, first, first_lines):
    """A second instance started with args ends at once; "--request-exit" then ends the
    first (start: how a process of the first one's folder is started)."""
    second, second_lines = start(args)
    expect_exit(second, OTHER_INSTANCE_EXIT)
    second_lines.wait_for(r"^other instance is detected!$", 1)
    # One that is not going to run offers no key to end it.
    if "press any key" in second_lines.text():
        raise AssertionError(f"the second instance offered a key to end it: {second_lines.text()!r}")
    request, request_lines = start(["--request-exit"])
    expect_exit(request, 0)
    request_lines.wait_for(r"^Exit requested!$", 1)
    expect_exit(first, 0)
    first_lines.wait_for(r"^exit requested!$", 1)


def guarded_instance(folder):
    """A second main job in folder says "other instance is detected!" and ends; the exit
    request reaches the first, whose desktop application hears why it ends (1001, "exit
    requested"), after which a second request finds none."""
    first = None
    try:
        first, first_lines = folder.start(["0"])
        port = int(first_lines.wait_for(WS_LISTENING).group(1))
        first_lines.wait_for(r"press any key for exit\.\.\.")
        closed = app_closed_when(port, lambda: second_instance_then_exit_request(folder.start, ["0"], first,
                                                                                 first_lines))
        if closed != (1001, "exit requested"):
            raise AssertionError(f"the desktop application's connection closed with {closed}")
        again, again_lines = folder.start(["--request-exit"])
        expect_exit(again, NOT_RUNNING_EXIT)
        again_lines.wait_for(r"^Service is not running!$", 1)
    finally:
        if first and first.poll() is None:
            first.kill()
        folder.remove()


def case_instance(exe, echo_exe, _shipped):
    # The channel mode (no TCP link) guards one instance per account.
    guarded_instance(Folder(exe, echo_exe, LOG_TO_COUT))


def request_exit_in_band(_proc):
    """Stands for the desktop application's own "request_exit" (app_closed_when sends it)."""
    raise AssertionError("sent on the connection, never called")


def app_closed_when(port, action):
    """Connects a desktop application to port and, once it has the hub's greeting, runs
    action (on a thread: it may wait for processes; request_exit_in_band: sends
    "request_exit" itself); returns the close code and reason the connection ended with
    (1006: dropped without a close frame)."""
    import websockets

    async def run():
        async with websockets.connect(f"ws://127.0.0.1:{port}/", open_timeout=LIMIT_S) as ws:
            while json.loads(await asyncio.wait_for(ws.recv(), LIMIT_S)).get("type") != "status":
                pass
            if action is request_exit_in_band:
                await ws.send(json.dumps({"ver": "1.1", "type": "request_exit", "id": 1, "reason": "done"}))
            else:
                await asyncio.to_thread(action)
            try:
                while True:
                    await asyncio.wait_for(ws.recv(), LIMIT_S)
            except websockets.ConnectionClosed:
                pass
        return ws.close_code, ws.close_reason
    return asyncio.run(run())


def press_key(proc):
    proc.stdin.write("k")
    proc.stdin.flush()


# Each way to end the main job while a desktop application is connected: (name, what ends
# it, its console line, the close reason). Every one is an orderly end: the application gets
# a close frame with the reason (1001, going away), never a dropped connection (1006).
ENDS = [
    ("key", press_key, r"^going to exit by key press\.\.\.$", "exit by key press"),
    ("SIGINT", lambda proc: proc.send_signal(signal.SIGINT), r"^going to exit by a quit signal\.\.\.$",
     "exit by a quit signal"),
    ("SIGTERM", lambda proc: proc.send_signal(signal.SIGTERM), r"^going to exit by a quit signal\.\.\.$",
     "exit by a quit signal"),
    ("request_exit", request_exit_in_band, r"^\d\d:\d\d:\d\d: going to exit by request_exit\.\.\.$",
     "exit requested"),
]
# Any console line of an end; one end prints exactly one.
END_LINE = r"^(\d\d:\d\d:\d\d: )?(going to exit\b|exit requested!$)"


def case_ends(exe, echo_exe, shipped):
    # A TCP channel of its own (no instance guard) and the shipped configuration (WebRTC
    # mode, the instance guard on): the same reason and line for each end.
    # (The shipped one names the guard's key: Folder would switch the guard off otherwise.)
    configurations = [("own TCP channel", "VelVdiSrvTcpListenPort = 0" + LOG_TO_COUT),
                      ("shipped", open(shipped).read() + "\nAllowMultipleInstances = 0" + LOG_TO_COUT)]
    for (name, end, line, reason), (config_name, config) in itertools.product(ENDS, configurations):
        folder = Folder(exe, echo_exe, config)
        try:
            proc, lines = folder.start(["0"], stdin=subprocess.PIPE)
            port = int(lines.wait_for(WS_LISTENING).group(1))
            lines.wait_for(MAIN_KEY)
            closed = app_closed_when(port, end if end is request_exit_in_band else lambda: end(proc))
            if closed != (1001, reason):
                raise AssertionError(f"the desktop application's connection closed with {closed}")
            expect_exit(proc, 0)
            lines.wait_for(line, 1)
            said = re.findall(END_LINE, lines.text(), re.M)
            if len(said) != 1:
                raise AssertionError(f"{len(said)} console lines of an end: {said}")
        except AssertionError as e:
            raise AssertionError(f"{name}, {config_name}: {e}") from None
        finally:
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


class Skipped(Exception):
    pass


def start_with_command_port(make_folder, args, procs, folders):
    """A main job listening at an ephemeral port and its external-command port (+ 5), picked
    again while another process binds one of them between our pick and the job's bind: many
    tests run at once. Returns the folder, the process, its lines and the listen port."""
    for _ in range(5):
        port = port_with_command_port()
        folder = make_folder(port)
        folders.append(folder)
        proc, lines = folder.start(args)
        procs.append(proc)
        if not lines.wait_for(rf"Start listening on .*Port: {port + 5}\b|(AddressInUseError)").group(1):
            return folder, proc, lines, port
        proc.kill()
        proc.wait()
    raise AssertionError("five picks of a free port pair were all taken before the bind")


def probe(kind, port):
    """One client's try; what the listener made of it."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=LIMIT_S)
    data = b""
    try:
        if kind == "ws":
            sock.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
        while True:
            chunk = sock.recv(4096)
            if not chunk:
                break
            data += chunk
    except socket.timeout:
        print("open", flush=True)
        return
    if kind == "ws":
        data = data.split(b"\r\n\r\n", 1)[1] if b"\r\n\r\n" in data else b""
        # The close frame is no data.
        data = b"" if not data or data[0] & 0x0F == 8 else data
    print("closed" if not data else f"data {data!r}", flush=True)


async def send_and_echo(ws, msg_id, data):
    await ws.send(json.dumps({"ver": "1.1", "type": "send", "id": msg_id, "data": data}))
    while True:
        msg = json.loads(await asyncio.wait_for(ws.recv(), LIMIT_S))
        if msg.get("type") == "recv" and msg.get("data") == f"echo: {data}":
            return
        if msg.get("type") in ("error", "transport_state"):
            raise AssertionError(f"root's desktop application got {msg!r}")


def case_rootonly(exe, echo_exe, _shipped):
    if os.geteuid() != 0:
        raise Skipped("a root main job and a client of another account need root")
    nobody = pwd.getpwnam("nobody")
    as_nobody = ["setpriv", f"--reuid={nobody.pw_uid}", f"--regid={nobody.pw_gid}", "--clear-groups", "--"]
    procs, folders = [], []
    try:
        _, srv, srv_lines, srv_port = start_with_command_port(
            lambda port: Folder(exe, echo_exe, f"VelVdiWebSocketListenPort = {port}\nVelVdiSrvTcpListenPort = 0" +
                                LOG_TO_COUT), [], procs, folders)
        port = int(srv_lines.wait_for(WS_LISTENING).group(1))
        tcp_port = int(srv_lines.wait_for(r"the channel's TCP server listens at port (\d+)").group(1))
        _, cli, cli_lines, cli_port = start_with_command_port(
            lambda port: Folder(exe, echo_exe, f"VelVdiWebSocketListenPort = {port}\nVelVdiJsExe = velorin-media-echo" +
                                LOG_TO_COUT), ["modeTcpClient", f"127.0.0.1:{tcp_port}"], procs, folders)
        media_port = next(p for p in (int(cli_lines.wait_for(r"Start listening on .*Port: (\d+)\b", nth=n).group(1))
                                      for n in (1, 2)) if p != cli_port + 5)
        listeners = [("desktop", "ws", port, srv_lines), ("external commands", "ws", srv_port + 5, srv_lines),
                     ("channel", "tcp", tcp_port, srv_lines), ("media", "ws", media_port, cli_lines),
                     ("endpoint's external commands", "ws", cli_port + 5, cli_lines)]

        async def run():
            import websockets
            async with websockets.connect(f"ws://127.0.0.1:{port}/", open_timeout=LIMIT_S) as ws:
                await relay_one(ws, 1, "before")
                for n, (name, kind, listener, lines) in enumerate(listeners, 1):
                    got = subprocess.run(as_nobody + [sys.executable, os.path.abspath(__file__), "probe", kind,
                                                      str(listener)], capture_output=True, text=True, timeout=2 * LIMIT_S)
                    if got.stdout.strip() != "closed":
                        raise AssertionError(f"nobody on the {name} port {listener}: {got.stdout!r} {got.stderr!r}")
                    await send_and_echo(ws, 1 + n, f"after the {name} port")
                # Two WebSocket listeners on each side.
                refused = rf"Connection from 127\.0\.0\.1:\d+ refused: it belongs to uid {nobody.pw_uid}, we serve uid 0"
                srv_lines.wait_for(refused, nth=2)
                cli_lines.wait_for(refused, nth=2)
                await exit_and_wait_closed(ws, 99)
        asyncio.run(run())
        expect_exit(srv, 0)
        expect_exit(cli, 0)
        if "Overlapping connection!" in srv_lines.text() + cli_lines.text():
            raise AssertionError("a connection of nobody replaced one of root's")
    finally:
        for p in procs:
            if p.poll() is None:
                p.kill()
        for folder in folders:
            folder.remove()


def close_frame(port, count=1):
    """See "closeframe" in the module's text."""
    import websockets

    async def one():
        async with websockets.connect(f"ws://127.0.0.1:{port}/", open_timeout=LIMIT_S) as ws:
            try:
                while True:
                    await asyncio.wait_for(ws.recv(), LIMIT_S)
            except websockets.ConnectionClosed:
                pass
        print(f"close {ws.close_code} {ws.close_reason}", flush=True)

    async def run():
        for _ in range(count):
            await one()
    asyncio.run(run())


def refused_then_root(exe, echo_exe, count):
    """A root main job: count desktop applications of nobody, one after the other, each get the
    close frame of another account's refusal; then root's own is greeted and its request ends
    the job. Returns the job's lines, the line count before nobody's first, that after its last,
    and the seconds nobody's took."""
    if os.geteuid() != 0:
        raise Skipped("a root main job and a client of another account need root")
    nobody = pwd.getpwnam("nobody")
    as_nobody = ["setpriv", f"--reuid={nobody.pw_uid}", f"--regid={nobody.pw_gid}", "--clear-groups", "--"]
    folder = Folder(exe, echo_exe, "VelVdiSrvTcpListenPort = 0" + LOG_TO_COUT)
    try:
        proc, lines = folder.start(["0"])
        port = int(lines.wait_for(WS_LISTENING).group(1))
        if count > 1:
            lines.mute()
        mark, started = len(lines.lines), time.monotonic()
        got = subprocess.run(as_nobody + [sys.executable, os.path.abspath(__file__), "closeframe", str(port), str(count)],
                             capture_output=True, text=True, timeout=(2 + count // 30) * LIMIT_S)
        took, during = time.monotonic() - started, len(lines.lines)
        expected = f"close 1008 refused: the application runs as uid {nobody.pw_uid}, this program serves uid 0 only"
        closes = got.stdout.splitlines()
        if closes != [expected] * count:
            raise AssertionError(f"nobody's desktop applications: {closes[:2]} ({len(closes)}) {got.stderr[-300:]!r}, "
                                 f"expected {expected!r} each")
        lines.wait_for(rf"Connection from 127\.0\.0\.1:\d+ refused: it belongs to uid {nobody.pw_uid}, we serve uid 0")
        closed = app_closed_when(port, request_exit_in_band)  # root's own: greeted, then its request ends the job
        if closed != (1001, "exit requested"):
            raise AssertionError(f"root's desktop application's connection closed with {closed}")
        expect_exit(proc, 0)
        return lines, mark, during, took
    finally:
        folder.remove()


def case_otheraccount(exe, echo_exe, _shipped):
    refused_then_root(exe, echo_exe, 1)


# The refused connections of the "otherflood" case (1,000 once added 509 KB to the log).
FLOOD_REFUSALS = 1000


def case_otherflood(exe, echo_exe, _shipped):
    lines, mark, during, took = refused_then_root(exe, echo_exe, FLOOD_REFUSALS)
    written = [line for line in lines.lines[mark:] if line is not None]
    print(f"{FLOOD_REFUSALS} refusals in {took:.1f} s: {during - mark} lines meanwhile, {len(written)} up to the exit",
          flush=True)
    refused = [line for line in written if "refused" in line]
    for line in refused:
        print(f"  {line}")
    uid = pwd.getpwnam("nobody").pw_uid
    first = rf"Connection from 127\.0\.0\.1:\d+ refused: it belongs to uid {uid}, we serve uid 0"
    count = rf"\b{FLOOD_REFUSALS - 1} more connections of other accounts refused \(uid {uid}\)"
    if len(refused) != 2 or not re.search(first, refused[0]) or not re.search(count, refused[1]):
        raise AssertionError(f"{len(refused)} lines of refusals, expected the run's first and its count")
    if during - mark > 10:
        raise AssertionError(f"{during - mark} lines written during the refusals")


# The bridge's end-to-end limit on a message's data, in UTF-8 bytes (its tunnel packet
# bound, 8 MiB, less the record's own bytes).
DATA_LIMIT = 8 * 1024 * 1024 - 18


class Answers:
    """Reads a desktop connection and files each answer under the "send" it answers: a
    "recv" by its echoed data ("echo: <tag>"), an "error" by its "id_orig"."""

    def __init__(self, ws):
        self.ws, self.by_id, self.extra, self.connected = ws, {}, [], asyncio.Event()
        self.tags = {}  # the data of each "send" -> its id

    async def read(self):
        """Until the socket closes."""
        tags = self.tags
        import websockets
        try:
            async for text in self.ws:
                msg = json.loads(text)
                kind = msg.get("type")
                if kind == "transport_state" and msg.get("remote_connected") is True:
                    self.connected.set()
                elif kind == "recv" and msg.get("data", "").startswith("echo: ") and msg["data"][6:] in tags:
                    self.by_id.setdefault(tags[msg["data"][6:]], []).append(msg)
                elif kind == "error" and msg.get("id_orig") is not None:
                    self.by_id.setdefault(msg["id_orig"], []).append(msg)
                elif kind not in ("transport_state", "status"):
                    self.extra.append(msg)
        except websockets.ConnectionClosed:
            pass

    async def wait_all(self, ids, limit=LIMIT_S, most_twice=0):
        deadline = time.monotonic() + limit
        while any(i not in self.by_id for i in ids) and time.monotonic() < deadline:
            await asyncio.sleep(0.02)
        missing = [i for i in ids if i not in self.by_id]
        if missing:
            raise AssertionError(f"no answer to {len(missing)} sends, the first {missing[:5]}")
        twice = [i for i in ids if len(self.by_id[i]) != 1]
        if len(twice) > most_twice:
            kinds = [(m["type"], m.get("info", m.get("data", ""))[:80]) for m in self.by_id[twice[0]]]
            raise AssertionError(f"more than one answer to {len(twice)} sends (at most {most_twice}), "
                                 f"the first {twice[:5]}: {kinds!r}")
        return len(twice)


def send_text(msg_id, data):
    return json.dumps({"ver": "1.1", "type": "send", "id": msg_id, "data": data})


async def traffic(ws, answers, first_id, count, every_s, during=None):
    """count "send"s, one every every_s; during(i) runs before the i-th. Returns their ids."""
    ids = []
    for n in range(count):
        if during:
            during(n)
        msg_id, tag = first_id + n, f"msg-{first_id + n}"
        answers.tags[tag] = msg_id
        ids.append(msg_id)
        await ws.send(send_text(msg_id, tag))
        await asyncio.sleep(every_s)
    return ids


def summary(answers, ids):
    recv = sum(1 for i in ids if answers.by_id[i][0]["type"] == "recv")
    return f"{recv} echoed, {len(ids) - recv} refused"


async def desktop_traffic(port, body):
    """Connects at once and runs body(ws, answers) while a reader files the answers; then
    asks the process to exit."""
    import websockets
    async with websockets.connect(f"ws://127.0.0.1:{port}/", open_timeout=LIMIT_S, max_size=None) as ws:
        answers = Answers(ws)
        reader = asyncio.ensure_future(answers.read())
        try:
            await body(ws, answers)
        finally:
            await ws.send(json.dumps({"ver": "1.1", "type": "request_exit", "id": 0, "reason": "done"}))
            await asyncio.wait_for(reader, LIMIT_S)


# A media process that takes a second to start, as a real one may: the channel is up long
# before it connects.
SLOW_MEDIA = "slow-media"


def add_slow_media(folder):
    path = os.path.join(folder.path, SLOW_MEDIA)
    with open(path, "w") as f:
        f.write('#!/bin/sh\nsleep 1\nexec "$(dirname "$0")/velorin-media-echo" "$@"\n')
    os.chmod(path, 0o755)


def run_main_job(exe, echo_exe, shipped, body, media="velorin-media-echo", extra=""):
    config = open(shipped).read().replace("VelVdiJsExe = velorin-media-echo", f"VelVdiJsExe = {media}")
    folder = Folder(exe, echo_exe, config + "\n" + extra + LOG_TO_COUT)
    add_slow_media(folder)
    try:
        proc, lines = folder.start(["0"])
        lines.mute()
        port = int(lines.wait_for(WS_LISTENING).group(1))
        asyncio.run(desktop_traffic(port, lambda ws, answers: body(ws, answers, folder, proc)))
        expect_exit(proc, 0)
    finally:
        folder.remove()


def case_firstsend(exe, echo_exe, shipped):
    """From the first millisecond of the connection, while the channel comes up and the
    media process starts: every "send" is echoed or refused, none is lost."""
    async def body(ws, answers, _folder, _proc):
        # Every 20 ms over the media process's start: some 50 come before it and wait
        # for it (VelVdiMediaWaitMaxCount holds 1000).
        ids = await traffic(ws, answers, 1, 150, 0.02)
        await answers.wait_all(ids)
        print(f"first sends: {summary(answers, ids)}")
        if answers.by_id[ids[-1]][0]["type"] != "recv":
            raise AssertionError(f"the last send was not echoed: {answers.by_id[ids[-1]]!r}")
    run_main_job(exe, echo_exe, shipped, body, SLOW_MEDIA)


def media_pids(folder):
    """The media stand-in processes started from this folder."""
    target, pids = os.path.join(folder.path, "velorin-media-echo"), []
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                if os.readlink(f"/proc/{name}/exe") == target:
                    pids.append(int(name))
            except OSError:
                pass
    return pids


def case_killmedia(exe, echo_exe, shipped):
    """SIGKILL to the media process under traffic (a "send" every 20 ms): the main job
    relaunches it, and every "send" is echoed or refused."""
    async def body(ws, answers, folder, _proc):
        await asyncio.wait_for(answers.connected.wait(), LIMIT_S)
        await traffic_killing_media(ws, answers, folder)
    run_main_job(exe, echo_exe, shipped, body)


async def traffic_killing_media(ws, answers, folder):
    """250 "send" every 20 ms; the folder's one media process is stopped at the 50th, so
    what reaches it stays unread in its socket, and killed at the 60th once its socket holds
    some; waits for an answer to each and prints how many were echoed and refused."""
    media = []

    def stop_then_kill(n):
        if n == 50:
            pids = media_pids(folder)
            if len(pids) != 1:
                raise AssertionError(f"media processes: {pids}")
            os.kill(pids[0], signal.SIGSTOP)
            media.append(pids[0])
        elif n == 60:
            deadline = time.monotonic() + LIMIT_S
            while socket_unread_bytes(media[0]) == 0:
                if time.monotonic() > deadline:
                    raise AssertionError("nothing reached the stopped media process's socket")
                time.sleep(0.005)
            os.kill(media[0], signal.SIGKILL)
    ids = await traffic(ws, answers, 1, 250, 0.02, stop_then_kill)
    await answers.wait_all(ids)
    print(f"killed media process {media}: {summary(answers, ids)}")


class SlowReader:
    """Makes a process a slow reader on a thread of its own: stopped for stopped_s, then let
    run for running_s, over and over, until stop()."""

    def __init__(self, pid, stopped_s=0.1, running_s=0.04):
        self.pid, self.stopped_s, self.running_s = pid, stopped_s, running_s
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.done.is_set():
            os.kill(self.pid, signal.SIGSTOP)
            self.done.wait(self.stopped_s)
            os.kill(self.pid, signal.SIGCONT)
            self.done.wait(self.running_s)

    def stop(self):
        self.done.set()
        self.thread.join()
        os.kill(self.pid, signal.SIGCONT)


SLOW_BURSTS = int(os.environ.get("SLOW_BURSTS", "2"))
SLOW_BURST = 100000
SLOW_SIZE = int(os.environ.get("SLOW_SIZE", "100"))


def case_slowmedia(exe, echo_exe, shipped):
    """SLOW_BURSTS bursts of SLOW_BURST "send" of 100 bytes to a media process that reads
    slowly (stopped most of the time): every one comes back, in order, from the same media
    process; its connection never ends."""
    import websockets
    folder = Folder(exe, echo_exe, open(shipped).read() + LOG_TO_COUT)

    async def session(port):
        async with websockets.connect(f"ws://127.0.0.1:{port}/", open_timeout=LIMIT_S, max_size=None) as ws:
            await relay_one(ws, 1, "hello")
            pids = media_pids(folder)
            if len(pids) != 1:
                raise AssertionError(f"media processes: {pids}")
            slow = SlowReader(pids[0])
            try:
                for n in range(SLOW_BURSTS):
                    started = time.monotonic()
                    await burst_round_trips(ws, SLOW_BURST, SLOW_SIZE)
                    print(f"burst {n + 1}: {SLOW_BURST} echoed in order in {time.monotonic() - started:.1f} s")
            finally:
                slow.stop()
            if media_pids(folder) != pids:
                raise AssertionError(f"the media process {pids} was replaced by {media_pids(folder)}")
            await exit_and_wait_closed(ws)
    try:
        serve_without_signs(folder, session, "the media connection ended",
                            ("JsMediaHandle error", "SendQueueLimitReachedError", "Queue limit is reached"))
    finally:
        folder.remove()


def serve_without_signs(folder, session, what, signs):
    """Runs the main job of folder, session(port) against it and expects exit 0 and none of
    signs in its log (what: what a sign means)."""
    proc, lines = folder.start(["0"])
    lines.mute()
    port = int(lines.wait_for(WS_LISTENING).group(1))
    asyncio.run(session(port))
    expect_exit(proc, 0)
    for sign in signs:
        said = [line for line in lines.text().splitlines() if sign in line]
        if said:
            raise AssertionError(f"{what}: '{sign}' in the log: {said[0]}")


def case_limits(exe, echo_exe, shipped):
    """A "send" whose data is at the limit less the stand-in's "echo: " comes back whole at
    the limit; one byte above the limit, and a lone surrogate, are refused with the reason;
    the connection carries on."""
    async def body(ws, answers, _folder, _proc):
        await asyncio.wait_for(answers.connected.wait(), LIMIT_S)
        under = "u" * (DATA_LIMIT - len("echo: "))
        answers.tags[under] = 1
        await ws.send(send_text(1, under))
        await ws.send(send_text(2, "o" * (DATA_LIMIT + 1)))
        # The escape of a lone surrogate, as the desktop application's JSON writer puts it.
        await ws.send('{"ver": "1.1", "type": "send", "id": 3, "data": "a\\ud800b"}')
        answers.tags["after"] = 4
        await ws.send(send_text(4, "after"))
        await answers.wait_all([1, 2, 3, 4], limit=2 * LIMIT_S)
        got = {i: answers.by_id[i][0] for i in (1, 2, 3, 4)}
        if got[1]["type"] != "recv" or len(got[1]["data"].encode()) != DATA_LIMIT:
            raise AssertionError(f"under the limit: {got[1]['type']} {got[1].get('info', '')!r}")
        expected = {2: f"bad state for send: message data of {DATA_LIMIT + 1} bytes is above the limit {DATA_LIMIT}",
                    3: "bad state for send: message data holds a lone UTF-16 surrogate, which the channel's "
                       "UTF-8 cannot carry"}
        for i, info in expected.items():
            if got[i]["type"] != "error" or got[i].get("info") != info:
                raise AssertionError(f"send {i}: {got[i]!r}")
        if got[4]["type"] != "recv":
            raise AssertionError(f"after: {got[4]!r}")
    run_main_job(exe, echo_exe, shipped, body)



# An application that stops reading for less than the stall limit: 50 s of 60 s, the shipped
# 25 s of 30 s in proportion, as long again so that what the main job relays meanwhile (some
# 800 sends a second here) is more than its queue's hard bound takes (16,384).
STALL_APP_S = float(os.environ.get("STALL_APP_S", "50"))
STALL_APP_LIMIT_MS = 60000
STALL_APP_SIZE = 1024
# Signs in the log of a connection that failed on its queue's bound or was cut as stalled.
CONNECTION_FAILED = ("SendQueueLimitReachedError", "Queue limit is reached", "has read nothing for")


def expect_all_echoed_in_order(sent, echoed, refused):
    """Every send echoed once, in the order sent, and none refused."""
    expected = [f"echo: {d}" for d in sent]
    if refused or echoed != expected:
        wrong = next((i for i, (a, b) in enumerate(zip(echoed, expected)) if a != b), None)
        raise AssertionError(f"{len(sent)} sent: {len(echoed)} echoed, {len(refused)} refused (first "
                             f"{refused[:1]}), first out of order at {wrong}")


def case_stalledapp(exe, echo_exe, shipped):
    """The shipped main job; a desktop application sends "send"s of STALL_APP_SIZE bytes as
    fast as the main job takes them and reads nothing for STALL_APP_S, then reads: every one
    echoed once, in order, none refused, its connection never ended, no queue bound or stall
    cut in the log."""
    import websockets
    folder = Folder(exe, echo_exe,
                    open(shipped).read() + LOG_TO_COUT + f"VelVdiWsStallLimitMs = {STALL_APP_LIMIT_MS}\n")
    result = {}

    async def session(port):
        # No keep-alive pings of the library: a desktop application need not send any.
        async with websockets.connect(f"ws://127.0.0.1:{port}/", open_timeout=LIMIT_S, max_size=None, max_queue=1,
                                      ping_interval=None) as ws:
            await relay_one(ws, 1, "hello")
            loop = asyncio.get_running_loop()
            stop_at = loop.time() + STALL_APP_S
            sent = []

            async def send_all():
                while loop.time() < stop_at:
                    n = len(sent)
                    data = f"{n:08}" + "k" * (STALL_APP_SIZE - 8)
                    sent.append(data)
                    await ws.send(json.dumps({"ver": "1.1", "type": "send", "id": 1000 + n, "data": data}))

            async def read_all(sender):
                await asyncio.sleep(max(stop_at - loop.time(), 0))  # reads nothing until then
                echoed, refused, started = [], [], time.monotonic()
                while not sender.done() or len(echoed) + len(refused) < len(sent):
                    try:
                        msg = json.loads(await asyncio.wait_for(ws.recv(), 6 * LIMIT_S))
                    except websockets.ConnectionClosed:
                        raise AssertionError(f"the connection ended ({ws.close_code}) after {len(sent)} sends, "
                                             f"{len(echoed)} echoed and {len(refused)} refused, first "
                                             f"{refused[:1]}") from None
                    if msg.get("type") == "recv":
                        echoed.append(msg.get("data"))
                    elif msg.get("type") == "error":
                        refused.append(msg)
                return echoed, refused, time.monotonic() - started

            sender = asyncio.ensure_future(send_all())
            try:
                echoed, refused, drained_s = await read_all(sender)
            finally:
                sender.cancel()
                with contextlib.suppress(asyncio.CancelledError, websockets.ConnectionClosed):
                    await sender
            expect_all_echoed_in_order(sent, echoed, refused)
            result.update(sent=len(sent), drained_s=drained_s)
            await exit_and_wait_closed(ws, 2)
        expect_closed_by_exit_request(ws)
    try:
        serve_without_signs(folder, session, "a connection failed", CONNECTION_FAILED)
        print(f"an application that read nothing for {STALL_APP_S:.0f} s: {result['sent']} sends echoed in order, "
              f"the last {result['drained_s']:.1f} s after it read again")
    finally:
        folder.remove()

# The shipped stall limit (30 s): the main job's hubs hold their link's reading while the
# application's queue is at its mark, reading it in steps each time it was held for the limit
# less a fifth (28 s). The application reads again this long after the first such step, which
# is still within the limit by the application's clock (its socket stopped taking bytes before
# that hold began).
HOLD_STEP = r"receiving was held for \d+ ms"
HOLD_RESUME_AFTER_S = 1.0
HOLD_SEND_SIZE = 100
# The slow reader: a tenth of the rate at which the main job took the sends at first, this long,
# then at full speed.
HOLD_SLOW_SHARE = 0.1
HOLD_SLOW_S = 20.0
# The stall, the drain and the hold's step: bounded.
HOLD_WAIT_S = 120


def stalled_past_the_hold(exe, echo_exe, shipped, slow):
    """The shipped main job; a desktop application sends "send"s of HOLD_SEND_SIZE bytes as
    fast as the main job takes them and reads nothing until HOLD_RESUME_AFTER_S after the
    main job's log shows its first hold step, then reads at full speed (slow: at a tenth of
    the rate its first sends were taken at, for HOLD_SLOW_S, then at full speed): every one
    echoed once, in order, none refused, its connection never ended, no queue bound or stall
    cut in the log. Returns a line for the report."""
    import websockets
    folder = Folder(exe, echo_exe, open(shipped).read() + LOG_TO_COUT)
    result = {}

    async def session(port, lines):
        async with websockets.connect(f"ws://127.0.0.1:{port}/", open_timeout=LIMIT_S, max_size=None, max_queue=1,
                                      ping_interval=None) as ws:
            await relay_one(ws, 1, "hello")
            loop = asyncio.get_running_loop()
            sent, resume = [], asyncio.Event()
            started = loop.time()
            first_second = []

            async def send_all():
                while not resume.is_set():
                    n = len(sent)
                    data = f"{n:08}" + "h" * (HOLD_SEND_SIZE - 8)
                    sent.append(data)
                    await ws.send(json.dumps({"ver": "1.1", "type": "send", "id": 1000 + n, "data": data}))
                    if not first_second and loop.time() - started >= 1:
                        first_second.append(len(sent))

            async def read_all(sender):
                echoed, refused = [], []
                slow_rate = (first_second[0] if first_second else len(sent)) * HOLD_SLOW_SHARE
                slow_until = loop.time() + (HOLD_SLOW_S if slow else 0)
                began = loop.time()
                while not sender.done() or len(echoed) + len(refused) < len(sent):
                    if loop.time() < slow_until:
                        await asyncio.sleep(max(began + (len(echoed) + len(refused)) / slow_rate - loop.time(), 0))
                    try:
                        msg = json.loads(await asyncio.wait_for(ws.recv(), HOLD_WAIT_S))
                    except websockets.ConnectionClosed:
                        raise AssertionError(f"the connection ended ({ws.close_code} {ws.close_reason!r}) after "
                                             f"{len(sent)} sends, {len(echoed)} echoed and {len(refused)} refused, "
                                             f"{loop.time() - began:.1f} s after it read again; first refusal "
                                             f"{refused[:1]}") from None
                    if msg.get("type") == "recv":
                        echoed.append(msg.get("data"))
                    elif msg.get("type") == "error":
                        refused.append(msg)
                return echoed, refused, slow_rate

            sender = asyncio.ensure_future(send_all())
            try:
                # Nothing is read until then; the sends go on as long as the main job takes them.
                await loop.run_in_executor(None, lines.wait_for, HOLD_STEP, HOLD_WAIT_S)
                stepped = loop.time() - started
                await asyncio.sleep(HOLD_RESUME_AFTER_S)
                resume.set()
                echoed, refused, slow_rate = await read_all(sender)
            finally:
                resume.set()
                sender.cancel()
                with contextlib.suppress(asyncio.CancelledError, websockets.ConnectionClosed):
                    await sender
            expect_all_echoed_in_order(sent, echoed, refused)
            result.update(sent=len(sent), stepped=stepped, rate=slow_rate)
            await exit_and_wait_closed(ws, 2)
        expect_closed_by_exit_request(ws)

    try:
        proc, lines = folder.start(["0"])
        lines.mute()
        port = int(lines.wait_for(WS_LISTENING).group(1))
        asyncio.run(session(port, lines))
        expect_exit(proc, 0)
        for sign in CONNECTION_FAILED:
            if sign in lines.text():
                raise AssertionError(f"a connection failed: '{sign}' in the log")
        how = f"at {result['rate']:.0f} a second for {HOLD_SLOW_S:.0f} s, then " if slow else ""
        return (f"an application that read nothing until {HOLD_RESUME_AFTER_S:.0f} s after the first hold step "
                f"({result['stepped']:.1f} s), then {how}at full speed: {result['sent']} sends echoed in order")
    finally:
        folder.remove()


def case_holdstep(exe, echo_exe, shipped):
    print(stalled_past_the_hold(exe, echo_exe, shipped, slow=False))


def case_holdstepslow(exe, echo_exe, shipped):
    print(stalled_past_the_hold(exe, echo_exe, shipped, slow=True))

# The shipped stall limit (30 s) passed: the main job cuts the application, which reads again
# this long after the cut (35 s after its socket stopped taking bytes).
CUT_READ_AFTER_S = 5.0
# It reads at full speed this long before it stalls.
CUT_READING_FIRST_S = 3.0
# Its sends once it stalls: their echoes take more than the sockets hold (some 10 MiB), and the
# refusals of those that wait in the main job stay within what the stand-in's connection
# queues (16,384).
CUT_SENDS = 15000
CUT_SEND_SIZE = 1024
STALL_CUT = r"The peer has read nothing for \d+ ms: the connection is closed"
# The media stand-in's line of the "id_orig"s of the "error"s it got (--print-refused).
STAND_IN_REFUSED = r"^refused: (.*)$"
# The launch template as shipped outside debug mode, and the stand-in's switch.
ARGS_PRINTING_REFUSED = ("VelVdiJsArgs = {} --start-hidden --log-dir={} --ws-port={} --ws-reconn-interval-ms={} "
                         "--print-refused\n")


def refused_ids(lines):
    """The ids named by the stand-ins' "refused: ..." lines, with their count of lines."""
    ids, count = set(), 0
    for line in lines.text().splitlines():
        m = re.search(STAND_IN_REFUSED, line)
        if not m:
            continue
        count += 1
        for run in m.group(1).split():
            if run == "none":
                continue
            first, _, last = run.partition("-")
            ids.update(range(int(first), int(last or first) + 1))
    return ids, count


async def request_exit_on_a_new_connection(port):
    import websockets
    async with websockets.connect(f"ws://127.0.0.1:{port}/", open_timeout=LIMIT_S) as ws:
        await exit_and_wait_closed(ws, 1)


def case_stallcut(exe, echo_exe, shipped):
    """The shipped main job; a desktop application sends "send"s of CUT_SEND_SIZE bytes as fast
    as they are taken (CUT_SENDS once it stalls), reads the echoes for CUT_READING_FIRST_S, then nothing until
    CUT_READ_AFTER_S after the main job cut it for stalling, then every byte its socket still
    gives: no send is both echoed to it and refused to the media stand-in (the refusal of its
    echo), and some are refused."""
    folder = Folder(exe, echo_exe, open(shipped).read() + LOG_TO_COUT + ARGS_PRINTING_REFUSED)
    try:
        proc, lines = folder.start(["0"])
        lines.mute()
        port = int(lines.wait_for(WS_LISTENING).group(1))
        app = RawWsClient(port, HOLD_WAIT_S)
        echoed, sent = set(), []

        def note(text):
            msg = json.loads(text)
            if msg.get("type") == "recv" and msg.get("data", "").startswith("echo: "):
                echoed.add(1000 + int(msg["data"][6:14]))
            return msg

        while not (lambda m: m.get("type") == "transport_state" and m.get("remote_connected"))(note(app.recv())):
            pass

        stalled_at = []  # the sends made while it read

        def send_all():
            with contextlib.suppress(OSError):
                while not stalled_at or len(sent) < stalled_at[0] + CUT_SENDS:
                    n = len(sent)
                    sent.append(n)
                    app.send(json.dumps({"ver": "1.1", "type": "send", "id": 1000 + n,
                                         "data": f"{n:08}" + "c" * (CUT_SEND_SIZE - 8)}))

        sender = threading.Thread(target=send_all, daemon=True)
        sender.start()
        # Read at full speed first, as an application does before it stalls: the kernel
        # grows its socket's buffer to what that takes (some MiB).
        read_until = time.monotonic() + CUT_READING_FIRST_S
        while time.monotonic() < read_until:
            note(app.recv())
        stalled_at.append(len(sent))
        first = len(echoed)
        lines.wait_for(STALL_CUT, HOLD_WAIT_S)
        time.sleep(CUT_READ_AFTER_S)
        ended = app.read_all(note)
        sender.join(LIMIT_S)
        app.sock.close()
        asyncio.run(request_exit_on_a_new_connection(port))
        expect_exit(proc, 0)
        refused, stand_ins = refused_ids(lines)
        if stand_ins < 1:
            raise AssertionError("no stand-in end line with its refusals")
        both = sorted(echoed & refused)
        print(f"an application cut for stalling: {len(sent)} sent, {first} echoed before it stalled, "
              f"{len(echoed) - first} read after the cut (until {ended}), {len(refused)} refused, "
              f"{len(both)} both echoed and refused")
        if both:
            raise AssertionError(f"{len(both)} sends both echoed and refused, the first {both[:5]}")
        if not refused:
            raise AssertionError("nothing was refused: the application was not cut with echoes for it")
    finally:
        folder.remove()


# Sends of this size as fast as they are taken; the stand-in is killed once this many were
# echoed, in one main job each (a second kill within 15 s would end the main job).
KILL_BURST_SIZE = 1024
KILL_BURST_AT = (2000, 12000)
KILL_BURST_COUNT = 20000


def case_killmediaburst(exe, echo_exe, shipped):
    """The shipped main job; a desktop application sends KILL_BURST_COUNT "send"s of
    KILL_BURST_SIZE bytes as fast as they are taken, reading the answers as they come; the
    media stand-in is killed (SIGKILL) once KILL_BURST_AT[i] were echoed, and started again by
    the main job: every send is echoed or refused, once."""
    reports = []
    for kill_at in KILL_BURST_AT:
        run_main_job(exe, echo_exe, shipped, kill_burst_body(kill_at, reports))
    print("; ".join(reports))


# The stand-in as a media process that numbers its own "send"s from 0 and writes one of its own
# before each echo: its ids meet those of the application's sends.
ARGS_OWN_SENDS = ("VelVdiJsArgs = {} --start-hidden --log-dir={} --ws-port={} --ws-reconn-interval-ms={} "
                  "--own-sends\n")


def case_killownsends(exe, echo_exe, shipped):
    """killmediaburst's first kill (once KILL_BURST_AT[0] were echoed) with a stand-in that
    numbers its own sends (ARGS_OWN_SENDS): every send is echoed or refused, once; none counts
    as handled for the stand-in's own numbering."""
    reports = []
    run_main_job(exe, echo_exe, shipped, kill_burst_body(KILL_BURST_AT[0], reports), extra=ARGS_OWN_SENDS)
    print("; ".join(reports))


# The stand-in as a media process whose echoes carry no "id_orig" (numbered by itself): the
# shipped VelVdiJsAnswersById stays on, as a deployer's configuration may leave it.
ARGS_UNNAMED = ("VelVdiJsArgs = {} --start-hidden --log-dir={} --ws-port={} --ws-reconn-interval-ms={} "
                "--unnamed-answers\n")
# What the kernel's counts leave: the texts such a stand-in read and echoed just before its
# kill, which its kernel cannot tell from those it read after its last echo, are refused too.
KERNEL_COUNT_TWICE_MAX = 400


def case_killunnamed(exe, echo_exe, shipped):
    """killmediaburst's first kill with a stand-in that names none of the texts it answers
    (ARGS_UNNAMED) and the shipped setting that says it does: every send is echoed or refused,
    and no more both than the kernel's counts leave (KERNEL_COUNT_TWICE_MAX)."""
    reports = []
    run_main_job(exe, echo_exe, shipped, kill_burst_body(KILL_BURST_AT[0], reports, KERNEL_COUNT_TWICE_MAX),
                 extra=ARGS_UNNAMED)
    print("; ".join(reports))


def kill_burst_body(kill_at, reports, most_twice=0):
    """killmediaburst's desktop application for one main job; its line goes to reports. At most
    most_twice sends may be both echoed and refused."""
    async def body(ws, answers, folder, _proc):
        await asyncio.wait_for(answers.connected.wait(), LIMIT_S)
        killed = []

        def kill_when_echoed():
            deadline = time.monotonic() + HOLD_WAIT_S
            while len(answers.by_id) < kill_at and time.monotonic() < deadline:
                time.sleep(0.001)
            pids = media_pids(folder)
            if len(pids) != 1:
                raise AssertionError(f"media processes: {pids}")
            os.kill(pids[0], signal.SIGKILL)
            killed.append(len(answers.by_id))

        killer = asyncio.get_running_loop().run_in_executor(None, kill_when_echoed)
        ids = []
        for n in range(KILL_BURST_COUNT):
            tag = f"{n:08}" + "b" * (KILL_BURST_SIZE - 8)
            answers.tags[tag] = 1000 + n
            ids.append(1000 + n)
            await ws.send(send_text(1000 + n, tag))
        await killer
        twice = await answers.wait_all(ids, limit=HOLD_WAIT_S, most_twice=most_twice)
        reports.append(f"killed at {killed[0]} answered: {summary(answers, ids)}, {twice} both echoed and refused")
    return body


# The main job's ends under a burst of sends of END_BURST_SIZE bytes from a plain-socket
# application: the media stand-in killed at the first count of sends and its relaunched one at
# the second (a second failure within 15 s ends the main job; the second kill comes at the
# latest END_BURST_SECOND_KILL_S after the first, inside that period however slowly the sends
# go), or SIGTERM at END_BURST_TERM_AT sends, the application having read nothing since
# END_BURST_TERM_PAUSE_AT (the main job's queue for it full when the signal comes; the signal
# comes at the latest END_BURST_PAUSE_S into that pause). From the end's cause the application
# reads nothing for END_BURST_PAUSE_S (far below the stall limit): what the main job has for it
# then waits in its socket.
END_BURST_SIZE = 1024
END_BURST_KILLS = (20000, 60000)
END_BURST_SECOND_KILL_S = 10.0
END_BURST_TERM_AT = 30000
END_BURST_TERM_PAUSE_AT = 20000
END_BURST_PAUSE_S = 3.0
FAILURE_CLOSE = r"^ended by a failure: the media process failed twice within 15 s: "


class BurstEnd:
    """When a burst's application pauses and when the main job's end was caused, shared by its
    sender, its reader and a timer."""

    def __init__(self):
        self.lock, self.paused, self.ended_at = threading.Lock(), False, None

    def pause(self):
        with self.lock:
            self.paused = True

    def end(self, cause):
        """Runs cause() unless an end was caused already; the application reads again
        END_BURST_PAUSE_S after."""
        with self.lock:
            if self.ended_at is not None:
                return
            self.paused = True
            cause()
            self.ended_at = time.monotonic()

    def wait_reading(self):
        deadline = time.monotonic() + HOLD_WAIT_S
        while time.monotonic() < deadline:
            with self.lock:
                if not self.paused:
                    return
                if self.ended_at is not None:
                    left = self.ended_at + END_BURST_PAUSE_S - time.monotonic()
                    if left <= 0:
                        return
                else:
                    left = 0.01
            time.sleep(min(left, 0.05))
        raise AssertionError("the main job's end was never caused")


def end_under_burst(exe, echo_exe, shipped, during, close_reason, exits, after_exit=None):
    """The shipped main job; a plain-socket application sends "send"s of END_BURST_SIZE bytes
    as fast as they are taken and reads every answer; during(n, folder, proc, burst) runs before
    the n-th send and ends the main job its way through burst.end (or pauses the reading first).
    The application gets the close frame (1001, its reason matching close_reason) after every
    answer; no send below the last one answered is left without its answer, none has two; the
    main job exits with one of exits. after_exit(lines, answers), when given, checks more once
    the main job has exited (its output, the answers by send number)."""
    folder = Folder(exe, echo_exe, open(shipped).read() + LOG_TO_COUT)
    try:
        proc, lines = folder.start(["0"])
        lines.mute()
        port = int(lines.wait_for(WS_LISTENING).group(1))
        app = RawWsClient(port, HOLD_WAIT_S)
        answers = collections.Counter()  # send number -> its answers (echoes and refusals)
        burst = BurstEnd()

        def note(text):
            burst.wait_reading()
            msg = json.loads(text)
            if msg.get("type") == "recv" and msg.get("data", "").startswith("echo: "):
                answers[int(msg["data"][6:14])] += 1
            elif msg.get("type") == "error" and msg.get("id_orig") is not None:
                answers[msg["id_orig"] - 1000] += 1
            return msg

        while not (lambda m: m.get("type") == "transport_state" and m.get("remote_connected"))(note(app.recv())):
            pass
        sent, failed = [0], []

        def send_all():
            try:
                with contextlib.suppress(OSError):
                    for n in itertools.count():
                        during(n, folder, proc, burst)
                        app.send(send_text(1000 + n, f"{n:08}" + "e" * (END_BURST_SIZE - 8)))
                        sent[0] = n + 1
            except AssertionError as e:
                failed.append(e)

        sender = threading.Thread(target=send_all, daemon=True)
        sender.start()
        ended = app.read_all(note)
        app.sock.close()  # the sender, blocked or not, ends with an error
        sender.join(LIMIT_S)
        if failed:
            raise failed[0]
        got = wait_exit(proc, LIMIT_S)
        if after_exit:
            after_exit(lines, answers)
        last = max(answers) if answers else -1
        unanswered = [n for n in range(last) if answers[n] == 0]
        twice = sorted(n for n, count in answers.items() if count > 1)
        print(f"{sent[0]} sent, {len(answers)} answered, the last {last}; {len(unanswered)} unanswered below it, "
              f"{len(twice)} answered twice; the end: {ended}, close frame {app.close_frame}; exit {got}")
        if app.close_frame is None or app.close_frame[0] != 1001 or not re.search(close_reason, app.close_frame[1]):
            raise AssertionError(f"no close frame 1001 {close_reason!r}: {ended}, {app.close_frame}")
        if unanswered:
            raise AssertionError(f"{len(unanswered)} sends unanswered below the last answer, the first {unanswered[:5]}")
        if twice:
            raise AssertionError(f"{len(twice)} sends answered twice, the first {twice[:5]}")
        if got not in exits:
            raise AssertionError(f"exit {got}, expected one of {exits}")
    finally:
        folder.remove()


def case_killburstend(exe, echo_exe, shipped):
    """The media stand-in killed at END_BURST_KILLS[0] sends and its relaunch at
    END_BURST_KILLS[1]: the main job ends by that failure and answers what it read first."""
    killed = []  # (pid, at send, when)

    def kill(n, folder):
        pid = kill_one_media(folder, not_pid=killed[-1][0] if killed else None)
        killed.append((pid, n, time.monotonic()))

    def during(n, folder, _proc, burst):
        if not killed and n >= END_BURST_KILLS[0]:
            kill(n, folder)
        elif len(killed) == 1 and (n >= END_BURST_KILLS[1] or
                                   time.monotonic() - killed[0][2] >= END_BURST_SECOND_KILL_S):
            burst.end(lambda: kill(n, folder))
    end_under_burst(exe, echo_exe, shipped, during, FAILURE_CLOSE, (0, 1))
    print(f"stand-ins killed at sends {[at for _pid, at, _when in killed]}")


def case_termburstend(exe, echo_exe, shipped):
    """SIGTERM at END_BURST_TERM_AT sends, the application reading nothing since
    END_BURST_TERM_PAUSE_AT: the main job answers what it read, then closes."""
    timer = []

    def during(n, _folder, proc, burst):
        if n == END_BURST_TERM_PAUSE_AT:
            burst.pause()
            # The sends may stop being taken before the count: the signal comes anyway.
            timer.append(threading.Timer(END_BURST_PAUSE_S, burst.end, (lambda: proc.send_signal(signal.SIGTERM),)))
            timer[0].start()
        elif n == END_BURST_TERM_AT:
            burst.end(lambda: proc.send_signal(signal.SIGTERM))
    try:
        end_under_burst(exe, echo_exe, shipped, during, r"^exit by a quit signal$", (0,))
    finally:
        for t in timer:
            t.cancel()



# The media stand-in stopped (SIGSTOP) at END_BURST_STOP_AT sends, the main job SIGTERMed
# END_BURST_STOP_TERM_S later: a media process that neither answers nor fails.
END_BURST_STOP_AT = 30000
END_BURST_STOP_TERM_S = 1.0


def case_stopburstend(exe, echo_exe, shipped):
    """The media stand-in stopped at END_BURST_STOP_AT sends and the main job SIGTERMed a
    second later: past the answers' bound it answers what it wrote to the stopped stand-in,
    refused, before its close frame; none is both echoed and refused."""
    stopped, timers = [], []

    def during(n, folder, proc, burst):
        if stopped or n < END_BURST_STOP_AT:
            return
        pids = media_pids(folder)
        if len(pids) != 1:
            raise AssertionError(f"media processes: {pids}")
        os.kill(pids[0], signal.SIGSTOP)
        stopped.append(pids[0])
        timers.append(threading.Timer(END_BURST_STOP_TERM_S, burst.end,
                                      (lambda: proc.send_signal(signal.SIGTERM),)))
        timers[0].start()

    def after_exit(lines, answers):
        # Running again, the stand-in reads what its socket got and says how much that was:
        # the sends it got, in order from the first.
        os.kill(stopped[0], signal.SIGCONT)
        got = int(lines.wait_for(r"closed: .*, (\d+) messages, \d+ answered").group(1))
        unanswered = [n for n in range(got) if answers[n] == 0]
        print(f"the stand-in got {got} sends")
        if unanswered:
            raise AssertionError(f"{len(unanswered)} of the {got} sends the stand-in got were neither echoed nor "
                                 f"refused, the first {unanswered[:5]}")
    try:
        end_under_burst(exe, echo_exe, shipped, during, r"^exit by a quit signal$", (0,), after_exit)
    finally:
        for t in timers:
            t.cancel()
        for pid in stopped:
            with contextlib.suppress(OSError):
                os.kill(pid, signal.SIGCONT)
    print(f"stand-in stopped at send {END_BURST_STOP_AT}")


# An application that reads a little slower than it sends: one message a millisecond.
SLOW_READER_S = float(os.environ.get("VDI_SLOW_READER_S", "180"))
SLOW_READ_PAUSE_S = 0.001
SLOW_SEND_SIZE = 1024
# Lines a main job whose application reads must never write: its hubs' link cut for a peer
# that reads nothing while its own peer holds it, an answer past its queue's hard bound.
SLOW_READER_FAULTS = ("has read nothing for", "The link ended before the far side took", "wait to be sent")


def case_slowreader(exe, echo_exe, shipped):
    """The shipped main job; an application sends "send"s of 1 KiB as fast as they are taken
    and reads one message a millisecond, for SLOW_READER_S; then its media stand-in is killed:
    neither hub cut the link between them nor met its queue's bound, and every "send" up to the
    last answer is echoed or refused, once."""
    folder = Folder(exe, echo_exe, open(shipped).read() + LOG_TO_COUT)
    faults = []
    try:
        proc, lines = folder.start(["0"])
        for fault in SLOW_READER_FAULTS:
            lines.watch(re.escape(fault), lambda m: faults.append(m.string.strip()))
        port = int(lines.wait_for(WS_LISTENING).group(1))
        lines.mute(keep=False)

        async def run():
            import websockets
            async with websockets.connect(f"ws://127.0.0.1:{port}/", open_timeout=LIMIT_S, max_size=None,
                                          ping_interval=None) as ws:
                by_n, connected, sent = {}, asyncio.Event(), [0]

                async def read():
                    with contextlib.suppress(websockets.ConnectionClosed):
                        async for text in ws:
                            msg = json.loads(text)
                            kind = msg.get("type")
                            if kind == "transport_state" and msg.get("remote_connected"):
                                connected.set()
                            elif kind == "recv" and msg.get("data", "").startswith("echo: "):
                                by_n.setdefault(int(msg["data"][6:14]), []).append(msg)
                            elif kind == "error" and msg.get("id_orig") is not None:
                                by_n.setdefault(msg["id_orig"] - 1000, []).append(msg)
                            await asyncio.sleep(SLOW_READ_PAUSE_S)

                async def send_all():
                    with contextlib.suppress(websockets.ConnectionClosed):
                        for n in itertools.count():
                            await ws.send(send_text(1000 + n, f"{n:08}" + "s" * (SLOW_SEND_SIZE - 8)))
                            sent[0] = n + 1
                            if n % 64 == 0:
                                await asyncio.sleep(0)

                reader = asyncio.ensure_future(read())
                await asyncio.wait_for(connected.wait(), LIMIT_S)
                sender = asyncio.ensure_future(send_all())
                await asyncio.sleep(SLOW_READER_S)
                at_kill, answered = sent[0], len(by_n)
                lead = at_kill - (max(by_n) if by_n else 0)
                pids = media_pids(folder)
                if len(pids) != 1:
                    raise AssertionError(f"media processes: {pids}")
                os.kill(pids[0], signal.SIGKILL)
                sender.cancel()
                # What was read is answered at the application's pace: wait until it stops growing.
                deadline = time.monotonic() + 4 * LIMIT_S + 4 * lead * SLOW_READ_PAUSE_S
                count, still_since = -1, time.monotonic()
                while time.monotonic() < deadline and time.monotonic() - still_since < 5.0:
                    if len(by_n) != count:
                        count, still_since = len(by_n), time.monotonic()
                    await asyncio.sleep(0.2)
                await ws.send(json.dumps({"ver": "1.1", "type": "request_exit", "id": 0, "reason": "done"}))
                await asyncio.wait_for(reader, HOLD_WAIT_S)
                return at_kill, answered, lead, by_n

        at_kill, answered, lead, by_n = asyncio.run(run())
        expect_exit(proc, 0)
        report = (f"{at_kill} sent in {SLOW_READER_S:.0f} s, {answered} answered by then ({lead} sends ahead of "
                  f"the last answer at the kill)")
        twice = sorted(n for n, a in by_n.items() if len(a) > 1)
        if twice:
            raise AssertionError(f"{report}; {len(twice)} answered twice, the first {twice[:5]}")
        last = max(by_n)
        missing = [n for n in range(last) if n not in by_n]
        if missing:
            raise AssertionError(f"{report}; {len(missing)} of {last} sends below the last answer got none, the first "
                                 f"{missing[:5]}")
        if faults:
            raise AssertionError(f"{report}; the main job wrote {faults[:3]}")
        print(f"{report}; up to the last answer {last} every send answered once; no link cut, no queue bound met")
    finally:
        folder.remove()

# Media-process errors on the endpoint side: the main job relaunches a process that ended,
# but only once within RelaunchPolicy's 15 s; an endpoint on its own never does.
MEDIA_ERROR = r"JsMediaHandle error '.*', ignored (true|false)"
RELAUNCH = r"going to relaunch JsMedia\.\.\."
MEDIA_GONE = r"\[R\.cout *\] \[Info *\] WebSocket state: Disconnected"


def expect_closed_by_exit_request(ws):
    if (ws.close_code, ws.close_reason) != (1001, "exit requested"):
        raise AssertionError(f"closed with {ws.close_code} {ws.close_reason!r}, expected 1001 'exit requested'")


def kill_one_media(folder, not_pid=None, limit=LIMIT_S):
    """Kills the folder's one media stand-in (waiting, bounded, for one other than not_pid)
    and returns its pid."""
    deadline = time.monotonic() + limit
    while True:
        pids = [p for p in media_pids(folder) if p != not_pid]
        if len(pids) == 1:
            os.kill(pids[0], signal.SIGKILL)
            return pids[0]
        if len(pids) > 1 or time.monotonic() > deadline:
            raise AssertionError(f"media processes: {pids}")
        time.sleep(0.05)


async def send_and_answer(ws, msg_id, data):
    """Sends one "send" and returns its answer: the "recv" of its echo or the "error" about it."""
    await ws.send(send_text(msg_id, data))
    while True:
        msg = json.loads(await asyncio.wait_for(ws.recv(), LIMIT_S))
        if msg.get("type") == "recv" and msg.get("data") == f"echo: {data}":
            return msg
        if msg.get("type") == "error" and msg.get("id_orig") == msg_id:
            return msg


def media_job(exe, echo_exe, shipped, extra=""):
    folder = Folder(exe, echo_exe, open(shipped).read() + "\n" + extra + LOG_TO_COUT)
    proc, lines = folder.start(["0"])
    port = int(lines.wait_for(WS_LISTENING).group(1))
    return folder, proc, lines, port


def case_relaunch(exe, echo_exe, shipped):
    import websockets
    folder, proc, lines, port = media_job(exe, echo_exe, shipped, "VelVdiJsIgnoreErrors = 0\n")

    async def session():
        async with websockets.connect(f"ws://127.0.0.1:{port}/", open_timeout=LIMIT_S) as ws:
            await relay_one(ws, 1, "before")
            killed = kill_one_media(folder)
            await asyncio.to_thread(lines.wait_for, RELAUNCH)
            answer = await send_and_answer(ws, 2, "after")
            if answer.get("type") != "recv":
                raise AssertionError(f"after the relaunch: {answer!r}")
            if [p for p in media_pids(folder) if p != killed] == []:
                raise AssertionError("no new media process")
            await exit_and_wait_closed(ws, 3)
        expect_closed_by_exit_request(ws)
    try:
        asyncio.run(session())
        expect_exit(proc, 0)
        if lines.wait_for(MEDIA_ERROR, 1).group(1) != "false":
            raise AssertionError("the error was logged as ignored")
    finally:
        if proc.poll() is None:
            proc.kill()
        folder.remove()


def case_ignoreerrors(exe, echo_exe, shipped):
    import websockets
    folder, proc, lines, port = media_job(exe, echo_exe, shipped, "VelVdiJsIgnoreErrors = 1\n")

    async def session():
        async with websockets.connect(f"ws://127.0.0.1:{port}/", open_timeout=LIMIT_S) as ws:
            await relay_one(ws, 1, "before")
            kill_one_media(folder)
            ignored = await asyncio.to_thread(lines.wait_for, MEDIA_ERROR)
            if ignored.group(1) != "true":
                raise AssertionError(f"not ignored: {ignored.group(0)}")
            # The endpoint gives the media process its reconnect window, then goes on without it.
            await asyncio.to_thread(lines.wait_for, MEDIA_GONE)
            answer = await send_and_answer(ws, 2, "after")
            print(f"after the ignored error: {answer!r}")
            if answer.get("type") != "error" or "the media process has ended and is not relaunched" not in answer.get(
                    "info", ""):
                raise AssertionError(f"after the ignored error: {answer!r}")
            await exit_and_wait_closed(ws, 3)
        expect_closed_by_exit_request(ws)  # still serving: it did not end by itself
    try:
        asyncio.run(session())
        expect_exit(proc, 0)
        if re.search(RELAUNCH, lines.text()) or media_pids(folder):
            raise AssertionError("the media process was relaunched")
    finally:
        if proc.poll() is None:
            proc.kill()
        folder.remove()


def expect_ended_by_itself(proc, lines, who):
    """The process ends without being asked; exit 0 or 1 (a failure end may say so)."""
    code = wait_exit(proc, LIMIT_S)
    if code not in (0, 1):
        raise AssertionError(f"{who} ended with {code}")
    text = lines.text()
    for bad in ("Aborted", "Assertion"):
        if bad in text:
            raise AssertionError(f"{who}: '{bad}' in the output")
    print(f"{who} ended by itself with exit {code}")


def case_secondmedia(exe, echo_exe, shipped):
    import websockets
    folder, proc, lines, port = media_job(exe, echo_exe, shipped)

    async def session():
        async with websockets.connect(f"ws://127.0.0.1:{port}/", open_timeout=LIMIT_S) as ws:
            await relay_one(ws, 1, "before")
            first = kill_one_media(folder)
            await asyncio.to_thread(lines.wait_for, RELAUNCH)
            await asyncio.to_thread(kill_one_media, folder, first)
            # The process ends: the connection goes with it.
            try:
                while True:
                    await asyncio.wait_for(ws.recv(), LIMIT_S)
            except websockets.ConnectionClosed:
                pass
    try:
        asyncio.run(session())
        expect_ended_by_itself(proc, lines, "the main job")
        errors = re.findall(MEDIA_ERROR, lines.text())
        relaunches = re.findall(RELAUNCH, lines.text())
        if (errors, len(relaunches)) != (["false", "false"], 1):
            raise AssertionError(f"media errors {errors}, relaunches {len(relaunches)}")
    finally:
        if proc.poll() is None:
            proc.kill()
        folder.remove()


def case_standalonemedia(exe, echo_exe, _shipped):
    import websockets
    with tcp_pair(exe, echo_exe) as pair:
        async def session():
            async with websockets.connect(f"ws://127.0.0.1:{pair.port}/", open_timeout=LIMIT_S) as ws:
                await relay_one(ws, 1, "before")
                kill_one_media(pair.client)
                await asyncio.to_thread(expect_ended_by_itself, pair.cli, pair.cli_lines, "the endpoint")
                await exit_and_wait_closed(ws, 2)
        asyncio.run(session())
        expect_exit(pair.srv, 0)
        if pair.cli_lines.wait_for(MEDIA_ERROR, 1).group(1) != "false" or re.search(RELAUNCH, pair.cli_lines.text()):
            raise AssertionError("the endpoint on its own ignored the error or relaunched")


def case_wsping(exe, echo_exe, shipped):
    folder = Folder(exe, echo_exe, open(shipped).read() + "\nRunWsPing = 1" + LOG_TO_COUT)
    try:
        proc, lines = folder.start(["0"])
        port = int(lines.wait_for(WS_LISTENING).group(1))
        lines.wait_for(r"WsPingTest activated")
        # The first status comes 10 s after the start; the client echoes long before.
        lines.wait_for(r"status: count [1-9]\d*, avg \d+ ms, max \d+ ms", 2 * LIMIT_S)
        asyncio.run(desktop_session(port))
        expect_exit(proc, 0)
    finally:
        if proc.poll() is None:
            proc.kill()
        folder.remove()


def held_ports(count):
    """count loopback ports, each held by a listening socket of this process."""
    socks = []
    for _ in range(count):
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        s.listen()
        socks.append(s)
    return socks, [s.getsockname()[1] for s in socks]


def case_portinuse(exe, echo_exe, shipped):
    socks, (one, two) = held_ports(2)
    shipped_text = open(shipped).read()
    # The configuration, the arguments, the address text.
    runs = [
        (shipped_text, [str(one)], f"127\\.0\\.0\\.1:{one} is in use"),
        (shipped_text + f"\nVelVdiWebSocketListenPort = {one}, {two}\n", [],
         f"127\\.0\\.0\\.1:{one}, 127\\.0\\.0\\.1:{two} are in use"),
        ("", [str(two)], f"127\\.0\\.0\\.1:{two} is in use"),
    ]
    try:
        for config, args, text in runs:
            folder = Folder(exe, echo_exe, config + LOG_TO_COUT)
            try:
                proc, lines = folder.start(args)
                expect_exit(proc, 2)
                lines.wait_for(f"^Start-up failed: {text}$", 1)
                output = all_lines(lines)
                if output.count("Start-up failed") != 1 or "Aborted" in output:
                    raise AssertionError(f"{args} {config!r}: {output!r}")
                # A server that never listened invites no key press and reports no state.
                if re.search(r"press any key for exit|WebSocket state: ", output):
                    raise AssertionError(f"{args} {config!r}: a serving server's lines: {output!r}")
            finally:
                folder.remove()
    finally:
        for s in socks:
            s.close()


def case_shippedinstance(exe, echo_exe, shipped):
    guarded_instance(Folder(exe, echo_exe, open(shipped).read() + "\nAllowMultipleInstances = 0\n" + LOG_TO_COUT))


# The console line of a media executable that cannot start, and the end after its relaunch.
NO_MEDIA = r"^The media process cannot start: the media executable '/[^']*/no-such-media' " \
           r"\(VelVdiJsExe\) does not exist$"
GAVE_UP = r"^Ended by a failure: the media process failed twice within 15 s: "


def main_job_alone(exe, echo_exe, shipped, media, extra=""):
    """The shipped configuration with another media executable; the process and its lines."""
    config = open(shipped).read().replace("VelVdiJsExe = velorin-media-echo", f"VelVdiJsExe = {media}")
    folder = Folder(exe, echo_exe, config + extra)
    proc, lines = folder.start(["0"])
    return folder, proc, lines


def expect_once_in_order(lines, patterns):
    found = [p for line in lines.text().splitlines() for p in patterns if re.search(p, line)]
    if found != patterns:
        raise AssertionError(f"expected each of {patterns} once, in order; found {found}")


def case_nomedia(exe, echo_exe, shipped):
    folder, proc, lines = main_job_alone(exe, echo_exe, shipped, "no-such-media")
    try:
        expect_exit(proc, 1)
        lines.wait_for(GAVE_UP + "the media executable ", 1)
        expect_once_in_order(lines, [NO_MEDIA, GAVE_UP])
    finally:
        folder.remove()


def case_mediafails(exe, echo_exe, shipped):
    script = "media-exits"
    folder, proc, lines = None, None, None
    config = open(shipped).read().replace("VelVdiJsExe = velorin-media-echo", f"VelVdiJsExe = {script}")
    folder = Folder(exe, echo_exe, config + LOG_TO_COUT)
    try:
        path = os.path.join(folder.path, script)
        with open(path, "w") as f:
            f.write("#!/bin/sh\nexit 0\n")
        os.chmod(path, 0o755)
        proc, lines = folder.start(["0"])
        expect_exit(proc, 1)
        lines.wait_for(r"going to relaunch JsMedia", 1)
        lines.wait_for(GAVE_UP + r"the media process ended \(exit code 0\)$", 1)
        expect_once_in_order(lines, [GAVE_UP])
        if "The media process cannot start" in lines.text():
            raise AssertionError("a process that started is reported as not started")
    finally:
        folder.remove()


def case_nomediaignore(exe, echo_exe, shipped):
    import websockets
    folder, proc, lines = main_job_alone(exe, echo_exe, shipped, "no-such-media",
                                         "\nVelVdiJsIgnoreErrors = 1" + LOG_TO_COUT)

    async def session(port):
        async with websockets.connect(f"ws://127.0.0.1:{port}/", open_timeout=LIMIT_S) as ws:
            # The channel is up; the far side's peer never comes.
            while True:
                msg = json.loads(await asyncio.wait_for(ws.recv(), LIMIT_S))
                if msg.get("type") == "transport_state" and msg.get("connected") is True:
                    break
            await ws.send(send_text(7, "nobody there"))
            while True:
                msg = json.loads(await asyncio.wait_for(ws.recv(), LIMIT_S))
                if msg.get("type") == "recv":
                    raise AssertionError(f"answered without a media process: {msg!r}")
                if msg.get("type") == "error":
                    break
            if msg.get("id_orig") != 7 or "no-such-media" not in msg.get("info", ""):
                raise AssertionError(f"error: {msg!r}")
            await exit_and_wait_closed(ws)
    try:
        port = int(lines.wait_for(WS_LISTENING).group(1))
        lines.wait_for(NO_MEDIA)
        asyncio.run(session(port))
        expect_exit(proc, 0)
        expect_once_in_order(lines, [NO_MEDIA])
        if "Ended by a failure" in lines.text():
            raise AssertionError("ended by the ignored error")
    finally:
        folder.remove()


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}
CASES.update({name: (lambda exe, echo_exe, _shipped, name=name: run_alone(name, exe, echo_exe)) for name in ALONE})


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "probe":
        probe(sys.argv[2], int(sys.argv[3]))
        return 0
    if len(sys.argv) in (3, 4) and sys.argv[1] == "closeframe":
        close_frame(int(sys.argv[2]), int(sys.argv[3]) if len(sys.argv) == 4 else 1)
        return 0
    if len(sys.argv) != 5 or sys.argv[1] not in CASES:
        print(__doc__)
        return 2
    try:
        CASES[sys.argv[1]](*sys.argv[2:])
    except Skipped as e:
        print(f"\nskipped: {e}")
        return 0
    except Exception as e:  # noqa: BLE001 - any failure is the verdict
        print(f"FAIL: {type(e).__name__}: {e}")
        return 1
    # One write, on a line of its own: the output readers' threads may still be printing lines.
    sys.stdout.write(f"\n{sys.argv[1]}: ok\n")
    sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
