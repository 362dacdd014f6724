#!/usr/bin/env python3
"""Checks the page's table of qova-host's JSON members against what the program
prints: every member of a run's object and of an error's has a row of its own (its
name in the table's first column, not only as another member's value: once "clock"
passed as a word of limit_drift_from's), every member of its plug-in, WAV, failure
and event entries is documented in the section, and the table's first column names
no member the program does not print."""
import json
import re
import subprocess
import sys
import tempfile
from pathlib import Path


def run(host, *args):
    done = subprocess.run([host, *args], capture_output=True, text=True)
    return json.loads(done.stdout), done.returncode


def main(host, page):
    text = Path(page).read_text()
    start = text.index("The JSON object of a run")
    section = text[start:text.index("\n\n", text.index("| Member | Holds |", start))]
    documented = set(re.findall(r"`([a-z_0-9]+)`", section))
    first_column = set()
    for row in section.splitlines():
        if row.startswith("| `"):
            first_column |= set(re.findall(r"`([a-z_0-9]+)`", row.split("|")[1]))

    with tempfile.TemporaryDirectory() as tmp:
        # Every optional member: a block pool, a recording, a broken limit, a step and a stall.
        summary, status = run(host, "--seconds", "0.2", "--pool", "block", "--max-cpu", "0", "--json",
                              "--wav", str(Path(tmp) / "x.wav"), "--clock-step-at", "0.1:1", "--stall-at", "0.05:1")
    assert status == 3, f"the run was meant to break --max-cpu 0: {status}"
    info, status = run(host, "--info", "--json")
    assert status == 0, status
    failure, status = run(host, "--plugin", "/nonexistent.so", "--json")
    assert status == 1, status

    printed = set(summary)
    nested = set(summary["plugin"]) | set(summary["plugin"]["driver_list"][0]) | set(summary["wav"])
    nested |= set(summary["failures"][0]) | set(info) | set(info["formats"][0]) | set(failure)
    for event in summary["events"]:
        nested |= set(event)
    missing = sorted((printed | nested) - documented)
    assert not missing, f"the page does not document {missing}"
    rowless = sorted((printed | set(failure)) - first_column)
    assert not rowless, f"the page's table has no row for {rowless}"
    stale = sorted(first_column - printed - set(failure))
    assert not stale, f"the page's table names members the program does not print: {stale}"
    print(f"json: {len(printed)} members of a run and {len(nested)} nested ones documented")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
