#!/usr/bin/env python3
"""Time from a further launch's start to the running window's navigation
request, with the real program, median over the runs. Needs a display
(run under xvfb-run) and the navigation observer built with the tests.

  handover_bench.py --program PATH --observe LIB [--runs 20]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--observe", required=True)
    parser.add_argument("--runs", type=int, default=20)
    args = parser.parse_args()

    tmp = tempfile.mkdtemp(prefix="instance-bench-")
    runtime = os.path.join(tmp, "run")
    os.mkdir(runtime, 0o700)
    log = os.path.join(tmp, "observe.log")
    env = dict(os.environ)
    env.update({"XDG_RUNTIME_DIR": runtime, "HOME": os.path.join(tmp, "home"),
                "XDG_DATA_HOME": os.path.join(tmp, "data"),
                "XDG_CACHE_HOME": os.path.join(tmp, "cache"),
                "LD_PRELOAD": args.observe, "INSTANCE_OBSERVE_LOG": log})

    def lines():
        try:
            with open(log, encoding="utf-8", errors="replace") as f:
                return [l.split(" ", 3) for l in f.read().splitlines()]
        except FileNotFoundError:
            return []

    def wait_for(check, limit=60):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            found = check()
            if found:
                return found
            time.sleep(0.001)
        raise SystemExit("timed out")

    instance = subprocess.Popen([args.program], env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
    try:
        wait_for(lambda: any(int(l[0]) == instance.pid and l[2] == "load_uri" for l in lines()))
        to_navigation, to_exit = [], []
        for i in range(args.runs):
            ticket = "bench%d" % i
            began = time.monotonic_ns() // 1000  # CLOCK_MONOTONIC, as the observer
            launch = subprocess.Popen([args.program, "vantrope://auth?ticket=" + ticket], env=env,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            status = launch.wait(timeout=15)
            ended = time.monotonic_ns() // 1000
            if status != 0:
                raise SystemExit("launch %d ended with %d" % (i, status))
            seen = wait_for(lambda: [int(l[1]) for l in lines()
                                     if l[2] == "load_uri" and l[3].endswith("ticket=" + ticket)])
            to_navigation.append((seen[0] - began) / 1000)
            to_exit.append((ended - began) / 1000)
        print("runs: %d" % args.runs)
        print("further launch start -> navigation request (median): %.1f ms"
              % statistics.median(to_navigation))
        print("further launch start -> its exit (median): %.1f ms" % statistics.median(to_exit))
    finally:
        instance.kill()
        instance.wait()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
