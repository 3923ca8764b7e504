#!/usr/bin/env python3
"""Start-up and memory of velmora-ocr on the desktop shell (a benchmark, not a test).

Run it under an X server and a session bus, from the source folder (the models are found
from the working folder):

    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \\
        python3 tools/shell-bench/shell_bench.py build/app/velmora-ocr WATCHER [--runs 10]

WATCHER is the stand-in StatusNotifierWatcher (velmora-sni-watcher, built with the test hook
option). For each run it measures the time from starting the program to its tray item's
registration with the watcher, then quits it through the tray menu. After the runs it starts
the program once more, waits until the engine has loaded and a few seconds more, and sums
the resident memory (RSS, and PSS, which shares pages fairly) of the program and every
process under it, the web processes included.
"""

import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e", "lib"))
from velmora_e2e import Processes, Program, Watcher, base_env, gdbus_call, start_openbox, wait_until  # noqa: E402


def descendants(pid):
    children = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                text = f.read()
        except OSError:
            continue
        ppid = int(text[text.rfind(")") + 2:].split()[1])
        children.setdefault(ppid, []).append(int(name))
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def memory_kib(pid, field):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def command_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("watcher")
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--rest", type=float, default=5.0, help="seconds at rest before measuring memory")
    args = parser.parse_args()

    procs = Processes()
    home = procs.temp_dir("velmora-bench-")
    env = base_env(home)
    start_openbox(procs)
    watcher = Watcher(procs, args.watcher)

    starts = []

    def start():
        # Output files of each start's own, so that one start's log lines are not read as the next one's.
        program = Program(procs, os.path.abspath(args.program), env, home, name=f"velmora-ocr-{len(starts) + 1}")
        starts.append(program)
        begin = time.monotonic()
        proc = program.start(hook=False)
        name = f"org.kde.StatusNotifierItem-{proc.pid}-1"
        hit = wait_until(lambda: next((r for r in watcher.registered if r[0] == name), None), timeout=60,
                         interval=0.002, what="the tray item")
        return proc, hit, hit[2] - begin

    def quit_program(proc, sender):
        gdbus_call(sender, "/MenuBar", "com.canonical.dbusmenu.Event", "1", "clicked", "<''>", "0")
        code = proc.wait(20)
        proc.stop()
        if code != 0:
            raise SystemExit(f"the program ended with {code}")

    times = []
    for run in range(args.runs):
        proc, hit, seconds = start()
        times.append(seconds)
        print(f"run {run + 1}: tray registered after {seconds * 1000:.0f} ms", flush=True)
        quit_program(proc, hit[1])

    print(f"start-up to tray registered over {len(times)} starts: median {statistics.median(times) * 1000:.0f} ms, "
          f"min {min(times) * 1000:.0f} ms, max {max(times) * 1000:.0f} ms (the first start: {times[0] * 1000:.0f} ms)")

    proc, hit, _ = start()

    def engine_done():
        text = proc.stderr()
        return "Background OCR initialization completed" in text or "Background OCR initialization failed" in text

    wait_until(engine_done, timeout=120, what="the engine's loading")
    loaded = "completed" if "Background OCR initialization completed" in proc.stderr() else "FAILED"
    time.sleep(args.rest)
    total_rss = total_pss = 0
    for pid in descendants(proc.pid):
        rss, pss = memory_kib(pid, "Rss"), memory_kib(pid, "Pss")
        total_rss += rss
        total_pss += pss
        print(f"  {pid:>7} {command_name(pid):<18} RSS {rss / 1024:7.1f} MiB  PSS {pss / 1024:7.1f} MiB")
    print(f"resident memory at rest (engine loading {loaded}), program and web processes: "
          f"RSS {total_rss / 1024:.0f} MiB, PSS {total_pss / 1024:.0f} MiB")
    quit_program(proc, hit[1])


if __name__ == "__main__":
    main()
