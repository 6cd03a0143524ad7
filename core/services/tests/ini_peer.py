#!/usr/bin/env python3
"""The configuration file as Python's configparser reads it: the independent
reader of the store's INI files.

  ini_peer.py dump FILE                  every section and key as JSON
  ini_peer.py add FILE SECTION KEY VALUE adds a key (and its section) and
                                         writes the file back
"""
import configparser
import json
import sys


def parser():
    # Keys are case-sensitive, "=" is the only delimiter, values are raw.
    p = configparser.ConfigParser(interpolation=None, delimiters=("=",), strict=True)
    p.optionxform = str
    return p


def main():
    command, path = sys.argv[1], sys.argv[2]
    p = parser()
    with open(path, encoding="utf-8") as f:
        p.read_file(f)
    if command == "dump":
        print(json.dumps({s: dict(p[s]) for s in p.sections()}, sort_keys=True))
    elif command == "add":
        section, key, value = sys.argv[3:6]
        if not p.has_section(section):
            p.add_section(section)
        p[section][key] = value
        with open(path, "w", encoding="utf-8") as f:
            p.write(f)
    else:
        sys.exit(2)


main()
