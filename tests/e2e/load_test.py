#!/usr/bin/env python3
"""Load and fault tests of the real program in a real window (run under Xvfb).

The harness serves the development front end on 127.0.0.1:3000: a page that
asks for one step at a time, carries it out through the page bridge and posts
what it saw. A stand-in git first on PATH hands ordinary work to the real git
and misbehaves for repositories whose folder name asks it to: killed by a
signal, hanging like a remote that never answers, 200 MB on standard error,
or slow. Every run gets private HOME/XDG folders.

  load_test.py PROGRAM [unittest args]
"""
import argparse
import ctypes
import json
import os
import pathlib
import queue
import shutil
import signal
import socket
import struct
import subprocess
import sys
import threading
import time
import unittest
import http.server

import harness
from harness import PageHandler

HERE = pathlib.Path(__file__).resolve().parent
PROGRAM = None
FRONT_END_PORT = 3000
IDENTIFIER = "com.vantrope.desktop"  # replaced from the socket found at run time

FAKE_GIT = r"""#!/bin/sh
# Misbehaves by the name of the working folder; otherwise the real git.
case "$PWD" in
  */killed*) echo $$ >> "$MARKS/killed"; kill -KILL $$ ;;
  */hang*)   echo $$ >> "$MARKS/hang"; exec sleep 600 ;;
  */flood*)  head -c 209715200 /dev/zero | tr '\0' x >&2; exit 1 ;;
  */slow*)   sleep 2 ;;
esac
exec "$REAL_GIT" "$@"
"""


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS")


