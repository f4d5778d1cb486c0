#!/usr/bin/env python3
"""Holds the documents' tables to the program and the build.

readme_tables.py <velorin-vdi with a debug.mode marker> <README.md>
    every registered run mode has a row in "## Run modes" and every row names a
    registered run mode; the same for the self-check groups in "## Self-check groups"
    against `tests list`.
readme_tables.py --map <layers.txt> <CONTRIBUTING.md>
    the rows of "## The layer map" are exactly the build's components with their layers,
    bottom up.
readme_tables.py --cfg <section header> <README.md>
    the table after the README's mention of the section's name lists exactly the
    section's keys.
readme_tables.py --figures <source folder> <README.md>
    each figure the README gives of a constant in the code (FIGURES) is the constant's
    value: the README's text, its line breaks taken for blanks, holds the phrase made from
    the value.
"""

import re
import subprocess
import sys


def run(exe, *args):
    done = subprocess.run([exe, "/entry", *args], capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        sys.exit(f"{exe} /entry {' '.join(args)} exited with {done.returncode}")
    return done.stdout


def registered_modes(exe):
    text = run(exe, "entry_help")
    _, _, items = text.partition("Registered items:\n")
    return {line.strip() for line in items.splitlines() if line.strip()}


def registered_groups(exe):
    text = run(exe, "tests", "list")
    return {m.group(1) for m in re.finditer(r"^\s+(/[^/\s]+/)", text, re.MULTILINE)}


def table_names(readme, heading):
    """The backticked names in the first column of the table under the heading."""
    _, found, rest = readme.partition(f"\n{heading}\n")
    if not found:
        sys.exit(f'README has no "{heading}" section')
    section = rest.split("\n## ", 1)[0]
    names = set()
    for line in section.splitlines():
        if not line.startswith("|") or line.startswith("|---"):
            continue
        first = line.split("|")[1]
        names.update(re.findall(r"`([^`]+)`", first))
    return names


def compare(what, program, readme):
    problems = [f"{what} {n} is registered but has no README row" for n in sorted(program - readme)]
    problems += [f"{what} {n} has a README row but is not registered" for n in sorted(readme - program)]
    return problems


def table_rows(text, heading):
    """The cells of each row of the table under the heading."""
    _, found, rest = text.partition(f"\n{heading}\n")
    if not found:
        sys.exit(f'no "{heading}" section')
    rows = []
    for line in rest.split("\n## ", 1)[0].splitlines():
        if line.startswith("|") and not line.startswith("|---"):
            rows.append([cell.strip() for cell in line.strip("|").split("|")])
    return rows[1:]  # the header row


def check_map(layers_path, contributing_path):
    layers, declared = [], []
    with open(layers_path, encoding="utf-8") as table:
        for line in table:
            words = line.split()
            if words and words[0] == "layers":
                layers = words[1:]
            elif words and words[0] == "component":
                declared.append((words[2], words[1]))
    with open(contributing_path, encoding="utf-8") as f:
        rows = table_rows(f.read(), "## The layer map")
    mapped = [(layer, component.strip("`")) for layer, component, *_ in rows]
    problems = [f"{c} ({l}) is declared but not on the map" for l, c in sorted(set(declared) - set(mapped))]
    problems += [f"{c} ({l}) is on the map but not declared so" for l, c in sorted(set(mapped) - set(declared))]
    order = [layers.index(l) if l in layers else -1 for l, _ in mapped]
    if order != sorted(order):
        problems.append("the map is not bottom up in the order of the declared layers")
    for p in problems:
        print(p)
    if problems:
        sys.exit(1)
    print(f"layer map: {len(mapped)} components in {len(layers)} layers, as declared")


def cfg_key(member):
    """The configuration key of a section member: m_channelMode gives ChannelMode."""
    name = member[2:] if member.startswith("m_") and len(member) > 2 else member
    return name[0].upper() + name[1:]


def check_cfg(header_path, readme_path):
    with open(header_path, encoding="utf-8") as f:
        header = f.read()
    section = re.search(r'c_cfgSectName = "([^"]+)"', header)
    keys = {cfg_key(m) for m in re.findall(r"APP_CFG_MEMBER\(\w+,\s*(\w+)\)", header)}
    if not section or not keys:
        sys.exit(f"{header_path} declares no section name or no keys")
    with open(readme_path, encoding="utf-8") as f:
        _, found, rest = f.read().partition(f'("{section.group(1)}"')
    if not found:
        sys.exit(f'README does not mention the section "{section.group(1)}"')
    table = rest[rest.index("\n|") + 1:].split("\n\n", 1)[0]
    listed = set()
    for line in table.splitlines()[2:]:  # after the header and its rule
        listed.update(k.strip() for k in line.split("|")[1].split(","))
    problems = compare("key", keys, listed)
    for p in problems:
        print(p)
    if problems:
        sys.exit(1)
    print(f"README configuration table: {len(keys)} keys of {section.group(1)}, all listed")


# (file under the source folder, pattern whose groups are the constant's integers, the
# README's phrase made from them).
FIGURES = [
    ("src/VdiApi/Shared/ChannelNames.h", r"c_channelBufferSize = (\d+);",
     lambda size: f"A message from the host is at most {size:,} bytes, the header included ({size - 8:,} of data)"),
    ("src/SessTranspLayer/StlConfig.h", r"m_respTimeoutMs = (\d+);.*\n.*m_pingPeriodMs = (\d+);",
     lambda resp, ping: f"by a timer of {(resp + ping) // 1000} s (the ping period, {ping // 1000} s, and the "
                        f"response time-out, {resp // 1000} s)"),
    ("src/AppVdi/WinService/Session.h", r"c_closeBackstopMs = (\d+);",
     lambda ms: f"a backstop ends the session {ms // 60000} minutes ({ms // 1000} s) after"),
    ("src/AppVdi/WinService/FindProcByPort.h", r"c_lookupTimePerBudget = (\d+);",
     lambda times: f"has not ended after {times} times the budget of wall time"),
    ("src/VdiApi/Server/OpenBackoff.h", r"c_lateOpen\{(\d+)\};\n.*c_mostLateOpens = (\d+);",
     lambda ms, most: f"failed after {ms} ms or more (given up while the client's answer was awaited), and after "
                      f"{most} of them it opens no more dynamic channels"),
]


def check_figures(source, readme_path):
    with open(readme_path, encoding="utf-8") as f:
        readme = " ".join(f.read().split())
    problems = []
    for path, pattern, phrase in FIGURES:
        with open(f"{source}/{path}", encoding="utf-8") as f:
            found = re.search(pattern, f.read())
        if not found:
            problems.append(f"{path} has no {pattern}")
            continue
        text = phrase(*(int(g) for g in found.groups()))
        if text not in readme:
            problems.append(f'README does not say "{text}" ({path})')
    for p in problems:
        print(p)
    if problems:
        sys.exit(1)
    print(f"README figures: {len(FIGURES)} of the code's constants, as the code has them")


def main():
    if sys.argv[1] == "--figures":
        return check_figures(sys.argv[2], sys.argv[3])
    if sys.argv[1] == "--map":
        return check_map(sys.argv[2], sys.argv[3])
    if sys.argv[1] == "--cfg":
        return check_cfg(sys.argv[2], sys.argv[3])
    exe, readme_path = sys.argv[1], sys.argv[2]
    with open(readme_path, encoding="utf-8") as f:
        readme = f.read()
    modes, groups = registered_modes(exe), registered_groups(exe)
    if not modes or not groups:
        sys.exit("the program listed no run modes or no self-check groups")
    problems = compare("run mode", modes, table_names(readme, "## Run modes"))
    problems += compare("self-check group", groups, table_names(readme, "## Self-check groups"))
    for p in problems:
        print(p)
    if problems:
        sys.exit(1)
    print(f"README tables: {len(modes)} run modes, {len(groups)} self-check groups, all listed")


if __name__ == "__main__":
    main()
