#!/usr/bin/env python3
"""A carrier service of our own for the sign-in tests: carrier servers,
cluster nodes, the single-sign-on login service and an update service, each
an HTTP(S) listener on an address and port of the test's choice.

  fake_carrier.py --listen HOST:PORT[:CERT:KEY] ... --script FILE --log FILE
                  --ready FILE

TLS listeners do their handshake in the connection's thread. Every request
is appended to --log as one JSON line:

  {"server": "HOST:PORT", "method": "GET", "path": "/...", "query": "...",
   "params": {...}, "headers": {...}, "arrived_ms": ...}

"arrived_ms" is when the request had been read, in milliseconds of a
monotonic clock: with "delay_ms" it shows which requests were in flight at
once.

and a failed handshake as {"server": ..., "event": "handshake-failed"}.
--ready is written once every listener accepts connections.

--script (JSON, read again for every request, so the test scripts each step)
holds {"rules": [...]}; the first rule that matches answers:

  "server"  "HOST:PORT" of the listener (absent: any)
  "path"    a prefix of the request path (absent: any)
  "api"     the query parameter "api" (absent: any)
  "params"  {name: value}: query parameters that must all be given so
            (absent: any)
  "status"  the HTTP status (200)
  "fields"  {key: value}: the body as "key=value" lines, CR LF each
  "body"    the body as it stands (instead of fields)
  "headers" [[name, value], ...] extra header lines
  "delay_ms" wait before answering
  "login_token" answer 302 to the query's "next" with "token=<value>"
                added to it (the login page's redirect)
  "file"    the body is the bytes of this file (an update's installer)
  "no_length" with "file": no Content-Length, the body ends with the
            connection
  "cut_after" with "file": the whole length announced, only this many
            bytes sent, then the connection closed (over TLS, cleanly)

A POST body is kept in the file "<log>.body<N>" (N counting from 1) and the
request's log line names it as "body_file", so the test reads the parts the
service received.

A request no rule matches gets 404 and "res=ERR".
"""

import argparse
import json
import os
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qsl, urlsplit

LOG_LOCK = threading.Lock()
BODY_COUNT = [0]


def append_log(path, entry):
    line = json.dumps(entry, sort_keys=True) + "\n"
    with LOG_LOCK:
        with open(path, "a", encoding="utf-8") as out:
            out.write(line)
            out.flush()


def load_rules(path):
    try:
        with open(path, encoding="utf-8") as script:
            return json.load(script).get("rules", [])
    except (OSError, ValueError):
        return []


class CarrierHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "FakeCarrier/1"

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        pass

    def do_GET(self):
        self.answer()

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        body = self.rfile.read(length) if length > 0 else b""
        with LOG_LOCK:
            BODY_COUNT[0] += 1
            body_file = f"{self.server.options.log}.body{BODY_COUNT[0]}"
        with open(body_file, "wb") as out:
            out.write(body)
        self.answer(body_file)

    def answer(self, body_file=None):
        parts = urlsplit(self.path)
        params = dict(parse_qsl(parts.query, keep_blank_values=True))
        label = self.server.label
        entry = {
            "server": label,
            "method": self.command,
            "path": parts.path,
            "query": parts.query,
            "params": params,
            "headers": {k: v for k, v in self.headers.items()},
            "arrived_ms": int(time.monotonic() * 1000),
        }
        if body_file is not None:
            entry["body_file"] = body_file
        append_log(self.server.options.log, entry)
        rule = None
        for candidate in load_rules(self.server.options.script):
            if "server" in candidate and candidate["server"] != label:
                continue
            if "path" in candidate and not parts.path.startswith(candidate["path"]):
                continue
            if "api" in candidate and params.get("api") != candidate["api"]:
                continue
            wanted = candidate.get("params", {})
            if any(params.get(name) != value for name, value in wanted.items()):
                continue
            rule = candidate
            break
        if rule is None:
            self.send(404, [], b"res=ERR\r\nerrorDescription=no rule\r\n")
            return
        if rule.get("delay_ms"):
            time.sleep(rule["delay_ms"] / 1000.0)
        headers = [tuple(h) for h in rule.get("headers", [])]
        if "login_token" in rule:
            target = params.get("next", "")
            separator = "&" if "?" in target else "?"
            headers.append(("Location", target + separator + "token=" + rule["login_token"]))
            self.send(302, headers, b"")
            return
        if "file" in rule:
            self.send_file(rule, headers)
            return
        if "body" in rule:
            body = rule["body"].encode("utf-8")
        else:
            body = "".join(f"{k}={v}\r\n" for k, v in rule.get("fields", {}).items()).encode()
        self.send(rule.get("status", 200), headers, body)

    def send(self, status, headers, body):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


    def send_file(self, rule, headers):
        with open(rule["file"], "rb") as source:
            body = source.read()
        self.send_response(rule.get("status", 200))
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Type", "application/octet-stream")
        if not rule.get("no_length"):
            self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        if "cut_after" in rule:
            body = body[:rule["cut_after"]]
        for start in range(0, len(body), 65536):
            self.wfile.write(body[start:start + 65536])
        self.wfile.flush()
        # A clean TLS close (close_notify), so the client can tell the end
        # of a body without a length from a connection cut.
        if hasattr(self.connection, "unwrap"):
            try:
                self.connection.unwrap()
            except (OSError, ssl.SSLError):
                pass


class CarrierServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, context, options):
        self.context = context
        self.options = options
        self.label = f"{address[0]}:{address[1]}"
        super().__init__(address, CarrierHandler)

    def finish_request(self, request, client_address):
        if self.context is not None:
            request.settimeout(10)
            try:
                request = self.context.wrap_socket(request, server_side=True)
            except (OSError, ssl.SSLError):
                append_log(self.options.log, {"server": self.label, "event": "handshake-failed"})
                return
        CarrierHandler(request, client_address, self)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--listen", action="append", required=True)
    parser.add_argument("--script", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--ready", required=True)
    options = parser.parse_args()
    servers = []
    for spec in options.listen:
        pieces = spec.split(":")
        host, port = pieces[0], int(pieces[1])
        context = None
        if len(pieces) >= 4:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(pieces[2], pieces[3])
        server = CarrierServer((host, port), context, options)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        servers.append(server)
    with open(options.ready, "w", encoding="utf-8") as ready:
        ready.write(" ".join(s.label for s in servers) + "\n")
    try:
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
