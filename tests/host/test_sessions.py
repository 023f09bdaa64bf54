#!/usr/bin/env python3
"""Signing in with a browser: what the cookie is worth, from whom it is taken, and what its end ends."""

import argparse
import html
import json
import os
import re
import socket
import ssl
import stat
import subprocess
import sys
import time
import unittest
import urllib.parse
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import test_tls  # noqa: E402
from test_tls import TlsCase, read_answer, read_message, talk  # noqa: E402

HTML = "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
UPGRADE = "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"


class SignInCase(TlsCase):
    """Requests of a browser whose page is one of localhost."""

    def connect_clear(self, host):
        plain = socket.create_connection(("127.0.0.1", host.port), timeout=20)
        self.addCleanup(plain.close)
        return plain

    def ask(self, host, target, lines="", method="GET", form=None, secure=True):
        """Status, headers by name, body; `form` has fields, or bytes as they are."""
        body = b"" if form is None else form if isinstance(form, bytes) else urllib.parse.urlencode(form).encode()
        head = f"{method} {target} HTTP/1.1\r\nHost: localhost:{host.port}\r\n{lines}"
        if "Upgrade" not in lines:
            head += "Connection: close\r\n"
        if form is not None:
            head += f"Content-Length: {len(body)}\r\n"
        if form is not None and "Content-Type" not in lines:
            head += "Content-Type: application/x-www-form-urlencoded\r\n"
        with self.connect(host, name="localhost") if secure else self.connect_clear(host) as connection:
            connection.sendall((head + "\r\n").encode() + body)
            status, head, content = read_answer(connection)
        return status, dict(re.findall(r"\r\n([^:]+): ([^\r]*)", head)), content

    def origin(self, host, secure=True):
        return f"Origin: http{'s' if secure else ''}://localhost:{host.port}\r\n"

    def sign_in(self, host, name="admin", password=None, secure=True, lines="", to="/"):
        form = {"name": name, "password": host.admin_password() if password is None else password, "to": to}
        return self.ask(host, "/sign-in", self.origin(host, secure) + lines, "POST", form, secure)

    def cookie(self, host, **more):
        status, headers, _ = self.sign_in(host, **more)
        self.assertEqual(status, 303)
        return "Cookie: " + headers["Set-Cookie"].split(";")[0] + "\r\n"

    def add_user(self, name, kind, password, *words):
        subprocess.run([test_tls.options.host, "--data", self.path("data"), "--add-user", name, "--kind", kind, *words], input=password + "\n",
                       text=True, check=True, stdout=subprocess.DEVNULL, timeout=60)


