#!/usr/bin/python3
"""A stand-in for the maker's web service, for the tests only.

Serves on the loopback interface what the pages use of the service:

  GET  /api/getUserCredit      header Authorization: the raw token -> {"code":0,"data":profile}
  POST /api/refresh_token      {"token": ...} -> {"code":0,"data":{"token","expire_at","user"}}
  POST /api/korvani/translate  {"texts","target_lang","context"} with Authorization
                               -> {"code":0,"data":{"translated_texts":[...]}}
  GET  /desktop-login?callback=<loopback address>&state=<state>
                               the browser login page: signs the user in at once and redirects
                               the browser to the callback address with state, token,
                               expire_at and user (the profile as JSON text)

Answers carry the CORS headers a page needs when its origin is allowed (velmora://app by
default; OPTIONS preflights answer 204 and never ask for Authorization). A refused request is
{"code": non-zero, "msg": ...} with status 200, as the service does.

Test controls, on the same port (never used by the pages):

  GET  /__control/state        settings, live tokens, the requests seen so far
  POST /__control/settings     merges a JSON object into the settings (see DEFAULTS)
  POST /__control/expire       every issued token has expired from now on
  POST /__control/issue        issues a token: {"token","expire_at"}; body {"ttl": s} optional
  POST /__control/reset        forgets tokens and requests; settings back to the start values

The settings, also given on the command line:
  fail      {"credit"|"refresh"|"translate"|"login": "code"|"http"|"html"|"drop"}
            code: status 200 with code 1001; http: status 500; html: a text/html answer;
            drop: the connection is closed without an answer
  delay_ms  every service and login request waits this long before answering
  token_ttl seconds from issue to expiry of new tokens
  login     "ok" | "wrong-state" | "missing-credentials" | "bad-user" | "never" | "speculative"
            speculative: before redirecting, the login page opens a connection to the callback
            address that sends nothing (as browsers pre-connect) and holds it for hold_ms
  profile   the user's profile object

With a loopback base address the pages open the login page on the local development web site
(http://localhost:3000): start the stand-in with --site-port 3000 to answer there as well.

Run: standin.py [--port N] [--site-port N] [--port-file PATH] [--fail credit=code ...]
                [--delay-ms N] [--token-ttl S] [--login MODE] [--allow-origin ORIGIN ...]
"""

import argparse
import copy
import http.server
import json
import os
import secrets
import socket
import sys
import threading
import time
import urllib.parse

DEFAULTS = {
    "fail": {},
    "delay_ms": 0,
    "token_ttl": 3600,
    "login": "ok",
    "hold_ms": 6000,
    "profile": {
        "email": "ann@example.com",
        "displayName": "Ann Example",
        "credit_balance": 120,
    },
}

FAIL_MODES = ("code", "http", "html", "drop")
LOGIN_MODES = ("ok", "wrong-state", "missing-credentials", "bad-user", "never", "speculative")


class Service:
    """The service's state, shared by every request thread."""

    def __init__(self, settings, origins):
        self.lock = threading.Lock()
        self.start_settings = copy.deepcopy(settings)
        self.settings = copy.deepcopy(settings)
        self.origins = set(origins)
        self.tokens = {}  # token -> expire_at (seconds since the epoch)
        self.requests = []

    def reset(self):
        with self.lock:
            self.settings = copy.deepcopy(self.start_settings)
            self.tokens.clear()
            self.requests.clear()

    def setting(self, name):
        with self.lock:
            return copy.deepcopy(self.settings[name])

    def update(self, changes):
        with self.lock:
            for key, value in changes.items():
                if key not in DEFAULTS:
                    raise ValueError("unknown setting " + key)
                if key == "fail" and not (isinstance(value, dict) and
                                          all(m in FAIL_MODES for m in value.values())):
                    raise ValueError("fail takes {endpoint: one of %s}" % ", ".join(FAIL_MODES))
                if key == "login" and value not in LOGIN_MODES:
                    raise ValueError("login takes one of " + ", ".join(LOGIN_MODES))
                self.settings[key] = value

    def issue(self, ttl=None):
        with self.lock:
            token = "tok-" + secrets.token_hex(12)
            lifetime = self.settings["token_ttl"] if ttl is None else ttl
            expire_at = int(time.time() + lifetime)
            self.tokens[token] = expire_at
            return token, expire_at

    def check(self, token):
        """None when the token is live, else the refusal's message."""
        with self.lock:
            if not token or token not in self.tokens:
                return "invalid token"
            if self.tokens[token] <= time.time():
                return "token expired"
            return None

    def revoke(self, token):
        with self.lock:
            return self.tokens.pop(token, None) is not None

    def expire_all(self):
        with self.lock:
            past = int(time.time()) - 1
            for token in self.tokens:
                self.tokens[token] = past

    def record(self, entry):
        with self.lock:
            self.requests.append(entry)

    def snapshot(self):
        with self.lock:
            return {
                "settings": copy.deepcopy(self.settings),
                "tokens": dict(self.tokens),
                "requests": list(self.requests),
            }


