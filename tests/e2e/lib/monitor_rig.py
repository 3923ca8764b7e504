"""The program set up for monitoring, shared by the monitoring end-to-end test and the soak
benchmark (Python 3 standard library only).

The rig starts openbox, the stand-in tray watcher, the stand-in web service (on the port of
the program's compiled-in loopback base address, and the local web site's port 3000, where
the login page lives), a window showing one line of text, and the program with the test
hook. It signs in through the stand-in's login page, chooses the region over the text window
by dragging on the selection window, and reads the main page and the panel through the hook.

Runs under `xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- ...` from the source
folder, so that the program finds the models in ./models.
"""

import os
import queue
import subprocess
import threading
import time
import unicodedata
import urllib.parse

from velmora_e2e import (Failure, Processes, Program, Watcher, base_env, check, run, start_keyring, start_openbox,
                         wait_until)

SITE_PORT = 3000  # the local web site a loopback base address leads the login to

# The white space and punctuation the page's normal form drops.
_DROPPED = set(
    "\t\n\v\f\r \u00a0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200a"
    "\u2028\u2029\u202f\u205f\u3000\ufeff"
    "\"'`.,\uff0c\u3002\uff01\uff1f:\uff1a\uff1b\u3001/\\()[]{}<>\u300a\u300b\u3010\u3011"
    "\u201c\u201d\u2018\u2019-_=+*#@$%^&"
)


def normal_form(text):
    return "".join(c for c in unicodedata.normalize("NFKC", text or "").lower() if c not in _DROPPED)


def jaro(a, b):
    if a == b:
        return 1.0
    if not a or not b:
        return 0.0
    window = max(max(len(a), len(b)) // 2 - 1, 0)
    a_hit, b_hit = [False] * len(a), [False] * len(b)
    m = 0
    for i, ch in enumerate(a):
        for j in range(max(0, i - window), min(i + window + 1, len(b))):
            if not b_hit[j] and b[j] == ch:
                a_hit[i] = b_hit[j] = True
                m += 1
                break
    if m == 0:
        return 0.0
    left = [c for c, hit in zip(a, a_hit) if hit]
    right = [c for c, hit in zip(b, b_hit) if hit]
    t = sum(x != y for x, y in zip(left, right))
    return (m / len(a) + m / len(b) + (m - t / 2) / m) / 3


def reads_as(recognised, sentence, threshold=0.85):
    """Whether recognised text is the sentence, allowing for small recognition slips."""
    return jaro(normal_form(recognised), normal_form(sentence)) >= threshold


class _Processes(Processes):
    def start_piped(self, argv, env, name):
        proc = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, start_new_session=True)
        proc.velmora_name = name
        self._procs.append(proc)
        return proc


class TextWindow:
    """The window whose text the program watches."""

    def __init__(self, procs, binary, env, rect):
        self.rect = rect
        self.proc = procs.start_piped([binary, *map(str, rect)], env, "text-window")
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        ready = self._expect("ready", 20)
        self.xid = int(ready.split()[1])
        # Where the window really is on the screen (the window manager has the last word).
        wait_until(lambda: "IsViewable" in run(["xwininfo", "-id", str(self.xid)]).stdout, what="the text window")
        info = run(["xwininfo", "-id", str(self.xid)]).stdout
        value = lambda key: int(next(l for l in info.splitlines() if key in l).split(":")[1])  # noqa: E731
        self.screen_rect = (value("Absolute upper-left X"), value("Absolute upper-left Y"),
                            value("Width"), value("Height"))

    def _read(self):
        for raw in self.proc.stdout:
            self.lines.put(raw.decode("utf-8", "replace").strip())

    def _expect(self, word, timeout):
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise Failure(f"the text window did not say {word!r}")
            try:
                line = self.lines.get(timeout=left)
            except queue.Empty:
                continue
            if line.split()[:1] == [word]:
                return line

    def show(self, text):
        self.proc.stdin.write((text.replace("\n", " ") + "\n").encode("utf-8"))
        self.proc.stdin.flush()
        self._expect("shown", 10)


