#!/usr/bin/env python3
"""A small HTTP server that misbehaves on request, for the install tests.

Listens on 127.0.0.1 at a free port and prints the port on its first line.
Routes:
  /status/<code>            answers <code> with a short body
  /redirect/<n>/<name>      redirects n times, then serves /ok/<name>
  /ok/<name>                200 with the body "ok <name>\n"
  /bytes/<n>                200 with n bytes of a repeating pattern
  /cut/<declared>/<sent>    declares Content-Length <declared>, sends <sent> bytes, closes
  /excess/<declared>/<sent> declares Content-Length <declared>, sends <sent> bytes
  /trickle/<n>/<ms>         declares n bytes, sends one every <ms> milliseconds
  /slow-head/<ms>           waits <ms> milliseconds before answering 200
  /stall/<n>/<ms>           declares 2n bytes, sends n, waits <ms> milliseconds, sends n more
  /nolength/<n>             200 with n bytes of the pattern, no Content-Length (ends by closing)
  /echo-headers             200 with the request's header lines as the body
  /manifest/<name>          serves the file <name> from the folder given as argv[1]
"""
import http.server
import os
import sys
import time


def pattern(n):
    block = bytes(range(256))
    return (block * (n // 256 + 1))[:n]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, code, body, declared=None, close=False):
        self.send_response(code)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(body) if declared is None else declared))
        if close:
            self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()

    def do_GET(self):
        parts = self.path.strip("/").split("/")
        kind, args = parts[0], parts[1:]
        if kind == "status":
            code = int(args[0])
            self.send_body(code, b"" if code in (204, 304) else b"no luck\n")
        elif kind == "redirect":
            n, name = int(args[0]), args[1]
            target = f"/redirect/{n - 1}/{name}" if n > 1 else f"/ok/{name}"
            self.send_response(302)
            self.send_header("Location", target)
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif kind == "ok":
            self.send_body(200, f"ok {args[0]}\n".encode())
        elif kind == "bytes":
            self.send_body(200, pattern(int(args[0])))
        elif kind == "cut":
            self.send_body(200, pattern(int(args[1])), declared=int(args[0]), close=True)
            self.close_connection = True
        elif kind == "excess":
            self.send_body(200, pattern(int(args[1])), declared=int(args[0]), close=True)
            self.close_connection = True
        elif kind == "stall":
            n, ms = int(args[0]), int(args[1])
            body = pattern(2 * n)
            self.send_response(200)
            self.send_header("Content-Length", str(2 * n))
            self.end_headers()
            try:
                self.wfile.write(body[:n])
                self.wfile.flush()
                time.sleep(ms / 1000)
                self.wfile.write(body[n:])
                self.wfile.flush()
            except OSError:
                pass
        elif kind == "nolength":
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            try:
                block = pattern(1 << 20)
                left = int(args[0])
                while left > 0:
                    self.wfile.write(block[:min(left, len(block))])
                    left -= len(block)
                self.wfile.flush()
            except OSError:
                pass
            self.close_connection = True
        elif kind == "trickle":
            n, ms = int(args[0]), int(args[1])
            self.send_response(200)
            self.send_header("Content-Length", str(n))
            self.end_headers()
            self.wfile.flush()
            try:
                for b in pattern(n):
                    self.wfile.write(bytes([b]))
                    self.wfile.flush()
                    time.sleep(ms / 1000)
            except OSError:
                pass
            self.close_connection = True
        elif kind == "slow-head":
            time.sleep(int(args[0]) / 1000)
            self.send_body(200, b"late\n")
        elif kind == "echo-headers":
            self.send_body(200, "".join(f"{k}: {v}\n" for k, v in self.headers.items()).encode())
        elif kind == "manifest":
            with open(os.path.join(sys.argv[1], args[0]), "rb") as f:
                self.send_body(200, f.read())
        else:
            self.send_body(404, b"unknown route\n")


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
