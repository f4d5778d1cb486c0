#!/usr/bin/env python3
"""The channel's far end stopped past the session's time-out, over our virtual channel: the
channel server (hub-host --vch --role server, or with VELORIN_VDI the main job serving the
channel) and its far end (hub-host --vch --role client) in one temporary runtime folder. The
desktop application sends a 256-byte "send" every 100 ms; the far hub is stopped (SIGSTOP)
for STOP_S, past the channel server's wait for its pings (the session's ping period and
response time, 20 s), so that the server's session ends while the application's sends wait
on the channel: the server answers them at the link's end. Then the far hub runs again; the
link comes back, and the sends made after the application is told so are delivered. The
channel server lives throughout, every send is delivered or answered, none twice, and the
application's connection stays.

    vch_far_stop.py HUB_HOST [VELORIN_VDI]

Prints "vch far stop: all checks passed" and exits 0, else prints the failure and exits 1.
"""
import asyncio
import contextlib
import os
import re
import shutil
import sys
import tempfile

import websockets

import hub_pair
from hub_pair import App, Host, check, wait_linked, write_config
from free_ports import port_with_command_port

# Starting processes on a busy machine: the link comes up within this.
hub_pair.LIMIT_S = 30
SEND_EVERY_S = 0.1
SEND_SIZE = 256
BEFORE_STOP_S = 2
# Past the server's wait for a ping (12 s + 8 s from the last one, at most 20 s after the stop).
STOP_S = 25
# The link is back, and the application told so, within this after the far hub runs again.
LINK_BACK_S = 60
# Sends after the application is told the link is back, each to be delivered.
AFTER_BACK = 20
# Every send is delivered or answered within this after the last one.
SETTLE_S = 30
LOST = "may not have handled them"


class MainJob:
    """The main job (run mode "app") serving the virtual channel, from a folder of its own
    with its configuration; its stdout (the log, LogToCout) is kept."""

    def __init__(self, exe, folder, runtime):
        self.folder, self.runtime = folder, runtime
        self.exe = os.path.join(folder, "velorin-vdi")
        try:
            os.link(exe, self.exe)  # the program finds its configuration beside /proc/self/exe
        except OSError:
            shutil.copy2(exe, self.exe)
        with open(os.path.join(folder, "config.ini"), "w") as f:
            f.write("VelWebRtcMode = false\nRemotingMode = rdp\nLogToCout = 1\nVelVdiJsReconnIntervalMs = 0\n")
        self.lines = []

    async def start(self):
        env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime, XDG_DATA_HOME=os.path.join(self.folder, "data"))
        self.proc = await asyncio.create_subprocess_exec(self.exe, "0", stdin=asyncio.subprocess.DEVNULL,
                                                         stdout=asyncio.subprocess.PIPE,
                                                         stderr=asyncio.subprocess.STDOUT, env=env, cwd=self.folder)
        listening = re.compile(r"\[R\.VdiSrv\.WsSrv *\] .*Start listening on .*Port: (\d+)")
        while True:
            line = await asyncio.wait_for(self.proc.stdout.readline(), hub_pair.LIMIT_S)
            if not line:
                raise AssertionError(f"the main job ended before it listened: {self.lines[-5:]}")
            self.lines.append(line.decode(errors="replace").rstrip("\n"))
            if m := listening.search(self.lines[-1]):
                self.port = int(m.group(1))
                break
        self.reader = asyncio.ensure_future(self.read_rest())
        return self

    async def read_rest(self):
        while line := await self.proc.stdout.readline():
            self.lines.append(line.decode(errors="replace").rstrip("\n"))
            del self.lines[:-400]

    async def stop(self, app):
        await app.send("request_exit", reason="done")
        code = await asyncio.wait_for(self.proc.wait(), hub_pair.LIMIT_S)
        check(code == 0, f"the main job ended with {code}: {self.lines[-5:]}")


