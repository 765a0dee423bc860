#!/usr/bin/env python3
"""End-to-end hand-over between launches of the real program, under X.

Each test runs the program with private runtime and data folders, and with a
preloaded observer that logs every navigation request and every request to
bring a window forward (see instance_observe.c).

  instance_handover.py --program PATH --observe LIB --web-host HOST [unittest args]
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from harness import SessionBus

ARGS = None
HAND_OVER_BOUND = 10  # seconds a further launch may wait, at most


class Launches:
    """Launches of the program sharing one user's runtime folder."""

    def __init__(self):
        self.tmp = tempfile.mkdtemp(prefix="instance-e2e-")
        runtime = os.path.join(self.tmp, "run")
        os.mkdir(runtime, 0o700)
        self.log = os.path.join(self.tmp, "observe.log")
        self.env = dict(os.environ)
        for name in ("DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN"):
            self.env.pop(name, None)
        self.env.update({
            "XDG_RUNTIME_DIR": runtime,
            "HOME": os.path.join(self.tmp, "home"),
            "XDG_DATA_HOME": os.path.join(self.tmp, "data"),
            "XDG_CACHE_HOME": os.path.join(self.tmp, "cache"),
            "XDG_CONFIG_HOME": os.path.join(self.tmp, "config"),
            "LD_PRELOAD": ARGS.observe,
            "INSTANCE_OBSERVE_LOG": self.log,
            # Sanitizer builds: the observer is preloaded ahead of the runtime.
            "ASAN_OPTIONS": "verify_asan_link_order=0:" + os.environ.get("ASAN_OPTIONS", ""),
        })
        self.bus = SessionBus(self.env)
        self.procs = []

    def start(self, *args, env=None):
        self.last_err = os.path.join(self.tmp, "launch-%d.err" % len(self.procs))
        with open(self.last_err, "wb") as out:
            proc = subprocess.Popen([ARGS.program, *args], env=env or self.env,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=out)
        self.procs.append(proc)
        return proc

    def run(self, *args, env=None):
        """A further launch; returns (exit status, seconds it took)."""
        began = time.monotonic()
        proc = self.start(*args, env=env)
        status = proc.wait(timeout=HAND_OVER_BOUND + 5)
        return status, time.monotonic() - began

    def without_display(self, **extra):
        env = dict(self.env)
        for name in ("DISPLAY", "WAYLAND_DISPLAY"):
            env.pop(name, None)
        env.update(extra)
        return env

    def stderr_of_last(self):
        with open(self.last_err, encoding="utf-8", errors="replace") as f:
            return f.read()

    def events(self, pid=None, what=None):
        try:
            with open(self.log, encoding="utf-8", errors="replace") as f:
                lines = [l.rstrip("\n").split(" ", 3) for l in f]
        except FileNotFoundError:
            return []
        return [(int(p), int(t), w, d) for p, t, w, d in lines
                if (pid is None or int(p) == pid) and (what is None or w == what)]

    def wait_for(self, check, what, limit=60):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            if check():
                return
            time.sleep(0.02)
        raise AssertionError("timed out waiting for " + what + "; log:\n" + self.dump())

    def dump(self):
        try:
            with open(self.log, encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return "(empty)"

    def start_instance(self, *args):
        proc = self.start(*args)
        # The window's first load is requested once the setup hook has run,
        # after it registered the sign-in link listener.
        self.wait_for(lambda: self.events(proc.pid, "load_uri") or proc.poll() is not None,
                      "the instance's window")
        if proc.poll() is not None:
            raise AssertionError("the instance ended with %s" % proc.returncode)
        return proc

    def close(self):
        for proc in self.procs:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        try:
            self.bus.close()
        finally:
            shutil.rmtree(self.tmp, ignore_errors=True)


def finish(ticket):
    return "https://%s/auth/desktop/finish?ticket=%s" % (ARGS.web_host, ticket)


class HandOver(unittest.TestCase):
    def setUp(self):
        self.launches = Launches()

    def tearDown(self):
        self.launches.close()

    def finish_navigations(self, pid):
        return [d for _, _, _, d in self.launches.events(pid, "load_uri") if "/auth/desktop/" in d]

    def wait_navigations(self, pid, count):
        self.launches.wait_for(lambda: len(self.finish_navigations(pid)) >= count,
                               "%d navigations to the finishing page" % count)

    def test_sign_in_links_from_further_launches(self):
        L = self.launches
        instance = L.start_instance()
        presents_before = len(L.events(instance.pid, "present"))

        # The form in which the desktop passes an opened link: the deep-link
        # event and the second-launch handler each navigate.
        status, took = L.run("vantrope://auth?ticket=abc")
        self.assertEqual(status, 0)
        print("hand-over launch took %.0f ms" % (took * 1000))
        self.wait_navigations(instance.pid, 2)

        # Among other arguments: the handler alone.
        self.assertEqual(L.run("--flag", "vantrope://auth?ticket=d%20f")[0], 0)
        # Without a sign-in link: nothing.
        self.assertEqual(L.run()[0], 0)
        self.assertEqual(L.run("https://example.com/")[0], 0)
        self.assertEqual(L.run("vantrope://login?ticket=x")[0], 0)
        # Hand-overs are handled in order, so once this one shows, all the
        # ones before it have been handled completely.
        self.assertEqual(L.run("x", "vantrope://auth?ticket=end")[0], 0)
        self.wait_navigations(instance.pid, 4)

        self.assertEqual(self.finish_navigations(instance.pid),
                         [finish("abc"), finish("abc"), finish("d+f"), finish("end")])
        self.assertEqual(len(L.events(instance.pid, "present")) - presents_before, 4)
        # Further launches made no window and loaded nothing.
        others = [p.pid for p in L.procs if p is not instance]
        self.assertEqual([e for e in L.events() if e[0] in others], [])
        self.assertIsNone(instance.poll())

    def test_further_launch_without_a_display(self):
        L = self.launches
        instance = L.start_instance()
        # The dynamic linker's own account of what the further launch loads.
        loaded = os.path.join(L.tmp, "loaded")
        status, _ = L.run("vantrope://auth?ticket=nodisplay",
                          env=L.without_display(LD_DEBUG="files", LD_DEBUG_OUTPUT=loaded))
        self.assertEqual(status, 0, L.stderr_of_last())
        self.wait_navigations(instance.pid, 2)
        self.assertEqual(self.finish_navigations(instance.pid), [finish("nodisplay")] * 2)

        files = set()
        for name in os.listdir(L.tmp):
            if name.startswith("loaded."):
                with open(os.path.join(L.tmp, name), errors="replace") as f:
                    files |= {line.split("file=", 1)[1].split()[0] for line in f
                              if "file=" in line
                              and ("needed by" in line or "dynamically loaded" in line)}
        self.assertTrue(files, "LD_DEBUG reported nothing")
        print("a further launch loads: " + " ".join(sorted(files)))
        for heavy in ("libgtk", "libgdk", "libwebkit", "libjavascriptcore", "vantrope-window"):
            self.assertEqual([f for f in files if heavy in f], [], heavy)

    def test_first_launch_without_a_display_is_fatal(self):
        L = self.launches
        proc = L.start("vantrope://auth?ticket=x", env=L.without_display())
        self.assertEqual(proc.wait(timeout=60), 101)
        self.assertIn("error while running Vantrope: failed to initialise GTK: no display available\n",
                      L.stderr_of_last())

    def test_link_at_first_launch_has_no_effect(self):
        L = self.launches
        instance = L.start_instance("vantrope://auth?ticket=first")
        first_load = L.events(instance.pid, "load_uri")[0][3]
        self.assertNotIn("/auth/desktop/", first_load)
        self.assertEqual(L.run("x", "vantrope://auth?ticket=later")[0], 0)
        self.wait_navigations(instance.pid, 1)
        self.assertEqual(self.finish_navigations(instance.pid), [finish("later")])

    def test_twenty_launches_at_once_leave_one_instance(self):
        L = self.launches
        procs = [L.start() for _ in range(20)]
        L.wait_for(lambda: sum(p.poll() is not None for p in procs) >= 19,
                   "nineteen launches to end", limit=120)
        running = [p for p in procs if p.poll() is None]
        self.assertEqual(len(running), 1)
        self.assertEqual([p.returncode for p in procs if p is not running[0]], [0] * 19)
        L.wait_for(lambda: L.events(running[0].pid, "load_uri"), "the instance's window")
        self.assertEqual({e[0] for e in L.events(what="load_uri")}, {running[0].pid})

    def test_killed_instance_does_not_block_the_next(self):
        L = self.launches
        first = L.start_instance()
        first.send_signal(signal.SIGKILL)
        first.wait()
        second = L.start_instance()
        self.assertNotEqual(second.pid, first.pid)
        self.assertEqual(L.run("vantrope://auth?ticket=k")[0], 0)
        self.wait_navigations(second.pid, 2)
        self.assertIsNone(second.poll())


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--observe", required=True)
    parser.add_argument("--web-host", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