def children(pid):
    """(pid, state) of every process whose parent is `pid`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                text = stat.read()
        except OSError:
            continue
        fields = text[text.rindex(")") + 2:].split()
        if int(fields[1]) == pid:
            found.append((int(entry), fields[0]))
    return found


class Front:
    """The front end: hands out steps and collects results and marks."""

    def __init__(self, on_mark):
        self.steps = queue.Queue()
        self.results = queue.Queue()
        self.marks = []
        # Steps whose page went before it read them, and what the program
        # wrote: both go into the message of a step that gets no result.
        self.lost_steps = []
        self.program_output = lambda: ""
        front = self

        class Handler(PageHandler):
            def do_GET(self):
                if self.path in ("/", "/index.html"):
                    self.reply((HERE / "load_page/index.html").read_bytes(), "text/html")
                elif self.path == "/next":
                    try:
                        step = front.steps.get(timeout=20)
                    except queue.Empty:
                        step = {"name": "again"}  # the page asks again
                    try:
                        self.reply(json.dumps(step).encode(), "application/json")
                    except (BrokenPipeError, ConnectionResetError):
                        front.lost_steps.append(step["name"])
                else:
                    self.send_error(404)

            def do_POST(self):
                body = json.loads(self.rfile.read(int(self.headers.get("Content-Length", 0))))
                if self.path == "/mark":
                    on_mark(body)
                    front.marks.append(body)
                else:
                    front.results.put(body)
                self.reply(b"{}", "application/json")

        http.server.ThreadingHTTPServer.allow_reuse_address = True
        http.server.ThreadingHTTPServer.daemon_threads = True
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", FRONT_END_PORT), Handler)
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def run(self, step, timeout=90):
        self.steps.put(step)
        try:
            got = self.results.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError(f"no result for step {step['name']}; steps taken by a page "
                                 f"that went: {self.lost_steps}; the program wrote:\n"
                                 f"{self.program_output()[-3000:]}")
        if got["name"] == "error":
            raise AssertionError(f"page error: {got['result']}")
        assert got["name"] == step["name"], got
        return got["result"]

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class Sandbox(harness.Sandbox):
    """A program run with the stand-in git (or none) and repositories."""

    def __init__(self, git_on_path=True):
        self.git_on_path = git_on_path
        super().__init__("vantrope-load-")
        self.repos = {}

    def prepare(self, env):
        git_on_path = self.git_on_path
        bin_dir = self.root / "bin"
        bin_dir.mkdir()
        self.marks = self.root / "marks"
        self.marks.mkdir()
        if git_on_path:
            fake = bin_dir / "git"
            fake.write_text(FAKE_GIT)
            fake.chmod(0o755)
            env["REAL_GIT"] = shutil.which("git")
            env["MARKS"] = str(self.marks)
        # Only the tools the stand-in needs; without it, no git at all.
        tools = self.root / "tools"
        tools.mkdir()
        for tool in ("sh", "head", "tr", "sleep", "kill"):
            where = shutil.which(tool)
            if where:
                (tools / tool).symlink_to(where)
        env["PATH"] = f"{bin_dir}:{tools}"

    def repo(self, name, files=()):
        path = self.root / name
        path.mkdir()
        run = dict(cwd=path, env={**self.env, "PATH": os.environ["PATH"]}, check=True,
                   capture_output=True)
        subprocess.run(["git", "init", "-q"], **run)
        for file, text in files:
            (path / file).write_text(text)
        if files:
            subprocess.run(["git", "add", "."], **run)
            subprocess.run(["git", "commit", "-q", "-m", "first"], **run)
        self.repos[name] = str(path)
        return str(path)

    def git(self, name, *args):
        return subprocess.run(["git", *args], cwd=self.repos[name],
                              env={**self.env, "PATH": os.environ["PATH"]}, check=True,
                              capture_output=True, text=True).stdout

    def start(self):
        return super().start(PROGRAM)

    def socket_path(self):
        found = list((self.root / "runtime").glob("*.sock"))
        return found[0] if found else None


def stop(process):
    if process.poll() is None:
        process.kill()
        process.wait()


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]


def close_window(pid):
    """Asks the program's windows to close as a window manager's close button does:
    a WM_DELETE_WINDOW message, which the toolkit turns into its close request."""
    found = subprocess.run(["xdotool", "search", "--all", "--pid", str(pid), "--name", ""],
                           capture_output=True, text=True).stdout.split()
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    protocols = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    delete = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    for window in found:
        event = _ClientMessage(type=33, send_event=1, display=display, window=int(window),
                               message_type=protocols, format=32)
        event.data[0] = delete
        event.data[1] = 0  # CurrentTime
        x11.XSendEvent(display, int(window), 0, 0, ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)
    return found


def hand_over(path, body, read_answer=True, timeout=5.0):
    """One peer: sends `body` (bytes, length prefix included) and returns the answer byte."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as peer:
        peer.settimeout(timeout)
        peer.connect(str(path))
        try:
            peer.sendall(body)
            peer.shutdown(socket.SHUT_WR)
        except OSError:
            return b""  # dropped while sending: what an oversized message gets
        if not read_answer:
            return b""
        try:
            return peer.recv(1)
        except OSError:
            return b""


def message(obj):
    body = json.dumps(obj).encode()
    return struct.pack(">I", len(body)) + body


