"""The desktop shell end to end, with fixture pages and a small command handler
(tests/e2e/probe/probe.cpp), under Xvfb, a session bus and openbox.

    python3 tests/e2e/shell_probe_e2e.py PROBE WATCHER FIXTURE_PAGES_DIR XEMBED_TRAY
"""

import hashlib
import os
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from velmora_e2e import (Failure, Processes, Program, Tests, Watcher, base_env, check, check_visual,  # noqa: E402
                         gdbus_call, map_state, press_alt_f4, run, start_keyring, start_openbox, stays, wait_until,
                         xprop)

PROBE, WATCHER, PAGES, XEMBED_TRAY = sys.argv[1:5]

EXPECTED = {
    # label: (width, height, keep_above, skip_taskbar, transparent)
    "main": (760, 480, False, False, True),
    "snipper": (1920, 1080, True, True, True),
    "popup": (350, 220, True, True, False),
    "translation_overlay": (420, 150, True, True, True),
}


class ShellProbe(Tests):
    def __init__(self):
        self.procs = Processes()
        self.home = self.procs.temp_dir("velmora-shell-e2e-")
        self.env = base_env(self.home)
        self.bin = os.path.join(self.home, "bin")
        os.makedirs(self.bin)
        self.opened = os.path.join(self.home, "opened")
        # A stand-in xdg-open, first on PATH: records its argument vector, one file per call.
        with open(os.path.join(self.bin, "xdg-open"), "w") as f:
            f.write("#!/bin/sh\nn=$(date +%s%N)\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$VELMORA_OPENED/$n.part\"\n"
                    "mv \"$VELMORA_OPENED/$n.part\" \"$VELMORA_OPENED/$n\"\n")
        os.chmod(os.path.join(self.bin, "xdg-open"), 0o755)
        os.makedirs(self.opened)
        self.env["PATH"] = self.bin + ":" + self.env["PATH"]
        self.env["VELMORA_OPENED"] = self.opened
        self.env["VELMORA_TEST_HOOK_SOCKET"] = os.path.join(self.home, "hook.sock")
        self.preview = os.path.join(self.env["XDG_RUNTIME_DIR"], "velmora-ocr")
        start_openbox(self.procs)
        start_keyring(self.procs, self.env)
        self.watcher = Watcher(self.procs, WATCHER)
        self.start()

    # ---- helpers ----

    def start(self):
        self.starts = getattr(self, "starts", 0) + 1
        self.probe = Program(self.procs, PROBE, self.env, self.home, name=f"probe-{self.starts}").start()
        self.hook = self.probe.hook
        self.item = wait_until(lambda: self._registered_by(self.probe.pid), timeout=30,
                               what="this process's tray item")

    def _registered_by(self, pid):
        for service, sender, _ in self.watcher.registered:
            if service == f"org.kde.StatusNotifierItem-{pid}-1":
                return (service, sender)
        return None

    def opened_calls(self):
        calls = []
        for name in sorted(os.listdir(self.opened)):
            if not name.endswith(".part"):
                with open(os.path.join(self.opened, name)) as f:
                    calls.append(f.read().splitlines())
        return calls

    def stderr_text(self):
        return self.probe.stderr()

    def opened_after(self, before, address):
        """Opens `address` through window.open once the main page's earlier tasks have run, and waits
        until the opener has it: every navigation the page asked for before has been decided then."""
        self.hook.eval("main", f"await new Promise(r => setTimeout(r, 0)); window.open({address!r}); return null")
        wait_until(lambda: len(self.opened_calls()) > before and self.opened_calls()[-1] == [address],
                   what=f"the opener for {address}")

    def invoke(self, window, command, args="{}"):
        return self.hook.eval(window, f"return await __VELMORA__.invoke({command!r}, {args})")

    def rejection(self, window, call):
        return self.hook.eval(window, f"try {{ await {call}; return null; }} catch (e) {{ return String(e.message); }}")

    # ---- windows ----

    def test_four_windows_exist_realised_and_unmapped_with_their_settings(self):
        windows = self.hook.windows()
        check(sorted(windows) == sorted(EXPECTED), f"windows: {sorted(windows)}")
        for label, (width, height, above, skip, transparent) in EXPECTED.items():
            w = windows[label]
            check(w["realized"] and not w["visible"] and not w["mapped"], f"{label}: {w}")
            check(map_state(w["xid"]) == "IsUnMapped", f"{label} is mapped on the X server")
            check((w["width"], w["height"]) == (width, height), f"{label} size {w['width']}x{w['height']}")
            check(w["skip_taskbar"] == skip, f"{label} hints: {w}")
            check(not w["decorated"] and not w["resizable"], f"{label} decorations or resizing: {w}")
            check_visual(label, w, transparent)
        check((windows["main"]["x"], windows["main"]["y"]) == ((1920 - 760) // 2, (1080 - 480) // 2),
              f"main is not centred: {windows['main']}")
        check(windows["main"]["uri"] == "velmora://app/index.html", windows["main"]["uri"])

    def test_the_window_manager_sees_the_hints_once_a_window_is_shown(self):
        for label in ("popup", "translation_overlay", "main", "snipper"):
            xid = self.hook.windows()[label]["xid"]
            self.invoke(label, "show_self")
            wait_until(lambda: map_state(xid) == "IsViewable", what=f"{label} mapped")
            state = xprop(xid, "_NET_WM_STATE")
            above, skip = EXPECTED[label][2], EXPECTED[label][3]
            check(("_NET_WM_STATE_ABOVE" in state) == above, f"{label} state: {state}")
            check(("_NET_WM_STATE_SKIP_TASKBAR" in state) == skip, f"{label} state: {state}")
            # the hook reads the same from the server, where the end-to-end tests look
            fullscreen = label == "snipper"
            hooked = lambda: self.hook.windows()[label]  # noqa: E731
            wait_until(lambda: hooked()["keep_above"] == above and hooked()["fullscreen"] == fullscreen, timeout=10,
                       what=f"{label}: the hook's keep_above {above} and fullscreen {fullscreen}")
            motif = xprop(xid, "_MOTIF_WM_HINTS")
            check("0x2, 0x0, 0x0" in motif, f"{label} decorations: {motif}")
            if not fullscreen:
                hints = xprop(xid, "WM_NORMAL_HINTS")
                w, h = EXPECTED[label][0], EXPECTED[label][1]
                check(f"program specified minimum size: {w} by {h}" in hints and
                      f"program specified maximum size: {w} by {h}" in hints, f"{label} size hints: {hints}")
            self.invoke(label, "hide_self")
            wait_until(lambda: map_state(xid) == "IsUnMapped", what=f"{label} unmapped")

    def test_a_window_grows_and_shrinks_to_the_size_it_is_given(self):
        xid = self.hook.windows()["popup"]["xid"]
        self.invoke("popup", "show_self")
        wait_until(lambda: map_state(xid) == "IsViewable", what="popup mapped")
        for width, height in ((500, 300), (200, 120), (350, 220)):
            self.invoke("popup", "resize_self", f"{{width: {width}, height: {height}}}")
            wait_until(lambda: (self.hook.windows()["popup"]["width"], self.hook.windows()["popup"]["height"]) ==
                       (width, height), what=f"popup at {width}x{height}")
            # the page learns its new size a moment after the window has it
            wait_until(lambda: self.hook.eval("popup", "return [innerWidth, innerHeight]") == [width, height],
                       what=f"page size {width}x{height}")
        self.invoke("popup", "hide_self")
        wait_until(lambda: map_state(xid) == "IsUnMapped", what="popup unmapped")

    # A position read right after a move was the previous place until the window manager's
    # answer arrived, so the result window's resize and the panel blanking used the old place.
    def test_a_position_read_right_after_a_move_is_the_one_given(self):
        xid = self.hook.windows()["popup"]["xid"]
        self.invoke("popup", "show_self")
        wait_until(lambda: map_state(xid) == "IsViewable", what="popup mapped")
        wait_until(lambda: self.hook.windows()["popup"]["mapped"], what="popup mapped in the shell")
        for x, y in ((300, 200), (1500, 700), (40, 800)):
            # [x, y, the x of the monitor holding the window's centre], read in the same call
            check(self.invoke("popup", "move_self", f"{{x: {x}, y: {y}}}") == [x, y, 0],
                  f"position read right after the move to {x},{y}")
        wait_until(lambda: (self.hook.windows()["popup"]["x"], self.hook.windows()["popup"]["y"]) == (40, 800),
                   timeout=15, what="the window manager's answer")
        check(self.invoke("popup", "move_self", "{x: 40, y: 800}") == [40, 800, 0], "a move to the same place")
        self.invoke("popup", "hide_self")
        wait_until(lambda: map_state(xid) == "IsUnMapped", what="popup unmapped")
        # A hidden window's position is the one last given, too.
        check(self.invoke("popup", "move_self", "{x: 700, y: 100}") == [700, 100, 0], "hidden window moved")

    def test_hidden_pages_run_their_timers_at_full_rate(self):
        ticks = self.hook.eval("popup", "const t = probe.ticks; await new Promise(r => setTimeout(r, 1000)); return probe.ticks - t")
        check(ticks >= 12, f"a hidden page's 50 ms timer ran {ticks} times in a second")

    # ---- commands and events ----

    def test_a_command_gets_its_reply_and_a_failing_one_its_error_text(self):
        check(self.invoke("main", "echo", "{b: 1, a: [2, 'x']}") == {"b": 1, "a": [2, "x"]}, "echo")
        check(self.hook.eval("main", "return JSON.stringify(await __VELMORA__.invoke('ordered'))")
              == '{"z":1,"a":[2],"m":null}', "key order of the reply")
        check(self.rejection("main", "__VELMORA__.invoke('fail')") == "fixture failure", "failure text")
        check(self.rejection("main", "__VELMORA__.invoke('Echo')") == "Command Echo not found", "unknown command")
        check(self.invoke("translation_overlay", "caller") == "translation_overlay", "calling window")
        check(self.invoke("popup", "late_answer") == "late", "an answer from a worker thread")
        check(self.invoke("main", "echo", "new Uint8Array([1, 2])") == "bytes", "a bytes payload")

    def test_an_event_from_a_worker_thread_reaches_every_page(self):
        for label in EXPECTED:
            self.hook.eval(label, "probe.events = []; return null")
        self.invoke("popup", "emit_from_worker", "{event: 'probe_event', payload: {n: 7, s: '文'}}")
        for label in EXPECTED:
            events = wait_until(lambda: self.hook.eval(label, "return probe.events"), what=f"the event in {label}")
            check(events == [{"name": "probe_event", "payload": {"n": 7, "s": "文"}}], f"{label}: {events}")

    def test_an_event_a_page_emits_reaches_the_other_pages(self):
        self.hook.eval("snipper", "probe.events = []; return null")
        self.hook.eval("main", "await __VELMORA__.event.emit('page_event', [1, null]); return null")
        events = wait_until(lambda: self.hook.eval("snipper", "return probe.events"), what="the page's event")
        check(events == [{"name": "page_event", "payload": [1, None]}], f"{events}")
        unlisten = self.hook.eval("snipper", """
            const seen = [];
            const stop = await __VELMORA__.event.listen('page_event', (p) => seen.push(p));
            stop();
            await __VELMORA__.event.emit('page_event', 2);
            await new Promise(r => setTimeout(r, 200));
            return seen.length""")
        check(unlisten == 0, "a listener still ran after unlisten")

    def test_a_page_sends_only_the_events_it_is_given(self):
        # Any page could send any event, the back end's among them, to every page.
        self.hook.eval("snipper", "probe.events = []; return null")
        for window, event in (("popup", "page_event"), ("main", "probe_event"), ("snipper", "Page_event")):
            text = self.rejection(window, f"__VELMORA__.event.emit({event!r}, 1)")
            check(text == f"the event {event} may not be sent from the window {window}", f"{window}: {text}")
            wait_until(lambda: f"Refused the event {event} from the window {window}" in self.stderr_text(),
                       what="the refusal's log line")
        # An event let through after the refused ones: they reached no page.
        self.hook.eval("main", "await __VELMORA__.event.emit('page_event', 'after'); return null")
        events = wait_until(lambda: self.hook.eval("snipper", "return probe.events"), what="the page's event")
        check(events == [{"name": "page_event", "payload": "after"}], f"{events}")

    def test_calls_the_capability_does_not_allow_fail(self):
        for op in ("window.hide", "window.show", "window.close", "window.setSize", "window.setPosition", "eval"):
            text = self.rejection("popup", f"window.webkit.messageHandlers.velmora.postMessage({{op: {op!r}}})")
            check(text == f"{op} is not allowed", f"{op}: {text}")
        check(self.rejection("popup", "__VELMORA__.store.set('token', 'secret-value')") is not None,
              "the result window reached the protected store")
        # Whether the store takes it or not, its value never reaches the log.
        self.rejection("main", "__VELMORA__.store.set('token', 'secret-value')")
        self.hook.eval("main", "console.log('store call done'); return null")
        wait_until(lambda: "store call done" in self.stderr_text(), what="the console line")
        check("secret-value" not in self.stderr_text(), "a store value reached the log")

    def test_console_messages_reach_standard_error_with_the_window_label(self):
        self.hook.eval("popup", "console.error('failed call:', new Error('marker-1'), {k: 1}); return null")
        wait_until(lambda: "[popup] console.error: failed call: Error: marker-1" in self.stderr_text(),
                   what="the console line")
        check('{"k":1}' in self.stderr_text(), "object argument")

    def test_window_queries(self):
        check(self.hook.eval("snipper", "return await __VELMORA__.window.innerSize()") == {"width": 1920, "height": 1080},
              "snipper inner size")
        check(self.hook.eval("popup", "return await __VELMORA__.window.scaleFactor()") == 1, "scale factor")
        check(self.hook.eval("popup", "return __VELMORA__.window.label") == "popup", "label")

    # ---- page table ----

    def test_the_page_table_serves_every_file_byte_for_byte(self):
        files = []
        for root, _, names in os.walk(PAGES):
            for name in names:
                path = os.path.join(root, name)
                files.append(("/" + os.path.relpath(path, PAGES).replace(os.sep, "/"), path))
        check(len(files) >= 6, "fixture pages")
        for key, path in files:
            with open(path, "rb") as f:
                want = hashlib.sha256(f.read()).hexdigest()
            got = self.hook.eval("main", f"""
                const r = await fetch(encodeURI({key!r}));
                const digest = await crypto.subtle.digest('SHA-256', await r.arrayBuffer());
                return [r.status, Array.from(new Uint8Array(digest), b => b.toString(16).padStart(2, '0')).join('')]""")
            check(got == [200, want], f"{key}: {got}")
        types = self.hook.eval("main", """
            const out = {};
            for (const p of ['/index.html', '/probe.js', '/styles.css']) out[p] = (await fetch(p)).headers.get('content-type');
            return out""")
        check(types == {"/index.html": "text/html; charset=utf-8", "/probe.js": "text/javascript; charset=utf-8",
                        "/styles.css": "text/css; charset=utf-8"}, f"{types}")
        same = self.hook.eval("main", "return (await (await fetch('velmora://app/')).text()) === (await (await fetch('/index.html')).text())")
        check(same, "the empty path is not index.html")
        check(self.hook.eval("main", "return (await fetch('/missing.html')).status") == 404, "missing file")

    # ---- asset scheme ----

    def asset_fetch(self, path, headers="{}"):
        return self.hook.eval("snipper", f"""
            try {{
              const r = await fetch(__VELMORA__.convertFileSrc({path!r}), {{headers: {headers}}});
              const b = new Uint8Array(await r.arrayBuffer());
              return [r.status, Array.from(b.slice(0, 64)), b.length, r.headers.get('content-range')];
            }} catch (e) {{ return ['failed', String(e)]; }}""")

    def test_the_asset_scheme_serves_the_preview_folder_only(self):
        os.makedirs(self.preview, mode=0o700, exist_ok=True)
        data = bytes(range(256)) * 40
        inside = os.path.join(self.preview, "korvani_preview_1.bmp")
        with open(inside, "wb") as f:
            f.write(data)
        secret = os.path.join(self.home, "secret.txt")
        with open(secret, "wb") as f:
            f.write(b"secret")
        got = self.asset_fetch(inside)
        check(got[0] == 200 and got[2] == len(data) and got[1] == list(data[:64]), f"whole file: {got[:3]}")
        got = self.asset_fetch(inside, "{Range: 'bytes=300-309'}")
        check(got[0] == 206 and got[1] == list(data[300:310]) and got[3] == f"bytes 300-309/{len(data)}",
              f"range: {got}")
        check(self.asset_fetch(secret)[0] == 403, "a file outside the preview folder was served")
        check(self.asset_fetch(os.path.join(self.preview, "..", "secret.txt"))[0] == 403, "a path with ../")
        link = os.path.join(self.preview, "link.bmp")
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(secret, link)
        check(self.asset_fetch(link)[0] == 403, "a link out of the preview folder was followed")
        check(self.asset_fetch("/etc/passwd")[0] == 403, "/etc/passwd")
        # The selection page's use: the preview as an image.
        bmp = os.path.join(self.preview, "korvani_preview_2.bmp")
        width, height = 4, 2
        row = b"\x00\x00\xff\xff" * width
        pixels = row * height
        header = b"BM" + (54 + len(pixels)).to_bytes(4, "little") + b"\0\0\0\0" + (54).to_bytes(4, "little")
        info = (40).to_bytes(4, "little") + width.to_bytes(4, "little") + height.to_bytes(4, "little", signed=True) + \
            (1).to_bytes(2, "little") + (32).to_bytes(2, "little") + bytes(24)
        with open(bmp, "wb") as f:
            f.write(header + info + pixels)
        size = self.hook.eval("snipper", f"""
            const img = new Image();
            img.src = __VELMORA__.convertFileSrc({bmp!r});
            await img.decode();
            return [img.naturalWidth, img.naturalHeight]""")
        check(size == [width, height], f"preview image: {size}")

    # ---- navigation and the opener ----

    def test_views_never_leave_the_application_scheme(self):
        before = len(self.opened_calls())
        stayed = lambda: self.hook.eval("main", "return [location.href, window.marker]") == [  # noqa: E731
            "velmora://app/index.html", 1]
        self.hook.eval("main", "window.marker = 1; document.getElementById('plain').click(); return null")
        self.hook.eval("main", "window.location.href = 'https://example.com/away'; return null")
        # An address the opener takes, asked for after them: both navigations have been decided.
        self.opened_after(before, "https://example.com/after-navigations")
        check(len(self.opened_calls()) == before + 1, f"a plain navigation reached the opener: {self.opened_calls()}")
        stays(stayed, 0.5, "the page staying at its address")
        self.hook.eval("main", "document.getElementById('file').click(); window.open('file:///etc/passwd'); return null")
        self.opened_after(before + 1, "https://example.com/after-file-addresses")
        check(len(self.opened_calls()) == before + 2, f"a file address reached the opener: {self.opened_calls()}")
        stays(stayed, 0.5, "the page staying at its address")

    def test_new_windows_and_blank_links_go_to_the_opener(self):
        before = len(self.opened_calls())
        self.hook.eval("main", "window.open('https://example.com/new-window?x=1&y=2'); return null")
        wait_until(lambda: len(self.opened_calls()) == before + 1, what="the opener for window.open")
        check(self.opened_calls()[-1] == ["https://example.com/new-window?x=1&y=2"], f"{self.opened_calls()[-1]}")
        self.hook.eval("popup", "document.getElementById('blank').click(); return null")
        wait_until(lambda: len(self.opened_calls()) == before + 2, what="the opener for a _blank link")
        check(self.opened_calls()[-1] == ["https://example.com/blank-target"], f"{self.opened_calls()[-1]}")
        check(self.hook.eval("popup", "return location.href") == "velmora://app/popup.html", "the popup left its page")

    def test_the_url_opener_opens_its_four_patterns_only(self):
        before = len(self.opened_calls())
        url = "https://example.com/a b?q='x'&r=$(id)"
        self.hook.eval("main", f"await __VELMORA__.opener.openUrl({url!r}); return null")
        wait_until(lambda: len(self.opened_calls()) == before + 1, what="the opener")
        check(self.opened_calls()[-1] == [url], f"argument vector: {self.opened_calls()[-1]}")
        for refused in ("file:///etc/passwd", "javascript:alert(1)", "velmora://app/index.html", "-x"):
            text = self.rejection("main", f"__VELMORA__.opener.openUrl({refused!r})")
            check(text is not None and "not allowed" in text, f"{refused}: {text}")
        self.hook.eval("main", "await __VELMORA__.opener.openUrl('mailto:someone@example.com'); return null")
        wait_until(lambda: len(self.opened_calls()) == before + 2, what="mailto")
        # The refusals were answered before mailto was asked for; an opener started for one
        # of them anyway may still be writing its call.
        stays(lambda: len(self.opened_calls()) == before + 2, 0.5, "no refused address opened")

    # ---- tray, close, quit, storage ----

    def test_activate_shows_centres_and_focuses_main_with_window_show(self):
        service, sender = self.item
        self.hook.eval("main", "probe.events = []; return null")
        layout = gdbus_call(sender, "/MenuBar", "com.canonical.dbusmenu.GetLayout", "0", "-1", "[]")
        check("退出 Velmora OCR" in layout, f"menu layout: {layout}")
        is_menu = gdbus_call(sender, "/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get",
                             "org.kde.StatusNotifierItem", "ItemIsMenu")
        check(is_menu == "(<false>,)", f"ItemIsMenu: {is_menu}")
        pixmap = gdbus_call(sender, "/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get",
                            "org.kde.StatusNotifierItem", "IconPixmap")
        check(pixmap.startswith("(<[(32, 32, [byte 0xff, 0x20, 0x80, 0x00"), f"icon pixmap: {pixmap[:80]}")
        gdbus_call(sender, "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", "0", "0")
        xid = self.hook.windows()["main"]["xid"]
        wait_until(lambda: map_state(xid) == "IsViewable", what="main shown")
        wait_until(lambda: self.hook.windows()["main"]["focused"], what="main focused")
        events = wait_until(lambda: self.hook.eval("main", "return probe.events"), what="window_show")
        check(events == [{"name": "window_show", "payload": None}], f"{events}")
        w = self.hook.windows()["main"]
        check((w["x"], w["y"]) == (580, 300), f"main not centred: {w}")
        check(self.hook.eval("main", "return probe.focus.at(-1)") is True, "the page saw no focus change")
        # Moved away, a second click centres it again.
        run(["xdotool", "windowmove", str(xid), "10", "20"])
        wait_until(lambda: self.hook.windows()["main"]["x"] < 100, what="main moved")
        gdbus_call(sender, "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", "0", "0")
        wait_until(lambda: (self.hook.windows()["main"]["x"], self.hook.windows()["main"]["y"]) == (580, 300),
                   what="main centred again")

    def test_a_drag_region_moves_its_window(self):
        w = self.hook.windows()["main"]
        if not w["mapped"]:
            self.invoke("main", "show_self")
            wait_until(lambda: self.hook.windows()["main"]["mapped"], what="main shown")
        w = self.hook.windows()["main"]
        rect = self.hook.eval("main", "const r = document.getElementById('title').getBoundingClientRect(); return [r.x, r.y, r.width, r.height]")
        x, y = int(w["x"] + rect[0] + 10), int(w["y"] + rect[1] + rect[3] / 2)
        presses = self.hook.eval("main", "window.__presses ??= 0; if (!window.__pressSeen) { window.__pressSeen = true;"
                                         " document.addEventListener('mousedown', () => { window.__presses += 1; }, true); }"
                                         " return window.__presses")
        run(["xdotool", "mousemove", str(x), str(y), "mousedown", "1"])
        # The page starts the window manager's move on the press it sees.
        wait_until(lambda: self.hook.eval("main", "return window.__presses") > presses, what="the page's press")
        for step in range(1, 11):
            run(["xdotool", "mousemove", str(x + 12 * step), str(y + 8 * step)])
            time.sleep(0.03)  # a hand's pace
        run(["xdotool", "mouseup", "1"])
        moved = wait_until(lambda: abs(self.hook.windows()["main"]["x"] - w["x"] - 120) <= 4 and self.hook.windows()["main"],
                           what="the drag")
        check(abs(moved["y"] - w["y"] - 80) <= 4, f"drag moved to {moved['x']},{moved['y']} from {w['x']},{w['y']}")

    def test_a_close_request_hides_main_and_the_program_runs_on(self):
        w = self.hook.windows()["main"]
        # Alt+F4 closes whichever window has the focus: main must have it, also when an earlier
        # case left it shown under another window.
        if not w["mapped"]:
            gdbus_call(self.item[1], "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", "0", "0")
        elif not w["focused"]:
            run(["xdotool", "windowactivate", str(w["xid"])])
        wait_until(lambda: self.hook.windows()["main"]["focused"], what="main focused")
        # The window manager's close (openbox's Alt+F4) on the focused main window.
        press_alt_f4(self.hook, "main")
        try:
            wait_until(lambda: map_state(w["xid"]) == "IsUnMapped", what="main hidden by Alt+F4")
        except Failure as e:
            active = run(["xprop", "-root", "_NET_ACTIVE_WINDOW"]).stdout.strip()
            raise Failure(f"{e}; main is {hex(int(w['xid']))}, {active}, hook: {self.hook.windows()['main']}; "
                          f"the probe's standard error:\n{self.stderr_text()[-3000:]}") from e
        check(self.probe.poll() is None, "the program ended")
        check(len(self.hook.windows()) == 4, "a window went away")
        check(self.invoke("main", "echo", "{still: true}") == {"still": True}, "the page no longer answers")

    def test_quit_from_the_menu_ends_with_code_0_and_local_storage_survives(self):
        self.hook.eval("main", "localStorage.setItem('kept', 'value-' + 42); return null")
        self.hook.eval("popup", "localStorage.setItem('korvani_popup_pinned', 'true'); return null")
        # The web process writes local storage to its files a moment later; the quit follows then.
        wait_until(lambda: all(self.stored_on_disk(v) for v in ("value-42", "true")), timeout=20,
                   what="local storage written to its files")
        service, sender = self.item
        gdbus_call(sender, "/MenuBar", "com.canonical.dbusmenu.Event", "1", "clicked", "<''>", "0")
        code = self.probe.wait(10)
        check(code == 0, f"exit code {code}")
        self.hook.close()
        self.start()
        check(self.hook.eval("main", "return localStorage.getItem('kept')") == "value-42", "main's storage")
        check(self.hook.eval("popup", "return localStorage.getItem('korvani_popup_pinned')") == "true", "popup's storage")
        data = os.path.join(self.env["XDG_DATA_HOME"], "com.korvani.app")
        check(os.path.isdir(data), f"no web view data folder at {data}")

    def stored_on_disk(self, value):
        """Whether a file of the web views' local storage holds `value` (stored as UTF-16)."""
        folder = os.path.join(self.env["XDG_DATA_HOME"], "com.korvani.app")
        wanted = (value.encode("utf-16-le"), value.encode("utf-8"))
        for root, _, names in os.walk(folder):
            for name in names:
                if "localstorage" not in root.lower() and "localstorage" not in name.lower():
                    continue
                try:
                    with open(os.path.join(root, name), "rb") as f:
                        data = f.read()
                except OSError:
                    continue
                if any(w in data for w in wanted):
                    return True
        return False

    def test_all_four_views_share_one_web_process(self):
        children = run(["pgrep", "-P", str(self.probe.pid), "-f", "WebKitWebProcess"]).stdout.split()
        check(len(children) == 1, f"web processes: {children}")

    def test_the_item_registers_again_with_a_watcher_that_appears_later(self):
        self.procs.stop(self.watcher.proc)
        wait_until(lambda: "false" in gdbus_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus.NameHasOwner", "org.kde.StatusNotifierWatcher"),
                   what="the old watcher's name gone from the bus")
        self.watcher = Watcher(self.procs, WATCHER)
        self.item = wait_until(lambda: self._registered_by(self.probe.pid), timeout=10,
                               what="the registration with the new watcher")

    def test_without_any_tray_one_line_is_logged_and_the_program_runs_on(self):
        # A session bus of its own, where no watcher runs; the X server has no XEmbed tray.
        lone = Program(self.procs, ["dbus-run-session", "--", PROBE], self.env, self.home, name="lone-probe",
                       hook_socket=os.path.join(self.home, "lone.sock")).start()
        # The line comes once no tray has appeared for a few seconds.
        wait_until(lambda: "No system tray is available" in lone.stderr(), timeout=15,
                   what="the line that no tray is available")
        check(lone.poll() is None, "the program ended without a tray")
        check(lone.eval("main", "return await __VELMORA__.invoke('caller')") == "main", "no answer")
        lone.stop()
        lines = [line for line in lone.stderr().splitlines() if "No system tray is available" in line]
        check(len(lines) == 1, f"tray lines: {lines}")

    def test_where_only_an_xembed_tray_runs_a_status_icon_docks_there_and_its_click_shows_main(self):
        tray = self.procs.start([XEMBED_TRAY], stdout=subprocess.PIPE, name="xembed tray")
        lines = []
        threading.Thread(target=lambda: lines.extend(iter(tray.stdout.readline, b"")), daemon=True).start()
        wait_until(lambda: any(line.startswith(b"tray ") for line in lines), what="the XEmbed tray")
        probe = Program(self.procs, ["dbus-run-session", "--", PROBE], self.env, self.home, name="xembed-probe",
                        hook_socket=os.path.join(self.home, "xembed.sock")).start()
        docked = wait_until(lambda: [line for line in lines if line.startswith(b"docked ")],
                            what="the status icon docked")
        icon = int(docked[0].split()[1])
        wait_until(lambda: map_state(icon) == "IsViewable", what="the status icon on the screen")
        run(["xdotool", "mousemove", "6", "6", "click", "1"])
        wait_until(lambda: probe.window("main")["mapped"], timeout=10, what="main shown by the icon's click")
        check(probe.eval("main", "return probe.events.some(e => e.name === 'window_show')"), "no window_show")
        probe.stop()
        self.procs.stop(tray)
        check("No system tray is available" not in probe.stderr(), "the XEmbed tray was not found")

    def test_the_context_menu_pops_up_and_its_item_quits(self):
        service, sender = self.item
        run(["xdotool", "mousemove", "900", "500"])
        gdbus_call(sender, "/StatusNotifierItem", "org.kde.StatusNotifierItem.ContextMenu", "900", "500")
        menu = wait_until(lambda: self.probe.poll() is None and self.hook.request(op="menus").get("result"),
                          what="the menu on the screen")
        check(self.probe.poll() is None, "ContextMenu ended the program")
        check(menu[0]["x"] <= 920 < menu[0]["x"] + menu[0]["width"] and menu[0]["y"] <= 512 < menu[0]["y"] +
              menu[0]["height"], f"the menu is not under the pointer: {menu}")
        run(["xdotool", "mousemove", "920", "512", "click", "1"])
        code = self.probe.wait(10)
        check(code == 0, f"exit code {code}")


if __name__ == "__main__":
    sys.exit(ShellProbe().run())
