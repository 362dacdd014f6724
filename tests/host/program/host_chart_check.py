#!/usr/bin/env python3
"""Runs qova-host with --chart and --trace and checks the SVG as XML: the three series
are there with a point for every period of the trace (a short run: one pixel column
each), the underruns the run had are marked with their counts, the underrun line is
drawn, the axes carry units and the title the run's figures. Then a simulated run of
1,200 s with a stall early in it: the stall's lateness, its underrun and its mark lie
in the column of its time, and every series runs from the first column to the last."""
import csv
import re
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
    for name in ("position-error", "margin", "lateness"):
        assert name in series, f"no series {name}: {list(series)}"
        points = series[name].get("points").split()
        assert len(points) == len(rows), f"{name}: {len(points)} points for {len(rows)} periods"
        xs = [float(p.split(",")[0]) for p in points]
        assert xs == sorted(xs), f"{name}: time runs backwards"
    groups = {g.get("id"): g for g in root.iter(SVG + "g") if g.get("id")}
    underruns = sum(int(r["underrun"]) for r in rows)
    assert underruns > 0, "the run was meant to underrun"
    marks = list(groups["underruns"])
    counted = sum(int(re.match(r"(\d+) underruns?$", m.find(SVG + "title").text).group(1)) for m in marks)
    assert counted == underruns, f"marks count {counted} underruns of {underruns}"
    assert "restarts" in groups and "legend" in groups
    assert any(e.get("id") == "underrun-line" for e in root.iter(SVG + "line")), "no underrun line"
    # Below the underrun line: the margin of a reading that underran is negative.
    margins = [int(r["margin_frames"]) for r in rows if int(r["underrun"]) > 0]
    assert all(m < 0 for m in margins), f"margins of underruns: {margins}"
    texts = " ".join(t.text or "" for t in root.iter(SVG + "text"))
    for label in ("position error (ms)", "margin (ms)", "lateness (ms)", "(s)", "restart", "underrun", "sawtooth"):
        assert label in texts, f"no label {label!r}"
    title = root.find(SVG + "title").text
    assert re.match(r"qova-host: 0\.\d\d s of bits16, 2 ch at 1000000 Hz; verdict ok; ring 4 x 1024 frames "
                    r"\(4\.1 ms\), period 10 ms; drift [-+]\d+\.\d ppm \(limit \+-\d+\.\d\)$", title), title
    print(f"chart: {len(rows)} periods, {counted} underruns marked in {len(marks)} columns")
    check_long_run(host)


def vertices(series):
    return [tuple(float(v) for v in p.split(",")) for p in series.get("points").split()]


def check_long_run(host):
    with tempfile.TemporaryDirectory() as tmp:
        chart = Path(tmp) / "long.svg"
        run = subprocess.run([host, "--clock", "simulated", "--seconds", "1200", "--stall-at", "30:200", "--quiet",
                              "--max-underruns", "1", "--chart", str(chart)], capture_output=True, text=True)
        if run.returncode != 0:
            sys.exit(f"qova-host exited {run.returncode}: {run.stderr}")
        root = ET.parse(chart).getroot()
    series = {e.get("id"): vertices(e) for e in root.iter(SVG + "polyline")}
    # The time axis, from the lateness panel's labels: x at 0 s and pixels per second.
    labels = [(float(t.get("x")), float(t.text)) for t in root.iter(SVG + "text")
              if t.get("y") == "696.0" and re.fullmatch(r"\d+", t.text or "")]
    (x0, t0), (x1, t1) = labels[0], labels[-1]
    per_second = (x1 - x0) / (t1 - t0)
    xs = sorted({x for x, _ in series["lateness"]})
    width = min(b - a for a, b in zip(xs, xs[1:]))
    for name, points in series.items():
        assert points[0][0] < x0 + width, f"{name} starts at x {points[0][0]}, not in the first column"
        assert points[-1][0] > x0 + 850 - width, f"{name} ends at x {points[-1][0]}, not in the last column"
    # The stall took effect at the reading 200 ms after the wake-up at 30 s.
    groups = {g.get("id"): g for g in root.iter(SVG + "g") if g.get("id")}
    (event,) = list(groups["events"])
    assert event.find(SVG + "title").text == "stall 200 ms at 30.200 s", event.find(SVG + "title").text
    at = x0 + 30.2 * per_second
    event_x = float(event.find(SVG + "path").get("d").split()[1])
    assert abs(event_x - at) < 0.1, (event_x, at)
    spike = min(series["lateness"], key=lambda p: p[1])  # the highest lateness: the smallest y
    assert abs(spike[0] - at) <= width / 2 + 0.1, f"the stall's lateness at x {spike[0]}, its time at {at}"
    (underrun,) = list(groups["underruns"])
    underrun_x = float(underrun.find(SVG + "path").get("d").split()[1])
    assert underrun_x == spike[0], (underrun_x, spike[0])
    print(f"long chart: {len(xs)} columns of {width:.2f} px, the stall at x {spike[0]} in the column of 30.2 s")


if __name__ == "__main__":
    main(sys.argv[1])
