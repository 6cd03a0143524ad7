#!/usr/bin/env python3
"""The second XMPP client of the chat tests (slixmpp).

Logs in as the JID given over STARTTLS to 127.0.0.1:5222, trusting the CA
file given, sends the stanzas of the file given (one XML element per line),
then pings the server so that everything sent has been handled, and logs
out. With EXPECTED_BODY it first waits (up to 30 s) for a chat message of
that text. Exit status 0 when all of that happened, 1 otherwise (a line on
stderr says why).

usage: xmpp_peer.py JID PASSWORD CA_FILE STANZA_FILE [EXPECTED_BODY]
"""

import asyncio
import logging
import sys

import slixmpp


class Peer(slixmpp.ClientXMPP):
    def __init__(self, jid, password, lines, expected=None):
        super().__init__(jid, password)
        self.lines = lines
        self.expected = expected
        self.arrived = asyncio.Event()
        self.done = False
        self.register_plugin("xep_0199")
        self.add_event_handler("session_start", self.session_start)
        self.add_event_handler("failed_auth", self.failed)
        self.add_event_handler("connection_failed", self.failed)
        self.add_event_handler("message", self.message)

    def message(self, msg):
        if self.expected is not None and msg["body"] == self.expected:
            self.arrived.set()

    def failed(self, event):
        print("xmpp_peer: %s failed: %s" % (self.boundjid, event), file=sys.stderr)
        self.disconnect()

    async def session_start(self, _event):
        for line in self.lines:
            self.send_raw(line)
        if self.expected is not None:
            try:
                await asyncio.wait_for(self.arrived.wait(), 30)
            except asyncio.TimeoutError:
                print("xmpp_peer: no message %r within 30 s" % (self.expected,), file=sys.stderr)
                self.disconnect()
                return
        try:
            await self["xep_0199"].ping(jid=self.boundjid.host, timeout=20)
            self.done = True
        except Exception as error:  # the ping's time-out or error answer
            print("xmpp_peer: no answer from the server: %r" % (error,), file=sys.stderr)
        self.disconnect()


def main():
    if len(sys.argv) not in (5, 6):
        print(__doc__, file=sys.stderr)
        return 2
    jid, password, ca_file, stanza_file = sys.argv[1:5]
    expected = sys.argv[5] if len(sys.argv) == 6 else None
    logging.basicConfig(level=logging.WARNING)
    with open(stanza_file, encoding="utf-8") as stanzas:
        lines = [line.strip() for line in stanzas if line.strip()]
    peer = Peer(jid, password, lines, expected)
    peer.ca_certs = ca_file
    peer.connect(address=("127.0.0.1", 5222))
    # slixmpp's own process(timeout=..) hands asyncio.wait a coroutine, which
    # Python 3.11 refuses: wait for the end of the stream here instead.
    try:
        peer.loop.run_until_complete(asyncio.wait_for(peer.disconnected, 60))
    except asyncio.TimeoutError:
        print("xmpp_peer: no end of the session within 60 s", file=sys.stderr)
    return 0 if peer.done else 1


if __name__ == "__main__":
    sys.exit(main())
