#!/usr/bin/env python3
"""The way to the server as curl's users give it, against tessaly-cli as a process (tessaly-cli.exe
under Wine): user names and passwords (in the address, --user, a netrc file) for nginx's /private/,
header lines (-H) for its /token/, and proxies (--proxy, http_proxy, https_proxy, all_proxy,
no_proxy, --noproxy) through Debian's tinyproxy, plain and with the tunnel TLS goes through, open
and asking for credentials. One table of cases; no password is ever shown.

  route_test.py PEERS_ENV SCRATCH_DIR [--windows] PROGRAM [ARGUMENT...] [-- UNITTEST_ARGUMENT...]

The arguments are those of cli_test.py, whose helpers this suite uses.
"""
import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cli_test as cli  # noqa: E402
from cli_test import url, tls_url, local_file, host_path, peer  # noqa: E402

Setup = cli.Setup
# Variables that would send the program elsewhere: every case says which it sets.
PROXY_VARIABLES = ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                   "no_proxy", "NO_PROXY")


def secrets():
    return [peer("SERVER_PASSWORD"), peer("PROXY_PASSWORD"), peer("SERVER_TOKEN")]


def with_login(address, user=None, password=None):
    """address with user:password@ put in front of its host."""
    user = user or peer("SERVER_USER")
    password = peer("SERVER_PASSWORD") if password is None else password
    return address.replace("://", f"://{user}:{password}@", 1)


def proxy(port_name="PROXY_PORT", login=False):
    credentials = f"{peer('PROXY_USER')}:{peer('PROXY_PASSWORD')}@" if login else ""
    return f"http://{credentials}127.0.0.1:{peer(port_name)}"


def netrc_file(text):
    path = os.path.join(Setup.scratch, "netrc", str(abs(hash(text))), ".netrc")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    return path


CLEAR = "unencrypted"  # the warning a password that goes over plain HTTP gets
AGREES = r"^probes: 5, all agree$"


# name: (arguments, environment, exit status, patterns some stderr line must match, patterns no
#        output line may match, the proxy the job must have gone through: None, "plain" or "tunnel").
# In arguments, {local} is the local file; {tag} a word of the case's own, for the proxy's log.
def cases():
    private = url("NGINX", "/private/sample.bin?{tag}")
    private_tls = tls_url("/private/sample.bin")
    public = url("NGINX", "/files/sample.bin?{tag}")
    public_tls = tls_url("/files/sample.bin")
    closed = f"http://127.0.0.1:{peer('CLOSED_PORT')}"
    netrc = (f"machine other.example login x password y\n"
             f"machine 127.0.0.1 login {peer('SERVER_USER')} password \"{peer('SERVER_PASSWORD')}\"\n")
    rows = {
        # Credentials.
        "the address's password, over TLS": (["check", with_login(private_tls), "{local}"], {}, 0, [AGREES], [CLEAR],
                                             None),
        "the address's password over plain HTTP is said to go unencrypted": (
            ["check", with_login(private), "{local}"], {}, 0,
            [r"^tessaly-cli: warning: the password for 127\.0\.0\.1:\d+ goes to it unencrypted \(http://\): anyone "
             r"on the way can read it$", AGREES], [], None),
        "--user": (["check", private, "{local}", "-u", f"{peer('SERVER_USER')}:{peer('SERVER_PASSWORD')}"], {}, 0,
                   [AGREES, CLEAR], [], None),
        "--user in place of the address's own": (
            ["check", with_login(private, password="wrong"), "{local}", "--user",
             f"{peer('SERVER_USER')}:{peer('SERVER_PASSWORD')}"], {}, 0, [AGREES], [], None),
        "no credentials": (["check", private, "{local}"], {}, 2,
                           [r"answered \"HTTP/1\.1 401 Unauthorized\" .*: it asks for a user name and password$"], [],
                           None),
        "a wrong password": (["check", with_login(private, password="Wrong@Secret"), "{local}"], {}, 2, [r"401"],
                             [r"Wrong@Secret"], None),
        "--netrc-file": (["check", private, "{local}", "--netrc-file", "{netrc}"], {}, 0, [AGREES, CLEAR], [], None),
        "--netrc-file without an entry for the host": (
            ["check", private, "{local}", "--netrc-file", "{netrc-other}"], {}, 2, [r"401"], [], None),
        "--netrc-file that is missing": (
            ["check", private, "{local}", "--netrc-file", "{missing}"], {}, 2, [r"cannot read the netrc file"], [],
            None),
        # Header lines.
        "-H with the token": (["check", url("NGINX", "/token/sample.bin"), "{local}", "-H",
                               f"X-Token: {peer('SERVER_TOKEN')}"], {}, 0, [AGREES], [], None),
        "no token": (["check", url("NGINX", "/token/sample.bin"), "{local}"], {}, 2, [r"403 Forbidden"], [], None),
        "-H that would end the request line": (
            ["check", public, "{local}", "-H", "X-A: b\r\nX-Injected: c"], {}, 2,
            [r"^tessaly-cli: --header: it holds a line break or a NUL"], [], None),
        # Proxies.
        "http_proxy": (["check", public, "{local}"], {"http_proxy": proxy()}, 0, [AGREES], [], "plain"),
        "https_proxy, through the tunnel": (["check", public_tls, "{local}"], {"https_proxy": proxy()}, 0, [AGREES],
                                            [], "tunnel"),
        "all_proxy": (["check", public_tls, "{local}"], {"ALL_PROXY": proxy()}, 0, [AGREES], [], "tunnel"),
        "no_proxy": (["check", public, "{local}"], {"http_proxy": closed, "no_proxy": "example.org,127.0.0.1"}, 0,
                     [AGREES], [], None),
        "--noproxy in place of no_proxy": (
            ["check", public, "{local}", "--noproxy", "127.0.0.1"], {"http_proxy": closed, "no_proxy": "other"}, 0,
            [AGREES], [], None),
        "--proxy in place of the environment's": (
            ["check", public, "{local}", "--proxy", proxy()], {"http_proxy": closed}, 0, [AGREES], [], "plain"),
        "--proxy '' for none": (["check", public, "{local}", "--proxy", ""], {"http_proxy": closed}, 0, [AGREES], [],
                                None),
        "a proxy that asks for credentials": (
            ["check", public_tls, "{local}", "-x", proxy("AUTH_PROXY_PORT")], {}, 2,
            [r"^tessaly-cli: cannot connect to localhost:\d+ through the proxy 127\.0\.0\.1:\d+: the proxy answered "
             r"\"HTTP/1\.0 407 Proxy Authentication Required\" to CONNECT localhost:\d+$"], [], "tunnel"),
        "a proxy's credentials, through the tunnel": (
            ["check", public_tls, "{local}", "-x", proxy("AUTH_PROXY_PORT", login=True)], {}, 0,
            [AGREES, r"^tessaly-cli: warning: the password for the proxy 127\.0\.0\.1:\d+ goes to it unencrypted"],
            [], "tunnel"),
        "a proxy's credentials, plain": (
            ["check", public, "{local}"], {"http_proxy": proxy("AUTH_PROXY_PORT", login=True)}, 0, [AGREES], [],
            "plain"),
        "a plain proxy that asks for credentials": (
            ["check", public, "{local}", "-x", proxy("AUTH_PROXY_PORT")], {}, 2,
            [r"407 Proxy Authentication Required.*: the proxy asks for a user name and password$"], [], "plain"),
        "credentials for the server through a proxy": (
            ["check", with_login(private_tls), "{local}", "-x", proxy()], {}, 0, [AGREES], [CLEAR], "tunnel"),
        "a proxy that cannot be reached": (
            ["check", public_tls, "{local}", "-x", closed], {}, 2,
            [r"^tessaly-cli: cannot connect to localhost:\d+ through the proxy 127\.0\.0\.1:\d+: "], [], None),
        "an https proxy": (["check", public, "{local}", "-x", "https://127.0.0.1:1"], {}, 2,
                           [r"it speaks https, not plain HTTP"], [], None),
        "a proxy variable that cannot be used": (["check", public, "{local}"], {"http_proxy": "socks5://h:1"}, 2,
                                                 [r"^tessaly-cli: http_proxy: "], [], None),
    }
    files = {"{netrc}": host_path(netrc_file(netrc)),
             "{netrc-other}": host_path(netrc_file("machine other.example login x password y\n")),
             "{missing}": host_path(os.path.join(Setup.scratch, "missing.netrc"))}
    if not Setup.windows:  # Windows reads its variables' names in any case, as curl does there
        rows["HTTP_PROXY in capitals is not taken"] = (["check", public, "{local}"], {"HTTP_PROXY": closed}, 0,
                                                       [AGREES], [], None)
    if not Setup.windows:  # Wine's programs see no Unix home folder
        home = os.path.dirname(netrc_file(netrc))
        rows["--netrc from the home folder"] = (["check", private, "{local}", "--netrc"], {"HOME": home}, 0,
                                               [AGREES], [], None)
    return rows, files


