#!/usr/bin/env python3
"""Runs test suites as several copies at once, for several rounds, pinned to two cores.

A suite that passes on an idle machine can fail when it shares two cores with copies of itself,
which is what a CI runner under load looks like. Each copy runs the suite's program exactly as CTest
would (its runner script, environment and working directory), under the test watchdog, so a hang is
reported by the name of the test that hung. Every failure and hang is listed by test name, and the
output of each failing copy is kept under <build>/stress/.

Usage: stress.py BUILD_DIR PRESET [SUITE ...]   (no suite: every suite of the preset)
Settings: STRESS_COPIES (4), STRESS_ROUNDS (2), STRESS_CPUS ("0,1"), STRESS_TIMEOUT (seconds a copy
may run before it is killed and reported as hung; 600), FERNE_TEST_WATCHDOG_SECONDS (the per-test
bound inside each copy; 120).
"""

import json
import os
import re
import shutil
import subprocess
import sys
import time
from collections import Counter
from pathlib import Path


def setting(name, default):
    value = os.environ.get(name, default)
    return value


def preset_environment(preset):
    """The environment the test preset gives CTest (TSAN_OPTIONS, say), which CTest's listing omits."""
    source = Path(__file__).resolve().parents[2]
    presets = json.loads((source / "CMakePresets.json").read_text())
    for entry in presets.get("testPresets", []):
        if entry["name"] == preset:
            return {key: value.replace("${sourceDir}", str(source))
                    for key, value in entry.get("environment", {}).items()}
    return {}


def suites_of(preset):
    listing = subprocess.run(["ctest", "--preset", preset, "--show-only=json-v1"], check=True,
                             capture_output=True, text=True).stdout
    base = dict(os.environ)
    base.update(preset_environment(preset))
    suites = {}
    for test in json.loads(listing)["tests"]:
        if "command" not in test:  # its program is not built
            continue
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        environment = dict(base)
        for entry in properties.get("ENVIRONMENT", []):
            key, _, value = entry.partition("=")
            environment[key] = value
        suites[test["name"]] = {
            "command": test["command"],
            "cwd": properties.get("WORKING_DIRECTORY"),
            "env": environment,
            "skip": properties.get("SKIP_RETURN_CODE"),
        }
    return suites


FAILED = re.compile(r"^\[  FAILED  \] (\S+?)(?:,| \(|$)", re.M)
HUNG = re.compile(r"^\[   HUNG   \] (\S+)", re.M)


def run_round(name, suite, copies, cpus, timeout, logs, round_number):
    """Starts `copies` copies of one suite at once; returns (problems, outputs of failed copies)."""
    running = []
    for copy in range(copies):
        log_path = logs / f"{name}-round{round_number}-copy{copy}.log"
        log = open(log_path, "w+")
        command = ["taskset", "-c", cpus] + suite["command"]
        process = subprocess.Popen(command, cwd=suite["cwd"], env=suite["env"], stdout=log,
                                   stderr=subprocess.STDOUT, start_new_session=True)
        running.append((process, log, log_path))
    deadline = time.monotonic() + timeout
    problems = []
    for process, log, log_path in running:
        try:
            status = process.wait(timeout=max(1, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, 9)
            process.wait()
            status = None
        log.seek(0)
        output = log.read()
        log.close()
        if status == 0 or (suite["skip"] is not None and status == suite["skip"]):
            log_path.unlink()
            continue
        hung = list(dict.fromkeys(HUNG.findall(output)))
        failed = [t for t in FAILED.findall(output) if t not in hung and not t.endswith(":")]
        if status is None:
            problems.append(("hang", f"{name} (killed after {timeout} s, no test named)", log_path))
        for test in hung:
            problems.append(("hang", test, log_path))
        for test in dict.fromkeys(failed):
            problems.append(("fail", test, log_path))
        if status is not None and not hung and not failed:
            problems.append(("fail", f"{name} (exit status {status}, no failed test named)", log_path))
    return problems


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    build, preset, wanted = Path(sys.argv[1]), sys.argv[2], sys.argv[3:]
    copies = int(setting("STRESS_COPIES", "4"))
    rounds = int(setting("STRESS_ROUNDS", "2"))
    cpus = setting("STRESS_CPUS", "0,1")
    timeout = int(setting("STRESS_TIMEOUT", "600"))
    suites = suites_of(preset)
    unknown = [w for w in wanted if w not in suites]
    if unknown:
        print(f"stress: no such suite built in preset {preset}: {' '.join(unknown)}", file=sys.stderr)
        return 2
    chosen = wanted or sorted(suites)
    logs = build / "stress"
    shutil.rmtree(logs, ignore_errors=True)
    logs.mkdir(parents=True)

    print(f"stress: {len(chosen)} suite(s), {copies} copies at once x {rounds} rounds on CPUs {cpus}",
          flush=True)
    counts = Counter()
    first_log = {}
    started = time.monotonic()
    for round_number in range(1, rounds + 1):
        for name in chosen:
            began = time.monotonic()
            problems = run_round(name, suites[name], copies, cpus, timeout, logs, round_number)
            for kind, test, log_path in problems:
                counts[(kind, test)] += 1
                first_log.setdefault((kind, test), log_path)
            verdict = "ok" if not problems else f"{len(problems)} problem(s)"
            print(f"  round {round_number} {name}: {verdict} ({time.monotonic() - began:.0f} s)",
                  flush=True)
    print(f"stress: done in {time.monotonic() - started:.0f} s", flush=True)
    if not counts:
        print(f"stress: no failure or hang in {len(chosen) * copies * rounds} runs")
        return 0
    for (kind, test), count in sorted(counts.items()):
        label = "HUNG  " if kind == "hang" else "FAILED"
        print(f"  {label} {test}: {count} of {copies * rounds} runs (e.g. {first_log[(kind, test)]})")
    return 1


if __name__ == "__main__":
    sys.exit(main())
