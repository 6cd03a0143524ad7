#!/usr/bin/env python3
"""Parses a multipart body with Python's email package, as an independent
receiver would, and prints what it found:

    preamble <length>
    part <index>
    header <name>: <value>        (each header, in order)
    param <name>=<value>          (the Content-Disposition parameters)
    length <payload bytes>
    sha256 <hex digest of the payload>
    defects <count>               (problems the parser noticed, 0 when none)
    end

Usage: multipart_parts.py BODY_FILE CONTENT_TYPE_FILE
"""
import hashlib
import sys
from email import policy
from email.parser import BytesParser


def main() -> int:
    if len(sys.argv) != 3:
        print("usage: multipart_parts.py BODY_FILE CONTENT_TYPE_FILE", file=sys.stderr)
        return 2
    with open(sys.argv[1], "rb") as handle:
        body = handle.read()
    with open(sys.argv[2], "rb") as handle:
        content_type = handle.read().strip()
    message = BytesParser(policy=policy.compat32).parsebytes(
        b"Content-Type: " + content_type + b"\r\n\r\n" + body)
    if not message.is_multipart():
        print("not multipart")
        return 1
    print(f"preamble {len(message.preamble or '')}")
    for index, part in enumerate(message.get_payload()):
        print(f"part {index}")
        for name, value in part.items():
            print(f"header {name}: {value}")
        for name, value in part.get_params(header="content-disposition", failobj=[])[1:]:
            print(f"param {name}={value}")
        payload = part.get_payload(decode=True) or b""
        print(f"length {len(payload)}")
        print(f"sha256 {hashlib.sha256(payload).hexdigest()}")
        print(f"defects {len(part.defects)}")
    print(f"defects {len(message.defects)}")
    print("end")
    return 0


if __name__ == "__main__":
    sys.exit(main())
