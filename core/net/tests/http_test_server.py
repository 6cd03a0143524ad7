#!/usr/bin/env python3
"""Loopback HTTP(S) peer for the HTTP client tests.

Listens on 127.0.0.1 at a port of the system's choice and writes that port to
--port-file once it accepts connections. Every request's head and body are
saved as last.head / last.body in --save-dir (written before the reply goes
out, so a client that has its reply can read them). The path chooses the
reply:

  /ok                 200, "res=OK" and a field, with Content-Length
  /res-err            200, "res=ERR" with an error description
  /fields             200, key=value lines with blanks and lines to skip
  /status?code=N      status N, body "res=OK"
  /echo               200, "res=OK", the method, query and client port
  /upload             200, "res=OK", the body's length and SHA-256, and per
                      multipart part (parsed with the email package) its
                      length and SHA-256
  /file?size=N        N bytes (i % 251), with Content-Length
  /file-nolength?size=N   the same without Content-Length, closed at the end
  /short?size=N&send=M    Content-Length N, M bytes sent, then closed
  /partial-header     half a header, then closed
  /missing            404 with a short body
  /chunked            200 in chunked transfer coding
  /big-header         a header longer than 64 KiB
  /silent             reads the request, answers nothing for 3 s

With --cert and --key the server speaks TLS (handshake in the connection's
thread) and ends every connection with a close_notify.

CONNECT makes it an HTTP proxy to loopback destinations only: the request
line is saved as last.connect, "--connect-map A=B" sends a CONNECT for port A
to port B (a destination that only the proxy can reach), and the bytes are
relayed both ways until both sides are done.
"""

import argparse
import email.parser
import email.policy
import hashlib
import os
import select
import socket
import ssl
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit


def file_bytes(size):
    return bytes(i % 251 for i in range(size))


def write_atomically(path, data):
    temporary = path + ".tmp"
    with open(temporary, "wb") as out:
        out.write(data)
    os.replace(temporary, path)


