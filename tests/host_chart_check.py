#!/usr/bin/env python3
"""Runs qova-host with --chart and --trace and checks the SVG as XML: both series
are there with a point for every period of the trace, the underruns the run had are
marked, and the axes carry units."""
import csv
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
from pathlib import Path

SVG = "{http://www.w3.org/2000/svg}"


def main(host):
    with tempfile.TemporaryDirectory() as tmp:
        chart = Path(tmp) / "run.svg"
        trace = Path(tmp) / "run.csv"
        # A ring shorter than two periods: underruns to mark.
        run = subprocess.run([host, "--rate", "1000000", "--seconds", "0.3", "--quiet", "--max-underruns", "100000",
                              "--chart", str(chart), "--trace", str(trace)], capture_output=True, text=True)
        if run.returncode != 0:
            sys.exit(f"qova-host exited {run.returncode}: {run.stderr}")
        root = ET.parse(chart).getroot()  # raises on anything that is not well-formed XML
        rows = list(csv.DictReader(trace.open()))

    assert root.tag == SVG + "svg", root.tag
    series = {e.get("id"): e for e in root.iter(SVG + "polyline")}
    for name in ("position-error", "lateness"):
        assert name in series, f"no series {name}: {list(series)}"
        points = series[name].get("points").split()
        assert len(points) == len(rows), f"{name}: {len(points)} points for {len(rows)} periods"
        xs = [float(p.split(",")[0]) for p in points]
        assert xs == sorted(xs), f"{name}: time runs backwards"
    groups = {g.get("id"): g for g in root.iter(SVG + "g") if g.get("id")}
    underruns = sum(int(r["underrun"]) > 0 for r in rows)
    assert underruns > 0, "the run was meant to underrun"
    marks = len(list(groups["underruns"]))
    assert marks == underruns, f"{marks} underrun marks for {underruns} periods with underruns"
    assert "restarts" in groups and "legend" in groups
    texts = " ".join(t.text or "" for t in root.iter(SVG + "text"))
    for label in ("position error (ms)", "lateness (ms)", "(s)", "restart", "underrun"):
        assert label in texts, f"no label {label!r}"
    print(f"chart: {len(rows)} periods, {marks} underruns marked")


if __name__ == "__main__":
    main(sys.argv[1])
