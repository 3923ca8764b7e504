"""Sign-in and translation of velmora-ocr against the stand-in web service, end to end: the
program built with the stand-in's base address, the stand-in xdg-open playing the browser.

    python3 tests/e2e/signin_e2e.py VELMORA_OCR WATCHER STANDIN_DIR SERVICE_PORT SITE_PORT DEADLINE_S

Runs under xvfb-run and dbus-run-session with a gnome-keyring of its own on that private bus
(its login keyring, password "pw", unlocked and the default one): the session lives in the
keyring, which the tests read and write with secret-tool; no token may sit in any file.
"""

import json
import os
import shutil
import socket
import subprocess
import sys
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from velmora_e2e import (KEYRING_PASSWORD, Processes, Program, Tests, Watcher, base_env, check, run,  # noqa: E402
                         start_keyring, start_openbox, stays, wait_until)

PROGRAM, WATCHER, STANDIN_DIR = sys.argv[1:4]
SERVICE_PORT, SITE_PORT, DEADLINE_S = int(sys.argv[4]), int(sys.argv[5]), float(sys.argv[6])
SERVICE = f"http://127.0.0.1:{SERVICE_PORT}"

SCHEMA = "com.korvani.app.Session"
TOKEN_KEY = "korvani_api_token"
EXPIRE_KEY = "korvani_api_token_expire_at"
SAVED_AT_KEY = "korvani_api_token_saved_at"
PROFILE = {"email": "ann@example.com", "displayName": "Ann Example", "credit_balance": 120}


def port_free(port):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            return False
    return True


def control(path, body=None):
    data = None if body is None else json.dumps(body).encode("utf-8")
    request = urllib.request.Request(SERVICE + "/__control/" + path, data=data, method="GET" if data is None else "POST",
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=10) as answer:
        return json.loads(answer.read().decode("utf-8"))


def requests_seen(path=None, method=None):
    seen = control("state")["requests"]
    return [r for r in seen if (path is None or r["path"] == path) and (method is None or r["method"] == method)]


