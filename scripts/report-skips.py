#!/usr/bin/env python3
"""Lists every skipped test with its reason, from GoogleTest's XML reports.

ctest counts a suite whose tests called GTEST_SKIP as passed; this report
makes the skips visible. Each ctest entry writes its XML report under the
build's test-results folder (cmake/UniTestSuitesList.cmake).

Under CI (CI=true) a skip fails the run unless scripts/ci-skips.txt explains
it: CI runs as root after scripts/install-deps.sh, so a skip for a missing
peer, tool or privilege there is a hole in the install script, not a pass.

  scripts/report-skips.py RESULTS_DIR [--explained FILE]

Ends with the plain count line "gtest: N passed, N failed, N skipped".
"""
import fnmatch
import os
import pathlib
import sys
import xml.etree.ElementTree as ElementTree


def read_explained(path):
    """Lines "Suite.Test-pattern  why": the pattern is an fnmatch glob."""
    explained = []
    if not path.is_file():
        return explained
    for line in path.read_text().splitlines():
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        pattern, _, why = line.partition(" ")
        explained.append((pattern, why.strip()))
    return explained


def read_results(folder):
    """(passed, failed, [(name, reason)]) over every report in the folder."""
    passed, failed, skipped = 0, 0, []
    for report in sorted(folder.glob("*.xml")):
        try:
            tree = ElementTree.parse(report)
        except ElementTree.ParseError as error:
            print(f"unreadable test report {report.name}: {error}", file=sys.stderr)
            failed += 1
            continue
        for case in tree.iter("testcase"):
            name = f"{case.get('classname')}.{case.get('name')}"
            skip = case.find("skipped")
            if skip is not None or case.get("result") == "skipped":
                reason = (skip.get("message") if skip is not None else "") or ""
                skipped.append((name, " ".join(reason.split())))
            elif case.find("failure") is not None:
                failed += 1
            elif case.get("status") == "run":
                passed += 1
    return passed, failed, skipped


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    folder = pathlib.Path(sys.argv[1])
    explained_file = pathlib.Path(__file__).resolve().parent / "ci-skips.txt"
    if len(sys.argv) == 4 and sys.argv[2] == "--explained":
        explained_file = pathlib.Path(sys.argv[3])
    explained = read_explained(explained_file)
    passed, failed, skipped = read_results(folder)
    under_ci = os.environ.get("CI", "").lower() == "true"
    unexplained = []
    if skipped:
        print(f"Skipped tests ({len(skipped)}):")
    for name, reason in sorted(skipped):
        why = next((why for pattern, why in explained if fnmatch.fnmatchcase(name, pattern)), None)
        note = f" [explained: {why}]" if why else ""
        print(f"  SKIPPED {name}: {reason or 'no reason given'}{note}")
        if why is None:
            unexplained.append(name)
    if under_ci and unexplained:
        print(f"{len(unexplained)} skipped tests are not explained in {explained_file.name}; under CI "
              "a skip is a missing install step or privilege and fails the run", file=sys.stderr)
    print(f"gtest: {passed} passed, {failed} failed, {len(skipped)} skipped")
    return 1 if failed or (under_ci and unexplained) else 0


if __name__ == "__main__":
    sys.exit(main())
