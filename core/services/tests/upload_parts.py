#!/usr/bin/env python3
"""Reads a multipart body as the carrier received it with Python's email
package and prints one block per part:

  part NAME FILENAME CONTENT-TYPE same|differs
  json COMPACT-TEXT          (for application/json parts, json.loads of it)

upload_parts.py BODY-FILE TYPE-FILE [COMPARE-FILE] (TYPE-FILE holds the
request's Content-Type); "same" says the
part's bytes equal COMPARE-FILE's, "-" stands for an absent file name.
"""

import email.parser
import email.policy
import json
import sys


def main():
    body_path = sys.argv[1]
    with open(sys.argv[2], encoding="utf-8") as source:
        content_type = source.read().strip()
    compare = b""
    if len(sys.argv) > 3:
        with open(sys.argv[3], "rb") as source:
            compare = source.read()
    with open(body_path, "rb") as source:
        body = source.read()
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: " + content_type.encode() + b"\r\n\r\n" + body)
    if not message.is_multipart():
        print("not multipart")
        return 1
    for part in message.iter_parts():
        name = part.get_param("name", header="content-disposition") or "-"
        filename = part.get_filename() or "-"
        payload = part.get_payload(decode=True) or b""
        print("part", name, filename, part.get_content_type(),
              "same" if payload == compare else "differs")
        if part.get_content_type() == "application/json":
            print("json", json.dumps(json.loads(payload.decode("utf-8")),
                                     separators=(",", ":"), ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(main())
