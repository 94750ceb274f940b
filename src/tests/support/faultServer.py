#!/usr/bin/env python3
"""Loopback HTTP(S) server for the download worker's tests, with routes that misbehave on purpose.

Serves files from --root. Prints "PORT <n>" on its first line once it listens, and appends the path
of every request it receives to --log (so a test can prove that no request arrived). The ranged
routes below add, once their answer ends, a line "SENT <path> <status> <Range header or -> <bytes>".

Routes (NAME is a file under --root):
  /file/NAME       the file, with Content-Length
  /nolength/NAME   the file without Content-Length, the end marked by closing the connection
  /drop/NAME       full Content-Length, but the connection closes after half of the body
  /redirect/NAME   302 to /file/NAME
  /stall/NAME      headers and the first byte of the body, then silence until the client gives up
  /silent/NAME     the request is read, then not a single byte comes back until the client gives up
  /slow/NAME       the file in 65536-byte pieces, one every 20 milliseconds
  /short/NAME      the first half of the file, labelled with its own (short) Content-Length
  /status500/NAME  500 Internal Server Error
  /loop/NAME       302 to itself, for ever
  /badscheme/NAME  302 to file:///etc/hostname, a scheme the client must refuse
  /ranged/NAME     ETag and Last-Modified; "Range: bytes=N-" is answered 206 with the rest when
                   If-Range names the file as it is now, else 200 with the whole file. A request
                   without Range gets the first half of the body, then silence until the client
                   leaves (a link that broke down mid-body)
  /lastmodified/NAME  as /ranged/, with Last-Modified only
  /norange/NAME    as /ranged/, but Range is ignored: always 200 with the whole file
  /weaketag/NAME   as /ranged/, with only a weak ETag, which cannot validate a range
  anything else    404
"""
import argparse
import email.utils
import hashlib
import http.server
import os
import select
import socket
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def _record(self):
        with self.server.log_lock, open(self.server.log_path, "a") as log:
            log.write(self.path + "\n")

    def _file(self, prefix):
        # Names arrive percent-encoded ("good%20pkg.deb"); a query is not part of the name.
        name = urllib.parse.unquote(self.path.split("?", 1)[0][len(prefix):])
        path = os.path.join(self.server.root, name)
        if "/" in name or not os.path.isfile(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def _headers(self, length):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if length is not None:
            self.send_header("Content-Length", str(length))
        else:
            self.send_header("Connection", "close")
        self.end_headers()

    def do_GET(self):
        self._record()
        for prefix in ("/file/", "/nolength/", "/drop/", "/redirect/", "/stall/", "/silent/", "/slow/",
                       "/short/", "/status500/", "/loop/", "/badscheme/", "/ranged/", "/lastmodified/",
                       "/norange/", "/weaketag/"):
            if self.path.startswith(prefix):
                body = self._file(prefix)
                if body is not None:
                    return getattr(self, "route_" + prefix.strip("/"))(body)
        self.send_error(404, "Not Found")

    def route_file(self, body):
        self._headers(len(body))
        self.wfile.write(body)

    def route_nolength(self, body):
        self.close_connection = True
        self._headers(None)
        for i in range(0, len(body), 10000):
            self.wfile.write(body[i:i + 10000])
            self.wfile.flush()

    def route_drop(self, body):
        self.close_connection = True
        self._headers(len(body))
        self.wfile.write(body[: len(body) // 2])
        self.wfile.flush()

    def route_redirect(self, body):
        self.send_response(302)
        self.send_header("Location", "/file/" + self.path[len("/redirect/"):])
        self.send_header("Content-Length", "0")
        self.end_headers()

    def route_short(self, body):
        self._headers(len(body) // 2)
        self.wfile.write(body[: len(body) // 2])

    def route_status500(self, body):
        self.send_error(500, "Internal Server Error")

    def _redirect_to(self, location):
        self.send_response(302)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def route_loop(self, body):
        self._redirect_to(self.path)

    def route_badscheme(self, body):
        self._redirect_to("file:///etc/hostname")

    def route_stall(self, body):
        self.close_connection = True
        self._headers(len(body))
        self.wfile.write(body[:1])
        self.wfile.flush()
        self._stay_silent()

    def route_silent(self, body):
        self.close_connection = True
        self._stay_silent()

    def _stay_silent(self):
        deadline = time.time() + 60
        while time.time() < deadline and not self.server.stopping.is_set():
            time.sleep(0.1)

    def route_ranged(self, body):
        self._ranged(body, etag=True, last_modified=True, ranges=True)

    def route_lastmodified(self, body):
        self._ranged(body, etag=False, last_modified=True, ranges=True)

    def route_norange(self, body):
        self._ranged(body, etag=True, last_modified=True, ranges=False)

    def route_weaketag(self, body):
        self._ranged(body, etag="weak", last_modified=False, ranges=True)

    def _ranged(self, body, etag, last_modified, ranges):
        name = urllib.parse.unquote(self.path.split("?", 1)[0].split("/", 2)[2])
        tag = '"%s"' % hashlib.md5(body).hexdigest()
        if etag == "weak":
            tag = "W/" + tag
        modified = email.utils.formatdate(os.path.getmtime(os.path.join(self.server.root, name)), usegmt=True)
        asked = self.headers.get("Range")
        validator = self.headers.get("If-Range")
        start = 0
        status = 200
        if asked and ranges and asked.startswith("bytes=") and asked.endswith("-"):
            fits = validator is None or (etag is True and validator == tag) or \
                (last_modified and validator == modified)
            if fits:
                start = int(asked[len("bytes="):-1])
                status = 206
        if status == 206 and start >= len(body):
            self.send_response(416)
            self.send_header("Content-Range", "bytes */%d" % len(body))
            self.send_header("Content-Length", "0")
            self.end_headers()
            self._sent(416, asked, 0)
            return
        self.close_connection = True
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(body) - start))
        if status == 206:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, len(body) - 1, len(body)))
        if etag:
            self.send_header("ETag", tag)
        if last_modified:
            self.send_header("Last-Modified", modified)
        self.send_header("Accept-Ranges", "bytes" if ranges else "none")
        self.end_headers()
        end = len(body) if asked else len(body) // 2
        sent = 0
        try:
            for i in range(start, end, 65536):
                piece = body[i:min(i + 65536, end)]
                self.wfile.write(piece)
                self.wfile.flush()
                sent += len(piece)
            if not asked:
                self._wait_for_client_to_leave()
        except (BrokenPipeError, ConnectionResetError):
            pass
        self._sent(status, asked, sent)

    def _sent(self, status, asked, count):
        with self.server.log_lock, open(self.server.log_path, "a") as log:
            log.write("SENT %s %d %s %d\n" % (self.path, status, asked or "-", count))

    def _wait_for_client_to_leave(self):
        deadline = time.time() + 60
        while time.time() < deadline and not self.server.stopping.is_set():
            readable, _, _ = select.select([self.connection], [], [], 0.1)
            if readable and not self.connection.recv(1, socket.MSG_PEEK):
                return

    def route_slow(self, body):
        self.close_connection = True
        self._headers(len(body))
        try:
            for i in range(0, len(body), 65536):
                self.wfile.write(body[i:i + 65536])
                self.wfile.flush()
                time.sleep(0.02)
        except (BrokenPipeError, ConnectionResetError):
            pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()

    server = Server(("127.0.0.1", 0), Handler)
    server.root = args.root
    server.log_path = args.log
    server.log_lock = threading.Lock()
    server.stopping = threading.Event()
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    open(args.log, "a").close()
    print("PORT %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    finally:
        server.stopping.set()


if __name__ == "__main__":
    sys.exit(main())
