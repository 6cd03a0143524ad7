#!/usr/bin/env python3
"""No test source names a fixed loopback port where test ports are handed out.

Two runs of the suite on one host meet wherever a test binds a port of its
own choosing: every test takes its ports from the kernel (bind port 0 and read
it back), from core/testbed/FreePorts.h (claimed across the test
processes of the machine) or runs in a network namespace of its own. The
ports FreePorts hands out lie from its first port up to the ephemeral range;
a literal port there in a test would take one another process was handed.

A literal in that range counts as a port where the line names one: an
identifier with "port", "rtp" or "sip" in it given the number (kRtpFirst =
28200, setPort(27300)), htons(), an RTP endpoint's range, a host:port or a
--port option. A line that only names such a number (a port written into a
capture file, a port manager's bookkeeping) says "not bound" in a comment.

The check tries itself on sample lines first, so a pattern that stopped
matching fails it too.
"""

import pathlib
import re
import sys

REPO = pathlib.Path(__file__).resolve().parent.parent
# FreePorts.h's own first port and the ephemeral range's default start.
FIRST, END = 20000, 32768
FOLDERS = ["core/*/tests", "core/*/*/tests", "core/testsupport", "tools/*/tests", "bench"]
SUFFIXES = {".cpp", ".h", ".py", ".lua", ".sh", ".cfg", ".conf"}
# The helper that defines the range.
EXEMPT = {"core/testbed/FreePorts.h"}

NUMBER = r"(?<![\w.])(\d{5})(?![\w.])"
CONTEXTS = [
    # kRtpFirst = 28200, sipLocalPort = 28100, setPort(27300), kPort{27300}
    re.compile(r'\b\w*(?:port|rtp|sip)\w*\s*(?:=|\(|\{)\s*"?(?:static_cast<\w+>\()?' + NUMBER, re.I),
    re.compile(r"\bhtons\s*\(\s*(?:static_cast<\w+>\()?" + NUMBER),
    # an RTP endpoint's first and last port, literally
    re.compile(r"RtpEndpointDSocket\w*\s*\([^;]*?" + NUMBER),
    re.compile(r"(?:127\.0\.0\.1|localhost|\[::1\]):" + NUMBER),
    re.compile(r"--port\W+" + NUMBER),
]
NOT_BOUND = re.compile(r"(//|#).*\bnot bound\b")

SAMPLES_FLAGGED = [
    "constexpr int kRtpFirst = 28200;",
    "constexpr int kFirstPort = 27300;",
    "static constexpr uint16_t kPort = 27700;",
    "config.rtpPortMin = 28150;",
    "taken.sin_port = htons(static_cast<uint16_t>(27360));",
    "new RtpEndpointDSocket(loopback(0), 27640, 27679, 0, 1, 1, loopback(0));",
    'cfg.SIP_localport = "28100";',
    '"sip:bob@127.0.0.1:28101"',
    '{"--port", "28120"}',
]
SAMPLES_PASSED = [
    "constexpr int kRtpPorts = 50;",
    "EXPECT_TRUE(listenerB.waitForRtp(kEachWay, 30000));",
    "ASSERT_TRUE(listening(kSquidPort, 20000));",
    'log.count("RFC28333: Unsupported tone character")',
    "constexpr int kFloodPerSecond = 20000;",
    "m=audio 40000 RTP/AVP 0",
    "auto* manager = new PortManager(20000, 20199);  // numbers only: not bound",
    "const int port = loopback_test::freeLoopbackPort();",
]


def fixed_ports(line):
    if NOT_BOUND.search(line):
        return []
    found = []
    for pattern in CONTEXTS:
        for match in pattern.finditer(line):
            port = int(match.group(1))
            if FIRST <= port < END and port not in found:
                found.append(port)
    return found


def self_test():
    wrong = [s for s in SAMPLES_FLAGGED if not fixed_ports(s)]
    wrong += [s for s in SAMPLES_PASSED if fixed_ports(s)]
    for sample in wrong:
        print(f"check-test-ports: the check misjudges its sample: {sample}", file=sys.stderr)
    return not wrong


def sources():
    for folder in FOLDERS:
        for root in sorted(REPO.glob(folder)):
            for path in sorted(root.rglob("*")):
                if path.suffix in SUFFIXES and path.is_file():
                    yield path


def main():
    if not self_test():
        return 1
    faults = 0
    for path in sources():
        relative = path.relative_to(REPO).as_posix()
        if relative in EXEMPT:
            continue
        text = path.read_text(encoding="utf-8", errors="replace")
        for number, line in enumerate(text.splitlines(), 1):
            for port in fixed_ports(line):
                print(f"{relative}:{number}: fixed port {port} ({line.strip()})")
                faults += 1
    if faults:
        print(
            f"check-test-ports: {faults} fixed port(s) between {FIRST} and {END} in tests; take "
            "them from the kernel (bind port 0) or core/testbed/FreePorts.h",
            file=sys.stderr,
        )
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
