#!/usr/bin/python3
"""HTTPS peer of the transport tests.

Listens on 127.0.0.1 at an ephemeral port, prints the port on standard
output, and answers from a JSON script: {"<path without query>": {"status":
200, "headers": [[name, value], ...], "raw_headers": "...", "body": "...",
"body_size": n, "delay": seconds}, "*": {...}}; a list of entries answers the requests of
its path in turn, the last one repeated; "@BASE@" in a body stands for
"https://127.0.0.1:<port>". Every connection, handshake and
request goes to the log as one JSON line (requests with their time).
"""
import argparse
import json
import socket
import socketserver
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler


class Log:
    def __init__(self, path):
        self.lock = threading.Lock()
        self.out = open(path, "a", encoding="utf-8")

    def write(self, record):
        with self.lock:
            self.out.write(json.dumps(record) + "\n")
            self.out.flush()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        body = self.rfile.read(length) if length else b""
        path, _, query = self.path.partition("?")
        self.server.log.write({
            "event": "request", "method": self.command, "path": path, "query": query,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": body.decode("latin-1"), "has_length": "Content-Length" in self.headers,
            "time": time.time(),
        })
        script = self.server.script
        entry = script.get(path, script.get("*", {}))
        if isinstance(entry, list):
            with self.server.turn_lock:
                turn = self.server.turns.get(path, 0)
                self.server.turns[path] = turn + 1
            entry = entry[min(turn, len(entry) - 1)]
        time.sleep(entry.get("delay", 0))
        status = entry.get("status", 200)
        if "body_size" in entry:
            size = entry["body_size"]
            payload = None
        else:
            payload = entry.get("body", "ok").replace("@BASE@", self.server.base).encode("latin-1")
            size = len(payload)
        head = "HTTP/1.1 %d Scripted\r\n" % status
        for name, value in entry.get("headers", []):
            head += "%s: %s\r\n" % (name, value)
        head += entry.get("raw_headers", "")
        if self.command != "HEAD" or payload is not None:
            head += "Content-Length: %d\r\n" % size
        head += "\r\n"
        self.wfile.write(head.encode("latin-1"))
        if self.command == "HEAD":
            return
        if payload is not None:
            self.wfile.write(payload)
            return
        chunk = b"x" * 65536
        sent = 0
        try:
            while sent < size:
                piece = chunk[: min(len(chunk), size - sent)]
                self.wfile.write(piece)
                sent += len(piece)
        except OSError:
            self.close_connection = True

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = answer


class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True
    # Clients connect many at once (the threaded tests); a full queue drops
    # connection attempts, and the client retries them only seconds later.
    request_queue_size = 64

    def handle_error(self, request, client_address):
        # A client that gave up (a time-out, a refused certificate) is no fault here.
        self.log.write({"event": "dropped"})

    def get_request(self):
        sock, address = self.socket.accept()
        self.log.write({"event": "connection"})
        # No time-out: a connection lasts until its client closes it or the
        # test ends the server, so a client slowed down by a loaded machine
        # (a sanitizer build) finds its handshake or kept connection still
        # served. A silent client holds only its own daemon thread.
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return sock, address

    def finish_request(self, request, client_address):
        # The handshake happens in the connection's own thread: one slow or
        # silent client must not hold up the accepting of every other one
        # (on a loaded machine their connect time-outs ran out meanwhile).
        try:
            wrapped = self.context.wrap_socket(request, server_side=True)
        except OSError:
            return  # a refused certificate, a client that gave up
        self.log.write({"event": "handshake", "reused": wrapped.session_reused})
        try:
            self.RequestHandlerClass(wrapped, client_address, self)
        finally:
            self.shutdown_request(wrapped)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--script", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    with open(args.script, encoding="utf-8") as f:
        script = json.load(f)
    server = Server(("127.0.0.1", args.port), Handler)
    server.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    server.context.load_cert_chain(args.cert, args.key)
    server.script = script
    server.turns = {}
    server.turn_lock = threading.Lock()
    server.log = Log(args.log)
    server.base = "https://127.0.0.1:%d" % server.server_address[1]
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
