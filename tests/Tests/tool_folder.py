"""A folder of its own for one run of the program: the executable linked in (hard link, else
a copy) beside the debug marker and a configuration that puts Info records on standard
output and writes no log file. Used by the drivers of the diagnostic run modes."""
import os
import re
import shutil
import subprocess
import tempfile
import threading
import time

LIMIT_S = 60
CONFIG = "LogToCout = 1\nLogToFileEnabled = 0\nLogNodes = R = 3\n"


class Checks:
    """Named checks; the verdict is PASS when each held."""

    def __init__(self):
        self.failed = []

    def expect(self, ok, what):
        print(("ok: " if ok else "FAILED: ") + what)
        if not ok:
            self.failed.append(what)

    def verdict(self):
        print("PASS" if not self.failed else f"FAIL: {len(self.failed)} checks")
        return 0 if not self.failed else 1


class ToolFolder:
    def __init__(self, exe, config=CONFIG):
        self.dir = tempfile.mkdtemp(prefix="tool-", dir=os.getcwd())
        os.chmod(self.dir, 0o755)
        self.exe = os.path.join(self.dir, "velorin-vdi")
        try:
            os.link(exe, self.exe)
        except OSError:
            shutil.copy2(exe, self.exe)
        open(os.path.join(self.dir, "debug.mode"), "w").close()
        with open(os.path.join(self.dir, "config.ini"), "w") as f:
            f.write(config)
        for name in ("debug.mode", "config.ini"):
            os.chmod(os.path.join(self.dir, name), 0o644)
        self.env = dict(os.environ, TMPDIR=self.dir, HOME=self.dir, XDG_DATA_HOME=self.dir)

    def run(self, *args, stdin=subprocess.DEVNULL):
        """Runs a mode to its end; returns (exit code, output)."""
        done = subprocess.run([self.exe, "/entry", *args], stdin=stdin, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, timeout=LIMIT_S, env=self.env,
                              errors="replace")
        return done.returncode, done.stdout

    def start(self, *args):
        """Starts a mode; returns a Running whose output is read on a thread of its own."""
        return Running(subprocess.Popen([self.exe, "/entry", *args], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                        env=self.env, errors="replace"))

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)


class Running:
    def __init__(self, proc):
        self.proc = proc
        self.lines = []
        self.seen = 0  # lines already searched by wait_for
        self.cond = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            with self.cond:
                self.lines.append(line)
                self.cond.notify_all()
        with self.cond:
            self.lines.append(None)  # end of output
            self.cond.notify_all()

    def wait_for(self, pattern, limit_s=LIMIT_S):
        """The first match of pattern in a line after those searched before, or None at the end or
        the limit."""
        rx = re.compile(pattern)
        deadline = time.monotonic() + limit_s
        with self.cond:
            while True:
                while self.seen < len(self.lines):
                    line = self.lines[self.seen]
                    self.seen += 1
                    if line is None:
                        return None
                    found = rx.search(line)
                    if found:
                        return found
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.cond.wait(left)

    def finish(self, limit_s=LIMIT_S):
        """Waits for the end (killing the process after the limit); returns (code, output)."""
        try:
            self.proc.wait(timeout=limit_s)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.reader.join(limit_s)
        with self.cond:
            return self.proc.returncode, "".join(line for line in self.lines if line is not None)

    def send_key(self):
        self.proc.stdin.write("\n")
        self.proc.stdin.flush()