def translate(text, lang):
    return "[" + lang + "] " + text


def loopback_callback(address):
    """The callback address when it points at this machine's loopback interface."""
    try:
        parts = urllib.parse.urlsplit(address)
        port = parts.port
    except ValueError:
        return None
    if parts.scheme != "http" or parts.hostname not in ("127.0.0.1", "localhost") or not port:
        return None
    return parts


def hold_silent_connection(host, port, hold_ms, connected):
    """Opens a connection that sends nothing, sets `connected` once it is open (or could not be),
    and holds it hold_ms."""
    try:
        sock = socket.create_connection((host, port), timeout=2)
    except OSError:
        connected.set()
        return
    connected.set()
    time.sleep(hold_ms / 1000.0)
    sock.close()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "VelmoraStandin/1"
    service = None  # set per server

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        if os.environ.get("VELMORA_STANDIN_VERBOSE"):
            sys.stderr.write("standin: " + (format % args) + "\n")

    # ---- answering -------------------------------------------------------------------

    def cors_headers(self, preflight=False):
        origin = self.headers.get("Origin")
        if origin and origin in self.service.origins:
            self.send_header("Access-Control-Allow-Origin", origin)
            self.send_header("Vary", "Origin")
            if preflight:
                self.send_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS")
                self.send_header("Access-Control-Allow-Headers", "Content-Type, Authorization")
                self.send_header("Access-Control-Max-Age", "600")

    def answer(self, status, body, content_type="application/json", extra=()):
        data = body.encode("utf-8") if isinstance(body, str) else body
        self.send_response(status)
        self.cors_headers()
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)

    def answer_json(self, value, status=200):
        self.answer(status, json.dumps(value, ensure_ascii=False))

    def refuse(self, message, code=401):
        self.answer_json({"code": code, "msg": message})

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def read_json(self, raw):
        try:
            value = json.loads(raw.decode("utf-8") or "null")
        except (UnicodeDecodeError, ValueError):
            return None
        return value if isinstance(value, dict) else None

    def failed_on_purpose(self, endpoint):
        """Answers as the switched-on failure of `endpoint` would; False when none is on."""
        mode = self.service.setting("fail").get(endpoint)
        if mode is None:
            return False
        if mode == "drop":
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        elif mode == "http":
            self.answer_json({"code": 500, "msg": "stand-in server error"}, status=500)
        elif mode == "html":
            self.answer(200, "<!doctype html><title>Gateway</title><p>stand-in gateway page</p>",
                        content_type="text/html; charset=utf-8")
        else:
            self.answer_json({"code": 1001, "msg": "stand-in refused the request"})
        return True

    def slow_down(self):
        delay = self.service.setting("delay_ms")
        if delay:
            time.sleep(delay / 1000.0)

    # ---- methods ---------------------------------------------------------------------

    def do_OPTIONS(self):  # noqa: N802 - the base class's naming
        self.record(b"")
        self.send_response(204)
        self.cors_headers(preflight=True)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_GET(self):  # noqa: N802
        self.dispatch(b"")

    def do_POST(self):  # noqa: N802
        self.dispatch(self.read_body())

    def record(self, raw):
        path = urllib.parse.urlsplit(self.path).path
        if path.startswith("/__control"):
            return
        self.service.record({
            "method": self.command,
            "path": path,
            "query": urllib.parse.urlsplit(self.path).query,
            "origin": self.headers.get("Origin"),
            "authorization": self.headers.get("Authorization"),
            "content_type": self.headers.get("Content-Type"),
            "body": raw.decode("utf-8", "replace"),
        })

    def dispatch(self, raw):
        self.record(raw)
        parts = urllib.parse.urlsplit(self.path)
        routes = {
            ("GET", "/api/getUserCredit"): self.user_credit,
            ("POST", "/api/refresh_token"): self.refresh_token,
            ("POST", "/api/korvani/translate"): self.translate,
            ("GET", "/desktop-login"): self.desktop_login,
            ("GET", "/"): self.site_home,
            ("GET", "/__control/state"): self.control_state,
            ("POST", "/__control/settings"): self.control_settings,
            ("POST", "/__control/expire"): self.control_expire,
            ("POST", "/__control/issue"): self.control_issue,
            ("POST", "/__control/reset"): self.control_reset,
        }
        route = routes.get((self.command, parts.path))
        if route is None:
            self.answer_json({"code": 404, "msg": "not found"}, status=404)
            return
        route(parts, raw)

    # ---- the service -----------------------------------------------------------------

    def user_credit(self, parts, raw):
        self.slow_down()
        if self.failed_on_purpose("credit"):
            return
        refusal = self.service.check(self.headers.get("Authorization", ""))
        if refusal:
            self.refuse(refusal)
            return
        self.answer_json({"code": 0, "msg": "ok", "data": self.service.setting("profile")})

    def refresh_token(self, parts, raw):
        self.slow_down()
        if self.failed_on_purpose("refresh"):
            return
        body = self.read_json(raw)
        old = body.get("token") if body else None
        if not isinstance(old, str) or not self.service.revoke(old):
            self.refuse("invalid token")
            return
        token, expire_at = self.service.issue()
        self.answer_json({
            "code": 0,
            "msg": "ok",
            "data": {"token": token, "expire_at": expire_at, "user": self.service.setting("profile")},
        })

    def translate(self, parts, raw):
        self.slow_down()
        if self.failed_on_purpose("translate"):
            return
        refusal = self.service.check(self.headers.get("Authorization", ""))
        if refusal:
            self.refuse(refusal)
            return
        body = self.read_json(raw)
        texts = body.get("texts") if body else None
        lang = body.get("target_lang") if body else None
        if not isinstance(texts, list) or not isinstance(lang, str):
            self.answer_json({"code": 400, "msg": "texts and target_lang are required"})
            return
        translated = [translate(str(t), lang) for t in texts]
        self.answer_json({"code": 0, "msg": "ok", "data": {"translated_texts": translated}})

    # ---- the web site ----------------------------------------------------------------

    def site_home(self, parts, raw):
        self.answer(200, "<!doctype html><title>Velmora OCR</title><p>Stand-in web site</p>",
                    content_type="text/html; charset=utf-8")

    def desktop_login(self, parts, raw):
        self.slow_down()
        if self.failed_on_purpose("login"):
            return
        query = urllib.parse.parse_qs(parts.query, keep_blank_values=True)
        callback = query.get("callback", [""])[0]
        state = query.get("state", [""])[0]
        target = loopback_callback(callback)
        if target is None or not state:
            self.answer(400, "<!doctype html><title>Sign-in</title><p>Bad sign-in request</p>",
                        content_type="text/html; charset=utf-8")
            return
        mode = self.service.setting("login")
        if mode == "never":
            self.answer(200, "<!doctype html><title>Sign in</title><p>Waiting for you to sign in</p>",
                        content_type="text/html; charset=utf-8")
            return
        if mode == "speculative":
            hold = self.service.setting("hold_ms")
            connected = threading.Event()
            threading.Thread(target=hold_silent_connection,
                             args=(target.hostname, target.port, hold, connected), daemon=True).start()
            # The silent connection is queued before the real callback.
            connected.wait(5)
        token, expire_at = self.service.issue()
        params = [("state", state + "x" if mode == "wrong-state" else state)]
        if mode != "missing-credentials":
            params.append(("token", token))
        params.append(("expire_at", str(expire_at)))
        user = "not json {" if mode == "bad-user" else json.dumps(self.service.setting("profile"),
                                                                  ensure_ascii=False)
        params.append(("user", user))
        separator = "&" if target.query else "?"
        location = callback + separator + urllib.parse.urlencode(params, quote_via=urllib.parse.quote)
        self.answer(302, "", content_type="text/plain", extra=[("Location", location)])

    # ---- controls --------------------------------------------------------------------

    def control_state(self, parts, raw):
        self.answer_json(self.service.snapshot())

    def control_settings(self, parts, raw):
        changes = self.read_json(raw)
        try:
            if changes is None:
                raise ValueError("a JSON object is required")
            self.service.update(changes)
        except ValueError as error:
            self.answer_json({"code": 400, "msg": str(error)}, status=400)
            return
        self.answer_json({"code": 0, "data": self.service.snapshot()["settings"]})

    def control_expire(self, parts, raw):
        self.service.expire_all()
        self.answer_json({"code": 0})

    def control_issue(self, parts, raw):
        body = self.read_json(raw) or {}
        token, expire_at = self.service.issue(body.get("ttl"))
        self.answer_json({"code": 0, "data": {"token": token, "expire_at": expire_at}})

    def control_reset(self, parts, raw):
        self.service.reset()
        self.answer_json({"code": 0})


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def make_server(service, port):
    handler = type("BoundHandler", (Handler,), {"service": service})
    return Server(("127.0.0.1", port), handler)


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description="Stand-in web service for the tests")
    parser.add_argument("--port", type=int, default=0, help="service port (0: any free port)")
    parser.add_argument("--site-port", type=int, default=None,
                        help="also serve the web site (login page) on this port")
    parser.add_argument("--port-file", help="write the service port here once listening")
    parser.add_argument("--fail", action="append", default=[], metavar="ENDPOINT=MODE")
    parser.add_argument("--delay-ms", type=int, default=0)
    parser.add_argument("--token-ttl", type=int, default=DEFAULTS["token_ttl"])
    parser.add_argument("--login", choices=LOGIN_MODES, default="ok")
    parser.add_argument("--allow-origin", action="append", default=[])
    args = parser.parse_args(argv)
    settings = copy.deepcopy(DEFAULTS)
    for item in args.fail:
        endpoint, _, mode = item.partition("=")
        if endpoint not in ("credit", "refresh", "translate", "login") or mode not in FAIL_MODES:
            parser.error("--fail takes ENDPOINT=MODE, e.g. credit=code")
        settings["fail"][endpoint] = mode
    settings["delay_ms"] = args.delay_ms
    settings["token_ttl"] = args.token_ttl
    settings["login"] = args.login
    return args, settings


def main(argv):
    args, settings = parse_arguments(argv)
    service = Service(settings, ["velmora://app"] + args.allow_origin)
    servers = [make_server(service, args.port)]
    if args.site_port is not None and args.site_port != servers[0].server_address[1]:
        servers.append(make_server(service, args.site_port))
    port = servers[0].server_address[1]
    for extra in servers[1:]:
        threading.Thread(target=extra.serve_forever, daemon=True).start()
    if args.port_file:
        temporary = args.port_file + ".tmp"
        with open(temporary, "w", encoding="utf-8") as out:
            out.write(str(port) + "\n")
        os.replace(temporary, args.port_file)
    print("standin listening on http://127.0.0.1:%d" % port, flush=True)
    try:
        servers[0].serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
