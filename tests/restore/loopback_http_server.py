#!/usr/bin/env python3
"""A small HTTP server on 127.0.0.1 for the download tests.

Usage: loopback_http_server.py ROOT PORT_FILE LOG_FILE

Answers GET requests with the file of the same path below ROOT (status 200, as
text/html when its content starts with "<"), with a 302 redirection to the
address held in the file of that name + ".redirect", and 404 otherwise. Every request
line is appended to LOG_FILE as it arrives. The port chosen by the system is
written to PORT_FILE once the server listens.
"""

import http.server
import os
import sys


def main():
    root, port_file, log_file = sys.argv[1:4]
    root = os.path.realpath(root)

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            with open(log_file, "a", encoding="utf-8") as log:
                log.write(f"{self.command} {self.path}\n")
            relative = self.path.split("?")[0].lstrip("/")
            path = os.path.realpath(os.path.join(root, relative))
            if path.startswith(root + os.sep) and os.path.isfile(path + ".redirect"):
                with open(path + ".redirect", encoding="utf-8") as f:
                    location = f.read()
                self.send_response(302)
                self.send_header("Location", location)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if not path.startswith(root + os.sep) or not os.path.isfile(path):
                self.send_error(404)
                return
            with open(path, "rb") as f:
                body = f.read()
            self.send_response(200)
            html = body.lstrip().startswith(b"<")
            self.send_header("Content-Type", "text/html" if html else "application/octet-stream")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, format, *args):
            pass

    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    open(log_file, "a").close()
    temp = port_file + ".part"
    with open(temp, "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(temp, port_file)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
