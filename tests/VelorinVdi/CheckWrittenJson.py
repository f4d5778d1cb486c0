"""Reads the protocol's written texts with python's json and compares them with the values
they must hold (the dump of the ws-protocol-golden program), keys in order.

Usage: CheckWrittenJson.py <dump program>
"""

import json
import subprocess
import sys


def utf16_units(text):
    # surrogatepass keeps lone surrogates, which json gives for a lone \\uXXXX escape.
    return text.encode("utf-16-be", "surrogatepass").hex().upper() or "-"


def expected_value(kind, text):
    if kind == "s":
        return ("s", text)
    if kind == "i":
        return ("i", int(text))
    if kind == "b":
        return ("b", text == "true")
    raise ValueError("unknown field kind " + kind)


def actual_value(value):
    # bool before int: a python bool is an int too.
    if type(value) is bool:
        return ("b", value)
    if type(value) is int:
        return ("i", value)
    if type(value) is str:
        return ("s", utf16_units(value))
    return ("?", repr(value))


def main():
    dump = subprocess.run([sys.argv[1]], check=True, capture_output=True, text=True).stdout
    cases, current = [], None
    for line in dump.splitlines():
        words = line.split(" ")
        if words[0] == "case":
            current = {"name": words[1], "text": None, "fields": []}
        elif words[0] == "text":
            current["text"] = bytes.fromhex(words[1]).decode("utf-8")
        elif words[0] == "field":
            current["fields"].append((words[1], expected_value(words[2], words[3])))
        elif words[0] == "end":
            cases.append(current)
    failures = 0
    for case in cases:
        try:
            parsed = json.loads(case["text"])
        except ValueError as e:
            print("FAIL %s: python's json refuses the text: %s" % (case["name"], e))
            failures += 1
            continue
        actual = [(key, actual_value(value)) for key, value in parsed.items()]
        if actual != case["fields"]:
            print("FAIL %s:\n  read     %s\n  expected %s" % (case["name"], actual, case["fields"]))
            failures += 1
    if failures or not cases:
        print("python json: %d of %d texts differ" % (failures, len(cases)))
        return 1
    print("python json: %d texts read, values equal" % len(cases))
    return 0


if __name__ == "__main__":
    sys.exit(main())
