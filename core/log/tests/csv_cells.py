#!/usr/bin/env python3
"""Reads a measurement CSV file with Python's csv module and prints what it
parsed, one row per line, each cell as hexadecimal UTF-8 bytes ("-" for an
empty cell), cells separated by single blanks.

The files separate cells with ", ", so the reader skips the blank that
follows each comma; quoted cells may hold commas, quotes and line breaks.
"""
import csv
import sys


def main() -> int:
    if len(sys.argv) != 2:
        print("usage: csv_cells.py FILE", file=sys.stderr)
        return 2
    with open(sys.argv[1], newline="", encoding="utf-8") as handle:
        for row in csv.reader(handle, skipinitialspace=True, strict=True):
            print(" ".join(cell.encode("utf-8").hex() or "-" for cell in row))
    return 0


if __name__ == "__main__":
    sys.exit(main())
