#!/usr/bin/env python3
"""Opens qova-host's recordings with Python's wave module, which reads the plain
header only (format 1): 24- and 32-bit and 8-bit recordings made with
--wav-header plain open there, with the channels, width, rate and frames the program
reports, and their samples are the host's sine. Once every recording of more than 16
bits had the extensible header, and wave said "unknown format: 65534"."""
import json
import math
import subprocess
import sys
import tempfile
import wave
from pathlib import Path


def sample(frame, width):
    """The first channel's sample of a frame's bytes, as a number from -1 to 1."""
    if width == 1:
        return (frame[0] - 128) / 128
    value = int.from_bytes(frame[:width], "little", signed=True)
    return value / float(1 << (8 * width - 1))


def check(host, tmp, alsa_name, channels, width):
    path = Path(tmp) / f"{alsa_name}.wav"
    done = subprocess.run([host, "-f", alsa_name, "-c", str(channels), "-r", "44100", "--frames", "22050",
                           "--wav-header", "plain", "--wav", str(path), "--json"], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    report = json.loads(done.stdout)
    assert report["wav"]["header"] == "plain", report["wav"]
    with wave.open(str(path)) as recording:
        assert recording.getnchannels() == channels, recording.getparams()
        assert recording.getsampwidth() == width, recording.getparams()
        assert recording.getframerate() == 44100, recording.getparams()
        assert recording.getnframes() == report["wav"]["frames"] == 22050, recording.getparams()
        data = recording.readframes(recording.getnframes())
    frame_bytes = channels * width
    for i in range(0, 22050, 7):
        want = 0.5 * math.sin(2 * math.pi * 440 * i / 44100)
        got = sample(data[i * frame_bytes:(i + 1) * frame_bytes], width)
        assert abs(got - want) < 1.5 / 128, f"{alsa_name} frame {i}: {got}, not {want}"
    print(f"wave: {alsa_name} x {channels}: {recording.getnframes()} frames of the sine")


def main(host):
    with tempfile.TemporaryDirectory() as tmp:
        check(host, tmp, "S24_3LE", 2, 3)
        check(host, tmp, "S32_LE", 1, 4)
        check(host, tmp, "U8", 2, 1)
        check(host, tmp, "S16_LE", 1, 2)


if __name__ == "__main__":
    main(sys.argv[1])
