#!/usr/bin/env python3
"""A further launch of the real program, side by side with a program that only
links GTK and the web engine and returns from main. Needs a display for the
running instance (run under xvfb-run) and the navigation observer built with
the tests. Further launches run without a display, as from a terminal.

For each run, in turn: the linked program's start -> exit, then a further
launch `vantrope vantrope://auth?ticket=...`: its start -> the running
window's navigation request for that ticket (logged with the same monotonic
clock by the observer), its start -> exit, and its peak resident memory.
Medians over the runs; the peak memory's largest value as well.

  handover_bench.py --program PATH --observe LIB --linked-noop PATH [--runs 20]
                    [--further-with-display]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import time


def spawn_and_wait(argv, env):
    """(microseconds from start to exit, exit status, peak resident KiB)."""
    began = time.monotonic_ns() // 1000
    pid = os.posix_spawn(argv[0], argv, env)
    _, status, usage = os.wait4(pid, 0)
    ended = time.monotonic_ns() // 1000
    return began, ended, os.waitstatus_to_exitcode(status), usage.ru_maxrss


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--observe", required=True)
    parser.add_argument("--linked-noop", required=True)
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--further-with-display", action="store_true",
                        help="leave DISPLAY to further launches (a program that needs one)")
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
    further_env = dict(env) if args.further_with_display else {
        k: v for k, v in env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    noop_env = {k: v for k, v in env.items() if k not in ("LD_PRELOAD",)}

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
        to_navigation, to_exit, peak_kib, noop_exit, noop_kib = [], [], [], [], []
        for i in range(args.runs):
            began, ended, status, kib = spawn_and_wait([args.linked_noop], noop_env)
            if status != 0:
                raise SystemExit("the linked program ended with %d" % status)
            noop_exit.append((ended - began) / 1000)
            noop_kib.append(kib)

            ticket = "bench%d" % i
            began, ended, status, kib = spawn_and_wait(
                [args.program, "vantrope://auth?ticket=" + ticket], further_env)
            if status != 0:
                raise SystemExit("launch %d ended with %d" % (i, status))
            seen = wait_for(lambda: [int(l[1]) for l in lines()
                                     if l[2] == "load_uri" and l[3].endswith("ticket=" + ticket)])
            to_navigation.append((seen[0] - began) / 1000)
            to_exit.append((ended - began) / 1000)
            peak_kib.append(kib)
        med = statistics.median
        print("runs: %d" % args.runs)
        print("further launch start -> navigation request (median): %.1f ms" % med(to_navigation))
        print("further launch start -> its exit (median): %.1f ms" % med(to_exit))
        print("linked GTK + web engine program start -> exit (median): %.1f ms" % med(noop_exit))
        print("ratio of the two exits: %.2f" % (med(to_exit) / med(noop_exit)))
        print("further launch peak resident memory: median %.1f MB, largest %.1f MB"
              % (med(peak_kib) / 1024, max(peak_kib) / 1024))
        print("linked program peak resident memory (median): %.1f MB" % (med(noop_kib) / 1024))
    finally:
        instance.kill()
        instance.wait()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