async def run(exe, program, runtime):
    env = {"XDG_RUNTIME_DIR": runtime}
    if program:
        near_host = await MainJob(program, tempfile.mkdtemp(dir=runtime), runtime).start()
        near_port, near_name = near_host.port, "the main job"
    else:
        near_host = await Host(exe, ["--vch", "--role", "server", "--ws-port", str(port_with_command_port()),
                                     "--config", write_config("server.ini", "RemotingMode = rdp\n")], env).start(["ws"])
        near_port, near_name = near_host.ports["ws"], "the channel server"
    far_host = await Host(exe, ["--vch", "--role", "client", "--ws-port", "0", "--config",
                                write_config("client.ini")], env).start(["ws"])
    # Without keep-alive pings: the stopped hub's side answers none.
    near = await App("desktop app").connect(near_port, ping_interval=None)
    far = await App("endpoint app").connect(far_host.ports["ws"], ping_interval=None)
    await wait_linked(near)
    await wait_linked(far)

    def near_lives():
        said = [line for line in near_host.lines if "Assertion" in line or "Aborted" in line] or near_host.lines[-5:]
        check(near_host.proc.returncode is None, f"{near_name} ended with {near_host.proc.returncode}: {said[:3]}")

    sent = []
    stop = []
    back = []  # the first send after the application was told the link is back

    async def send_every():
        with contextlib.suppress(websockets.ConnectionClosed):
            while not stop and not (back and len([i for i in sent if i >= back[0]]) >= AFTER_BACK):
                sent.append(await near.send("send", data=f"{len(sent):08}".ljust(SEND_SIZE, "s")))
                await asyncio.sleep(SEND_EVERY_S)

    sender = asyncio.ensure_future(send_every())
    stopped_at = await hub_pair.stop_far_while_sending(
        far_host.proc, near, sent, sender, stop, back,
        {"before": BEFORE_STOP_S, "stop": STOP_S, "back": LINK_BACK_S, "settle": SETTLE_S}, near_lives)

    answers, delivered, missing = await hub_pair.settle(near, far, sent, SETTLE_S)
    near_lives()
    lost = {m["id_orig"] for m in near.got if m["type"] == "error" and LOST in m.get("info", "")}
    both = set(answers) & set(delivered)
    report = (f"{len(sent)} sends, the far hub stopped at send {stopped_at} for {STOP_S} s: {len(set(delivered))} "
              f"delivered, {len(answers)} answered ({len(lost)} as possibly not handled at the link's end, "
              f"{len(both & lost)} of them delivered all the same)")
    check(not near.task.done() and near.ws.close_code is None,
          f"{report}; the application's connection ended ({near.ws.close_code}); {near_name} said "
          f"{near_host.lines[-3:]}")
    check(not missing, f"{report}; {len(missing)} neither delivered nor answered within {SETTLE_S} s: "
                       f"{sorted(missing)[:10]}")
    twice = sorted(i for i, n in answers.items() if n > 1)
    check(not twice, f"{report}; answered more than once: {twice[:10]}")
    check(len(delivered) == len(set(delivered)), f"{report}; some delivered twice")
    check(not both - lost, f"{report}; refused and delivered: {sorted(both - lost)[:10]}")
    check(None not in answers, f"{report}; errors that name no send")
    check(lost, f"{report}; the link's end answered no send, so the case was not tested")
    check(back, f"{report}; the application was not told the link is back within {LINK_BACK_S} s of the far hub "
                f"running again; {near_name} said {near_host.lines[-3:]}, the far hub {far_host.lines[-3:]}")
    late = [i for i in sent if i >= back[0]]
    undelivered = sorted(set(late) - set(delivered))
    check(len(late) >= AFTER_BACK and not undelivered,
          f"{report}; {len(undelivered)} of the {len(late)} sends made after the link was back were not "
          f"delivered: {undelivered[:10]}")

    far.task.cancel()
    await far_host.close_stdin()
    if program:
        await near_host.stop(near)
    else:
        await near_host.close_stdin()
    near.task.cancel()
    print("vch far stop: " + report)


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__)
        return 2
    with tempfile.TemporaryDirectory(prefix="vch-far-stop-") as runtime:
        os.chmod(runtime, 0o700)
        try:
            asyncio.run(run(sys.argv[1], sys.argv[2] if len(sys.argv) == 3 else None, runtime))
        except Exception as e:  # noqa: BLE001 - any failure is the verdict
            print(f"FAIL: {type(e).__name__}: {e}")
            return 1
    print("vch far stop: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
