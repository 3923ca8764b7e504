"""A real X server whose monitors can change while a test runs: Xorg with the dummy video driver
(Debian xserver-xorg-core and xserver-xorg-video-dummy, installed by scripts/setup.sh), started
with a configuration file of its own. Xvfb can do neither: it keeps its size and ignores
`xrandr --setmonitor`.

The screen starts as one 3840 x 1080 output (DUMMY0); its modes include 1920x1080 and 1280x1024.

    server = DummyServer(procs).start()      # sets DISPLAY for this process and its children
    server.split(["left", 0, 0, 1920, 1080], ["right", 1920, 0, 1920, 1080], primary="right")
    server.mode("1280x1024")                  # the output's mode, the screen's size with it
    server.monitors()                         # [(name, x, y, width, height), ...] as listed now

As a program, runs a command under a fresh server and answers its exit code:

    python3 x_dummy.py -- COMMAND [ARGS...]
"""

import os
import re
import select
import subprocess
import sys
import time

CONFIG = """
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 65536
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0 - 1000.0
  VertRefresh 5.0 - 200.0
  Modeline "3840x1080" 297.00 3840 3880 3920 4000 1080 1083 1088 1125
  Modeline "1920x1080" 148.50 1920 2008 2052 2200 1080 1084 1089 1125 +hsync +vsync
  Modeline "1280x1024" 108.00 1280 1328 1440 1688 1024 1025 1028 1066 +hsync +vsync
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 3840 1080
    Modes "3840x1080" "1920x1080" "1280x1024"
  EndSubSection
EndSection
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "DontVTSwitch" "true"
EndSection
"""

OUTPUT = "DUMMY0"


def _run(argv):
    out = subprocess.run(argv, capture_output=True, text=True, timeout=30)
    if out.returncode != 0:
        raise OSError(f"{' '.join(argv)} failed: {out.stderr.strip()}")
    return out.stdout


class DummyServer:
    def __init__(self, procs):
        self.procs = procs
        self.folder = procs.temp_dir("velmora-xorg-")
        self.display = None
        self.proc = None

    def start(self, timeout=30.0):
        config = os.path.join(self.folder, "xorg.conf")
        with open(config, "w") as f:
            f.write(CONFIG)
        log = os.path.join(self.folder, "xorg.log")
        read_fd, write_fd = os.pipe()
        try:
            # -displayfd: the server takes a free display number and writes it to the pipe.
            self.proc = self.procs.start(
                ["Xorg", "-displayfd", str(write_fd), "-noreset", "-nolisten", "tcp", "-config", config,
                 "-logfile", log, "-novtswitch", "-sharevts"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, name="Xorg", pass_fds=(write_fd,))
            os.close(write_fd)
            write_fd = -1
            number = b""
            deadline = time.monotonic() + timeout
            while not number.endswith(b"\n"):
                left = deadline - time.monotonic()
                ready, _, _ = select.select([read_fd], [], [], max(0.0, left))
                chunk = os.read(read_fd, 16) if ready else b""
                if not chunk:
                    raise OSError(f"Xorg gave no display (code {self.proc.poll()}): {_tail(log)}")
                number += chunk
        finally:
            os.close(read_fd)
            if write_fd >= 0:
                os.close(write_fd)
        self.display = ":" + number.decode().strip()
        os.environ["DISPLAY"] = self.display
        return self

    def monitors(self):
        """The server's monitor list now: (name, x, y, width, height) in its order."""
        found = []
        for line in _run(["xrandr", "--listmonitors"]).splitlines()[1:]:
            match = re.match(r"\s*\d+: [+*]*(\S+) (\d+)/\d+x(\d+)/\d+\+(-?\d+)\+(-?\d+)", line)
            if match:
                name, w, h, x, y = match.groups()
                found.append((name, int(x), int(y), int(w), int(h)))
        return found

    def split(self, *monitors, primary):
        """Makes the screen these monitors, each (name, x, y, width, height); `primary` holds the
        output, so it is the primary one, and the others are monitors that no output backs."""
        self.clear()
        for name, x, y, w, h in monitors:
            outputs = OUTPUT if name == primary else "none"
            _run(["xrandr", "--setmonitor", name, f"{w}/{w * 254 // 960}x{h}/{h * 254 // 960}+{x}+{y}", outputs])

    def clear(self):
        """Removes every monitor that was set, so that the output's own monitor is listed again."""
        for name, *_ in self.monitors():
            if name != OUTPUT:
                _run(["xrandr", "--delmonitor", name])

    def mode(self, mode):
        """The output's mode; the screen takes its size."""
        w, h = mode.split("x")
        _run(["xrandr", "--output", OUTPUT, "--mode", mode, "--fb", mode])
        wait_for(lambda: self.screen_size() == (int(w), int(h)), f"the screen at {mode}")

    def screen_size(self):
        match = re.search(r"current (\d+) x (\d+)", _run(["xrandr", "--current"]))
        return int(match.group(1)), int(match.group(2))


def wait_for(predicate, what, timeout=10.0):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise OSError(f"timed out waiting for {what}")
        time.sleep(0.05)


def _tail(path, size=1500):
    try:
        with open(path, "rb") as f:
            return f.read()[-size:].decode("utf-8", "replace")
    except OSError as e:
        return f"(no log: {e})"


if __name__ == "__main__":
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    from velmora_e2e import Processes  # noqa: E402

    args = sys.argv[1:]
    if args[:1] == ["--"]:
        args = args[1:]
    procs = Processes()
    try:
        DummyServer(procs).start()
        code = subprocess.run(args).returncode
    finally:
        procs.cleanup()
    sys.exit(code)
