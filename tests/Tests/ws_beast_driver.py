#!/usr/bin/env python3
"""Runs the WebSocket sample run modes ("WsBeastServer", "WsBeastClient") on ephemeral loopback
ports, each from a folder of its own with its log on standard output; every wait is bounded.
Prints what it saw and PASS when every check held.

    ws_beast_driver.py EXE pair      # our client against our server
    ws_beast_driver.py EXE pyclient  # a Python "websockets" client against our server
    ws_beast_driver.py EXE two       # two Python clients: the first to leave stops the server
    ws_beast_driver.py EXE pyserver  # our client against a Python "websockets" echo server
    ws_beast_driver.py EXE busy      # our server on a port another socket holds
    ws_beast_driver.py EXE refused   # our client where nothing listens
"""
import asyncio
import re
import socket
import sys

import websockets

sys.dont_write_bytecode = True  # the shared module leaves no cache beside the sources
from tool_folder import LIMIT_S, Checks, ToolFolder

LISTENING = r"\[R\.Listener +\] \[Info +\] address '127\.0\.0\.1' port '(\d+)'"
SERVER_HEADER = "Boost.Beast/345 websocket-server-async"
CLIENT_HEADER = "Boost.Beast/345 websocket-client-async"
TEXT = "hello \u00fc\u20ac"
BIN_DUMP = "54 65 78 74 20 62 69 6e"  # "Text bin"


def in_order(text, *pieces):
    at = 0
    for piece in pieces:
        at = text.find(piece, at)
        if at < 0:
            return False
        at += len(piece)
    return True


def start_server(folder, checks):
    """The running server and its port, or (None, None) after a failed start."""
    server = folder.start("WsBeastServer", "0")
    found = server.wait_for(LISTENING)
    checks.expect(found is not None, "the server listens")
    if found is None:
        server.proc.kill()
        print(server.finish()[1])
        return None, None
    return server, found.group(1)


def check_server_stop(checks, server):
    code, out = server.finish()
    print(f"--- server exit {code}:\n{out}---")
    checks.expect(code == 0, "the server exits with 0")
    checks.expect(in_order(out, "] Stop\n", "] Do Stop\n", "] Post ioc.run()\n"),
                  "the server logs Stop, Do Stop and Post ioc.run() in that order")
    return out


def pair(folder, checks):
    server, port = start_server(folder, checks)
    if server is None:
        return
    code, out = folder.run("WsBeastClient", TEXT, port)
    print(f"--- client exit {code}:\n{out}---")
    checks.expect(code == 0, "the client exits with 0")
    checks.expect(f"OnRead, bytes '{len(TEXT.encode())}' text -> {TEXT}\n" in out, "the text echo is logged")
    checks.expect(re.search(r"OnRead, bytes '8' binary -> " + BIN_DUMP, out) is not None,
                  "the binary echo of eight bytes is logged")
    checks.expect(in_order(out, "] OnHandshake\n", "] OnClose\n", "ExecBeastClient exit\n"),
                  "the client closes after its exchange")
    srv = check_server_stop(checks, server)
    checks.expect(f"OnRead text '{TEXT}'" in srv and f"OnRead binary {{ {BIN_DUMP} }}" in srv,
                  "the server logs both messages")
    checks.expect("'read'" not in srv, "the normal close is no read failure")


async def python_client(port):
    async with websockets.connect(f"ws://127.0.0.1:{port}/", open_timeout=LIMIT_S) as ws:
        header = ws.response_headers.get("Server")
        await ws.send(TEXT)
        text = await asyncio.wait_for(ws.recv(), LIMIT_S)
        await ws.send(b"\x00\x01\xfe\xff")
        data = await asyncio.wait_for(ws.recv(), LIMIT_S)
    return header, text, data, ws.close_code


