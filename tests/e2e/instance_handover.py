#!/usr/bin/env python3
"""End-to-end hand-over between launches of the real program, under X.

Each test runs the program with private runtime and data folders, and with a
preloaded observer that logs every navigation request and every request to
bring a window forward (see instance_observe.c).

  instance_handover.py --program PATH --observe LIB --web-host HOST [unittest args]
"""

import argparse
import http.server
import os
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from harness import PageHandler, SessionBus

ARGS = None
HAND_OVER_BOUND = 10  # seconds a further launch may wait, at most


class Launches:
    """Launches of the program sharing one user's runtime folder."""

    def __init__(self, extra_env=None):
        self.tmp = tempfile.mkdtemp(prefix="instance-e2e-")
        self.log = os.path.join(self.tmp, "observe.log")
        self.env = dict(os.environ)
        for name in ("DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN"):
            self.env.pop(name, None)
        self.env.update({
            "HOME": os.path.join(self.tmp, "home"),
            "LD_PRELOAD": ARGS.observe,
            "INSTANCE_OBSERVE_LOG": self.log,
            # Sanitizer builds: the observer is preloaded ahead of the runtime.
            "ASAN_OPTIONS": "verify_asan_link_order=0:" + os.environ.get("ASAN_OPTIONS", ""),
            **(extra_env or {}),
        })
        self.fresh_folders("")
        self.bus = SessionBus(self.env)
        self.procs = []

    def fresh_folders(self, tag):
        """Runtime, data, cache and settings folders no launch has used: the next
        instance starts as on a new machine, with no instance before it."""
        runtime = os.path.join(self.tmp, tag + "run")
        os.mkdir(runtime, 0o700)
        self.env.update({
            "XDG_RUNTIME_DIR": runtime,
            "XDG_DATA_HOME": os.path.join(self.tmp, tag + "data"),
            "XDG_CACHE_HOME": os.path.join(self.tmp, tag + "cache"),
            "XDG_CONFIG_HOME": os.path.join(self.tmp, tag + "config"),
        })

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

    def end(self, proc):
        if proc.poll() is None:
            proc.kill()
            proc.wait()

    def close(self):
        for proc in self.procs:
            self.end(proc)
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
        # event and the second-launch handler each ask for the finishing page,
        # which is one navigation.
        status, took = L.run("vantrope://auth?ticket=abc")
        self.assertEqual(status, 0)
        print("hand-over launch took %.0f ms" % (took * 1000))
        self.wait_navigations(instance.pid, 1)

        # Among other arguments: the handler alone.
        self.assertEqual(L.run("--flag", "vantrope://auth?ticket=d%20f")[0], 0)
        # Without a sign-in link: nothing.
        self.assertEqual(L.run()[0], 0)
        self.assertEqual(L.run("https://example.com/")[0], 0)
        self.assertEqual(L.run("vantrope://login?ticket=x")[0], 0)
        # Hand-overs are handled in order, so once this one shows, all the
        # ones before it have been handled completely.
        self.assertEqual(L.run("x", "vantrope://auth?ticket=end")[0], 0)
        self.wait_navigations(instance.pid, 3)

        self.assertEqual(self.finish_navigations(instance.pid),
                         [finish("abc"), finish("d+f"), finish("end")])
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
        self.wait_navigations(instance.pid, 1)
        self.assertEqual(self.finish_navigations(instance.pid), [finish("nodisplay")])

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
        self.wait_navigations(second.pid, 1)
        self.assertIsNone(second.poll())


FRONT_END_PORT = 3000
START_PAGE = b"""<!doctype html><meta charset="utf-8"><title>start</title>
<script>addEventListener('load', () => fetch('/loaded'));</script>"""
FINISH_PATH = "/auth/desktop/finish"
DONE_PATH = "/auth/desktop/done"


class Visits:
    """What the development server and the web application's origin were asked
    for during one run: (monotonic time, what, detail), in order."""

    def __init__(self):
        self.changed = threading.Condition()
        self.seen = []

    def add(self, what, detail=""):
        with self.changed:
            self.seen.append((time.monotonic(), what, detail))
            self.changed.notify_all()

    def first(self, what, detail="", limit=30):
        """The time `what` was first asked for, waiting for it up to `limit` seconds."""
        deadline = time.monotonic() + limit
        with self.changed:
            while True:
                found = [t for t, w, d in self.seen if w == what and d == detail]
                if found or time.monotonic() >= deadline:
                    return found[0] if found else None
                self.changed.wait(max(0, deadline - time.monotonic()))

    def count(self, what, detail=""):
        with self.changed:
            return sum(1 for _, w, d in self.seen if w == what and d == detail)


