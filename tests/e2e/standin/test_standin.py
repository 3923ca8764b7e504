"""The stand-in service and browser against a small callback server of their own."""

import http.client
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
STANDIN = os.path.join(HERE, "standin.py")
BROWSER = os.path.join(HERE, "xdg-open")


class CallbackListener:
    """A raw loopback listener recording what each connection sends, as the program's does."""

    def __init__(self, answer_after=1.0):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.received = []  # one text per connection, in accept order
        self.answer_after = answer_after
        self.done = threading.Event()
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        self.sock.settimeout(20)
        while not self.done.is_set():
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            conn.settimeout(self.answer_after)
            data = b""
            try:
                while b"\r\n\r\n" not in data:
                    chunk = conn.recv(4096)
                    if not chunk:
                        break
                    data += chunk
            except socket.timeout:
                pass
            self.received.append(data.decode("utf-8", "replace"))
            if data:
                body = b"<p>ok</p>"
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s"
                             % (len(body), body))
                self.done.set()
            conn.close()

    def callback_query(self):
        for text in self.received:
            if text:
                target = text.split("\r\n", 1)[0].split(" ")[1]
                return urllib.parse.parse_qs(urllib.parse.urlsplit(target).query)
        return None

    def close(self):
        self.done.set()
        self.sock.close()


class StandinTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="velmora-standin-test-")
        port_file = os.path.join(cls.folder, "port")
        cls.process = subprocess.Popen([sys.executable, STANDIN, "--port", "0", "--port-file", port_file],
                                       stdout=subprocess.DEVNULL)
        deadline = time.time() + 10
        while not os.path.exists(port_file):
            if time.time() > deadline or cls.process.poll() is not None:
                raise RuntimeError("the stand-in did not start")
            time.sleep(0.05)
        with open(port_file, encoding="utf-8") as f:
            cls.port = int(f.read())

    @classmethod
    def tearDownClass(cls):
        cls.process.terminate()
        cls.process.wait(10)

    def setUp(self):
        self.control("reset")
        self.log = os.path.join(self.folder, "open-%s.log" % self._testMethodName)

    # ---- helpers ---------------------------------------------------------------------

    def request(self, method, path, body=None, headers=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        data = json.dumps(body).encode() if body is not None else None
        all_headers = {"Content-Type": "application/json"} if data is not None else {}
        all_headers.update(headers or {})
        conn.request(method, path, body=data, headers=all_headers)
        response = conn.getresponse()
        text = response.read().decode("utf-8")
        conn.close()
        return response, text

    def call(self, method, path, body=None, headers=None):
        response, text = self.request(method, path, body, headers)
        self.assertEqual(response.status, 200, text)
        return json.loads(text)

    def control(self, action, body=None):
        return self.call("POST", "/__control/" + action, body if body is not None else {})

    def settings(self, **changes):
        self.control("settings", changes)

    def issue(self):
        return self.control("issue")["data"]["token"]

    def sign_in_through_browser(self, listener, state="0123abcd"):
        callback = "http://127.0.0.1:%d/auth/callback" % listener.port
        address = "http://127.0.0.1:%d/desktop-login?callback=%s&state=%s" % (
            self.port, urllib.parse.quote(callback, safe=""), state)
        env = dict(os.environ, VELMORA_STANDIN_OPEN_LOG=self.log)
        finished = subprocess.run([BROWSER, address], env=env, timeout=10)
        self.assertEqual(finished.returncode, 0)
        return address

    def browser_log(self, count, timeout=10):
        """The browser's log once it holds `count` lines: its detached loader writes the last."""
        deadline = time.monotonic() + timeout
        while True:
            lines = []
            if os.path.exists(self.log):
                with open(self.log, encoding="utf-8") as f:
                    lines = f.read().splitlines()
            if len(lines) >= count or time.monotonic() > deadline:
                return lines
            time.sleep(0.05)

    # ---- tests -----------------------------------------------------------------------

    def test_browser_login_calls_back_with_state_and_credentials(self):
        listener = CallbackListener()
        address = self.sign_in_through_browser(listener)
        self.assertTrue(listener.done.wait(10))
        listener.close()
        query = listener.callback_query()
        self.assertEqual(query["state"], ["0123abcd"])
        token = query["token"][0]
        self.assertGreater(int(query["expire_at"][0]), time.time())
        self.assertEqual(json.loads(query["user"][0])["email"], "ann@example.com")
        # The credentials work against the service.
        answer = self.call("GET", "/api/getUserCredit", headers={"Authorization": token})
        self.assertEqual(answer["code"], 0)
        self.assertEqual(answer["data"]["credit_balance"], 120)
        lines = self.browser_log(2)
        self.assertEqual(lines[0], "open " + address)
        self.assertTrue(lines[1].startswith("loaded 200 http://127.0.0.1:%d/auth/callback?" % listener.port),
                        lines)

    def test_login_modes_the_program_must_survive(self):
        self.settings(login="wrong-state")
        listener = CallbackListener()
        self.sign_in_through_browser(listener, state="s1")
        self.assertTrue(listener.done.wait(10))
        listener.close()
        self.assertEqual(listener.callback_query()["state"], ["s1x"])

        self.settings(login="speculative", hold_ms=1500)
        listener = CallbackListener(answer_after=0.5)
        self.sign_in_through_browser(listener, state="s2")
        self.assertTrue(listener.done.wait(10))
        listener.close()
        self.assertEqual(listener.received[0], "")  # the silent pre-connection came first
        self.assertEqual(listener.callback_query()["state"], ["s2"])

    def test_login_page_refuses_a_callback_off_this_machine(self):
        for callback in ("http://evil.example/cb", "https://127.0.0.1:1/cb", "file:///etc/passwd"):
            response, _ = self.request("GET", "/desktop-login?state=s&callback=" +
                                       urllib.parse.quote(callback, safe=""))
            self.assertEqual(response.status, 400, callback)
            self.assertIsNone(response.getheader("Location"))

    def test_cors_for_the_pages_origin_only(self):
        response, _ = self.request("OPTIONS", "/api/korvani/translate", headers={
            "Origin": "velmora://app",
            "Access-Control-Request-Method": "POST",
            "Access-Control-Request-Headers": "authorization, content-type",
        })
        self.assertEqual(response.status, 204)  # no Authorization asked of a preflight
        self.assertEqual(response.getheader("Access-Control-Allow-Origin"), "velmora://app")
        allowed = [h.strip() for h in response.getheader("Access-Control-Allow-Headers").split(",")]
        self.assertIn("Content-Type", allowed)
        self.assertIn("Authorization", allowed)

        response, _ = self.request("GET", "/api/getUserCredit", headers={"Origin": "velmora://app"})
        self.assertEqual(response.getheader("Access-Control-Allow-Origin"), "velmora://app")
        response, _ = self.request("GET", "/api/getUserCredit", headers={"Origin": "https://other.example"})
        self.assertIsNone(response.getheader("Access-Control-Allow-Origin"))

    def test_refresh_replaces_the_token_and_expiry_refuses_it(self):
        old = self.issue()
        answer = self.call("POST", "/api/refresh_token", {"token": old})
        self.assertEqual(answer["code"], 0)
        new = answer["data"]["token"]
        self.assertNotEqual(new, old)
        self.assertIn("email", answer["data"]["user"])
        self.assertNotEqual(self.call("GET", "/api/getUserCredit", headers={"Authorization": old})["code"], 0)
        self.assertNotEqual(self.call("POST", "/api/refresh_token", {"token": old})["code"], 0)

        self.control("expire")
        refused = self.call("GET", "/api/getUserCredit", headers={"Authorization": new})
        self.assertEqual(refused["msg"], "token expired")

    def test_translation_answers_in_order_and_needs_a_token(self):
        token = self.issue()
        answer = self.call("POST", "/api/korvani/translate",
                           {"texts": ["你好", "world"], "target_lang": "en", "context": []},
                           headers={"Authorization": token})
        self.assertEqual(answer["data"]["translated_texts"], ["[en] 你好", "[en] world"])
        unsigned = self.call("POST", "/api/korvani/translate",
                             {"texts": ["x"], "target_lang": "en", "context": []},
                             headers={"Authorization": ""})
        self.assertNotEqual(unsigned["code"], 0)
        seen = self.call("GET", "/__control/state")["requests"]
        self.assertEqual(list(json.loads(seen[0]["body"]).keys()), ["texts", "target_lang", "context"])
        self.assertEqual(seen[0]["authorization"], token)

    def test_failure_switches(self):
        token = self.issue()
        auth = {"Authorization": token}
        self.settings(fail={"credit": "code"})
        answer = self.call("GET", "/api/getUserCredit", headers=auth)
        self.assertEqual((answer["code"], answer["msg"]), (1001, "stand-in refused the request"))

        self.settings(fail={"credit": "http"})
        response, _ = self.request("GET", "/api/getUserCredit", headers=auth)
        self.assertEqual(response.status, 500)

        self.settings(fail={"credit": "html"})
        response, _ = self.request("GET", "/api/getUserCredit", headers=auth)
        self.assertTrue(response.getheader("Content-Type").startswith("text/html"))

        self.settings(fail={"translate": "drop"})
        with self.assertRaises((http.client.RemoteDisconnected, ConnectionError)):
            self.request("POST", "/api/korvani/translate", {"texts": [], "target_lang": "en", "context": []},
                         headers=auth)

        response, _ = self.request("POST", "/__control/settings", {"fail": {"credit": "explode"}})
        self.assertEqual(response.status, 400)

    def test_slow_switch_delays_answers(self):
        self.settings(delay_ms=400)
        started = time.monotonic()
        self.call("GET", "/api/getUserCredit", headers={"Authorization": "none"})
        self.assertGreaterEqual(time.monotonic() - started, 0.4)

    def test_browser_refuses_option_like_addresses(self):
        result = subprocess.run([BROWSER, "--help"], env=dict(os.environ, VELMORA_STANDIN_OPEN_LOG=self.log))
        self.assertEqual(result.returncode, 1)
        self.assertFalse(os.path.exists(self.log))


class SiteAddressTest(unittest.TestCase):
    """The pages derive the login page of a loopback base from a fixed site address."""

    def test_site_port_serves_the_login_page(self):
        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        site_port = probe.getsockname()[1]
        probe.close()
        folder = tempfile.mkdtemp(prefix="velmora-standin-site-")
        port_file = os.path.join(folder, "port")
        process = subprocess.Popen([sys.executable, STANDIN, "--port-file", port_file,
                                    "--site-port", str(site_port)], stdout=subprocess.DEVNULL)
        try:
            deadline = time.time() + 10
            while not os.path.exists(port_file) and time.time() < deadline:
                time.sleep(0.05)
            callback = "http://127.0.0.1:1/auth/callback"
            conn = http.client.HTTPConnection("localhost", site_port, timeout=10)
            conn.request("GET", "/desktop-login?state=s&callback=" + urllib.parse.quote(callback, safe=""))
            response = conn.getresponse()
            response.read()
            conn.close()
            self.assertEqual(response.status, 302)
            self.assertTrue(response.getheader("Location").startswith(callback + "?state=s&token=tok-"))
        finally:
            process.terminate()
            process.wait(10)


if __name__ == "__main__":
    unittest.main()
