#!/usr/bin/env python3
"""A loopback HTTPS server for the updater's tests.

Usage: tls_server.py CERT KEY FOLDER. Prints its port on the first line of
stdout, then serves the files of FOLDER and a few misbehaving answers:

  /files/NAME           the file, with its Content-Length
  /redirect/NAME        302 to https://.../files/NAME
  /redirect-http/NAME   302 to http://.../files/NAME
  /redirect-to/PORT/NAME  302 to https://127.0.0.1:PORT/files/NAME
  /redirect-host/NAME   302 to https://localhost:<this port>/files/NAME
  /endless              200 without a length, a body that never ends
  /truncated/NAME       the whole Content-Length announced, half the file sent
  /stalled/NAME         the whole Content-Length announced, 1000 bytes, silence

It stops by itself when its stdin closes (the test ended or died), or after
five minutes at the latest.
"""

import http.server
import os
import ssl
import sys
import threading
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_file_head(self, path, length=None):
        size = os.path.getsize(path)
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(size if length is None else length))
        self.end_headers()
        return size

    def redirect(self, location):
        self.send_response(302)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_GET(self):
        folder = self.server.folder
        port = self.server.server_address[1]
        parts = self.path.split("/", 2)
        kind = parts[1] if len(parts) > 1 else ""
        name = os.path.basename(parts[2]) if len(parts) > 2 else ""
        path = os.path.join(folder, name)
        try:
            if kind == "files" and os.path.isfile(path):
                self.send_file_head(path)
                with open(path, "rb") as f:
                    while chunk := f.read(1 << 16):
                        self.wfile.write(chunk)
            elif kind == "redirect":
                self.redirect(f"https://127.0.0.1:{port}/files/{name}")
            elif kind == "redirect-to":
                other = parts[2].split("/", 1)[0]
                self.redirect(f"https://127.0.0.1:{other}/files/{name}")
            elif kind == "redirect-host":
                self.redirect(f"https://localhost:{port}/files/{name}")
            elif kind == "redirect-http":
                self.redirect(f"http://127.0.0.1:{port}/files/{name}")
            elif kind == "endless":
                self.send_response(200)
                self.send_header("Connection", "close")
                self.end_headers()
                block = b"x" * (1 << 16)
                while True:
                    self.wfile.write(block)
            elif kind == "truncated" and os.path.isfile(path):
                size = self.send_file_head(path)
                with open(path, "rb") as f:
                    self.wfile.write(f.read(size // 2))
                self.close_connection = True
            elif kind == "stalled" and os.path.isfile(path):
                self.send_file_head(path)
                with open(path, "rb") as f:
                    self.wfile.write(f.read(1000))
                self.wfile.flush()
                time.sleep(60)
                self.close_connection = True
            else:
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            self.close_connection = True


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


def main():
    cert, key, folder = sys.argv[1:4]
    server = Server(("127.0.0.1", 0), Handler)
    server.folder = folder
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    # The test holds our stdin open while it needs us.
    done = threading.Event()
    threading.Thread(target=lambda: (sys.stdin.read(), done.set()), daemon=True).start()
    done.wait(300)
    os._exit(0)


if __name__ == "__main__":
    main()
