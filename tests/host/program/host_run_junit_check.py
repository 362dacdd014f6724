#!/usr/bin/env python3
"""Runs qova-host with --junit and --json and reads both as a CI system would: the
JUnit file parses as XML, holds a test case per limit and per output asked for, and
each case fails exactly when the JSON lists that limit or output among its failures,
with the same reason; a run that cannot start fails one case with its error."""
import json
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
from pathlib import Path

LIMITS = ["underruns", "drift_ppm", "resyncs"]


def run(host, junit, *args):
    done = subprocess.run([host, "--json", "--junit", str(junit), *args], capture_output=True, text=True)
    return json.loads(done.stdout), done.returncode, ET.parse(junit).getroot()


def outcome(case):
    for kind in ("failure", "skipped"):
        element = case.find(kind)
        if element is not None:
            return kind, element.get("message")
    return "passed", case.find("system-out").text


def check_run(host, tmp, args, status, outputs, cpu):
    junit = Path(tmp) / "run.xml"
    summary, code, root = run(host, junit, *args)
    assert code == status, (args, code, summary)
    cases = [case for suite in root.findall("testsuite") for case in suite.findall("testcase")]
    names = [c.get("name") for c in cases]
    assert names == LIMITS + ["cpu_percent"] + outputs, names
    failures = {f["subject"]: f["reason"] for f in summary["failures"]}
    for case in cases:
        name = case.get("name")
        kind, detail = outcome(case)
        group = "limits" if name in LIMITS + ["cpu_percent"] else "outputs"
        assert case.get("classname") == "qova-host.run." + group, case.get("classname")
        if name in failures:
            assert (kind, detail) == ("failure", failures[name]), (name, kind, detail, failures[name])
        elif name == "cpu_percent" and not cpu:
            assert kind == "skipped", (name, kind)
        else:
            assert kind == "passed", (name, kind, detail)
    # The properties give the settings as the JSON does, the run's length among them.
    properties = {p.get("name"): p.get("value") for p in root.iter("property")}
    for key in ("format", "rate", "channels", "run_seconds", "run_frames", "clock"):
        if summary[key] is None:
            assert key not in properties, (key, properties)
        else:
            assert properties[key] == str(summary[key]), (key, properties.get(key), summary[key])
    failed = [c for c in cases if outcome(c)[0] == "failure"]
    assert int(root.get("failures")) == len(failed) == len(failures), (root.get("failures"), failures)
    assert summary["ok"] == (status == 0) == (not failed), summary["ok"]
    return len(cases)


def main(host):
    with tempfile.TemporaryDirectory() as tmp:
        trace, wav = str(Path(tmp) / "t.csv"), str(Path(tmp) / "w.wav")
        # A ring shorter than a period underruns; a recording onto a full device fails.
        cases = check_run(host, tmp, ["--clock", "simulated", "--seconds", "2", "--rate", "1000000", "--trace",
                                      trace, "--wav", "/dev/full"], 1, ["wav", "trace"], False)
        # A clean simulated run: every case passes, the CPU's is skipped.
        cases += check_run(host, tmp, ["--clock", "simulated", "--seconds", "20", "--wav", wav, "--chart",
                                       str(Path(tmp) / "c.svg")], 0, ["wav", "chart"], False)
        # A run of a number of frames: its length is those, as in the JSON (once the
        # properties gave the default 10 s).
        cases += check_run(host, tmp, ["--clock", "simulated", "--frames", "4800"], 0, [], False)
        # No CPU at all allowed: a real run breaks that limit alone.
        cases += check_run(host, tmp, ["--seconds", "0.2", "--max-cpu", "0"], 3, [], True)

        junit = Path(tmp) / "failed.xml"
        summary, code, root = run(host, junit, "--plugin", "/nonexistent.so")
        assert code == 1 and summary["error_kind"] == "plugin", (code, summary)
        (case,) = root.iter("testcase")
        assert outcome(case) == ("failure", summary["error"]), (outcome(case), summary["error"])

        missing = Path(tmp) / "no-dir" / "x.xml"
        done = subprocess.run([host, "--seconds", "0.1", "--junit", str(missing)], capture_output=True, text=True)
        assert done.returncode == 1 and "cannot write" in done.stderr, (done.returncode, done.stderr)
        assert not missing.exists()
    print(f"junit: {cases} cases of four runs agree with their JSON; a run that cannot start fails one")


if __name__ == "__main__":
    main(sys.argv[1])
