#!/usr/bin/env python3
"""A local HTTP server for the download tests: each file is made up from its name, so
the tests know its checksum without storing it, and it can be sent slowly, with a
pause in the middle, the way a real download over a slow line arrives.

    GET /files/<size>/<rate>/<stall>/<name>

size in bytes; rate in bytes a second, 0 for at once; stall in seconds, a pause once,
half-way through. The name comes last so that a tool that names the file after the
address (wget, curl -O) gets the same name as one that reads Content-Disposition.
Runs on 127.0.0.1 only. Alone: slow_server.py [port].
"""

import hashlib
import http.server
import sys
import threading
import time
import urllib.parse

CHUNK = 16 * 1024


def content(name, size):
    """The bytes of the file called name: a SHA-256 stream keyed by the name."""
    out = bytearray()
    counter = 0
    key = name.encode()
    while len(out) < size:
        out += hashlib.sha256(key + counter.to_bytes(8, "little")).digest()
        counter += 1
    return bytes(out[:size])


def checksum(name, size):
    return hashlib.sha256(content(name, size)).hexdigest()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):  # the tests print their own story
        pass

    def do_GET(self):
        parts = urllib.parse.urlsplit(self.path).path.split("/")
        try:
            if len(parts) != 6 or parts[1] != "files":
                raise ValueError(self.path)
            size, rate, stall = int(parts[2]), float(parts[3]), float(parts[4])
            name = urllib.parse.unquote(parts[5])
        except ValueError:
            self.send_error(404)
            return
        body = content(name, size)
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(size))
        self.send_header("Content-Disposition", 'attachment; filename="%s"' % name)
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        start = time.monotonic()
        sent = 0
        stalled = False
        try:
            while sent < size:
                if stall and not stalled and sent >= size // 2:
                    stalled = True
                    self.wfile.flush()
                    time.sleep(stall)
                    start += stall
                piece = body[sent:sent + CHUNK]
                self.wfile.write(piece)
                self.wfile.flush()
                sent += len(piece)
                if rate:
                    # Paced against the start, so that slow writes do not add up.
                    ahead = start + sent / rate - time.monotonic()
                    if ahead > 0:
                        time.sleep(ahead)
        except (BrokenPipeError, ConnectionResetError):
            pass


class Server:
    """The server on a free loopback port, in threads of its own."""

    def __init__(self, port=0):
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self.httpd.daemon_threads = True
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def url(self, name, size, rate=0, stall=0):
        return "http://127.0.0.1:%d/files/%d/%g/%g/%s" % (
            self.port, size, rate, stall, urllib.parse.quote(name))

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


if __name__ == "__main__":
    server = Server(int(sys.argv[1]) if len(sys.argv) > 1 else 0)
    print("serving on http://127.0.0.1:%d/files/<size>/<rate>/<stall>/<name>" % server.port, flush=True)
    try:
        server.thread.join()
    except KeyboardInterrupt:
        server.stop()