def pyclient(folder, checks):
    server, port = start_server(folder, checks)
    if server is None:
        return
    header, text, data, close_code = asyncio.run(python_client(port))
    checks.expect(header == SERVER_HEADER, f"the Server header is {SERVER_HEADER!r} (got {header!r})")
    checks.expect(text == TEXT, "the text comes back as text")
    checks.expect(data == b"\x00\x01\xfe\xff", "the bytes come back as binary")
    checks.expect(close_code == 1000, f"the close is answered with 1000 (got {close_code})")
    check_server_stop(checks, server)


async def two_clients(port):
    uri = f"ws://127.0.0.1:{port}/"
    first = await websockets.connect(uri, open_timeout=LIMIT_S)
    second = await websockets.connect(uri, open_timeout=LIMIT_S)
    await second.send("still here")
    echoed = await asyncio.wait_for(second.recv(), LIMIT_S)
    await first.close()
    try:
        await asyncio.wait_for(second.recv(), LIMIT_S)
        dropped = False
    except websockets.ConnectionClosed:
        dropped = True
    await second.close()
    return echoed, dropped


def two(folder, checks):
    server, port = start_server(folder, checks)
    if server is None:
        return
    echoed, dropped = asyncio.run(two_clients(port))
    checks.expect(echoed == "still here", "the second client is served while the first is connected")
    checks.expect(dropped, "the second connection is dropped once the first has left")
    out = check_server_stop(checks, server)
    checks.expect(out.count("] Stop\n") == 1, "the server stops once")


async def python_server(folder, checks):
    seen = {}

    async def echo(ws, path=None):
        seen["agent"] = ws.request_headers.get("User-Agent")
        seen["host"] = ws.request_headers.get("Host")
        seen["messages"] = []
        async for message in ws:
            seen["messages"].append(message)
            await ws.send(message)
        seen["close"] = ws.close_code

    async with websockets.serve(echo, "127.0.0.1", 0) as srv:
        port = srv.sockets[0].getsockname()[1]
        code, out = await asyncio.to_thread(folder.run, "WsBeastClient", TEXT, str(port))
    print(f"--- client exit {code}:\n{out}---")
    checks.expect(code == 0, "the client exits with 0")
    checks.expect(seen.get("agent") == CLIENT_HEADER, f"the User-Agent is {CLIENT_HEADER!r} (got {seen.get('agent')!r})")
    checks.expect(seen.get("host") == f"127.0.0.1:{port}", f"the Host header names the port (got {seen.get('host')!r})")
    checks.expect(seen.get("messages") == [TEXT, b"Text bin"], f"text, then 'Text bin' as binary (got {seen.get('messages')!r})")
    checks.expect(seen.get("close") == 1000, f"the client closes with 1000 (got {seen.get('close')})")


def busy(folder, checks):
    with socket.socket() as holder:
        holder.bind(("127.0.0.1", 0))
        holder.listen()
        code, out = folder.run("WsBeastServer", str(holder.getsockname()[1]))
    print(f"--- server exit {code}:\n{out}---")
    checks.expect(code == 1, "the server exits with 1")
    checks.expect(re.search(r"^'bind' '.+'$", out, re.M) is not None, "the bind failure is printed")
    checks.expect("Post ioc.run()" in out, "the run ends by itself")


def refused(folder, checks):
    with socket.socket() as holder:
        holder.bind(("127.0.0.1", 0))
        port = holder.getsockname()[1]  # bound, never listening: connections are refused
        code, out = folder.run("WsBeastClient", TEXT, str(port))
    print(f"--- client exit {code}:\n{out}---")
    checks.expect(code == 1, "the client exits with 1")
    checks.expect(re.search(r"^\d+ \| connect \| .+$", out, re.M) is not None, "the connect failure is printed")


def main():
    exe, mode = sys.argv[1], sys.argv[2]
    folder = ToolFolder(exe)
    checks = Checks()
    try:
        if mode == "pyserver":
            asyncio.run(python_server(folder, checks))
        else:
            {"pair": pair, "pyclient": pyclient, "two": two, "busy": busy, "refused": refused}[mode](folder, checks)
    finally:
        folder.remove()
    return checks.verdict()


if __name__ == "__main__":
    sys.exit(main())