def multipart_summary(content_type, body):
    """key=value lines describing each part that the email parser finds."""
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: " + content_type.encode("latin-1") + b"\r\n\r\n" + body)
    if not message.is_multipart():
        return ["multipart=no"]
    lines = ["multipart=yes"]
    for index, part in enumerate(message.iter_parts()):
        name = part.get_param("name", header="content-disposition") or str(index)
        payload = part.get_payload(decode=True) or b""
        lines.append("part.%s.length=%d" % (name, len(payload)))
        lines.append("part.%s.sha256=%s" % (name, hashlib.sha256(payload).hexdigest()))
        filename = part.get_param("filename", header="content-disposition")
        if filename:
            lines.append("part.%s.filename=%s" % (name, filename))
    return lines


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    save_dir = None
    tls_context = None
    connect_map = {}

    def setup(self):
        if self.tls_context is not None:
            self.request.settimeout(5)
            self.request = self.tls_context.wrap_socket(self.request, server_side=True)
        super().setup()

    def finish(self):
        try:
            super().finish()
        finally:
            if self.tls_context is not None:
                try:
                    self.request.settimeout(1)
                    self.request.unwrap()
                except (OSError, ValueError):
                    pass

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.serve(b"")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length > 0 else b""
        if len(body) < length:
            # The client closed before its announced body was complete: that
            # is no request, so nothing is saved or answered.
            self.close_connection = True
            return
        self.serve(body)

    def do_CONNECT(self):
        write_atomically(os.path.join(self.save_dir, "last.connect"),
                         self.requestline.encode("latin-1"))
        host, _, port_text = self.path.rpartition(":")
        port = int(port_text)
        port = self.connect_map.get(port, port)
        if host not in ("127.0.0.1", "localhost"):
            self.reply(403, b"loopback only\n")
            return
        try:
            upstream = socket.create_connection(("127.0.0.1", port), timeout=5)
        except OSError:
            self.reply(502, b"no connection\n")
            return
        self.send_response(200, "Connection established")
        self.end_headers()
        self.wfile.flush()
        relay(self.connection, upstream)
        upstream.close()
        self.close_connection = True

    def save(self, body):
        head = self.requestline + "\r\n" + str(self.headers)
        write_atomically(os.path.join(self.save_dir, "last.body"), body)
        write_atomically(os.path.join(self.save_dir, "last.head"), head.encode("latin-1"))

    def reply(self, status, body, headers=(), length=True):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if length:
            self.send_header("Content-Length", str(len(body)))
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        self.wfile.write(body)

    def raw(self, data):
        self.wfile.write(data)
        self.wfile.flush()
        self.close_connection = True

    def serve(self, body):
        self.save(body)
        url = urlsplit(self.path)
        query = parse_qs(url.query)
        size = int(query.get("size", ["0"])[0])
        path = url.path
        if path == "/ok":
            self.reply(200, b"res=OK\r\nanswer = 42 \r\n")
        elif path == "/fields":
            self.reply(200, b"res=OK\r\na = 1 \r\nb=\r\n\r\n=x\nnoequals\rc= two words \n"
                            b" = blank key\n\x00k=nul key\n")
        elif path == "/res-err":
            self.reply(200, b"res=ERR\r\nerrorDescription=refused here\r\n")
        elif path == "/status":
            self.reply(int(query.get("code", ["200"])[0]), b"res=OK\r\n")
        elif path == "/echo":
            text = "res=OK\nmethod=%s\nquery=%s\nport=%d\n" % (
                self.command, url.query, self.client_address[1])
            self.reply(200, text.encode("latin-1"))
        elif path == "/upload":
            lines = ["res=OK", "length=%d" % len(body),
                     "sha256=%s" % hashlib.sha256(body).hexdigest()]
            content_type = self.headers.get("Content-Type", "")
            if content_type.startswith("multipart/"):
                lines += multipart_summary(content_type, body)
            self.reply(200, ("\n".join(lines) + "\n").encode("latin-1"))
        elif path == "/file":
            self.reply(200, file_bytes(size), [("Content-Type", "application/octet-stream")])
        elif path == "/file-nolength":
            self.reply(200, file_bytes(size), length=False)
        elif path == "/short":
            send = int(query.get("send", ["0"])[0])
            self.raw(b"HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n" % size + file_bytes(send))
        elif path == "/nul-header":
            self.raw(b"HTTP/1.0 200 OK\r\nX-Odd: a\x00b\r\nContent-Length: 2\r\n\r\nok")
        elif path == "/partial-header":
            self.raw(b"HTTP/1.0 200 OK\r\nContent-Le")
        elif path == "/missing":
            self.reply(404, b"not found\n")
        elif path == "/chunked":
            self.raw(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                     b"7\r\nres=OK\n\r\n0\r\n\r\n")
        elif path == "/big-header":
            self.raw(b"HTTP/1.0 200 OK\r\nX-Filler: " + b"x" * 70000 + b"\r\n\r\nres=OK\n")
        elif path == "/silent":
            time.sleep(3)
            self.close_connection = True
        else:
            self.reply(404, b"unknown path\n")


def relay(client, upstream):
    """Copies bytes both ways; an end of one side is passed on as a half
    close, and the relay ends when both sides have ended."""
    open_ends = {client: upstream, upstream: client}
    while open_ends:
        readable, _, _ = select.select(list(open_ends), [], [], 10)
        if not readable:
            return
        for source in readable:
            try:
                data = source.recv(65536)
            except OSError:
                data = b""
            target = open_ends[source]
            if data:
                target.sendall(data)
                continue
            del open_ends[source]
            try:
                target.shutdown(socket.SHUT_WR)
            except OSError:
                pass


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # refused handshakes and dropped peers are part of the tests


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--save-dir", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--connect-map", action="append", default=[])
    args = parser.parse_args()

    for entry in args.connect_map:
        source, _, target = entry.partition("=")
        Handler.connect_map[int(source)] = int(target)
    Handler.save_dir = args.save_dir
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        Handler.tls_context = context
    server = Server(("127.0.0.1", 0), Handler)
    write_atomically(args.port_file, str(server.server_address[1]).encode("ascii"))
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
