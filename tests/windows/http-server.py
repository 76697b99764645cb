#!/usr/bin/env python3
"""Loopback HTTP server for the Windows tests. Wine cannot start or talk to
Linux programs from a Windows process, so CTest starts this one on the build
machine before the tests and stops it after them.

    http-server.py START STATE_DIR    serve STATE_DIR/www over HTTP and HTTPS;
                                      write STATE_DIR/port and STATE_DIR/tls-port
    http-server.py STOP STATE_DIR

HTTPS uses a certificate for 127.0.0.1 from a test authority made with the
openssl command (STATE_DIR/ca.pem; STATE_DIR/other-ca.pem is an unrelated one).

Routes: /files/<path> (STATE_DIR/www/<path>), /echo-headers (the request's
header block as the body), /redirect/<n> (n redirects, then "landed"),
/status/<code>, /short/<declared>/<sent>, /drip/<bytes>/<ms>, /silent/<s>,
/big/<bytes>, /slow-headers/<n>/<ms> (n header lines, one every ms), /stall/<n>/<ms>
(2n bytes declared, n sent, a pause of ms, then the rest), /cookie-then/<path>
(sets a cookie and redirects to /<path>), /to-http/<path> (redirects to /<path> on
the plain HTTP port), /as-given?<location> (redirects to the percent-decoded
<location> exactly as written), /symlink?link=<path>&target=<path> (makes a symbolic
link on the build machine: Windows programs under Wine cannot make one that Wine
shows them, and a Linux one stands in for it), /unlink?path=<path> (removes such a
link itself: Wine's DeleteFileW removes what it points at).
"""
import http.server
import os
import pathlib
import signal
import ssl
import subprocess
import threading
import socketserver
import sys
import time
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    root = pathlib.Path(".")
    plain_port = 0

    def log_message(self, *args):
        pass

    def send_body(self, status, body, headers=()):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        parts = self.path.split("?")[0].strip("/").split("/")
        route, args = parts[0], parts[1:]
        try:
            getattr(self, "route_" + route.replace("-", "_"), self.not_found)(args)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def not_found(self, _args):
        self.send_body(404, b"not found")

    def route_files(self, args):
        path = (self.root / "/".join(args)).resolve()
        if self.root.resolve() not in path.parents or not path.is_file():
            return self.not_found(args)
        self.send_body(200, path.read_bytes())

    def route_symlink(self, _args):
        query = urllib.parse.parse_qs(self.path.partition("?")[2])
        os.symlink(query["target"][0], query["link"][0])
        self.send_body(200, b"made")

    def route_unlink(self, _args):
        path = urllib.parse.parse_qs(self.path.partition("?")[2])["path"][0]
        if not os.path.islink(path):
            return self.send_body(400, b"not a link")
        os.unlink(path)
        self.send_body(200, b"removed")

    def route_echo_headers(self, _args):
        self.send_body(200, str(self.headers).encode("latin-1"))

    def route_redirect(self, args):
        n = int(args[0])
        if n == 0:
            return self.send_body(200, b"landed")
        # Alternate absolute, path-only and relative forms.
        host = self.headers["Host"]
        target = [f"http://{host}/redirect/{n - 1}", f"/redirect/{n - 1}", f"{n - 1}"][n % 3]
        self.send_body(302, b"", [("Location", target)])

    def route_status(self, args):
        self.send_body(int(args[0]), b"status body")

    def route_short(self, args):
        declared, sent = int(args[0]), int(args[1])
        self.send_response(200)
        self.send_header("Content-Length", str(declared))
        self.end_headers()
        self.wfile.write(b"s" * sent)
        self.wfile.flush()
        self.close_connection = True

    def route_drip(self, args):
        size, interval = int(args[0]), int(args[1]) / 1000
        self.send_response(200)
        self.send_header("Content-Length", str(size))
        self.end_headers()
        for _ in range(size):
            self.wfile.write(b"d")
            self.wfile.flush()
            time.sleep(interval)

    def route_silent(self, args):
        time.sleep(float(args[0]))
        self.close_connection = True

    def route_slow_headers(self, args):
        count, interval = int(args[0]), int(args[1]) / 1000
        self.send_response(200)
        for i in range(count):
            self.send_header(f"X-Slow-{i}", "x")
            self.flush_headers()
            time.sleep(interval)
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"ok")

    def route_stall(self, args):
        size, pause = int(args[0]), int(args[1]) / 1000
        self.send_response(200)
        self.send_header("Content-Length", str(2 * size))
        self.end_headers()
        self.wfile.write(b"a" * size)
        self.wfile.flush()
        time.sleep(pause)
        self.wfile.write(b"b" * size)

    def route_cookie_then(self, args):
        self.send_body(302, b"", [("Set-Cookie", "hm-session=1; Path=/"), ("Location", "/" + "/".join(args))])

    def route_to_http(self, args):
        self.send_body(302, b"", [("Location", f"http://127.0.0.1:{self.plain_port}/" + "/".join(args))])

    def route_as_given(self, _args):
        target = urllib.parse.unquote(self.path.partition("?")[2])
        self.send_body(302, b"", [("Location", target)])

    def route_big(self, args):
        size = int(args[0])
        block = bytes(range(256)) * 4096
        self.send_response(200)
        self.send_header("Content-Length", str(size))
        self.end_headers()
        while size > 0:
            n = min(size, len(block))
            self.wfile.write(block[:n])
            size -= n


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def make_certificates(state):
    def openssl(*args):
        subprocess.run(["openssl", *args], cwd=state, check=True, capture_output=True)

    for ca in ("ca", "other-ca"):
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{ca}.key", "-out", f"{ca}.pem",
                "-days", "2", "-subj", f"/CN=Harrowmere {ca}", "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
            "-subj", "/CN=127.0.0.1")
    # The address as a DNS name too: Wine matches host names against DNS names only.
    (state / "server.ext").write_text(
        "subjectAltName=IP:127.0.0.1,DNS:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-out", "server.pem", "-days", "2", "-extfile", "server.ext")


