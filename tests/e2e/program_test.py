#!/usr/bin/env python3
"""End-to-end tests of the real program in a real window (run under Xvfb).

The harness serves the development front end on 127.0.0.1:3000: a page that
fetches a plan of calls, makes them one after another through the page bridge
and posts the outcomes back. Every run gets private HOME/XDG folders, so the
program's single-instance guard, browsing data and default-browser choice
are the test's own.
"""
import argparse
import hashlib
import http.server
import json
import os
import pathlib
import signal
import subprocess
import sys
import threading
import time
import unittest

import harness
from harness import PageHandler

HERE = pathlib.Path(__file__).resolve().parent
PROGRAM = None  # set from the command line
FRONT_END_PORT = 3000
FRAME_PORT = 3001


class Server:
    """A tiny HTTP server on 127.0.0.1 that serves the plan page and collects outcomes."""

    def __init__(self, port, plan=None):
        self.plan = plan
        self.outcomes = {}
        self.paths = []
        self.arrived = threading.Event()
        server = self

        class Handler(PageHandler):
            def do_GET(self):
                server.paths.append(self.path)
                if self.path == "/plan":
                    self.reply(json.dumps(server.plan).encode(), "application/json")
                elif self.path in ("/", "/index.html"):
                    self.reply((HERE / "page/index.html").read_bytes(), "text/html")
                elif self.path == "/frame.html":
                    self.reply((HERE / "page/frame.html").read_bytes(), "text/html")
                else:
                    self.send_error(404)

            def do_POST(self):
                length = int(self.headers.get("Content-Length", 0))
                server.outcomes.update(json.loads(self.rfile.read(length)))
                self.reply(b"{}", "application/json")
                server.arrived.set()

        http.server.ThreadingHTTPServer.allow_reuse_address = True
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def wait(self, timeout):
        return self.arrived.wait(timeout)

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class Sandbox(harness.Sandbox):
    """A program run whose only default browser is the test's own."""

    def __init__(self, browser=True):
        super().__init__("vantrope-e2e-")
        self.marker = self.root / "browser-opened.txt"
        if browser:
            self.install_browser()

    def prepare(self, env):
        # No system-wide handlers: the only default browser is the test's own.
        env["XDG_DATA_DIRS"] = str(self.root / "system-data")
        env["XDG_CONFIG_DIRS"] = str(self.root / "system-config")
        env["GSETTINGS_SCHEMA_DIR"] = "/usr/share/glib-2.0/schemas"

    def install_browser(self):
        apps = self.root / "data/applications"
        apps.mkdir(parents=True)
        script = self.root / "browser.sh"
        script.write_text(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{self.marker}"\n')
        script.chmod(0o755)
        (apps / "test-browser.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Test browser\n"
            f"Exec={script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
        (self.root / "config/mimeapps.list").write_text(
            "[Default Applications]\nx-scheme-handler/https=test-browser.desktop\n"
            "x-scheme-handler/http=test-browser.desktop\n")

    def git(self, cwd, *args):
        return subprocess.run(["git", *args], cwd=cwd, env=self.env, check=True,
                              capture_output=True).stdout

    def start(self, prefix=()):
        return super().start(PROGRAM, prefix)


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class ProgramTest(unittest.TestCase):
    def run_plan(self, sandbox, plan, wait_for=("steps",), timeout=120):
        """Starts the program on the plan page and returns the outcomes and stderr."""
        main = Server(FRONT_END_PORT, plan)
        frame = Server(FRAME_PORT)
        process = sandbox.start()
        try:
            deadline = time.monotonic() + timeout
            while time.monotonic() < deadline and process.poll() is None:
                have_steps = all(step["id"] in main.outcomes for step in plan["steps"])
                have_frame = "frame" in frame.outcomes or "frame" not in wait_for
                if (have_steps and have_frame) or "error" in main.outcomes:
                    break
                time.sleep(0.1)
        finally:
            stop(process)
            stderr = sandbox.stderr()
            main.close()
            frame.close()
        self.assertNotIn("error", main.outcomes, main.outcomes.get("error"))
        missing = [s["id"] for s in plan["steps"] if s["id"] not in main.outcomes]
        self.assertEqual(missing, [], f"no outcome; program stderr:\n{stderr}")
        return main.outcomes, frame.outcomes, stderr

    def test_commands_access_and_new_windows(self):
        sandbox = Sandbox()
        self.addCleanup(sandbox.close)
        origin = sandbox.root / "origin.git"
        repo = sandbox.root / "work tree"
        sandbox.git(sandbox.root, "init", "-q", "--bare", str(origin))
        sandbox.git(sandbox.root, "init", "-q", str(repo))
        (repo / "sub").mkdir()
        (repo / "sub/inner.txt").write_text("inner\n")
        (repo / "tracked.txt").write_text("one\n")
        sandbox.git(repo, "add", ".")
        sandbox.git(repo, "commit", "-q", "-m", "first")
        sandbox.git(repo, "remote", "add", "origin", str(origin))
        (repo / "tracked.txt").write_text("one\ntwo\n")
        (repo / "new.txt").write_text("hello\n")
        # Tens of megabytes through the bridge, checked by digest in the page.
        line = "".join(chr(32 + i % 95) for i in range(99)) + "\n"
        (repo / "big.txt").write_text(line * 200_000)

        top = sandbox.git(repo, "rev-parse", "--show-toplevel").decode().strip()
        status = sandbox.git(repo, "status", "--porcelain=v2", "--branch", "-z",
                             "--untracked-files=all").decode()
        self.assertIn("\0", status)
        unstaged = sandbox.git(repo, "diff", "--", "tracked.txt").decode()
        big = subprocess.run(["git", "diff", "--no-index", "--", "/dev/null", "big.txt"],
                             cwd=repo, env=sandbox.env, capture_output=True).stdout.decode()
        self.assertGreater(len(big), 20_000_000)

        r = str(repo)
        expected = [  # id, command, args, (ok, value) — value None: only ok is checked
            ("check", "git_check", {"repo": r}, (True, top)),
            ("check_sub", "git_check", {"repo": r + "/sub"}, (True, top)),
            ("status", "git_status", {"repo": r}, (True, status)),
            ("branches", "git_branches", {"repo": r}, (True, "main\n")),
            ("remote", "git_remote_url", {"repo": r}, (True, str(origin) + "\n")),
            ("diff_unstaged", "git_diff", {"repo": r, "file": "tracked.txt", "mode": "unstaged"},
             (True, unstaged)),
            ("diff_big", "git_diff", {"repo": r, "file": "big.txt", "mode": "untracked"},
             (True, hashlib.sha256(big.encode()).hexdigest())),
            ("stage", "git_stage", {"repo": r, "files": ["tracked.txt"]}, (True, "")),
            ("diff_staged", "git_diff", {"repo": r, "file": "tracked.txt", "mode": "staged"},
             (True, unstaged)),
            ("unstage", "git_unstage", {"repo": r, "files": ["tracked.txt"]}, (True, "")),
            ("stage_two", "git_stage", {"repo": r, "files": ["tracked.txt", "new.txt"]},
             (True, "")),
            ("commit", "git_commit", {"repo": r, "message": "second\n\nbody"}, (True, None)),
            ("push", "git_push", {"repo": r}, (True, None)),
            ("pull", "git_pull", {"repo": r}, (True, "Already up to date.\n")),
            ("switch_new", "git_switch", {"repo": r, "branch": "feature", "create": True},
             (True, None)),
            ("switch_exists", "git_switch", {"repo": r, "branch": "feature", "create": True},
             (False, "fatal: a branch named 'feature' already exists")),
            ("switch_refused", "git_switch", {"repo": r, "branch": "a..b", "create": False},
             (False, "refused branch: a..b")),
            ("discard_all", "git_discard", {"repo": r, "files": ["."]}, (True, "")),
            ("missing_repo", "git_status", {}, (False, "invalid args `repo` for command "
                                                "`git_status`: command git_status missing "
                                                "required key repo")),
            ("bad_mode", "git_diff", {"repo": r, "file": "tracked.txt", "mode": "Staged"},
             (False, "mode must be staged, unstaged or untracked")),
            ("relative_repo", "git_status", {"repo": "projects/app"},
             (False, "repo must be an absolute path")),
            ("refused_path", "git_stage", {"repo": r, "files": ["new.txt", "../x", "-f"]},
             (False, "refused path: ../x")),
            ("empty_message", "git_commit", {"repo": "relative", "message": " \n "},
             (False, "message is empty")),
            ("unknown", "nope", {}, (False, "Command nope not allowed by ACL")),
            ("dialog_message", "plugin:dialog|message", {"message": "hi"},
             (False, "Command plugin:dialog|message not allowed by ACL")),
            ("opener", "plugin:opener|open_url", {"url": "https://example.invalid/"},
             (False, "Command plugin:opener|open_url not allowed by ACL")),
            ("deep_link", "plugin:deep-link|get_current", {},
             (False, "Command plugin:deep-link|get_current not allowed by ACL")),
            ("set_title", "plugin:window|set_title", {"value": "x"},
             (False, "Command plugin:window|set_title not allowed by ACL")),
            ("app_name", "plugin:app|name", {}, (True, "Vantrope")),
        ]
        steps = [{"id": i, "command": c, "args": a} for i, c, a, _ in expected]
        steps[6]["digest"] = True
        steps.append({"id": "bytes", "command": "git_status", "bytes": [1, 2, 3]})
        steps.append({"id": "create_string", "command": "git_switch",
                      "args": {"repo": r, "branch": "x", "create": "true"}})
        steps.append({"id": "open_https", "open": "HTTPS://Example.invalid/from-page"})
        steps.append({"id": "open_mailto", "open": "mailto:someone@example.invalid"})
        plan = {"steps": steps, "frame": f"http://127.0.0.1:{FRAME_PORT}/frame.html"}

        outcomes, frame, stderr = self.run_plan(sandbox, plan, wait_for=("steps", "frame"))

        for id_, command, _, (ok, value) in expected:
            with self.subTest(id_):
                got = outcomes[id_]
                self.assertEqual(got["ok"], ok, f"{command}: {str(got['value'])[:300]}")
                if value is not None:
                    self.assertEqual(got["value"], value)
        self.assertEqual(outcomes["diff_big"]["length"], len(big))
        self.assertIn("second", outcomes["commit"]["value"])
        self.assertEqual(outcomes["bytes"], {
            "ok": False,
            "value": "invalid args `repo` for command `git_status`: command git_status expected "
                     "a value for key repo but the IPC call used a bytes payload"})
        self.assertFalse(outcomes["create_string"]["ok"])
        self.assertTrue(outcomes["create_string"]["value"].startswith(
            "invalid args `create` for command `git_switch`: "), outcomes["create_string"])
        self.assertIn("a boolean", outcomes["create_string"]["value"])
        # Work the page asked for really happened.
        self.assertEqual(sandbox.git(repo, "log", "-1", "--format=%B", "main").decode().rstrip(),
                         "second\n\nbody")
        self.assertEqual(sandbox.git(origin, "rev-parse", "main"),
                         sandbox.git(repo, "rev-parse", "main"))
        self.assertEqual(sandbox.git(repo, "branch", "--show-current").decode(), "feature\n")
        # A cross-origin frame inside the allowed page is judged by its own origin.
        self.assertEqual(frame.get("frame"),
                         {"ok": False, "value": "Command git_check not allowed by ACL"})
        # New windows: refused; https goes to the default browser, mailto nowhere.
        self.assertTrue(outcomes["open_https"]["value"])
        self.assertTrue(outcomes["open_mailto"]["value"])
        deadline = time.monotonic() + 10
        while not sandbox.marker.exists() and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(sandbox.marker.read_text(), "https://example.invalid/from-page\n")
        self.assertNotIn("couldn't open", stderr)

    def test_browser_failure_is_one_line(self):
        sandbox = Sandbox(browser=False)
        self.addCleanup(sandbox.close)
        plan = {"steps": [{"id": "open", "open": "https://example.invalid/nowhere"},
                          {"id": "after", "command": "plugin:app|name", "args": {}}]}
        outcomes, _, stderr = self.run_plan(sandbox, plan)
        self.assertTrue(outcomes["open"]["value"])
        self.assertEqual(outcomes["after"], {"ok": True, "value": "Vantrope"})
        lines = [l for l in stderr.splitlines() if l.startswith("couldn't open ")]
        self.assertEqual(len(lines), 1, stderr)
        self.assertTrue(lines[0].startswith(
            "couldn't open https://example.invalid/nowhere in the browser: "), lines[0])


def click(window, x, y, button, key=None):
    """A real click of the X server at (x, y) of `window`, with `key` held."""
    command = ["xdotool", "mousemove", "--window", window, str(x), str(y)]
    if key:
        command += ["keydown", key]
    command += ["click", str(button)]
    if key:
        command += ["keyup", key]
    subprocess.run(command, check=True)


class LinkClickTest(unittest.TestCase):
    def test_links_the_user_opens_in_a_new_window_go_to_the_browser(self):
        # The development server's page (the page the program trusts) shows a link per click;
        # each but the plain one asks for a new window. A link the window followed would be asked
        # of this server.
        origin = f"http://127.0.0.1:{FRONT_END_PORT}"
        clicks = [  # link name, target, button, key held
            ("middle", None, 2, None),
            ("ctrl", None, 1, "ctrl"),
            ("shift", None, 1, "shift"),
            ("blank", "_blank", 1, None),
            ("plain", None, 1, None),
        ]
        links = [{"href": f"{origin}/gone-{name}", "target": target}
                 for name, target, _, _ in clicks]
        sandbox = Sandbox()
        self.addCleanup(sandbox.close)
        server = Server(FRONT_END_PORT, {"steps": [{"id": "links", "links": links}]})
        self.addCleanup(server.close)
        process = sandbox.start()
        self.addCleanup(stop, process)
        deadline = time.monotonic() + 60
        while "links" not in server.outcomes and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertIn("links", server.outcomes, sandbox.stderr())
        window = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(process.pid),
                                 "--name", ""], capture_output=True, text=True).stdout.split()[0]
        for i, (_, _, button, key) in enumerate(clicks):
            click(window, 100, i * 60 + 20, button, key)
            time.sleep(0.3)
        new_windows = [f"{origin}/gone-{name}" for name, _, _, _ in clicks[:-1]]
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and not (
                sandbox.marker.exists() and len(sandbox.marker.read_text().splitlines()) >= 4
                and "/gone-plain" in server.paths):
            time.sleep(0.1)
        self.assertEqual(sandbox.marker.read_text().splitlines() if sandbox.marker.exists()
                         else [], new_windows, sandbox.stderr())
        # Only the plain click took the window to its link.
        self.assertEqual([p for p in server.paths if p.startswith("/gone-")], ["/gone-plain"])
        self.assertNotIn("refused a new window", sandbox.stderr())


