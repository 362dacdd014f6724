#!/usr/bin/env python3
"""Runs qova-host --check against one plug-in twice, as text and as JSON, each time with
--junit, and reads every report as a CI system would: the text ends with its verdict
line, the JSON parses, the JUnit file parses as XML with a test suite per group and a
test case per check (a failure, an error, skipped, or passed with its output), each
case's outcome, detail and time as the report beside it says, its counts adding up.

usage: host_junit_check.py HOST PLUGIN STATUS [--fails NAME [--seen TEXT]]
                           [--odd-path copy|missing] [-- ARGUMENT...]
  STATUS      the exit status qova-host must end with
  --fails     the check that must fail or end in error (in every report)
  --seen      what its detail must hold
  --odd-path  run on a path with bytes that are not UTF-8: a copy of PLUGIN, or a
              file that does not exist (the loader's message names it)
  ARGUMENT    more arguments for qova-host
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
from pathlib import Path

TEXT_LABELS = {"pass": "pass", "FAIL": "fail", "ERR ": "error", "skip": "skip"}
JUNIT_ELEMENTS = {"fail": "failure", "error": "error", "skip": "skipped"}
ODD_NAME = b"lib\xff\xfe odd.so"  # not UTF-8
ODD_NAME_SHOWN = "lib\\xff\\xfe odd.so"  # as the reports show it


def run_host(options, plugin, junit, *arguments):
    command = [os.fsencode(options.host), b"--check", b"--junit", os.fsencode(junit), b"--plugin", plugin]
    command += [os.fsencode(a) for a in list(arguments) + options.arguments]
    run = subprocess.run(command, capture_output=True)
    if run.returncode != options.status:
        sys.exit(f"qova-host exited {run.returncode}, not {options.status}:\n{run.stdout!r}\n{run.stderr!r}")
    return run.stdout


def text_results(stdout):
    """The text report's checks as (name, result, detail), once it is known to be
    UTF-8 and to end with its verdict line."""
    assert b"\0" not in stdout, stdout
    lines = stdout.decode("utf-8").split("\n")  # raises on bytes that are not UTF-8
    assert lines[-1] == "" and lines[-2].startswith("verdict   "), lines[-3:]
    checks = []
    for line in lines:
        if line[:4] in TEXT_LABELS:
            name, _, detail = line[6:].partition(" ")
            checks.append((name, TEXT_LABELS[line[:4]], detail.lstrip(" ")))
    return checks


def junit_cases(path):
    """The JUnit file's test cases as (name, group, result, detail, seconds), once its
    counts are known to add up."""
    root = ET.parse(path).getroot()  # raises on anything that is not well-formed XML
    assert root.tag == "testsuites", root.tag
    cases, total = [], {"tests": 0, "failures": 0, "errors": 0, "skipped": 0}
    for suite in root.findall("testsuite"):
        suite_cases = []
        for case in suite.findall("testcase"):
            assert case.get("classname") == "qova-host.check." + suite.get("name"), case.get("classname")
            found = [(result, case.find(element)) for result, element in JUNIT_ELEMENTS.items()
                     if case.find(element) is not None]
            assert len(found) <= 1, found
            if found:
                result, element = found[0]
                detail = element.get("message")
                assert element.tag == "skipped" or element.text == detail, (element.text, detail)
            else:
                result, detail = "pass", case.find("system-out").text or ""
            suite_cases.append((case.get("name"), suite.get("name"), result, detail, float(case.get("time"))))
        counts = {"tests": len(suite_cases), "failures": sum(c[2] == "fail" for c in suite_cases),
                  "errors": sum(c[2] == "error" for c in suite_cases),
                  "skipped": sum(c[2] == "skip" for c in suite_cases)}
        for key, value in counts.items():
            assert int(suite.get(key)) == value, (suite.get("name"), key, suite.get(key), value)
            total[key] += value
        assert abs(float(suite.get("time")) - sum(c[4] for c in suite_cases)) <= 0.001 * (len(suite_cases) + 1)
        cases += suite_cases
    for key, value in total.items():
        assert int(root.get(key)) == value, (key, root.get(key), value)
    return root, cases


def check_text(options, plugin, tmp):
    junit = Path(tmp) / "text.xml"
    stdout = run_host(options, plugin, junit)
    checks = text_results(stdout)
    _, cases = junit_cases(junit)
    assert [(c[0], c[2], c[3]) for c in cases] == checks, (cases, checks)
    if options.odd_path:
        shown = "plug-in   " + tmp + "/" + ODD_NAME_SHOWN + "\n"
        assert stdout.decode("utf-8").startswith(shown), (shown, stdout)
    return checks


def check_json(options, plugin, tmp):
    junit = Path(tmp) / "json.xml"
    report = json.loads(run_host(options, plugin, junit, "--json"))
    root, cases = junit_cases(junit)
    checks = report["checks"]
    assert [(c["name"], c["group"], c["result"], c["detail"]) for c in checks] == [c[:4] for c in cases]
    for check, case in zip(checks, cases):
        assert abs(check["seconds"] - case[4]) <= 0.0015, (check, case)
    for key, result in (("passed", "pass"), ("failed", "fail"), ("errors", "error"), ("skipped", "skip")):
        assert report[key] == sum(c["result"] == result for c in checks), (key, report)
    assert report["ok"] == (report["status"] == 0) == (report["passed"] == len(checks)), report
    assert report["status"] == options.status, report
    for suite in root.findall("testsuite"):
        assert suite.find("properties/property").get("value") == report["plugin"], report["plugin"]
    return report


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("host")
    parser.add_argument("plugin")
    parser.add_argument("status", type=int)
    parser.add_argument("--fails")
    parser.add_argument("--seen", default="")
    parser.add_argument("--odd-path", choices=["copy", "missing"])
    ours, more = sys.argv[1:], []
    if "--" in ours:
        ours, more = ours[:ours.index("--")], ours[ours.index("--") + 1:]
    options = parser.parse_args(ours)
    options.arguments = more
    with tempfile.TemporaryDirectory() as tmp:
        plugin = os.fsencode(options.plugin)
        if options.odd_path:
            plugin = os.fsencode(tmp) + b"/" + ODD_NAME
            if options.odd_path == "copy":
                shutil.copy(options.plugin, plugin)
        checks = check_text(options, plugin, tmp)
        report = check_json(options, plugin, tmp)
    if options.odd_path:
        assert report["plugin"] == tmp + "/" + ODD_NAME_SHOWN, report["plugin"]
    if options.odd_path == "missing":
        assert ODD_NAME_SHOWN in report["checks"][0]["detail"], report["checks"][0]
    if options.fails:
        named = [c for c in checks if c[0] == options.fails] + \
            [(c["name"], c["result"], c["detail"]) for c in report["checks"] if c["name"] == options.fails]
        assert len(named) == 2, (options.fails, checks)
        for name, result, detail in named:
            assert result in ("fail", "error") and options.seen in detail, (name, result, detail)


if __name__ == "__main__":
    main()
