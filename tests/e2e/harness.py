"""What the end-to-end tests of the real program share: a private
environment for each launch and the small HTTP handler that serves pages."""
import http.server
import os
import pathlib
import shutil
import signal
import subprocess
import tempfile
import time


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


# Programs that make up or serve a session bus. Without a bus to talk to, the
# program's libraries (GTK's accessibility bridge through libdbus, and GIO)
# autolaunch one with `dbus-launch --autolaunch`, which stays for as long as
# the X display does, long after the program and the test have ended.
BUS_PROGRAMS = ("dbus-daemon", "dbus-launch", "at-spi-bus-launcher", "at-spi2-registryd")


def bus_processes(env: dict):
    """(pid, command line) of every bus program still running that was started
    with `env`'s private HOME, however far it has been reparented."""
    mark = ("HOME=" + env["HOME"]).encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                argv = f.read().split(b"\0")
            if os.path.basename(argv[0].decode(errors="replace")) not in BUS_PROGRAMS:
                continue
            with open(f"/proc/{entry}/environ", "rb") as f:
                if mark not in f.read().split(b"\0"):
                    continue
        except OSError:
            continue  # gone, or not ours to read
        found.append((int(entry), b" ".join(argv).decode(errors="replace").strip()))
    return found


class SessionBus:
    """A session bus of the test's own for every process started with `env`
    (DBUS_SESSION_BUS_ADDRESS is set in it), so nothing autolaunches one.
    close() ends it by its process id, ends what it started that lingers, and
    fails if a program autolaunched a bus of its own or anything survives."""

    def __init__(self, env: dict):
        self.env = env
        self.process = subprocess.Popen(
            # Found on the test's own PATH: `env` may hold a narrower one.
            [shutil.which("dbus-daemon") or "dbus-daemon", "--session", "--nofork",
             "--print-address=1"], env=env,
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        address = self.process.stdout.readline().decode().strip()
        if not address:
            self.process.kill()
            self.process.wait()
            raise RuntimeError("dbus-daemon gave no address")
        env["DBUS_SESSION_BUS_ADDRESS"] = address

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait()
        self.process.stdout.close()
        deadline = time.monotonic() + 5
        while (left := bus_processes(self.env)) and time.monotonic() < deadline:
            time.sleep(0.1)
        # An autolaunched bus means a program did not use this one: a fault. The
        # accessibility programs this bus started leave on their own, though on a
        # busy machine not always within the grace period; they are the test's
        # own (its private HOME marks them), so they are ended here.
        autolaunched = [(pid, cmd) for pid, cmd in left if "dbus-launch" in cmd]
        for pid, _ in left:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        if autolaunched:
            raise AssertionError("a program autolaunched a session bus of its own:\n" +
                                 "\n".join(f"{pid} {cmd}" for pid, cmd in autolaunched))
        deadline = time.monotonic() + 5
        while (left := bus_processes(self.env)) and time.monotonic() < deadline:
            time.sleep(0.1)
        if left:
            raise AssertionError("session bus programs outlived the test:\n" +
                                 "\n".join(f"{pid} {cmd}" for pid, cmd in left))


class Sandbox:
    """Private folders, environment and session bus for one run of the
    program. `prepare(env)`, given the private environment before the bus
    starts, is where a test adds its own settings."""

    def __init__(self, prefix: str):
        self.root = pathlib.Path(tempfile.mkdtemp(prefix=prefix))
        env = private_environment(self.root)
        self.prepare(env)
        self.bus = SessionBus(env)
        self.env = env

    def prepare(self, env: dict):
        pass

    def start(self, program, prefix=()):
        return start_program(program, self.root, self.env, prefix)

    def stderr(self):
        return (self.root / "stderr.txt").read_text(errors="replace")

    def close(self):
        try:
            self.bus.close()
        finally:
            shutil.rmtree(self.root, ignore_errors=True)


def start_program(program, root: pathlib.Path, env: dict, prefix=()):
    """Starts the program (behind the command line `prefix`, if any); its
    standard error goes to root/stderr.txt, since a pipe nobody reads could
    stall it."""
    with open(root / "stderr.txt", "wb") as stderr:
        return subprocess.Popen([*prefix, program], env=env, stdout=subprocess.DEVNULL,
                                stderr=stderr)


def web_processes(pid):
    """The process ids of the web engine's page processes below process `pid`,
    however deep (inside the engine's sandbox they are a few levels down)."""
    parents, engine = {}, []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                text = f.read()
        except OSError:
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        parents[int(entry)] = int(text[text.rindex(")") + 2:].split()[1])
        # The kernel keeps the first 15 characters of a program's name.
        if name == "WebKitWebProces":
            engine.append(int(entry))
    found = []
    for child in engine:
        up = child
        while up in parents and up > 1:
            if up == pid:
                found.append(child)
                break
            up = parents[up]
    return found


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