class PageProcessTest(unittest.TestCase):
    """The web engine's page process: confined to the engine's sandbox, and
    when it ends under the window, the web application comes back."""

    PLAN = {"steps": [{"id": "name", "command": "plugin:app|name", "args": {}}]}

    def wait_for_call(self, server, process, sandbox, timeout=60):
        deadline = time.monotonic() + timeout
        while "name" not in server.outcomes and time.monotonic() < deadline:
            self.assertIsNone(process.poll(), sandbox.stderr())
            time.sleep(0.1)
        self.assertEqual(server.outcomes.get("name"), {"ok": True, "value": "Vantrope"},
                         sandbox.stderr())

    def start(self, prefix=()):
        """A sandbox, the plan's server and the program, all ended with the test."""
        sandbox = Sandbox()
        self.addCleanup(sandbox.close)
        server = Server(FRONT_END_PORT, self.PLAN)
        self.addCleanup(server.close)
        process = sandbox.start(prefix)
        self.addCleanup(stop, process)
        return sandbox, server, process

    def test_the_page_process_cannot_read_the_users_files(self):
        sandbox, server, process = self.start()
        secret = sandbox.root / "home/.ssh/id_ed25519"
        secret.parent.mkdir()
        secret.write_text("private key\n")
        self.wait_for_call(server, process, sandbox)
        pages = harness.web_processes(process.pid)
        self.assertNotEqual(pages, [])
        for pid in pages:
            # What the page's process sees as its file system: the system's shared files, not
            # the user's home.
            seen = pathlib.Path(f"/proc/{pid}/root")
            self.assertTrue((seen / "usr/share").is_dir())
            self.assertTrue(secret.exists())
            self.assertFalse((seen / str(secret).lstrip("/")).exists())
            self.assertFalse((seen / str(sandbox.root / "home").lstrip("/")).exists())
        self.assertNotIn("unconfined", sandbox.stderr())

    def test_a_killed_page_process_brings_the_application_back(self):
        sandbox, server, process = self.start()
        self.wait_for_call(server, process, sandbox)
        pages = harness.web_processes(process.pid)
        self.assertNotEqual(pages, [])
        # Killed, as the out-of-memory killer would: the web application loads again and calls
        # again.
        server.outcomes.clear()
        for pid in pages:
            os.kill(pid, signal.SIGKILL)
        self.wait_for_call(server, process, sandbox)
        self.assertIsNone(process.poll())
        self.assertEqual([line for line in sandbox.stderr().splitlines() if "ended" in line],
                         ["the web engine's page process of window \"main\" ended (it crashed or "
                          "was killed); loading the window's page again"])

    def test_without_namespaces_the_page_runs_unconfined(self):
        # In a user namespace of its own without a user mapping the program can make no further
        # namespaces, as on a machine that allows none.
        sandbox, server, process = self.start(prefix=("unshare", "--user"))
        self.wait_for_call(server, process, sandbox)
        lines = [line for line in sandbox.stderr().splitlines() if "unconfined" in line]
        self.assertEqual(len(lines), 1, sandbox.stderr())
        self.assertTrue(lines[0].startswith(
            "the web engine's page processes run unconfined: /usr/bin/bwrap can't make its "
            "namespaces"), lines[0])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    options, rest = parser.parse_known_args()
    PROGRAM = options.program
    unittest.main(argv=[sys.argv[0], "-v", *rest])
