#!/usr/bin/env python3
"""Loopback HTTP server for a folder, with python's own directory listings (as the sample farm's
server gives them): the installer download area and the manifest repository in the page tests.
Prints "PORT <n>" once it listens on 127.0.0.1.

  --root DIR           the folder served
  --fail-suffix TEXT   requests whose path ends in TEXT answer 500 (a failing download), while the
                       listings still show the file
  --delay SECONDS      every answer waits this long first (a slow area, to watch the page meanwhile)
"""
import argparse
import functools
import http.server
import socketserver
import sys
import time


class Handler(http.server.SimpleHTTPRequestHandler):
    fail_suffix = None
    delay = 0.0

    def log_message(self, fmt, *args):
        pass

    def do_GET(self):
        time.sleep(self.delay)
        if self.fail_suffix and self.path.split("?", 1)[0].endswith(self.fail_suffix):
            self.send_error(500, "failing on purpose")
            return
        super().do_GET()


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--fail-suffix")
    parser.add_argument("--delay", type=float, default=0.0)
    args = parser.parse_args()
    Handler.fail_suffix = args.fail_suffix
    Handler.delay = args.delay
    handler = functools.partial(Handler, directory=args.root)
    with Server(("127.0.0.1", 0), handler) as server:
        print("PORT %d" % server.server_address[1], flush=True)
        try:
            server.serve_forever()
        except KeyboardInterrupt:
            sys.exit(0)


if __name__ == "__main__":
    main()
