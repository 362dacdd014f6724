#!/usr/bin/env python3
"""Runs qova-host --check --junit and --json against one plug-in and reads both as a
CI system would: the JUnit file parses as XML, holds a test suite per group and a
test case per check, and each case's outcome and detail are the JSON's."""
import json
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
from pathlib import Path


def main(host, plugin, expected_status):
    with tempfile.TemporaryDirectory() as tmp:
        junit = Path(tmp) / "check.xml"
        run = subprocess.run([host, "--check", "--json", "--junit", str(junit), "--plugin", plugin],
                             capture_output=True, text=True)
        if run.returncode != int(expected_status):
            sys.exit(f"qova-host exited {run.returncode}, not {expected_status}: {run.stderr}")
        report = json.loads(run.stdout)
        root = ET.parse(junit).getroot()  # raises on anything that is not well-formed XML

    checks = report["checks"]
    assert root.tag == "testsuites", root.tag
    assert int(root.get("tests")) == len(checks), (root.get("tests"), len(checks))
    assert int(root.get("failures")) == report["failed"], (root.get("failures"), report["failed"])
    assert int(root.get("skipped")) == report["skipped"], (root.get("skipped"), report["skipped"])
    groups = []
    for check in checks:
        if not groups or groups[-1] != check["group"]:
            groups.append(check["group"])
    suites = root.findall("testsuite")
    assert [s.get("name") for s in suites] == groups, [s.get("name") for s in suites]

    cases = [case for suite in suites for case in suite.findall("testcase")]
    assert [c.get("name") for c in cases] == [c["name"] for c in checks]
    for case, check in zip(cases, checks):
        assert case.get("classname") == "qova-host.check." + check["group"], case.get("classname")
        failure, skipped = case.find("failure"), case.find("skipped")
        if check["result"] == "fail":
            assert failure is not None and failure.get("message") == check["detail"], check
            assert failure.text == check["detail"], check
        elif check["result"] == "skip":
            assert skipped is not None and skipped.get("message") == check["detail"], check
        else:
            assert failure is None and skipped is None, check
            assert case.find("system-out").text == check["detail"], check
    assert report["ok"] == (report["status"] == 0) == (report["failed"] + report["skipped"] == 0), report


if __name__ == "__main__":
    main(*sys.argv[1:])