class MonitorRig:
    def __init__(self, program, text_window, watcher, standin_dir, api_url,
                 window_rect=(200, 300, 1000, 100), log=None):
        self.log = log or (lambda line: print(line, flush=True))
        parts = urllib.parse.urlsplit(api_url)
        check(parts.hostname in ("127.0.0.1", "localhost") and parts.port, f"not a loopback base address: {api_url}")
        self.api_port = parts.port
        self.program, self.text_window_binary, self.watcher_binary = program, text_window, watcher
        self.standin_dir = standin_dir
        self.window_rect = window_rect
        self.procs = _Processes()
        self.home = self.procs.temp_dir("velmora-monitor-")
        self.env = base_env(self.home)
        # The stand-in browser: xdg-open loads the login page, which calls the program back.
        self.env["PATH"] = standin_dir + ":" + self.env["PATH"]
        self.env["VELMORA_STANDIN_OPEN_LOG"] = os.path.join(self.home, "opened.log")
        self.env["VELMORA_TEST_HOOK_SOCKET"] = os.path.join(self.home, "hook.sock")
        self.hook = None
        self.app = None

    # ---- start-up ------------------------------------------------------------------------

    def start(self):
        start_openbox(self.procs)
        start_keyring(self.procs, self.env)
        Watcher(self.procs, self.watcher_binary)
        self._start_standin()
        self.text = TextWindow(self.procs, self.text_window_binary, self.env, self.window_rect)
        self.app = Program(self.procs, self.program, self.env, self.home).start(timeout=60)
        self.hook = self.app.hook
        wait_until(lambda: self.main("return document.readyState === 'complete'"), what="the main page")
        self.main("await (await import('/main.js')).started; return true")
        self._watch_results()

    def _start_standin(self):
        """The stand-in service; the site port is fixed, so wait while another test holds it."""
        port_file = os.path.join(self.home, "standin.port")
        deadline = time.monotonic() + 120
        while True:
            proc = self.procs.start(["/usr/bin/python3", os.path.join(self.standin_dir, "standin.py"),
                                     "--port", str(self.api_port), "--site-port", str(SITE_PORT),
                                     "--port-file", port_file],
                                    env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                    name="standin")
            while proc.poll() is None and not os.path.exists(port_file):
                time.sleep(0.05)
            if os.path.exists(port_file):
                self.standin = proc
                return
            check(time.monotonic() < deadline, f"the stand-in service could not listen on {self.api_port} and {SITE_PORT}")
            self.log(f"ports {self.api_port} or {SITE_PORT} busy; waiting")
            time.sleep(2)

    def _watch_results(self):
        self.main("""
            if (!window.__e2e) {
              window.__e2e = { results: 0, starts: 0, last: [] };
              await window.__VELMORA__.event.listen("monitor_ocr_start", () => { window.__e2e.starts += 1; });
              await window.__VELMORA__.event.listen("monitor_ocr_result", (p) => {
                window.__e2e.results += 1;
                window.__e2e.last.push(p?.text ?? "");
                if (window.__e2e.last.length > 10) window.__e2e.last.shift();
              });
            }
            return true;""")

    def watch_translations(self):
        """From now on the main page counts the translation answers it has read: the texts of each
        request whose answer has come back and been handed to the page's code."""
        self.main("""
            if (!window.__e2e.translated) {
              window.__e2e.translated = [];
              const pageFetch = window.fetch;
              window.fetch = async (url, init) => {
                const response = await pageFetch(url, init);
                if (!String(url).endsWith("/api/korvani/translate")) return response;
                const texts = JSON.parse(init?.body ?? "{}").texts ?? [];
                const read = response.json.bind(response);
                response.json = async () => {
                  try {
                    return await read();
                  } finally {
                    // counted once the page's code after the answer has run up to its next wait
                    setTimeout(() => window.__e2e.translated.push(texts), 0);
                  }
                };
                return response;
              };
            }
            return true;""")

    def translations_back(self):
        """The texts of each translation request whose answer the page has read (watch_translations)."""
        return self.main("return window.__e2e.translated")

    # ---- pages ---------------------------------------------------------------------------

    def main(self, script):
        return self.hook.eval("main", script)

    def click(self, element_id):
        self.main(f"document.getElementById({element_id!r}).click(); return true;")

    def monitor_status(self):
        return self.main("return document.getElementById('monitor-status').textContent")

    def log_paragraphs(self):
        text = self.main("return document.getElementById('monitor-result-text').value").strip()
        return text.split("\n") if text else []

    def translation_log(self):
        return self.main("return document.getElementById('monitor-translate-text').value")

    def results(self):
        """(results received so far, the last ten texts, recognitions started)."""
        state = self.main("return window.__e2e")
        return state["results"], state["last"], state["starts"]

    def panel_lines(self):
        return self.hook.eval("translation_overlay",
                              "return [...document.querySelectorAll('.translation-panel-line')].map(e => e.textContent)")

    def panel_window(self):
        return self.hook.windows()["translation_overlay"]

    def dialog(self):
        """The main page's dialog text while it is shown, else None."""
        return self.main("const o = document.getElementById('global-dialog-overlay');"
                         "return o.hidden ? null : document.getElementById('dialog-message').textContent")

    # ---- steps ---------------------------------------------------------------------------

    def sign_in(self):
        self.click("sidebar-login-btn")
        name = wait_until(lambda: (lambda n: n if n not in ("", "未登录") else None)(
            self.main("return document.getElementById('profile-name').textContent")), 60, what="the sign-in")
        self.log(f"signed in as {name}")
        return name

    def sign_out(self):
        self.click("sidebar-logout-btn")
        wait_until(lambda: self.main("return !document.getElementById('sidebar-login-btn').hidden "
                                     "&& document.getElementById('profile-avatar-btn').hidden"),
                   what="the sign-out")

    def choose_region(self, margin=6):
        """Drags a rectangle just inside the text window on the selection window; the region."""
        self.click("select-monitor-region-btn")
        wait_until(lambda: self.hook.windows()["snipper"]["visible"], 20, what="the selection window")
        # The selection page shows the frozen screen once it has the preview file.
        wait_until(lambda: self.hook.windows()["snipper"]["backdrop"] != "", 20, what="the frozen screen")
        # The window reaches the screen once its page has painted the picture.
        wait_until(lambda: self.hook.windows()["snipper"]["mapped"] and self.hook.windows()["snipper"]["focused"], 20,
                   what="the selection window on the screen with the focus")
        x, y, w, h = self.text.screen_rect
        left, top, right, bottom = x + margin, y + margin, x + w - margin, y + h - margin
        run(["xdotool", "mousemove", str(left), str(top)])
        run(["xdotool", "mousedown", "1"])
        for fraction in (0.25, 0.5, 0.75, 1.0):
            run(["xdotool", "mousemove", str(int(left + (right - left) * fraction)),
                 str(int(top + (bottom - top) * fraction))])
            time.sleep(0.05)
        run(["xdotool", "mouseup", "1"])
        region = (left, top, right - left, bottom - top)
        expected = f"监控区域已锁定 ({region[2]}x{region[3]})，请点击开始监控"
        wait_until(lambda: self.monitor_status() == expected, 20, what=f"the status {expected!r}")
        wait_until(lambda: not self.hook.windows()["snipper"]["visible"], 10, what="the selection window to hide")
        return region

    def set_translation(self, on):
        self.main(f"""
            const chk = document.getElementById('enable-translation-chk');
            if (chk.checked !== {str(on).lower()}) {{
              chk.checked = {str(on).lower()};
              chk.dispatchEvent(new Event('change'));
            }}
            return true;""")
        wait_until(lambda: self.main("return !document.getElementById('monitor-translate-text').hidden") == on,
                   what="the translation areas")

    def set_interval(self, ms):
        self.main(f"""
            const sel = document.getElementById('monitor-interval-sel');
            sel.value = {str(ms)!r};
            sel.dispatchEvent(new Event('change'));
            return true;""")

    def run_label(self):
        return self.main("return document.querySelector('#monitor-btn .btn-text').textContent")

    def start_monitoring(self):
        check(self.run_label() == "Run", "monitoring already runs")
        self.click("monitor-btn")
        check(self.run_label() == "Stop", f"Run did not start monitoring: {self.dialog()!r}")

    def stop_monitoring(self):
        check(self.run_label() == "Stop", "monitoring does not run")
        self.click("monitor-btn")
        check(self.run_label() == "Run", "Stop did not stop monitoring")

    def rss_kib(self):
        """Resident memory of the program's own process, in KiB."""
        with open(f"/proc/{self.app.pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        raise Failure("no VmRSS for the program")

    def program_stderr(self):
        return self.app.stderr() if self.app else ""

    def close(self):
        if self.hook:
            self.hook.close()
        self.procs.cleanup()