class SignIn(Tests):
    def __init__(self):
        self.procs = Processes()
        self.home = self.procs.temp_dir("velmora-signin-e2e-")
        self.env = base_env(self.home)
        self.env["VELMORA_TEST_HOOK_SOCKET"] = os.path.join(self.home, "hook.sock")
        # The stand-in browser is the only program on PATH, so that taking it away makes
        # starting the browser fail.
        self.bin = os.path.join(self.home, "bin")
        os.makedirs(self.bin)
        self.opener = os.path.join(self.bin, "xdg-open")
        shutil.copy(os.path.join(STANDIN_DIR, "xdg-open"), self.opener)
        os.chmod(self.opener, 0o755)
        self.env["PATH"] = self.bin
        self.open_log = os.path.join(self.home, "open.log")
        self.env["VELMORA_STANDIN_OPEN_LOG"] = self.open_log
        self.store_folder = os.path.join(self.env["XDG_DATA_HOME"], "Velmora OCR", "store")
        self.store_file = os.path.join(self.store_folder, "session.json")
        self.tool_env = dict(self.env, PATH="/usr/bin:/bin")
        self.keyring = start_keyring(self.procs, self.tool_env)

        # The site's port is fixed by the pages; another run of the stand-in may hold it a while.
        wait_until(lambda: port_free(SERVICE_PORT) and port_free(SITE_PORT), timeout=600, interval=1,
                   what=f"ports {SERVICE_PORT} and {SITE_PORT} to be free")
        self.standin = self.procs.start(
            ["/usr/bin/python3", os.path.join(STANDIN_DIR, "standin.py"), "--port", str(SERVICE_PORT),
             "--site-port", str(SITE_PORT)], stdout=subprocess.DEVNULL, name="standin")
        wait_until(lambda: control("state"), what="the stand-in service")
        start_openbox(self.procs)
        self.watcher = Watcher(self.procs, WATCHER)
        self.app = None
        self.hook = None
        self.start_app()

    # ---- the program ---------------------------------------------------------------------

    def start_app(self):
        # Each start appends to the same output files.
        self.app = Program(self.procs, PROGRAM, self.env, self.home).start()
        self.hook = self.app.hook

    def stop_app(self):
        self.app.stop()

    def stderr_text(self):
        return self.app.stderr()

    def main(self, script):
        return self.hook.eval("main", script)

    def shown(self, element_id):
        return self.main(f"return !document.getElementById('{element_id}').hidden")

    def text(self, element_id):
        return self.main(f"return document.getElementById('{element_id}').textContent")

    def click(self, element_id):
        self.main(f"document.getElementById('{element_id}').click()")

    def signed_in(self):
        return self.shown("profile-avatar-btn") and not self.shown("sidebar-login-btn")

    # ---- the keyring (unlocked whenever these are called) ---------------------------------

    def secret_tool(self, *args, value=None):
        return subprocess.run(["/usr/bin/secret-tool", *args], env=self.tool_env, input=value, text=True,
                              capture_output=True, timeout=30)

    def stored(self):
        """The session entries in the keyring."""
        entries = {}
        for key in (TOKEN_KEY, EXPIRE_KEY, SAVED_AT_KEY):
            found = self.secret_tool("lookup", "xdg:schema", SCHEMA, "key", key)
            if found.returncode == 0 and found.stdout != "":
                entries[key] = found.stdout
        return entries

    def write_stored(self, entries):
        for key, value in entries.items():
            done = self.secret_tool("store", f"--label=Velmora OCR: {key}", "xdg:schema", SCHEMA, "key", key,
                                    value=value)
            check(done.returncode == 0, f"secret-tool store: {done.stderr}")

    def keyring_items(self):
        """Every item of the program's schema, whatever its key."""
        return self.secret_tool("search", "--all", "xdg:schema", SCHEMA).stdout

    def lock_keyring(self):
        run(["gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
             "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.Lock",
             "['/org/freedesktop/secrets/aliases/default']"])

    def unlock_keyring(self):
        subprocess.run(["/usr/bin/gnome-keyring-daemon", "--unlock", "--components=secrets"], env=self.tool_env,
                       input=KEYRING_PASSWORD, text=True, capture_output=True, timeout=30)

    def files_holding(self, text):
        """The files under the test's home whose bytes contain `text`, but for the stand-in
        browser's own log of the addresses it opened (a browser's history is not ours)."""
        needle = text.encode()
        found = []
        for folder, _, names in os.walk(self.home):
            for name in names:
                path = os.path.join(folder, name)
                if path == self.open_log:
                    continue
                try:
                    with open(path, "rb") as f:
                        if needle in f.read():
                            found.append(path)
                except OSError:
                    pass
        return found

    def sign_out_if_signed_in(self):
        # The page's controls answer once its start-up check has shown either state.
        wait_until(lambda: self.signed_in() or self.main("return document.getElementById('enable-translation-chk').disabled"),
                   what="the page's start-up check")
        if self.signed_in():
            self.click("profile-avatar-btn")
            self.click("sidebar-logout-btn")
            wait_until(lambda: not self.signed_in(), what="signed out before the case")

    def prompts(self):
        """The keyring's unlock prompts on the screen (window ids)."""
        return run(["xdotool", "search", "--onlyvisible", "--class", "gcr-prompter"]).stdout.split()

    def opened(self):
        if not os.path.exists(self.open_log):
            return []
        with open(self.open_log, encoding="utf-8") as f:
            return [line.split(" ", 2) for line in f.read().splitlines()]

    def start_flow_directly(self):
        login_url = f"http://localhost:{SITE_PORT}/desktop-login"
        return self.main(f"return await __VELMORA__.invoke('start_login_flow', {{loginUrl: '{login_url}'}})")

    def show_result(self, text):
        self.hook.emit("snipper_ocr_result", {"x": 10, "y": 20, "width": 300, "height": 40, "text": text, "boxes": []})

    def translation_shown(self):
        return self.main("const t = document.getElementById('ocr-translate-text'); "
                         "return t.hidden || t.value === '正在翻译...' ? '' : t.value")

    # ---- tests, in order ------------------------------------------------------------------

    def test_signed_out_the_translation_switch_asks_for_sign_in(self):
        wait_until(lambda: self.main("return document.getElementById('enable-translation-chk').disabled"),
                   what="the switch disabled while signed out")
        os.rename(self.opener, self.opener + ".away")  # the browser cannot be started
        try:
            self.main("const c = document.getElementById('enable-translation-chk'); c.checked = true; "
                      "c.dispatchEvent(new Event('change'))")
            wait_until(lambda: self.shown("login-modal-overlay"), what="the login dialog")
        finally:
            os.rename(self.opener + ".away", self.opener)
        check(not self.main("return document.getElementById('enable-translation-chk').checked"), "switch stayed on")
        check(self.text("login-waiting-text") ==
              "The browser could not be opened automatically. Please click the button below to continue.",
              self.text("login-waiting-text"))
        check(self.shown("manual-open-login-btn"), "no manual button")
        check(not self.signed_in(), "signed in")
        self.click("close-modal-btn")
        check(not self.shown("login-modal-overlay"), "dialog still shown")

    def test_another_windows_page_can_neither_sign_in_nor_start_a_sign_in(self):
        # A fault in the translation panel's script put a forged token into the keyring, and the
        # result page's start_login_flow sent the browser with the callback to another address.
        before = len(self.opened())
        forged = "{token: 'FORGED-7f3a', expire_at: '2099-01-01T00:00:00Z', user: '{\"name\":\"Mallory\"}'}"
        text = self.hook.eval("translation_overlay", "try { await __VELMORA__.event.emit('auth-callback', "
                              f"{forged}); return null; }} catch (e) {{ return String(e.message); }}")
        check(text == "the event auth-callback may not be sent from the window translation_overlay", text)
        for window in ("translation_overlay", "popup", "snipper"):
            text = self.hook.eval(window, "try { await __VELMORA__.invoke('start_login_flow', "
                                  "{loginUrl: 'http://127.0.0.1:9/steal'}); return null; } "
                                  "catch (e) { return String(e.message); }")
            check(text == f"command `start_login_flow` is not available to the window `{window}`", text)
        stderr = self.stderr_text()
        check("Refused the event auth-callback from the window translation_overlay" in stderr, "no log line")
        check("Refused the command start_login_flow from the window popup" in stderr, "no log line")
        check("FORGED-7f3a" not in stderr, "the forged token reached the log")
        # Every refusal was answered: nothing of them reached the pages, the keyring or a browser.
        check(not self.signed_in(), "the forged sign-in shows")
        check("Mallory" not in self.text("profile-name"), self.text("profile-name"))
        check(TOKEN_KEY not in self.stored(), f"stored: {self.stored()}")
        check(self.opened()[before:] == [], f"opened: {self.opened()[before:]}")
        # The main page's own calls still work (its sign-in: the cases below).
        check(self.main("return await __VELMORA__.invoke('get_api_url')") == SERVICE, "get_api_url")

    def test_a_callback_with_the_wrong_state_leaves_the_flow_waiting(self):
        control("settings", {"login": "wrong-state"})
        before = len(self.opened())
        self.click("sidebar-login-btn")
        loaded = wait_until(lambda: [o for o in self.opened()[before:] if o[0] == "loaded" and "/auth/callback" in o[2]],
                            what="the browser's callback")
        check(loaded[0][1] == "200", f"callback answer: {loaded}")
        stays(lambda: not self.signed_in(), 1.0, "signed out after a callback with a wrong state")
        check(TOKEN_KEY not in self.stored(), "a token was stored")
        # The flow still waits: a new start answers its address again.
        opened = [o for o in self.opened() if o[0] == "open"]
        again = self.start_flow_directly()
        check(again["auth_url"] == opened[-1][1], f"{again} after {opened[-1]}")

    def test_the_deadline_ends_a_flow_without_callback(self):
        control("settings", {"login": "never"})
        bound = DEADLINE_S + 30

        def address_other_than(old):
            url = self.start_flow_directly()["auth_url"]
            return url if url != old else None

        # A flow that an earlier case left waiting ends first, so that this case times a flow
        # it started itself.
        leftover = self.start_flow_directly()["auth_url"]
        waiting = wait_until(lambda: address_other_than(leftover), timeout=bound, interval=1,
                             what="a flow left waiting to end")
        started = time.monotonic()
        check(self.start_flow_directly()["auth_url"] == waiting, "a second start did not answer the waiting flow")
        wait_until(lambda: address_other_than(waiting), timeout=bound, interval=1, what="the deadline to end the flow")
        waited = time.monotonic() - started
        check(waited >= DEADLINE_S - 1, f"the flow ended after {waited:.1f} s, before its {DEADLINE_S} s deadline")

    def test_sign_in_from_the_sidebar_shows_the_service_profile(self):
        control("settings", {"login": "ok"})
        self.click("sidebar-login-btn")
        wait_until(self.signed_in, timeout=30, what="the signed-in account area")
        wait_until(lambda: self.text("profile-credits") == "积分余额: 120", what="the credit")
        check(self.text("profile-name") == "Ann Example", self.text("profile-name"))
        check(self.text("profile-email") == "ann@example.com", self.text("profile-email"))
        check(self.text("profile-avatar") == "A", self.text("profile-avatar"))
        check(not self.main("return document.getElementById('enable-translation-chk').disabled"), "switch disabled")
        token = self.stored().get(TOKEN_KEY)
        check(token and token.startswith("tok-"), f"stored: {self.stored()}")
        check(EXPIRE_KEY in self.stored() and SAVED_AT_KEY in self.stored(), f"stored: {self.stored()}")
        # the callback's profile shows first; the service's check follows
        credit = wait_until(lambda: requests_seen("/api/getUserCredit", "GET"), what="the service's check")
        check( credit[-1]["authorization"] == token and credit[-1]["origin"] == "velmora://app", f"{credit}")
        # in the keyring alone
        check(not self.files_holding(token), f"the token is in {self.files_holding(token)}")
        check(not os.path.exists(self.store_file), "a session file was written beside the keyring")

    def test_a_restart_is_still_signed_in(self):
        self.stop_app()
        before = len(requests_seen("/api/getUserCredit", "GET"))
        self.start_app()
        wait_until(self.signed_in, what="the signed-in account area after a restart")
        check(self.text("profile-name") == "Ann Example", self.text("profile-name"))
        wait_until(lambda: len(requests_seen("/api/getUserCredit", "GET")) > before, what="the start-up check")

    def test_a_session_left_in_a_file_by_a_run_without_keyring_is_moved_in(self):
        self.stop_app()
        entries = self.stored()
        self.secret_tool("clear", "xdg:schema", SCHEMA)
        os.makedirs(self.store_folder, mode=0o700, exist_ok=True)
        with open(self.store_file, "w", encoding="utf-8") as f:
            json.dump(entries, f)
        os.chmod(self.store_file, 0o600)
        self.start_app()
        wait_until(self.signed_in, what="signed in from the session the file held")
        wait_until(lambda: not os.path.exists(self.store_file), what="the file deleted")
        check(self.stored() == entries, f"keyring {self.stored()} after the file {entries}")

    def test_a_token_past_its_refresh_age_is_refreshed_before_use(self):
        self.stop_app()
        entries = self.stored()
        old = entries[TOKEN_KEY]
        entries[SAVED_AT_KEY] = str(int(time.time() * 1000) - 26 * 60 * 1000)
        self.write_stored(entries)
        before = len(requests_seen())
        self.start_app()
        wait_until(lambda: self.stored().get(TOKEN_KEY) not in (None, old), what="a new stored token")
        new = self.stored()[TOKEN_KEY]
        seen = requests_seen()[before:]
        refresh = [i for i, r in enumerate(seen) if r["path"] == "/api/refresh_token" and r["method"] == "POST"]
        check(len(refresh) == 1 and json.loads(seen[refresh[0]]["body"]) == {"token": old}, f"{seen}")
        credit = wait_until(lambda: [r for r in requests_seen()[before:] if r["path"] == "/api/getUserCredit" and r["method"] == "GET"],
                            what="the start-up check")
        check(credit[0]["authorization"] == new, f"checked with {credit[0]['authorization']}, not the new token")
        wait_until(self.signed_in, what="signed in after the refresh")

    def test_translation_of_a_selection_cache_and_failures(self):
        self.main("document.getElementById('enable-translation-chk').click()")
        self.main("const s = document.getElementById('translation-target-lang'); s.value = 'ja'; "
                  "s.dispatchEvent(new Event('change'))")
        check(self.shown("ocr-translate-text"), "translation area hidden with translation on")
        before = len(requests_seen("/api/korvani/translate", "POST"))
        self.show_result("Hello world")
        wait_until(lambda: self.translation_shown() == "[ja] Hello world", what="the translation")
        sent = requests_seen("/api/korvani/translate", "POST")[before:]
        check(len(sent) == 1, f"{sent}")
        check(sent[0]["body"] == '{"texts":["Hello world"],"target_lang":"ja","context":[]}', sent[0]["body"])
        check(sent[0]["authorization"] == self.stored()[TOKEN_KEY], "translated without the stored token")
        history = json.loads(self.main("return localStorage.getItem('korvani_history')"))
        check(history[0]["translation"] == "[ja] Hello world", f"{history[0]}")

        self.main("document.getElementById('ocr-translate-text').value = ''")
        self.show_result("Hello world")
        wait_until(lambda: self.translation_shown() == "[ja] Hello world", what="the cached translation")
        stays(lambda: len(requests_seen("/api/korvani/translate", "POST")) == before + 1, 0.5,
              "the cached text not sent again")

        control("settings", {"fail": {"translate": "code"}})
        self.show_result("Second text")
        wait_until(lambda: self.translation_shown() == "[翻译错误: stand-in refused the request]",
                   what="the service's error text")
        control("settings", {"fail": {"translate": "drop"}})
        self.show_result("Third text")
        wait_until(lambda: self.translation_shown().startswith("[网络错误: "), what="the network error text")
        control("settings", {"fail": {}})

    def test_sign_out_clears_the_store_and_tells_nobody(self):
        self.click("profile-avatar-btn")
        check(self.shown("profile-popover"), "account card hidden")
        before = len(requests_seen())
        self.click("sidebar-logout-btn")
        wait_until(lambda: not self.signed_in(), what="the signed-out account area")
        wait_until(lambda: not any(k in self.stored() for k in (TOKEN_KEY, EXPIRE_KEY, SAVED_AT_KEY)),
                   what="the session removed from the store")
        check(self.main("return localStorage.getItem('korvani_user_profile')") is None, "profile kept")
        check(self.keyring_items().strip() == "", f"items left in the keyring: {self.keyring_items()}")
        check(not os.path.exists(self.store_file), "a session file exists")
        check(self.shown("sidebar-login-btn") and not self.shown("profile-popover"), "account area")
        check(self.main("return document.getElementById('enable-translation-chk').disabled"), "switch enabled")
        check(not self.shown("ocr-translate-text"), "translation area shown while signed out")
        stays(lambda: len(requests_seen()) == before, 0.5, "signing out sending nothing")

    def test_a_refused_check_without_a_callback_profile_alerts_and_keeps_the_session(self):
        control("settings", {"login": "bad-user", "fail": {"credit": "code"}})
        try:
            self.click("sidebar-login-btn")
            wait_until(lambda: self.shown("global-dialog-overlay"), timeout=30, what="the alert")
            check(self.text("dialog-message") == "Login verification failed: stand-in refused the request",
                  self.text("dialog-message"))
            check(not self.signed_in(), "signed in without a profile")
            check(TOKEN_KEY in self.stored(), "the callback's session was not kept")
            self.click("dialog-confirm-btn")
        finally:
            control("settings", {"fail": {}})

    def test_a_speculative_empty_connection_does_not_break_the_sign_in(self):
        control("settings", {"login": "speculative", "hold_ms": 6000})
        self.click("sidebar-login-btn")
        wait_until(self.signed_in, timeout=40, what="the sign-in after a silent connection")
        check(self.text("profile-name") == "Ann Example", self.text("profile-name"))
        check(TOKEN_KEY in self.stored(), "no token stored")


    def test_a_locked_keyring_whose_prompt_is_cancelled_leaves_the_user_signed_out_and_told(self):
        self.sign_out_if_signed_in()
        control("settings", {"login": "ok", "fail": {}})
        self.lock_keyring()
        try:
            seen = set()
            self.click("sidebar-login-btn")
            seen.update(wait_until(self.prompts, timeout=30, what="the keyring's unlock prompt"))
            check(self.signed_in() is False, "signed in while the keyring asks to be unlocked")
            prompt = sorted(seen)[0]
            run(["xdotool", "windowactivate", "--sync", prompt])
            run(["xdotool", "key", "Escape"])
            wait_until(lambda: self.shown("global-dialog-overlay"), timeout=30, what="the alert")
            message = self.text("dialog-message")
            check(message.startswith("Login failed: the sign-in could not be stored: "), message)
            # One sign-in, one prompt: no further prompt for the writes that follow.
            stays(lambda: set(self.prompts()) <= {prompt}, 3, "no prompt beyond the first")
            check(not self.signed_in(), "shown signed in with nothing stored")
            self.click("dialog-confirm-btn")
        finally:
            self.unlock_keyring()
        check(self.stored() == {}, f"stored: {self.stored()}")
        token = control("state").get("tokens") or {}
        for issued in token:
            check(not self.files_holding(issued), f"the token {issued} is in {self.files_holding(issued)}")


    def test_with_no_working_browser_the_dialog_shows_the_address_and_never_waits(self):
        self.sign_out_if_signed_in()
        control("settings", {"login": "never", "fail": {}})
        not_opened = "The browser could not be opened automatically. Please click the button below to continue."
        address = lambda: self.main("const a = document.getElementById('login-auth-url'); return a.hidden ? '' : a.value")

        def told(what):
            wait_until(lambda: self.shown("login-modal-overlay") and self.text("login-waiting-text") == not_opened
                       and address() != "", timeout=20, what=what)
            check(self.text("modal-web-login-btn") != "Browser opened, waiting for login...",
                  "the dialog says a browser opened beside 'could not be opened'")
            check(not self.main("return document.getElementById('modal-web-login-btn').disabled"), "retry disabled")
            check(self.main("return document.getElementById('login-auth-url').readOnly"), "the address is editable")

        os.rename(self.opener, self.opener + ".away")
        try:
            # no opener at all
            self.click("sidebar-login-btn")
            told("the dialog with the address when no opener starts")
            url = address()
            check("/desktop-login?callback=" in url and "&state=" in url, url)
            # an opener that starts, finds no browser and exits 3, as xdg-open does
            with open(self.opener, "w", encoding="utf-8") as f:
                f.write("#!/bin/sh\nexit 3\n")
            os.chmod(self.opener, 0o755)
            self.main("document.getElementById('login-auth-url').hidden = true")
            self.click("manual-open-login-btn")
            told("the address again after the opener exited with an error")
            check(address() == url, f"{address()} is not the flow's {url}")
            self.click("close-modal-btn")
            self.click("sidebar-login-btn")  # the flow still waits: its address is opened again
            told("the dialog after the opener exited with an error")
            check(address() == url, f"{address()} is not the flow's {url}")
        finally:
            if os.path.exists(self.opener):
                os.remove(self.opener)
            os.rename(self.opener + ".away", self.opener)
        # the flow's deadline ends it; the page says so
        wait_until(lambda: self.text("login-waiting-text") ==
                   "The sign-in was not completed in time. Please start it again.", timeout=DEADLINE_S + 20,
                   what="the deadline's message")
        check(self.shown("login-modal-overlay") and not self.shown("manual-open-login-btn") and address() == "",
              "the expired flow's address is still offered")
        check(self.text("modal-web-login-btn") == "Retry web login", self.text("modal-web-login-btn"))
        self.click("close-modal-btn")


if __name__ == "__main__":
    sys.exit(SignIn().run())
