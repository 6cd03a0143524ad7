#!/usr/bin/env python3
"""Python's csv module as the independent reader and writer of the stores'
TAB-separated files ("contacts.db", "log.db"), for the tests.

  tab_peer.py read FILE            prints the rows as a JSON array of arrays of
                                   texts, each column trimmed of blanks
  tab_peer.py write FILE ROWS END  writes the rows of the JSON file ROWS, each
                                   text escaped (backslash, TAB, CR, LF as
                                   \\\\, \\t, \\r, \\n), lines ended by END
                                   ("crlf" or "lf")

The tab dialect never quotes: a double quote is an ordinary character.
"""
import csv
import json
import sys


def dialect():
    return dict(delimiter="\t", quoting=csv.QUOTE_NONE, quotechar=None, escapechar=None)


def escape(text):
    return (text.replace("\\", "\\\\").replace("\t", "\\t")
            .replace("\r", "\\r").replace("\n", "\\n"))


def read(path):
    with open(path, newline="", encoding="utf-8") as f:
        rows = [[column.strip(" ") for column in row] for row in csv.reader(f, **dialect())]
    json.dump(rows, sys.stdout, ensure_ascii=False)


def write(path, rows_path, end):
    with open(rows_path, encoding="utf-8") as f:
        rows = json.load(f)
    terminator = "\r\n" if end == "crlf" else "\n"
    with open(path, "w", newline="", encoding="utf-8") as f:
        writer = csv.writer(f, lineterminator=terminator, **dialect())
        for row in rows:
            writer.writerow([escape(value) for value in row])


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "read":
        read(sys.argv[2])
    elif len(sys.argv) == 5 and sys.argv[1] == "write":
        write(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        sys.exit(__doc__)
