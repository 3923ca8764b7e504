"""Shared pieces of the end-to-end tests (Python 3 standard library only).

- Processes: starts programs in process groups of their own and ends every one of them at
  exit, also when a test fails or is interrupted.
- Program: the program under test (velmora-ocr, or the shell's probe) with its environment,
  its output files and the hook; every test and benchmark starts it through this.
- Hook: the client of the desktop shell's test hook (one JSON request per line).
- start_openbox, Watcher: a window manager and a stand-in StatusNotifierWatcher.
- press_alt_f4: the window manager's close of the focused window.
- wait_until, stays, gdbus_call, xprop: small helpers.

The tests run under `xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- python3 ...`.
"""

import atexit
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time


class Failure(AssertionError):
    pass


class ProgramEnded(AssertionError):
    """The program under test ended: not a Failure, so that no wait_until polls on past it."""


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_until(predicate, timeout=20.0, interval=0.05, what="a condition"):
    """Polls predicate() until it answers something true; returns that value."""
    deadline = time.monotonic() + timeout
    last_error = None
    while time.monotonic() < deadline:
        try:
            value = predicate()
            if value:
                return value
        except (OSError, Failure, KeyError, ValueError) as e:
            last_error = e
        time.sleep(interval)
    raise Failure(f"timed out waiting for {what}" + (f" (last error: {last_error})" if last_error else ""))


def stays(condition, seconds, what, interval=0.05):
    """Checks that condition() holds throughout the next `seconds`: a "nothing happens" check.

    Call it once the step before has been seen to complete, so that the time covers only what
    the program would still do on its own; it fails as soon as the condition is seen not to hold."""
    deadline = time.monotonic() + seconds
    while True:
        check(condition(), f"{what} did not hold")
        if time.monotonic() >= deadline:
            return
        time.sleep(interval)