def start(state):
    (state / "www").mkdir(parents=True, exist_ok=True)
    Handler.root = state / "www"
    make_certificates(state)
    server = Server(("127.0.0.1", 0), Handler)
    Handler.plain_port = server.server_address[1]
    tls = Server(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(state / "server.pem", state / "server.key")
    tls.socket = context.wrap_socket(tls.socket, server_side=True)
    if os.fork() > 0:
        # The parent returns at once, once the child has written its port.
        port_file = state / "port"
        for _ in range(100):
            if port_file.exists():
                return
            time.sleep(0.05)
        sys.exit("http-server: no port written")
    os.setsid()
    devnull = os.open(os.devnull, os.O_RDWR)
    for fd in (0, 1, 2):
        os.dup2(devnull, fd)
    (state / "pid").write_text(str(os.getpid()))
    tmp = state / "tls-port.tmp"
    tmp.write_text(str(tls.server_address[1]))
    tmp.rename(state / "tls-port")
    tmp = state / "port.tmp"
    tmp.write_text(str(server.server_address[1]))
    tmp.rename(state / "port")
    threading.Thread(target=tls.serve_forever, daemon=True).start()
    server.serve_forever()


def stop(state):
    try:
        pid = int((state / "pid").read_text())
        os.kill(pid, signal.SIGTERM)
    except (FileNotFoundError, ProcessLookupError, ValueError):
        pass
    for name in ("pid", "port", "tls-port"):
        (state / name).unlink(missing_ok=True)


if __name__ == "__main__":
    command, state_dir = sys.argv[1], pathlib.Path(sys.argv[2])
    state_dir.mkdir(parents=True, exist_ok=True)
    if command == "START":
        stop(state_dir)
        start(state_dir)
    else:
        stop(state_dir)
