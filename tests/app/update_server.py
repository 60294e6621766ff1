#!/usr/bin/env python3
"""HTTP peer of the update check's test: serves the files of a folder on a
free loopback port, and the faults a download can meet.

  /<file>             the file, with Content-Length
  /status/<code>      that status with a short body
  /truncated/<file>   announces 1000 bytes more than the file has, sends the
                      file and closes the connection
  /nolength/<file>    no Content-Length: the body ends with the connection
  /redirect/<file>    302 to /<file>
  /half/<file>        the whole file's Content-Length, half the file, then
                      nothing more
  /stall              reads the request and never answers

Usage: update_server.py <folder>. The first line on standard output is
"port <n>"; then one line "GET <path>" per request, so that a test can see
what was asked. The server ends when its standard input closes (with the
test that started it, however that ends).
"""
import http.server
import os
import sys
import threading

root = os.path.realpath(sys.argv[1])
never = threading.Event()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def file_bytes(self, name):
        path = os.path.realpath(os.path.join(root, name))
        if not path.startswith(root + os.sep) or not os.path.isfile(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def answer(self, status, body, length=None, headers=()):
        self.send_response(status)
        if length is not None:
            self.send_header("Content-Length", str(length))
        for key, value in headers:
            self.send_header(key, value)
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()

    def do_GET(self):
        print("GET " + self.path, flush=True)
        parts = self.path.lstrip("/").split("/", 1)
        kind, name = (parts[0], parts[1]) if len(parts) == 2 else ("", parts[0])
        if kind == "status":
            body = b"status page\n"
            self.answer(int(name), body, len(body))
            return
        if self.path == "/stall":
            never.wait()
            return
        if kind == "redirect":
            self.answer(302, b"", 0, [("Location", "/" + name)])
            return
        data = self.file_bytes(name)
        if data is None:
            body = b"not found\n"
            self.answer(404, body, len(body))
            return
        if kind == "truncated":
            self.close_connection = True
            self.answer(200, data, len(data) + 1000, [("Connection", "close")])
        elif kind == "nolength":
            self.close_connection = True
            self.answer(200, data, None, [("Connection", "close")])
        elif kind == "half":
            self.answer(200, data[: len(data) // 2], len(data))
            never.wait()
        elif kind == "":
            self.answer(200, data, len(data))
        else:
            body = b"not found\n"
            self.answer(404, body, len(body))


def end_with_stdin():
    sys.stdin.buffer.read()
    os._exit(0)


threading.Thread(target=end_with_stdin, daemon=True).start()
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print("port %d" % server.server_address[1], flush=True)
try:
    server.serve_forever()
except KeyboardInterrupt:
    pass