class Processes:
    """Every process started here is ended (its whole group) by cleanup(), which runs at exit."""

    def __init__(self):
        self._procs = []
        self._folders = []
        atexit.register(self.cleanup)
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(sig, self._on_signal)

    def _on_signal(self, signum, _frame):
        self.cleanup()
        sys.exit(128 + signum)

    def start(self, argv, env=None, stdout=None, stderr=None, name=None, stdin=None, pass_fds=()):
        proc = subprocess.Popen(argv, env=env, stdin=stdin, stdout=stdout, stderr=stderr, start_new_session=True,
                                pass_fds=pass_fds)
        proc.velmora_name = name or os.path.basename(argv[0])
        self._procs.append(proc)
        return proc

    def stop(self, proc, timeout=5.0):
        if proc.poll() is None:
            try:
                os.killpg(proc.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                proc.wait(timeout)
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(proc.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                proc.wait(timeout)
        else:
            # The leader is gone; its group (web processes, say) may still be there.
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass

    def temp_dir(self, prefix):
        """A temporary folder removed by cleanup(), after every process has ended."""
        path = tempfile.mkdtemp(prefix=prefix)
        self._folders.append(path)
        return path

    def cleanup(self):
        while self._procs:
            self.stop(self._procs.pop())
        while self._folders:
            shutil.rmtree(self._folders.pop(), ignore_errors=True)


class Hook:
    """Client of the desktop shell's test hook socket."""

    def __init__(self, path, timeout=30.0, alive=lambda: None):
        self.path = path
        self._alive = alive
        self.sock = wait_until(self._connect, timeout, what=f"the test hook at {path}")
        self.reader = self.sock.makefile("r", encoding="utf-8")

    def _connect(self):
        self._alive()
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            s.connect(self.path)
        except OSError:
            s.close()
            raise
        return s

    def request(self, **fields):
        self.sock.sendall((json.dumps(fields) + "\n").encode("utf-8"))
        line = self.reader.readline()
        check(line != "", "the test hook closed its socket")
        return json.loads(line)

    def eval(self, window, script):
        """Runs `script` as the body of an async function in the window's page; its result."""
        reply = self.request(op="eval", window=window, script=script)
        if not reply.get("ok"):
            raise Failure(f"script in {window} failed: {reply.get('error')}")
        return reply.get("result")

    def eval_error(self, window, script):
        """Runs a script that must fail; the error text."""
        reply = self.request(op="eval", window=window, script=script)
        check(not reply.get("ok"), f"script in {window} did not fail: {reply}")
        return reply.get("error", "")

    def emit(self, event, payload):
        """Sends an event to every page as the back end does (pages may not send its events)."""
        reply = self.request(op="emit", event=event, payload=payload)
        check(reply.get("ok"), f"emit failed: {reply}")

    def windows(self):
        reply = self.request(op="windows")
        check(reply.get("ok"), f"windows failed: {reply}")
        return {w["label"]: w for w in reply["result"]}

    def wait_pages_ready(self, timeout=30.0, alive=lambda: None):
        def ready():
            alive()
            windows = self.windows()
            return all(w["page_ready"] for w in windows.values()) and windows

        try:
            return wait_until(ready, timeout, what="every page's bridge")
        except Failure as e:
            waiting = [label for label, w in self.windows().items() if not w["page_ready"]]
            raise Failure(f"{e}; not ready: {waiting}") from None

    def close(self):
        try:
            self.reader.close()
            self.sock.close()
        except OSError:
            pass


def read_text(path):
    """A file's text; "" while it does not exist."""
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


ENGINE_LOADED = "engine loaded successfully"


class Program:
    """The program under test, started with its environment.

    Standard output and error go to files in `folder` named after `name`. With a hook socket
    (the environment's VELMORA_TEST_HOOK_SOCKET, or `hook_socket`), start() waits for the hook
    and for every page's bridge, and reports the program's last words when it ends instead."""

    def __init__(self, procs, argv, env, folder, name="velmora-ocr", hook_socket=None):
        self.procs = procs
        self.argv = [argv] if isinstance(argv, str) else list(argv)
        self.env = dict(env)
        if hook_socket is not None:
            self.env["VELMORA_TEST_HOOK_SOCKET"] = hook_socket
        self.name = name
        slug = "".join(c if c.isalnum() or c in "-_." else "-" for c in name)
        self.stdout_path = os.path.join(folder, f"{slug}.stdout")
        self.stderr_path = os.path.join(folder, f"{slug}.stderr")
        self.proc = None
        self.hook = None

    @property
    def pid(self):
        return self.proc.pid

    def start(self, hook=True, timeout=30.0):
        """Starts the program; with `hook`, waits until its hook answers and every page is ready."""
        with open(self.stdout_path, "a") as out, open(self.stderr_path, "a") as err:
            self.proc = self.procs.start(self.argv, env=self.env, stdout=out, stderr=err, name=self.name)
        if hook:
            socket_path = self.env.get("VELMORA_TEST_HOOK_SOCKET")
            check(socket_path, f"{self.name} has no test hook socket in its environment")
            try:
                self.hook = Hook(socket_path, timeout, alive=self.alive)
                self.hook.wait_pages_ready(timeout, alive=self.alive)
            except Failure as e:
                raise Failure(f"{e}; {self.last_words()}") from None
        return self

    def stdout(self):
        return read_text(self.stdout_path)

    def stderr(self):
        return read_text(self.stderr_path)

    def last_words(self, size=3000):
        state = "running" if self.proc.poll() is None else f"ended with code {self.proc.poll()}"
        return f"{self.name} {state}; its standard error ends:\n{self.stderr()[-size:]}"

    def alive(self):
        """Fails at once (no waiting out a timeout) when the program has ended."""
        if self.proc.poll() is not None:
            raise ProgramEnded(self.last_words(2000))

    def wait_engine(self, timeout=60.0):
        """Waits until the OCR engine has loaded (its line on standard error)."""
        def loaded():
            self.alive()
            return ENGINE_LOADED in self.stderr()
        wait_until(loaded, timeout, what="the OCR engine")

    def eval(self, window, script):
        """Runs a script in a window's page through the hook (see Hook.eval)."""
        self.alive()
        return self.hook.eval(window, script)

    def windows(self):
        self.alive()
        return self.hook.windows()

    def window(self, label):
        return self.windows()[label]

    def poll(self):
        """The exit code once the program has ended, else None."""
        return self.proc.poll()

    def wait(self, timeout):
        """Waits for the program to end by itself; its exit code."""
        return self.proc.wait(timeout)

    def stop(self):
        """Closes the hook and ends the program (its whole process group)."""
        if self.hook:
            self.hook.close()
            self.hook = None
        if self.proc:
            self.procs.stop(self.proc)


def run(argv, **kwargs):
    return subprocess.run(argv, capture_output=True, text=True, timeout=30, **kwargs)


def xprop(xid, *props):
    return run(["xprop", "-id", str(xid), *props]).stdout


def map_state(xid):
    out = run(["xwininfo", "-id", str(xid)]).stdout
    for line in out.splitlines():
        if "Map State:" in line:
            return line.split(":", 1)[1].strip()
    return ""


def check_visual(label, w, transparent):
    """A window that the test hook reports (`w`) paints its own background when it is transparent,
    and takes an ARGB visual only where a compositing manager can show what lies beneath it (also
    when it covers the screen)."""
    argb = transparent and w["screen_composited"]
    check(w["app_paintable"] == transparent and w["rgba_visual"] == argb, f"{label} visual: {w}")


def start_openbox(procs):
    """Starts openbox and waits until it manages the screen.

    A failure tells why: openbox's exit code and error output when it ended, else what xprop
    last said about the display."""
    log_path = os.path.join(procs.temp_dir("velmora-openbox-"), "openbox.log")
    with open(log_path, "wb") as log:
        proc = procs.start(["openbox", "--sm-disable"], stdout=log, stderr=subprocess.STDOUT, name="openbox")
    last = {"xprop": ""}

    def managed():
        code = proc.poll()
        if code is not None:
            raise OpenboxEnded(f"openbox ended with code {code}: {read_tail(log_path)}")
        probe = run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"])
        last["xprop"] = (probe.stdout + probe.stderr).strip()
        return "_NET_SUPPORTING_WM_CHECK(WINDOW)" in probe.stdout

    try:
        # a machine busy building can take long to start it
        wait_until(managed, timeout=60, what="openbox")
    except OpenboxEnded as e:
        raise Failure(f"{e} (DISPLAY={os.environ.get('DISPLAY')})") from None
    except Failure as e:
        raise Failure(f"{e}; DISPLAY={os.environ.get('DISPLAY')}, xprop said: {last['xprop'][-500:]!r}; "
                      f"openbox said: {read_tail(log_path)!r}") from None
    return proc


class OpenboxEnded(Exception):
    """openbox ended before it managed the screen: no use waiting on."""


def read_tail(path, size=2000):
    try:
        with open(path, "rb") as f:
            return f.read()[-size:].decode("utf-8", "replace").strip()
    except OSError as e:
        return f"(unreadable: {e})"


def press_alt_f4(hook, label, presses=3):
    """Presses Alt+F4, as a user closes the focused window, until the window manager has passed a
    close request on to the window `label`; what the program then does is the caller's to check.

    On a busy machine a synthetic key press now and then comes to nothing: no close request
    reaches the program at all. The key is pressed again then, as a user would. A request that
    reached the program and was not acted on is the program's fault, and is not covered up here."""
    before = hook.windows()[label]["close_requests"]

    def passed_on():
        try:
            return hook.windows()[label]["close_requests"] > before
        except (OSError, Failure):
            return True  # the program is ending on the request: the caller checks how

    for press in range(presses):
        run(["xdotool", "key", "--clearmodifiers", "alt+F4"])
        try:
            wait_until(passed_on, timeout=5, what=f"the close request reaching {label}")
            if press:
                print(f"note: Alt+F4 reached {label} at press {press + 1}", flush=True)
            return
        except Failure:
            pass
    raise Failure(f"no close request reached {label} after {presses} presses of Alt+F4")


class Watcher:
    """The stand-in StatusNotifierWatcher; `registered` fills as items register."""

    def __init__(self, procs, binary):
        self.proc = procs.start([binary], stdout=subprocess.PIPE, name="sni-watcher")
        self.registered = []  # (service, sender, monotonic time)
        self.owned = threading.Event()
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()
        check(self.owned.wait(10), "the stand-in watcher did not take its name")

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode("utf-8", "replace").split()
            if line[:1] == ["watching"]:
                self.owned.set()
            elif line[:1] == ["registered"] and len(line) >= 3:
                self.registered.append((line[1], line[2], time.monotonic()))

    def wait_registered(self, count=1, timeout=30.0):
        wait_until(lambda: len(self.registered) >= count, timeout, what="a tray item's registration")
        return self.registered[count - 1]


def gdbus_call(dest, path, method, *args):
    out = run(["gdbus", "call", "--session", "--dest", dest, "--object-path", path, "--method", method, "--", *args])
    if out.returncode != 0:
        raise Failure(f"gdbus {method} failed: {out.stderr.strip()}")
    return out.stdout.strip()


KEYRING_PASSWORD = "pw"


def start_keyring(procs, env):
    """A gnome-keyring of the test's own on its session bus, its login keyring unlocked with
    KEYRING_PASSWORD: the program keeps a sign-in there, and a locked one would ask on the screen."""
    keyring = procs.start(["/usr/bin/gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                          env=env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                          name="gnome-keyring")
    keyring.stdin.write(KEYRING_PASSWORD.encode())
    keyring.stdin.close()
    wait_until(lambda: "true" in run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                                      "--object-path", "/org/freedesktop/DBus", "--method",
                                      "org.freedesktop.DBus.NameHasOwner", "org.freedesktop.secrets"]).stdout,
               what="the keyring on the session bus")
    return keyring


def base_env(home):
    """An environment for the program under test: its own home, data, cache and runtime folders."""
    env = dict(os.environ)
    env["HOME"] = home
    env["XDG_DATA_HOME"] = os.path.join(home, "data")
    env["XDG_CACHE_HOME"] = os.path.join(home, "cache")
    runtime = os.path.join(home, "runtime")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    env["XDG_RUNTIME_DIR"] = runtime
    env["NO_AT_BRIDGE"] = "1"
    env["LOCALAPPDATA"] = os.path.join(home, "localappdata")
    return env


class Tests:
    """A tiny runner: each method named test_* runs in order; failures are counted and shown."""

    def run(self):
        names = [n for n in dir(self) if n.startswith("test_")]
        names.sort(key=lambda n: getattr(self, n).__code__.co_firstlineno)
        only = os.environ.get("VELMORA_E2E_ONLY")
        failed = 0
        for name in names:
            if only and only not in name:
                continue
            start = time.monotonic()
            try:
                getattr(self, name)()
                print(f"ok   {name} ({time.monotonic() - start:.1f}s)", flush=True)
            except Exception as e:  # noqa: BLE001 - every failure is reported the same way
                failed += 1
                print(f"FAIL {name}: {type(e).__name__}: {e}", flush=True)
        return 1 if failed else 0