class Route(unittest.TestCase):
    maxDiff = None

    def run_case(self, name):
        rows, files = cases()
        arguments, environment, status, must, must_not, through = rows[name]
        tag = "t=" + re.sub(r"\W", "-", name)
        local = local_file(re.sub(r"\W", "-", name) + ".bin")
        words = []
        for a in arguments:
            a = a.replace("{local}", host_path(local)).replace("{tag}", tag)
            words.append(files.get(a, a))
        env = {variable: None for variable in PROXY_VARIABLES}
        env.update(environment)
        # Each proxy's own log: the lines this case leaves come after what either holds now.
        logs = [peer("PROXY_LOG"), peer("AUTH_PROXY_LOG")]
        before = [os.path.getsize(path) for path in logs]
        code, out, err = cli.run(words, environment=env)
        # tinyproxy writes its log a while after it forwards: what this case sent is waited for.
        expected = {"plain": r"Request \(file descriptor \d+\): GET http://127\.0\.0\.1:\d+/.*" + tag,
                    "tunnel": r"Request \(file descriptor \d+\): CONNECT localhost:\d+ "}.get(through)
        deadline = time.monotonic() + (30 if expected else 0)
        while True:
            forwarded = ""
            for path, size in zip(logs, before):
                with open(path, "rb") as log:
                    log.seek(size)
                    forwarded += log.read().decode("utf-8", "replace")
            if (expected and re.search(expected, forwarded)) or time.monotonic() >= deadline:
                break
            time.sleep(0.1)
        where = f"\nstdout:\n{out[:2000]}\nstderr:\n{err}\nproxy:\n{forwarded[-2000:]}"
        self.assertEqual(code, status, where)
        for pattern in must:
            self.assertTrue(any(re.search(pattern, line) for line in err.splitlines()), f"no line {pattern}{where}")
        for pattern in must_not + [re.escape(secret) for secret in secrets()]:
            self.assertFalse(re.search(pattern, out + err), f"{pattern} was said{where}")
        if expected:
            self.assertRegex(forwarded, expected, f"not through the proxy{where}")
        else:  # by the case's own tag: the log may still get the lines of the case before
            self.assertNotRegex(forwarded, r"Request \(file descriptor \d+\): GET .*" + tag, "through a proxy")


def add_table():
    for name in cases()[0]:
        setattr(Route, "test_case " + name, lambda self, name=name: self.run_case(name))


if __name__ == "__main__":
    cli.run_suite(add_table)
