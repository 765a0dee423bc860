#!/usr/bin/env python3
"""Start-up to the page's load event, and resident memory then: the program
against a minimal GTK + WebKitGTK window loading the same page, alternated
in one run.

    startup_bench.py PROGRAM MINIMAL_WINDOW [ROUNDS]

Run under a display (xvfb-run). Serves a page on 127.0.0.1:3000 (the
development build's front end) whose load handler reports back; each launch
gets private HOME/XDG folders.
"""
import http.server
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import threading
import time

PAGE = b"""<!doctype html><title>start</title><p>start-up
<script>addEventListener('load', () => fetch('/loaded', {method: 'POST'}));</script>"""


class Server:
    def __init__(self):
        self.loaded = threading.Event()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(PAGE)))
                self.end_headers()
                self.wfile.write(PAGE)

            def do_POST(self):
                server.loaded.set()
                self.send_response(204)
                self.end_headers()

        http.server.ThreadingHTTPServer.allow_reuse_address = True
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 3000), Handler)
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()


def rss_kib(pid):
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


def launch(command, server):
    root = tempfile.mkdtemp(prefix="vantrope-startup-")
    env = dict(os.environ)
    for name in ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"):
        path = pathlib.Path(root) / name
        path.mkdir(mode=0o700)
        env[name] = str(path)
    server.loaded.clear()
    start = time.monotonic()
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        if not server.loaded.wait(60):
            raise RuntimeError(f"{command[0]}: no load event")
        elapsed = time.monotonic() - start
        time.sleep(0.5)  # let the first paint settle before reading memory
        return elapsed, rss_kib(process.pid)
    finally:
        process.terminate()
        process.wait()
        subprocess.run(["rm", "-rf", root])


def main():
    program, minimal = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 10
    server = Server()
    results = {"program": [], "minimal": []}
    launch([program], server)  # warm the page cache for both
    for _ in range(rounds):
        results["minimal"].append(launch([minimal], server))
        results["program"].append(launch([program], server))
    for name, runs in results.items():
        times = [t for t, _ in runs]
        rss = [r for _, r in runs]
        print(f"{name:8} load event: median {statistics.median(times) * 1000:7.1f} ms  "
              f"RSS at load: median {statistics.median(rss) / 1024:6.1f} MiB")
    t_ratio = (statistics.median(t for t, _ in results["program"]) /
               statistics.median(t for t, _ in results["minimal"]))
    rss_diff = (statistics.median(r for _, r in results["program"]) -
                statistics.median(r for _, r in results["minimal"])) / 1024
    print(f"program / minimal start-up: {t_ratio:.2f}x; RSS difference: {rss_diff:+.1f} MiB")


if __name__ == "__main__":
    main()
