#!/usr/bin/python3
"""Prints every accessible name and text of the applications on the
accessibility bus, one a line: what a screen reader would find."""
import sys

import pyatspi


def walk(node, out, depth=0):
    if node is None or depth > 40:
        return
    try:
        if node.name:
            out.append(node.name)
        try:
            text = node.queryText()
            out.append(text.getText(0, text.characterCount))
        except NotImplementedError:
            pass
        for i in range(node.childCount):
            walk(node.getChildAtIndex(i), out, depth + 1)
    except Exception as error:  # a node gone while walking: go on
        print("skipped: %s" % error, file=sys.stderr)


def main():
    desktop = pyatspi.Registry.getDesktop(0)
    out = []
    for i in range(desktop.childCount):
        walk(desktop.getChildAtIndex(i), out)
    for line in out:
        if line:
            print(line)


main()
