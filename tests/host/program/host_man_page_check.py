#!/usr/bin/env python3
"""Checks qova-host's manual page as a reader meets it: NAME covers every mode, the
sections come in the usual order with one OPTIONS heading (once it had two), FILES
lists every column of a real trace's header and every member of a run's JSON object
(and no other), and each example's qova-host command line parses."""
import json
import re
import shlex
import subprocess
import sys
import tempfile
from pathlib import Path


def unroff(text):
    return text.replace("\\-", "-").replace("\\e", "\\")


def section(page, name):
    start = page.index(f'.SH {name}\n')
    end = page.find("\n.SH ", start + 1)
    return page[start:] if end < 0 else page[start:end]


def entries(text):
    """The bold terms of .TP entries."""
    return [unroff(m) for m in re.findall(r"\.TP\n\\fB(.*?)\\fR", text)]


def main(host, man_page):
    page = Path(man_page).read_text()
    headings = re.findall(r"^\.SH (.*)$", page, re.M)
    assert headings == ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", '"EXIT STATUS"', "FILES", "NOTES",
                        "EXAMPLES"], headings
    name = unroff(section(page, "NAME"))
    for mode in ("a timed run", "--info", "--check"):
        assert mode in name, f"NAME lacks {mode}: {name}"
    assert not re.search(r'^\.SS "?Options"?$', page, re.M), "a second OPTIONS heading"

    files = section(page, "FILES")
    trace_part, json_part = files.split("JSON")[0], files.split("JSON")[1]
    with tempfile.TemporaryDirectory() as tmp:
        trace = Path(tmp) / "t.csv"
        done = subprocess.run([host, "--seconds", "0.05", "--pool", "block", "--json", "--trace", str(trace)],
                              capture_output=True, text=True)
        assert done.returncode == 0, done.stderr
        columns = trace.read_text().splitlines()[0].split(",")
    assert entries(trace_part) == columns, (entries(trace_part), columns)
    run = json.loads(done.stdout)
    failure = json.loads(subprocess.run([host, "--plugin", "/nonexistent.so", "--json"], capture_output=True,
                                        text=True).stdout)
    listed = entries(json_part)
    printed = list(run) + [m for m in failure if m not in run]
    missing = [m for m in printed if m not in listed]
    assert not missing, f"the manual page does not list {missing}"
    stale = [m for m in listed if m not in printed]
    assert not stale, f"the manual page lists members the program does not print: {stale}"

    examples = entries(section(page, "EXAMPLES"))
    assert len(examples) >= 5, examples
    for example in examples:
        words = shlex.split(example)
        args = words[words.index("qova-host") + 1:]
        # --help after them: each option and value is read, nothing runs.
        parsed = subprocess.run([host, *args, "--help"], capture_output=True, text=True)
        assert parsed.returncode == 0, f"{example}: {parsed.stderr}"
    print(f"man page: {len(columns)} trace columns, {len(printed)} JSON members, {len(examples)} examples")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