class LoadAndFaults(unittest.TestCase):
    def test_bursts_navigation_faults_hand_over_abuse_and_close(self):
        sandbox = Sandbox()
        self.addCleanup(sandbox.close)
        good = sandbox.repo("good", [("tracked.txt", "one\n")])
        (pathlib.Path(good) / "tracked.txt").write_text("one\ntwo\n")
        (pathlib.Path(good) / "new.txt").write_text("new\n")
        top = sandbox.git("good", "rev-parse", "--show-toplevel").strip()
        status = sandbox.git("good", "status", "--porcelain=v2", "--branch", "-z",
                             "--untracked-files=all")
        branches = sandbox.git("good", "branch", "--format=%(refname:short)")
        diff = sandbox.git("good", "diff", "--", "tracked.txt")
        for name in ("killed", "hang", "flood", "slow"):
            sandbox.repo(name)

        mix = [
            ("git_status", {"repo": good}), ("git_check", {"repo": good}),
            ("git_branches", {"repo": good}),
            ("git_diff", {"repo": good, "file": "tracked.txt", "mode": "unstaged"}),
            ("git_diff", {"repo": good, "file": "tracked.txt", "mode": "staged"}),
            ("git_stage", {"repo": good, "files": ["../outside"]}),
            ("git_diff", {"repo": good, "file": "tracked.txt", "mode": "both"}),
            ("git_switch", {"repo": good, "branch": "-f", "create": False}),
        ]
        expect = [
            {"ok": True, "value": status}, {"ok": True, "value": top},
            {"ok": True, "value": branches}, {"ok": True, "value": diff},
            {"ok": True, "value": ""}, {"ok": False, "value": "refused path: ../outside"},
            {"ok": False, "value": "mode must be staged, unstaged or untracked"},
            {"ok": False, "value": "refused branch: -f"},
        ]

        process = None
        rss = []
        front = Front(lambda mark: rss.append(rss_kib(process.pid)) if "burst" in mark else None)
        front.program_output = sandbox.stderr
        self.addCleanup(front.close)
        process = sandbox.start()
        self.addCleanup(stop, process)
        figures = {}

        # 1. 2,000 calls in five bursts of 200.
        t0 = time.monotonic()
        report = front.run({"name": "bursts", "count": 5, "size": 200,
                            "mix": [[c, a] for c, a in mix], "expect": expect}, timeout=150)
        print("bursts:", json.dumps({"gaps": [b["longestGapMs"] for b in report["bursts"]],
                                     "frames": [b["frames"] for b in report["bursts"]],
                                     "rss": rss, "seconds": round(time.monotonic() - t0)}),
              file=sys.stderr)
        for i, b in enumerate(report["bursts"]):
            with self.subTest(burst=i):
                self.assertEqual(b["settledOnce"], b["calls"])
                self.assertEqual(b["wrongCount"], 0, b["wrong"])
        # The longest event-loop gap is a speed figure, not a pass mark: it is
        # printed with the other figures (goal: 100 ms), since on a shared,
        # oversubscribed machine it measures the machine as much as the program.
        growth_mib = (max(rss[1:]) - rss[0]) / 1024
        self.assertLessEqual(growth_mib, 10, f"RSS after each burst (KiB): {rss}")
        figures["bursts"] = {"longest frame gaps (ms)": [round(b["longestGapMs"], 1)
                                                          for b in report["bursts"]],
                             "rss after each burst (KiB)": rss,
                             "growth after the first burst (MiB)": round(growth_mib, 2)}

        # 2. Fifty calls in flight when the page reloads.
        front.steps.put({"name": "navigate", "slow": sandbox.repos["slow"], "calls": 50,
                         "settleMs": 300})
        after = front.run({"name": "after_navigate", "repo": good, "top": top,
                           "waitMs": 3000})
        self.assertEqual(after["errors"], [])
        self.assertEqual((after["answered"], after["right"]), (40, 40))
        self.assertIsNone(process.poll())

        # 3. Git failing in every way at once, ordinary calls alongside.
        faults = front.run({"name": "faults", "killed": sandbox.repos["killed"],
                            "flood": sandbox.repos["flood"], "hang": sandbox.repos["hang"],
                            "good": good, "top": top, "ordinary": 50, "startMs": 500},
                           timeout=120)
        self.assertEqual(faults["ordinaryRight"], 50)
        self.assertFalse(faults["killed"]["ok"])
        self.assertFalse(faults["flood"]["ok"])
        self.assertGreaterEqual(faults["flood"]["length"], 200 * 1024 * 1024 - 2)
        self.assertTrue((sandbox.marks / "hang").exists(), "the hanging run never started")
        self.assertNotIn({"hang": "answered"}, front.marks)
        zombies = [c for c in children(process.pid) if c[1] == "Z"]
        self.assertEqual(zombies, [], "the program leaves ended children unreaped")
        figures["faults"] = {"ordinary calls beside the faults (ms)": round(faults["ordinaryMs"]),
                             "killed answer": faults["killed"]["head"],
                             "flood answer length": faults["flood"]["length"]}

        # 4. Hand-over abuse: a thousand well-formed hand-overs as fast as
        #    they go, then oversized, malformed and silent peers.
        path = sandbox.socket_path()
        self.assertIsNotNone(path, "no hand-over socket in the runtime folder")
        plain = message({"cwd": "/", "args": [PROGRAM], "token": ""})
        answers = []
        started = time.monotonic()

        def peer_loop(n):
            for _ in range(n):
                answers.append(hand_over(path, plain))

        threads = [threading.Thread(target=peer_loop, args=(125,)) for _ in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        seconds = time.monotonic() - started
        self.assertEqual(sum(1 for a in answers if len(a) == 1), 1000)
        bad = [
            struct.pack(">I", 0),
            struct.pack(">I", 0xFFFFFFFF),
            struct.pack(">I", (1 << 20) + 1) + b"x" * 65536,
            struct.pack(">I", 5) + b"nope!",
            message(["not", "an", "object"]),
            message({"cwd": 1, "args": []}),
            message({"cwd": "/", "args": [1]}),
            struct.pack(">I", 100) + b"{\"cwd\":",
            b"\x00\x00",
        ]
        for body in bad:
            with self.subTest(body=body[:16]):
                self.assertEqual(hand_over(path, body), b"")
        silent = [socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) for _ in range(40)]
        for s in silent:
            s.setblocking(False)
            try:
                s.connect(str(path))
            except (BlockingIOError, OSError):
                pass
        self.addCleanup(lambda: [s.close() for s in silent])
        # With forty silent peers held open, a further launch still gets
        # through and the page is still served.
        launch = subprocess.run([PROGRAM], env=sandbox.env, capture_output=True, timeout=30)
        self.assertEqual(launch.returncode, 0, launch.stderr)
        calls = front.run({"name": "calls", "repo": good, "top": top, "count": 50})
        self.assertEqual(calls["right"], 50)
        figures["hand-over"] = {"1000 hand-overs (s)": round(seconds, 2)}
        figures["seconds up to the close"] = round(time.monotonic() - t0)
        for s in silent:
            s.close()

        # 5. The window closes with the hanging git run still in flight.
        hung = children(process.pid)
        started = time.monotonic()
        self.assertTrue(close_window(process.pid), "no window of the program found")
        try:
            code = process.wait(15)
        except subprocess.TimeoutExpired:
            self.fail(f"the program did not end within 15 s of the close; children {hung}")
        figures["close"] = {"seconds to exit": round(time.monotonic() - started, 2),
                            "exit status": code}
        self.assertEqual(code, 0, sandbox.stderr()[-2000:])
        hang_pids = [int(p) for p in (sandbox.marks / "hang").read_text().split()]
        self.addCleanup(lambda: [os.kill(p, signal.SIGKILL) for p in hang_pids
                                 if os.path.exists(f"/proc/{p}")])
        figures["close"]["hung git still running after exit"] = [
            p for p in hang_pids if os.path.exists(f"/proc/{p}")]
        self.assertNotIn("AddressSanitizer", sandbox.stderr())
        print(json.dumps(figures, indent=1), file=sys.stderr)

    def test_git_missing_every_call_answered(self):
        sandbox = Sandbox(git_on_path=False)
        self.addCleanup(sandbox.close)
        front = Front(lambda mark: None)
        front.program_output = sandbox.stderr
        self.addCleanup(front.close)
        repo = sandbox.root / "home"
        process = sandbox.start()
        self.addCleanup(stop, process)
        calls = front.run({"name": "calls", "repo": str(repo), "top": "", "count": 50})
        self.assertEqual(calls["right"], 0)
        self.assertEqual(calls["errors"], [])
        # Each call got its own answer: the install message, never a success.
        missing = front.run({"name": "bursts", "count": 1, "size": 50,
                             "mix": [["git_status", {"repo": str(repo)}]],
                             "expect": [{"ok": False, "value": None}]})
        self.assertEqual(missing["bursts"][0]["settledOnce"], 50)
        self.assertIn("Git isn't installed", missing["bursts"][0]["wrong"][0]["answer"]["value"])
        self.assertFalse(missing["bursts"][0]["wrong"][0]["answer"]["ok"])
        self.assertIsNone(process.poll())


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    options, rest = parser.parse_known_args()
    PROGRAM = options.program
    unittest.main(argv=[sys.argv[0], "-v", *rest])
