#!/usr/bin/python3
"""CONNECT proxy peer of the transport tests: logs each request line and
Proxy-Authorization header as a JSON line and tunnels to 127.0.0.1 only:
for 127.0.0.1, localhost and proxied.invalid, a name only it resolves.
Prints its port on standard output."""
import json
import socket
import socketserver
import sys
import threading


def pump(source, target):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            target.sendall(data)
    except OSError:
        pass
    finally:
        try:
            target.shutdown(socket.SHUT_WR)
        except OSError:
            pass


class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        line = self.rfile.readline().decode("latin-1").rstrip("\r\n")
        auth = None
        while True:
            header = self.rfile.readline().decode("latin-1")
            if header in ("\r\n", "\n", ""):
                break
            name, _, value = header.partition(":")
            if name.strip().lower() == "proxy-authorization":
                auth = value.strip()
        with self.server.lock:
            self.server.out.write(json.dumps({"line": line, "auth": auth}) + "\n")
            self.server.out.flush()
        parts = line.split()
        host, _, port = parts[1].rpartition(":") if len(parts) == 3 else ("", "", "")
        if parts[0] != "CONNECT" or host not in ("127.0.0.1", "localhost", "proxied.invalid") or not port.isdigit():
            self.wfile.write(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
            return
        try:
            upstream = socket.create_connection(("127.0.0.1", int(port)))
        except OSError:
            self.wfile.write(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return
        self.wfile.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
        self.wfile.flush()
        back = threading.Thread(target=pump, args=(upstream, self.connection), daemon=True)
        back.start()
        pump(self.connection, upstream)
        back.join()
        upstream.close()


class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True


def main():
    server = Server(("127.0.0.1", 0), Handler)
    server.lock = threading.Lock()
    server.out = open(sys.argv[1], "a", encoding="utf-8")
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