class Sessions(SignInCase):
    def test_the_cookie_is_what_it_should_be_and_nothing_else_is_one(self):
        host = self.start()
        self.add_user("vera", "viewer", "long enough")
        for secure in (True, False):
            status, headers, body = self.ask(host, "/settings?a=b", HTML, secure=secure)
            self.assertEqual((status, headers["Location"]), (303, "/sign-in?to=%2Fsettings%3Fa%3Db"))
            status, headers, body = self.ask(host, headers["Location"], HTML, secure=secure)
            self.assertEqual((status, b'name="to" value="/settings?a=b"' in body), (200, True))
            self.assertNotIn("Set-Cookie", headers, "nothing to fix in advance")
            status, headers, _ = self.sign_in(host, secure=secure, to="/settings?a=b")
            self.assertEqual((status, headers["Location"]), (303, "/settings?a=b"))
            name = f"__Host-morrow-{host.port}" if secure else f"morrow-plain-{host.port}"
            flags = "; Secure" if secure else ""
            self.assertRegex(headers["Set-Cookie"], rf"^{name}=[0-9a-f]{{64}}; Path=/; Max-Age=2592000{flags}; HttpOnly; SameSite=Lax$")
            cookie = headers["Set-Cookie"].split(";")[0]
            number = cookie.split("=")[1]
            page = self.ask(host, "/", f"Cookie: other=1; {cookie}\r\n", secure=secure)
            self.assertEqual(page[0], 200)
            self.assertIn(b'action="/sign-out"', page[2])
            self.assertIn(b'action="/sign-out"', self.ask(host, "/tiny", f"Cookie: {cookie}\r\n", secure=secure)[2])
            for wrong in (cookie[:-1], cookie + "0", f"{name}={'0' * 64}", f"{name}=", f"x{cookie}", f"{cookie}; {cookie}",
                          f"{name}={number.upper()}", f"{'morrow-plain-' if secure else '__Host-morrow-'}{host.port}={number}"):
                status, headers, _ = self.ask(host, "/health", f"Cookie: {wrong}\r\n", secure=secure)
                self.assertEqual(status, 401, wrong)
            # On the other way it is nothing.
            self.assertEqual(self.ask(host, "/health", f"Cookie: {cookie}\r\n", secure=not secure)[0], 401)
            file = Path(self.path("data/sessions"))
            self.assertNotIn(number, file.read_text(encoding="utf-8"))
            self.assertEqual(stat.S_IMODE(os.stat(file).st_mode), 0o600)
        # A page whose session is over is told so; a program is asked to sign in.
        self.assertNotIn("WWW-Authenticate", self.ask(host, "/health", f"Cookie: {name}={'0' * 64}\r\n", secure=False)[1])
        self.assertIn("WWW-Authenticate", self.ask(host, "/health")[1])
        # A path of the table, and no other.
        for to, there in (("//evil.example/", "/"), ("https://evil.example/", "/"), ("/\\evil.example", "/"), ("/view/yard", "/view/yard"),
                          ("/nothing", "/"), ("/sign-in", "/"), ("/settings/state", "/"), ("/a\r\nX: y", "/"), ("", "/")):
            self.assertEqual(self.sign_in(host, to=to)[1]["Location"], there, to)
        self.assertEqual(self.sign_in(host, "yard", "demo")[1]["Location"], "/mobile", "a phone has no other page")
        # Not by GET, not with a wrong password, not with a number that somebody chose.
        status, headers, _ = self.ask(host, "/sign-in?name=vera&password=long+enough")
        self.assertEqual((status, "Set-Cookie" in headers), (200, False))
        status, headers, _ = self.sign_in(host, "vera", "wrong")
        self.assertEqual((status, "Set-Cookie" in headers), (403, False))
        self.assertIn("vera", host.log_tail())
        chosen = f"__Host-morrow-{host.port}={'a' * 64}"
        given = self.sign_in(host, "vera", "long enough", lines=f"Cookie: {chosen}\r\n")[1]["Set-Cookie"]
        self.assertNotIn("a" * 64, given)
        self.assertEqual(self.ask(host, "/", f"Cookie: {chosen}\r\n")[0], 401)
        # What a kind of user may not do, a session may not either, whatever password the browser still remembers.
        vera = "Cookie: " + given.split(";")[0] + "\r\n"
        self.assertEqual(self.ask(host, "/settings", vera)[0], 403)
        self.assertEqual(self.ask(host, "/settings", vera + self.basic(host))[0], 403)
        self.fetch_archives(host, vera)
        # Another sign-in in that browser ends the first one.
        self.cookie(host, lines=vera)
        self.assertEqual(self.ask(host, "/", vera)[0], 401)

    def fetch_archives(self, host, session):
        """An archive asks for a name and a password, a browser by a form where nobody hears them."""
        archive = "/mobile/Sendora.jar?JarName=Sendora"
        for who in (session, ""):
            status, headers, _ = self.ask(host, archive, who)
            self.assertEqual((status, "WWW-Authenticate" in headers), (401, True))
            status, headers, body = self.ask(host, archive, who + HTML)
            self.assertEqual((status, "WWW-Authenticate" in headers), (200, False))
            self.assertIn(b'action="/archive"', body)
            self.assertIn(f'name="to" value="{archive}"'.encode(), body)
        plain = self.cookie(host, name="vera", password="long enough", secure=False)
        self.assertIn("WWW-Authenticate", self.ask(host, archive, plain + HTML, secure=False)[1], "in clear a form is no better")
        status, _, body = self.ask(host, archive, session + self.basic(host, "yard"))
        self.assertEqual((status, body[:2]), (200, b"PK"))
        form = {"name": "yard", "password": "demo", "to": archive}
        for change, origin, secure, wanted in (
                ({}, self.origin(host), True, 200), ({"password": "wrong"}, self.origin(host), True, 403), ({"name": ""}, self.origin(host), True, 400),
                ({}, self.origin(host, False), True, 403), ({}, self.origin(host, False), False, 403), ({"to": "/health"}, self.origin(host), True, 404),
                ({"to": "/mobile/config?.jar"}, self.origin(host), True, 404), ({"to": archive + " HTTP/1.1\r\nX: y"}, self.origin(host), True, 404)):
            status, headers, body = self.ask(host, "/archive", session + origin, "POST", form | change, secure)
            self.assertEqual((status, body[:2] == b"PK"), (wanted, wanted == 200), change)
            self.assertNotIn("Set-Cookie", headers)

    def test_other_sites_get_nothing_done(self):
        host = self.start()
        cookie = self.cookie(host)
        token = "X-Settings-Token: " + re.search(rb'"token":"([^"]+)"', self.ask(host, "/settings/state", cookie)[2])[1].decode() + "\r\n"
        own = self.origin(host)
        for origin in ("", "Origin: null\r\n", "Origin: https://evil.example\r\n", self.origin(host, False), f"Origin: https://localhost:{host.port}0\r\n",
                       "Origin: https://localhost\r\n", f"Origin: https://127.0.0.1:{host.port}\r\n"):
            with self.subTest(origin=origin):
                self.assertEqual(self.ask(host, "/tiles", UPGRADE + cookie + origin)[0], 403)
                self.assertEqual(self.ask(host, "/api/v1/cameras/yard/link", cookie + origin, "POST", {})[0], 403)
                self.assertEqual(self.ask(host, "/settings/language", cookie + token + origin, "PUT", {})[0], 403)
                self.assertEqual(self.ask(host, "/sign-out", cookie + origin, "POST", {})[0], 403)
                self.assertEqual(self.ask(host, "/sign-in", origin, "POST", {"name": "admin", "password": host.admin_password()})[0], 403)
                self.assertEqual(self.ask(host, "/password", cookie + origin, "POST", {})[0], 403)
        self.assertEqual(self.ask(host, "/tiles", UPGRADE + cookie + own)[0], 101)
        self.assertNotEqual(self.ask(host, "/settings/language", cookie + own, "PUT", {})[0], 200, "settings keep their token")
        # A program that signs in by itself need not say where it comes from.
        self.assertEqual(self.ask(host, "/tiles", UPGRADE + self.basic(host))[0], 101)

    def test_what_ends_a_session_ends_its_connections(self):
        host = self.start()
        self.add_user("vera", "viewer", "long enough")

        def lasting(cookie):
            """A live page and motion JPEG of that session."""
            page = self.connect(host, name="localhost")
            page.sendall(f"GET /tiles HTTP/1.1\r\nHost: localhost:{host.port}\r\n{UPGRADE}{cookie}{self.origin(host)}\r\n".encode())
            self.assertEqual(read_answer(page)[0], 101)
            stream = self.connect(host, name="localhost")
            stream.sendall(f"GET /live/yard HTTP/1.1\r\nHost: localhost:{host.port}\r\n{cookie}\r\n".encode())
            self.assertEqual(read_answer(stream)[0], 200)
            return page, stream

        def ends_within(seconds, connections):
            end = time.monotonic() + seconds
            for connection in connections:
                try:
                    while connection.recv(65536):
                        self.assertLess(time.monotonic(), end, "it goes on")
                except OSError:
                    pass
            self.assertLess(time.monotonic(), end)

        other = self.cookie(host)
        stays = lasting(other)
        # Wide, since the machine may be busy; nobody waits longer than for the next look at the files.
        for way in ("sign-out", "another process", "the page", "gone"):
            with self.subTest(way=way):
                if way != "sign-out":
                    self.add_user("vera", "viewer", "long enough")
                if self.sign_in(host, "vera", "long enough")[0] != 303:
                    self.wait_until(lambda: self.sign_in(host, "vera", "long enough")[0] == 303, "the password is known")
                cookie = self.cookie(host, name="vera", password="long enough")
                second = self.cookie(host, name="vera", password="long enough")
                connections = lasting(cookie)
                if way == "sign-out":
                    status, headers, _ = self.ask(host, "/sign-out", cookie + self.origin(host), "POST", {})
                    self.assertEqual(status, 303)
                    self.assertIn("; Max-Age=0;", headers["Set-Cookie"])
                elif way == "another process":
                    self.add_user("vera", "viewer", "something else")
                elif way == "the page":
                    form = {"password": "long enough", "new": "novel password", "again": "novel password"}
                    for change in ({"password": "wrong"}, {"again": "x"}, {"new": "a&b", "again": "a&b"}):
                        self.assertIn(self.ask(host, "/password", second + self.origin(host), "POST", form | change)[0], (400, 403, 422))
                    status, headers, _ = self.ask(host, "/password", second + self.origin(host), "POST", form)
                    self.assertEqual(status, 200)
                    fresh = "Cookie: " + headers["Set-Cookie"].split(";")[0] + "\r\n"
                    self.assertEqual(self.ask(host, "/", fresh)[0], 200)
                    self.assertEqual(self.sign_in(host, "vera", "novel password")[0], 303)
                else:
                    users = Path(self.path("data/users"))
                    users.write_text(re.sub(r"(?m)^vera\t.*\n", "", users.read_text(encoding="utf-8")), encoding="utf-8")
                ends_within(5, connections)
                self.assertEqual(self.ask(host, "/", cookie)[0], 401)
                self.assertEqual(self.ask(host, "/", second)[0], 200 if way == "sign-out" else 401)
        kind, body = read_message(stays[0])
        self.assertTrue(kind in (1, 9) and self.ask(host, "/", other)[0] == 200, "another's goes on")

    def test_an_administrator_keeps_the_users_in_the_browser(self):
        host = self.start()
        host_cameras = json.dumps({"changes": [{"op": "put", "name": name, "password": "demo"} for name in ("gate", "a, <b>")]}).encode()
        admin, own = self.cookie(host), self.origin(host)
        status, _, body = self.ask(host, "/api/v1/cameras", self.basic(host) + "Content-Type: application/json\r\n", "PATCH", host_cameras)
        self.assertEqual(status, 200, body)

        def version():
            return html.unescape(re.search(r'name="version" value="([^"]+)"', self.ask(host, "/users", admin)[2].decode())[1])

        def post(**fields):
            return self.ask(host, "/users", admin + own, "POST", [(name, value) for name, values in fields.items()
                                                                  for value in (values if isinstance(values, list) else [values])])

        new = {"login": "vera", "new": "1", "kind": "viewer", "password": "long enough", "sees": "list", "camera": ["yard", "a, <b>", "nope"],
               "action": "save"}
        for change, status in (({"login": "a/b"}, 422), ({"password": "a&b"}, 422), ({"login": "admin"}, 409), ({"kind": "king"}, 400),
                               ({"version": '"old"'}, 409)):
            self.assertEqual(post(**({"version": version()} | new | change))[0], status, change)
        self.assertEqual(self.ask(host, "/users", admin, "POST", new)[0], 403, "from a page of its own alone")
        status, headers, body = post(version=version(), **new)
        self.assertEqual((status, headers.get("Location")), (303, "/users"), body)
        page = self.ask(host, "/users", admin + "Accept-Language: ru\r\n")[2].decode()
        self.assertIn(">vera</a>", page)
        self.assertIn("a, &lt;b&gt;, yard", page)
        self.assertIn("Пользователи", page)
        self.assertEqual(re.findall(r'name="camera" value="([^"]+)"( checked)?', self.ask(host, "/users?login=vera", admin)[2].decode()),
                         [("a, &lt;b&gt;", " checked"), ("gate", ""), ("yard", " checked")])
        vera = self.cookie(host, name="vera", password="long enough")
        self.assertEqual(self.ask(host, "/users", vera)[0], 403)
        self.assertEqual([self.ask(host, f"/view/{name}", vera)[0] for name in ("yard", "gate", "a%2C%20%3Cb%3E", "nope")], [200, 404, 200, 404])
        self.assertEqual(self.ask(host, "/view/gate", vera)[2], self.ask(host, "/view/nope", vera)[2])
        # A change ends what it takes away, and the session goes on. A phone's stream ends as well.
        streams = []
        for target, who in (("/live/yard", vera), ("/mobile/video/yard?fps=0.1", "Authorization: Basic dmVyYTpsb25nIGVub3VnaA==\r\n")):
            streams.append(self.connect(host, name="localhost"))
            streams[-1].sendall(f"GET {target} HTTP/1.1\r\nHost: localhost:{host.port}\r\n{who}\r\n".encode())
            self.assertEqual(read_answer(streams[-1])[0], 200)
        begun = time.monotonic()
        self.assertEqual(post(version=version(), **(new | {"new": "", "password": "", "camera": "gate"}))[0], 303)
        for stream in streams:
            while stream.recv(65536):
                pass
        self.assertLess(time.monotonic() - begun, 5, "a second, on a machine that is busy")
        self.assertEqual([self.ask(host, f"/view/{name}", vera)[0] for name in ("yard", "gate")], [404, 200])
        # From the command line: the list stays without the option.
        self.add_user("vera", "viewer", "another one")
        self.wait_until(lambda: self.sign_in(host, "vera", "another one")[0] == 303, "the new password is known")
        vera = self.cookie(host, name="vera", password="another one")
        self.assertEqual(self.ask(host, "/view/yard", vera)[0], 404)
        self.add_user("vera", "viewer", "another one", "--cameras", "all")
        self.wait_until(lambda: self.sign_in(host, "vera", "another one")[0] == 303
                        and self.ask(host, "/view/yard", self.cookie(host, name="vera", password="another one"))[0] == 200, "she sees all")
        for fields in ({"kind": "viewer", "action": "save", "sees": "all"}, {"action": "remove"}):
            status, _, body = post(version=version(), login="admin", **fields)
            self.assertEqual((status, b"last administrator" in body), (409, True))
        self.assertEqual(post(version=version(), login="vera", action="remove")[0], 303)
        self.assertNotEqual(self.sign_in(host, "vera", "another one")[0], 303)
        self.assertIn('user "vera" removed by "admin"', host.log_tail())

    def test_sessions_live_through_a_restart_and_guesses_are_slowed(self):
        host = self.start()
        cookie = self.cookie(host)
        self.assertEqual(self.ask(host, "/password", cookie, "GET")[0], 200)
        host.kill()
        host.start()
        self.assertEqual(self.ask(host, "/", cookie)[0], 200)
        # Idle for too long, or too old.
        host.stop()
        file = Path(self.path("data/sessions"))
        lines = file.read_text(encoding="utf-8")
        made, used = map(int, re.search(r"\t(\d+)\t(\d+)\t[0-9a-f]{64}\n", lines).groups())
        for back_made, back_used, status in ((0, 12 * 3600 - 60, 200), (0, 12 * 3600, 401), (30 * 86400 - 60, 0, 200), (30 * 86400, 0, 401)):
            now = int(time.time())
            file.write_text(lines.replace(f"\t{made}\t{used}\t", f"\t{now - back_made - back_used}\t{now - back_used}\t"), encoding="utf-8")
            host.start()
            self.assertEqual(self.ask(host, "/", cookie)[0], status, (back_made, back_used))
            host.stop()
        for spoiled in ("", "x\n", lines.replace("\t", " "), lines[:-30]):
            file.write_text(spoiled, encoding="utf-8")
            host.start()
            self.assertEqual(self.ask(host, "/", cookie)[0], 401)
            host.stop()
        host.start()
        # The form and Basic share the count.
        statuses = [self.sign_in(host, "nobody", str(turn))[0] for turn in range(5)]
        self.assertEqual(statuses, [403] * 5)
        begun = time.monotonic()
        self.assertIn(self.ask(host, "/health", "Authorization: Basic bm9ib2R5Ong=\r\n")[0], (401, 429))
        self.assertGreater(time.monotonic() - begun, 0.2, "the sixth waits for its turn")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True, help="path of morrowstream-host")
    test_tls.options, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
