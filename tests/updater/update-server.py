#!/usr/bin/env python3
"""An HTTPS server on loopback for the updater tests.

Usage: update-server.py ROOT CERT KEY LOG
Prints its port on the first line. Every request is appended to LOG as one
JSON line {"path", "accept", "userAgent"}. Routes:
  /files/<name>               ROOT/<name> with Content-Length
  /nolength/<name>            ROOT/<name> without Content-Length (ends by closing)
  /chunks/<a,b,...>/<name>    ROOT/<name> with Content-Length, sent in slices of
                              a, b, ... bytes with a pause between them
  /status/<code>              that status and no body
  /declare/<n>/<name>         ROOT/<name> declared as n bytes long (then the connection closes)
  /cut/<where>/<name>         ROOT/<name> declared at its full length, but the connection closes
                              before its first byte (first), halfway (middle) or before its
                              last byte (last)
  /silent/<name>              ROOT/<name>'s head with Content-Length, then nothing until the
                              client leaves
  /to-http/<rest>             302 to http://127.0.0.1:<plain port>/<rest>, served by the same
                              routes without TLS on a second port
"""
import http.server
import json
import os
import ssl
import sys
import threading
import time

ROOT, CERT, KEY, LOG = sys.argv[1:5]
log_lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def head(self, code, length=None, close=False):
        self.send_response(code)
        self.send_header("Content-Type", "application/octet-stream")
        if length is not None:
            self.send_header("Content-Length", str(length))
        if close:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()

    def do_GET(self):
        with log_lock, open(LOG, "a") as log:
            log.write(json.dumps({"path": self.path, "accept": self.headers.get("Accept"),
                                  "userAgent": self.headers.get("User-Agent")}) + "\n")
        parts = self.path.split("?")[0].strip("/").split("/")
        kind, args = parts[0], parts[1:]
        try:
            if kind == "status":
                self.head(int(args[0]), None if int(args[0]) in (204, 304) else 0)
            elif kind == "files":
                body = read(args[0])
                self.head(200, len(body))
                self.wfile.write(body)
            elif kind == "nolength":
                body = read(args[0])
                self.head(200, None, close=True)
                self.wfile.write(body)
            elif kind == "declare":
                body = read(args[1])
                self.head(200, int(args[0]), close=True)
                self.wfile.write(body)
            elif kind == "cut":
                body = read(args[1])
                sent = {"first": 0, "middle": len(body) // 2, "last": len(body) - 1}[args[0]]
                self.head(200, len(body), close=True)
                self.wfile.write(body[:sent])
            elif kind == "to-http":
                self.send_response(302)
                rest = self.path.split("/", 2)[2]
                self.send_header("Location", f"http://127.0.0.1:{plain.server_address[1]}/{rest}")
                self.send_header("Content-Length", "0")
                self.end_headers()
            elif kind == "silent":
                self.head(200, len(read(args[0])))
                self.wfile.flush()
                while self.connection.recv(1):
                    pass
            elif kind == "chunks":
                body = read(args[1])
                self.head(200, len(body))
                at = 0
                for size in (int(s) for s in args[0].split(",")):
                    self.wfile.write(body[at:at + size])
                    self.wfile.flush()
                    at += size
                    time.sleep(0.25)
                self.wfile.write(body[at:])
            else:
                self.head(404, 0)
        except FileNotFoundError:
            self.head(404, 0)
        self.wfile.flush()


def read(name):
    with open(os.path.join(ROOT, os.path.basename(name)), "rb") as f:
        return f.read()


plain = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
threading.Thread(target=plain.serve_forever, daemon=True).start()
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(CERT, KEY)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
