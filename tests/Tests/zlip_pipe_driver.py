#!/usr/bin/env python3
"""Runs "ZlipPipeTest" on files of known kinds and checks its result line and exit code.
Prints each case and PASS when all held.

    zlip_pipe_driver.py EXE
"""
import os
import re
import subprocess
import sys
import tempfile

LIMIT_S = 60
RESULT = re.compile(r"^Orig (\d+), compressed(!?) (\d+)\((\d+\.\d)%\) in \d+ ms, decompressed(!?) in \d+ ms$")
WORDS = "the bridge carries each message of the desktop application over its channel and back".split()


def text_bytes(size):
    words, i = [], 0
    while sum(len(w) + 1 for w in words) < size:
        words.append(WORDS[(i * 7 + i // 3) % len(WORDS)])
        i += 1
    return (" ".join(words) + "\n").encode()


def check_result(out, want_compressed_mark, want_decompressed_mark, smaller):
    lines = out.splitlines()
    found = RESULT.match(lines[0]) if len(lines) == 1 else None
    if not found:
        return "not one result line"
    orig, cmark, comp, ratio, dmark = found.groups()
    problems = []
    if want_compressed_mark is not None and (cmark == "!") != want_compressed_mark:
        problems.append(f"'!' after compressed: {cmark == '!'}")
    if want_decompressed_mark is not None and (dmark == "!") != want_decompressed_mark:
        problems.append(f"'!' after decompressed: {dmark == '!'}")
    if smaller and not int(comp) < int(orig):
        problems.append("not smaller")
    if f"{int(comp) * 100.0 / int(orig):.1f}" != ratio:
        problems.append("ratio")
    return ", ".join(problems)


def main():
    exe = sys.argv[1]
    work = tempfile.mkdtemp(prefix="zlip-", dir=os.getcwd())
    files = {
        "text": text_bytes(8 * 1024),
        "random": os.urandom(256 * 1024),
        "one-value": b"\x5a" * (1024 * 1024),
        "empty": b"",
    }
    for name, content in files.items():
        with open(os.path.join(work, name), "wb") as f:
            f.write(content)
    ok_cases = [  # name, '!' after compressed, '!' after decompressed, smaller than the input
        ("text", None, None, True),
        ("random", False, None, False),
        ("one-value", None, True, True),
    ]
    failures = 0
    for name, cmark, dmark, smaller in ok_cases:
        run = subprocess.run([exe, "/entry", "ZlipPipeTest", os.path.join(work, name)], capture_output=True,
                             text=True, timeout=LIMIT_S)
        problem = f"exit {run.returncode}" if run.returncode != 0 else check_result(run.stdout, cmark, dmark, smaller)
        print(f"{name}: {'ok' if not problem else 'FAILED (' + problem + ')'}: {run.stdout.strip()}")
        failures += bool(problem)
    for name in ("empty", "missing"):
        path = os.path.join(work, name)
        run = subprocess.run([exe, "/entry", "ZlipPipeTest", path], capture_output=True, text=True, timeout=LIMIT_S)
        want = f"ZlipPipeTest: no data in '{path}' (missing, unreadable or empty file)\n"
        problem = run.returncode == 0 or run.stdout != want
        print(f"{name}: {'FAILED' if problem else 'ok'}: exit {run.returncode}: {run.stdout.strip()}")
        failures += problem
    for name in list(files):
        os.remove(os.path.join(work, name))
    os.rmdir(work)
    print("PASS" if failures == 0 else f"FAIL: {failures} cases")
    return 0 if failures == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