class Servers:
    """The development server on its fixed port, and a proxy that serves the web
    application's https origin itself, with a certificate made for the run
    (the observer tells the engine to take any). `visits` is the current run's."""

    def __init__(self, tmp, redirect_of):
        self.visits = Visits()
        cert, key = os.path.join(tmp, "cert.pem"), os.path.join(tmp, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj",
                        "/CN=" + ARGS.web_host, "-keyout", key, "-out", cert],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(cert, key)
        servers = self

        class Front(PageHandler):
            def do_GET(self):
                visits = servers.visits
                if self.path == "/":
                    visits.add("start")
                    self.reply(START_PAGE, "text/html")
                elif self.path == "/loaded":
                    visits.add("loaded")
                    self.reply(b"", "text/plain")
                else:
                    visits.add("front", self.path)
                    self.send_error(404)

        class WebOrigin(PageHandler):
            protocol_version = "HTTP/1.1"  # the tunnel stays open for the requests through it

            def do_CONNECT(self):
                if self.path != ARGS.web_host + ":443":
                    servers.visits.add("tunnel", self.path)
                    self.send_error(403)
                    return
                self.send_response(200)
                self.end_headers()
                self.wfile.flush()
                try:
                    self.request = tls.wrap_socket(self.connection, server_side=True)
                except (OSError, ssl.SSLError):
                    self.close_connection = True
                    return
                self.setup()  # reads and writes through the TLS layer from here on
                self.close_connection = False

            def do_GET(self):
                visits = servers.visits
                path, _, query = self.path.partition("?")
                ticket = query.removeprefix("ticket=")
                if path == FINISH_PATH and redirect_of(ticket):
                    visits.add("finish", ticket)
                    self.send_response(302)
                    self.send_header("Location", "https://%s%s?ticket=%s"
                                     % (ARGS.web_host, DONE_PATH, ticket))
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                elif path in (FINISH_PATH, DONE_PATH):
                    visits.add("finish" if path == FINISH_PATH else "done", ticket)
                    self.reply(b"<!doctype html><title>signed in</title>", "text/html")
                else:
                    visits.add("web", self.path)
                    self.send_error(404)

        http.server.ThreadingHTTPServer.allow_reuse_address = True
        http.server.ThreadingHTTPServer.daemon_threads = True
        self.front = http.server.ThreadingHTTPServer(("127.0.0.1", FRONT_END_PORT), Front)
        self.proxy = http.server.ThreadingHTTPServer(("127.0.0.1", 0), WebOrigin)
        self.proxy_address = "http://127.0.0.1:%d" % self.proxy.server_address[1]
        for server in (self.front, self.proxy):
            threading.Thread(target=server.serve_forever, daemon=True).start()

    def close(self):
        for server in (self.front, self.proxy):
            server.shutdown()
            server.server_close()


# When a sign-in link is handed over, after the start of a fresh instance: so
# many seconds after the start page was asked for, or after it had loaded.
# Fifty starts go through them five times, finishing pages that redirect in
# every second round.
MOMENTS = [("start", 0.0), ("start", 0.1), ("start", 0.2), ("start", 0.3),
           ("loaded", 0.0), ("loaded", 0.0), ("loaded", 0.05), ("loaded", 0.1),
           ("loaded", 0.2), ("loaded", 0.4)]
FRESH_STARTS = int(os.environ.get("SIGN_IN_FRESH_STARTS", "50"))
# After the last page of a sign-in, how long a repeated request is waited for.
SETTLE = 0.3


def last_lines(path, count=20):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read().splitlines()[-count:]


class FirstHandOver(unittest.TestCase):
    """The first sign-in link after the program starts, handed over at a spread
    of moments around the start page's load, with a finishing page that shows
    at once and with one that redirects."""

    def test_first_sign_in_after_start_reaches_the_finishing_page_once(self):
        redirected = lambda ticket: ticket.endswith("r")
        L = Launches()
        self.addCleanup(L.close)
        servers = Servers(L.tmp, redirected)
        self.addCleanup(servers.close)
        L.env["INSTANCE_OBSERVE_PROXY"] = servers.proxy_address

        began = time.monotonic()
        faults = []
        for run in range(FRESH_STARTS):
            # Every moment in turn, each round of them with one kind of finishing page.
            anchor, delay = MOMENTS[run % len(MOMENTS)]
            ticket = "%d%s" % (run, "r" if run // len(MOMENTS) % 2 else "p")
            visits = servers.visits = Visits()
            L.fresh_folders("%d-" % run)
            instance = L.start()
            instance_err = L.last_err
            at = visits.first(anchor)
            if at is None:
                faults.append((run, anchor, delay, "the start page never %s; status %s"
                               % (anchor, instance.poll())))
                L.end(instance)
                continue
            time.sleep(max(0.0, at + delay - time.monotonic()))
            status, _ = L.run("vantrope://auth?ticket=" + ticket)
            last = "done" if redirected(ticket) else "finish"
            reached = visits.first(last, ticket, limit=HAND_OVER_BOUND)
            if reached is not None:
                time.sleep(max(0.0, reached + SETTLE - time.monotonic()))
            counts = {what: visits.count(what, detail) for what, detail in
                      (("start", ""), ("finish", ticket), ("done", ticket))}
            wanted = {"start": 1, "finish": 1, "done": 1 if redirected(ticket) else 0}
            if status != 0 or counts != wanted or instance.poll() is not None:
                faults.append((run, anchor, delay, "launch status %s, asked for %s, instance %s; "
                               "requests: %s; the instance wrote: %s" % (status, counts, instance.poll(), [
                                   "%.2f %s %s" % (t - at, w, d) for t, w, d in visits.seen],
                                   last_lines(instance_err))))
            L.end(instance)
        took = time.monotonic() - began
        print("%d fresh starts, %d lost or repeated sign-ins, in %.0f s"
              % (FRESH_STARTS, len(faults), took))
        self.assertEqual(faults, [], "\n".join(map(str, faults)))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--observe", required=True)
    parser.add_argument("--web-host", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
