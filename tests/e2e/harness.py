"""What the end-to-end tests of the real program share: a private
environment for each launch and the small HTTP handler that serves pages."""
import http.server
import os
import pathlib
import subprocess


def private_environment(root: pathlib.Path) -> dict:
    """The caller's environment with HOME and the XDG folders private to
    `root` (so the program's single-instance guard, browsing data and
    default-browser choice are the test's own) and a git identity."""
    env = dict(os.environ)
    for name, sub in [("HOME", "home"), ("XDG_CONFIG_HOME", "config"),
                      ("XDG_DATA_HOME", "data"), ("XDG_CACHE_HOME", "cache"),
                      ("XDG_RUNTIME_DIR", "runtime")]:
        path = root / sub
        path.mkdir(mode=0o700)
        env[name] = str(path)
    gitconfig = root / "gitconfig"
    gitconfig.write_text("[user]\n\tname = Test\n\temail = test@example.invalid\n"
                         "[init]\n\tdefaultBranch = main\n")
    env.update(GIT_CONFIG_GLOBAL=str(gitconfig), GIT_CONFIG_NOSYSTEM="1")
    env.pop("BROWSER", None)
    return env


def start_program(program, root: pathlib.Path, env: dict):
    """Starts the program; its standard error goes to root/stderr.txt, since
    a pipe nobody reads could stall it."""
    with open(root / "stderr.txt", "wb") as stderr:
        return subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=stderr)


class PageHandler(http.server.BaseHTTPRequestHandler):
    """A quiet request handler with one way to answer."""

    def log_message(self, *args):
        pass

    def reply(self, body, kind):
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)
