#!/usr/bin/python3
"""The loopback web server of the network tests: serves a folder (GET, HEAD), takes
PUT uploads into another, and has routes for what a client must survive:
  /redirect/N      N redirects, then the file a.txt
  /redirect-ftp    a redirect to an ftp: URL
  /status/CODE     an error answer with a body
  /big/N           N bytes of a pattern, made as they are sent
  /slow            a small body in pieces, a little apart
  /stall           a few bytes, then silence for a long time
  /cut             a body shorter than its Content-Length, then the connection closes
  /garbage         bytes that are no HTTP answer
  PUT /upload/NAME the body (Content-Length or chunked) into UPLOADS/NAME
Usage: http_server.py ROOT UPLOADS PORTFILE [CERT KEY]: binds 127.0.0.1 on a free port,
writes the port to PORTFILE, and serves (over TLS with CERT and KEY) until killed.
"""
import http.server
import os
import socketserver
import ssl
import sys
import time

ROOT, UPLOADS, PORTFILE = sys.argv[1], sys.argv[2], sys.argv[3]
PATTERN = bytes(range(256)) * 256  # 64 KiB


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=ROOT, **kwargs)

    def log_message(self, *args):
        pass

    def answer(self, code, body=b"", headers=()):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_GET(self):
        p = self.path
        if p.startswith("/redirect/"):
            n = int(p.split("/")[2])
            target = "/a.txt" if n <= 0 else "/redirect/%d" % (n - 1)
            return self.answer(302, b"moved", [("Location", target)])
        if p == "/redirect-ftp":
            return self.answer(302, b"moved", [("Location", "ftp://127.0.0.1:1/x")])
        if p.startswith("/status/"):
            code = int(p.split("/")[2])
            return self.answer(code, b"error page %d\n" % code)
        if p.startswith("/big/"):
            n = int(p.split("/")[2])
            self.send_response(200)
            self.send_header("Content-Length", str(n))
            self.end_headers()
            while n > 0:
                piece = PATTERN[: min(n, len(PATTERN))]
                self.wfile.write(piece)
                n -= len(piece)
            return
        if p == "/slow":
            body = b"slow body, " * 10
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            for i in range(0, len(body), 11):
                self.wfile.write(body[i : i + 11])
                self.wfile.flush()
                time.sleep(0.05)
            return
        if p == "/stall":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"x" * 10)
            self.wfile.flush()
            time.sleep(30)
            return
        if p == "/cut":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(b"c" * 500)
            self.wfile.flush()
            self.close_connection = True
            return
        if p == "/garbage":
            self.wfile.write(b"\x00\x01garbage that is no answer\r\n\r\n")
            self.wfile.flush()
            self.close_connection = True
            return
        return super().do_GET()

    def do_PUT(self):
        name = os.path.basename(self.path.split("?")[0])
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            body = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0], 16)
                if size == 0:
                    self.rfile.readline()
                    break
                body += self.rfile.read(size)
                self.rfile.readline()
        else:
            body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if not self.path.startswith("/upload/") or not name:
            return self.answer(403, b"no\n")
        with open(os.path.join(UPLOADS, name), "wb") as f:
            f.write(body)
        self.answer(201, b"stored\n")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


server = Server(("127.0.0.1", 0), Handler)
if len(sys.argv) > 5:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[4], sys.argv[5])
    server.socket = context.wrap_socket(server.socket, server_side=True)
with open(PORTFILE + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(PORTFILE + ".tmp", PORTFILE)
server.serve_forever()
