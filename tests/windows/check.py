#!/usr/bin/python3
"""Checks of the Windows run: event logs compared cycle for cycle, the recorded bell, the
messages and sounds of a run.

  check.py same LINUX_EVENTS WINDOWS_EVENTS   the two logs hold the same events in the same cycles
  check.py bell RECORDING RATE                a raw s16le mono recording: the bell is heard, for
                                              less than its full length, then silence to the end
  check.py quiet EVENTS                       no sound started and no message shown
  check.py messages EVENTS CAPTION COUNT      exactly COUNT messages, each under CAPTION
  check.py keys EVENTS FACTS                  every key event sent is one the gauge's facts declare
"""
import array
import json
import sys


def events(path):
    with open(path) as log:
        return [json.loads(line) for line in log if line.strip()]


def same(linux, windows):
    a, b = events(linux), events(windows)
    differences = [(i, x, y) for i, (x, y) in enumerate(zip(a, b)) if x != y]
    if len(a) != len(b):
        differences.append((min(len(a), len(b)), f"{len(a)} events", f"{len(b)} events"))
    for i, x, y in differences[:10]:
        print(f"event {i + 1}:\n  linux:   {x}\n  windows: {y}")
    return not differences


def bell(recording, rate):
    rate = int(rate)
    with open(recording, "rb") as raw:
        samples = array.array("h", raw.read())
    window = rate // 20  # 50 ms
    loud = []
    for start in range(0, len(samples) - window + 1, window):
        part = samples[start:start + window]
        loud.append((sum(s * s for s in part) / window) ** 0.5 > 300)
    heard = [i for i, on in enumerate(loud) if on]
    if not heard:
        print("the bell was not heard")
        return False
    first, last = heard[0], heard[-1]
    heard_for, silent_after = (last - first + 1) / 20, (len(loud) - last - 1) / 20
    print(f"bell heard for {heard_for:.2f} s, then silent for {silent_after:.2f} s")
    # The bell is 1.5 s long and cut out half a second in; the run goes on 2.4 s after that.
    # The start of a sound may be lost while the system's stream starts up, so a short bell
    # passes; one heard for more than 0.8 s ran on past its cut-out.
    return heard_for <= 0.8 and silent_after >= 1.5


def quiet(path):
    noisy = [e for e in events(path) if e["type"] in ("sound_start", "message")]
    for e in noisy:
        print(f"unexpected: {e}")
    return not noisy


def messages(path, caption, count):
    shown = [e["text"] for e in events(path) if e["type"] == "message"]
    for text in shown:
        print(f"message: {text}")
    return len(shown) == int(count) and all(text.startswith(caption + ": ") for text in shown)


def keys(path, facts):
    with open(facts) as file:
        declared = {int(use["id"], 16) for use in json.load(file).get("key_events", [])}
    stray = [e for e in events(path) if e["type"] == "key_event" and int(e["id"], 16) not in declared]
    for e in stray:
        print(f"undeclared key event: {e}")
    return not stray


if __name__ == "__main__":
    checks = {"same": same, "bell": bell, "quiet": quiet, "messages": messages, "keys": keys}
    if len(sys.argv) < 2 or sys.argv[1] not in checks:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(0 if checks[sys.argv[1]](*sys.argv[2:]) else 1)
