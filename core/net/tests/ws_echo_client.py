#!/usr/bin/env python3
"""Web-socket peer for the HTTP server test (Debian's python3-websockets).

Usage: ws_echo_client.py PORT MODE
  echo          sends one 70,000-byte text message (ending in a newline) and
                prints "ECHO OK" when the same message comes back
  cross-origin  opens the handshake with Origin: http://evil.example and
                prints "REFUSED <status>" when the server refuses it
"""
import asyncio
import sys

import websockets

MESSAGE_BYTES = 70000


async def echo(uri):
    line = ("0123456789abcdef" * (MESSAGE_BYTES // 16 + 1))[: MESSAGE_BYTES - 1] + "\n"
    async with websockets.connect(uri, max_size=None, compression=None,
                                  ping_interval=None) as socket:
        await socket.send(line)
        reply = await asyncio.wait_for(socket.recv(), 10)
        if reply == line:
            print("ECHO OK")
        else:
            print("ECHO MISMATCH %d bytes" % len(reply))


async def cross_origin(uri):
    try:
        async with websockets.connect(uri, origin="http://evil.example", compression=None,
                                      ping_interval=None):
            print("OPENED")
    except websockets.exceptions.InvalidStatusCode as refused:
        print("REFUSED %d" % refused.status_code)


def main():
    port, mode = int(sys.argv[1]), sys.argv[2]
    uri = "ws://127.0.0.1:%d/echo" % port
    asyncio.run(echo(uri) if mode == "echo" else cross_origin(uri))


if __name__ == "__main__":
    main()
