#!/usr/bin/env python3
"""Compiles each header of the tree on its own and names those that fail.

A header must bring what it uses: batched translation units and the shared
precompiled header let one that forgets an include compile by luck. Each
header is included alone into an empty unit and checked with the flags of a
source of the same target (its include folders, definitions and language
standard), without the precompiled header.

By default the headers changed since the last commit (staged, unstaged and
untracked) are checked; --all checks every tracked header. The flags come
from a build folder's compile_commands.json (build/test unless --build says
otherwise)."""

import argparse
import concurrent.futures
import json
import os
import shlex
import subprocess
import sys
import tempfile

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def changed_headers():
    out = subprocess.run(["git", "status", "--porcelain", "--untracked-files=all"], cwd=REPO,
                         capture_output=True, text=True, check=True).stdout
    paths = []
    for line in out.splitlines():
        path = line[3:].split(" -> ")[-1]
        if path.endswith(".h") and os.path.exists(os.path.join(REPO, path)):
            paths.append(path)
    return paths


def all_headers():
    out = subprocess.run(["git", "ls-files", "*.h"], cwd=REPO, capture_output=True, text=True,
                         check=True).stdout
    return out.split()


# The compiler and the flags that say where headers come from and how the
# language is set: include folders, definitions, the standard, -f, -m and -W
# options, without the sanitizers, the output, the source, the dependency
# files and the forced include of the precompiled header.
KEPT_PREFIXES = ("-I", "-D", "-std=", "-f", "-m", "-W")
TAKES_VALUE = ("-o", "-MF", "-MT", "-MQ", "-include", "-isystem")


def header_flags(command):
    words = shlex.split(command)
    flags = [words[0]]
    i = 1
    while i < len(words):
        word = words[i]
        if word == "-isystem":
            flags += words[i:i + 2]
        elif word in TAKES_VALUE:
            pass
        elif word.startswith(KEPT_PREFIXES) and not word.startswith("-fsanitize") \
                and word != "-Winvalid-pch":
            flags.append(word)
        i += 2 if word in TAKES_VALUE else 1
    return flags


def output_of(entry):
    if "output" in entry:
        return entry["output"]
    words = shlex.split(entry["command"])
    return words[words.index("-o") + 1] if "-o" in words else ""


# The flags of each target, by its folder and by whether it is a test target
# (a folder's tests/ headers take its test target's flags, with GoogleTest).
def flags_by_folder(build):
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    by_folder = {}
    for entry in entries:
        if not entry["file"].endswith((".cpp", ".cxx")) or "cmake_pch" in entry["file"]:
            continue
        output = output_of(entry)
        if "/CMakeFiles/" not in "/" + output:
            continue
        folder, rest = ("/" + output).split("/CMakeFiles/", 1)
        folder = folder.strip("/")
        target = rest.split(".dir/")[0]
        is_test = target.endswith("_tests")
        by_folder.setdefault((folder, is_test), header_flags(entry["command"]))
    return by_folder


def flags_for(header, by_folder):
    is_test = "/tests/" in "/" + header
    folder = os.path.dirname(header)
    while folder:
        for key in ((folder, is_test), (folder, not is_test)):
            if key in by_folder:
                return by_folder[key]
        folder = os.path.dirname(folder)
    return None


# The test-support folder serves the tests of every folder: a header of it
# may need the references one test target links (webrtc-audio-processing),
# so it is tried with each test target's flags until one takes it.
SHARED_TEST_FOLDER = "core/testsupport/"


def check(header, flag_sets, scratch):
    unit = os.path.join(scratch, header.replace("/", "_") + ".cpp")
    with open(unit, "w") as f:
        f.write('#include "%s"\n' % os.path.join(REPO, header))
    first = None
    for flags in flag_sets:
        run = subprocess.run(flags + ["-fsyntax-only", unit], capture_output=True, text=True)
        if run.returncode == 0:
            return header, 0, ""
        first = first or run
    return header, first.returncode, first.stderr


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--all", action="store_true", help="every tracked header")
    parser.add_argument("--build", default=os.path.join(REPO, "build", "test"))
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("headers", nargs="*", help="headers to check (paths in the tree)")
    args = parser.parse_args()
    headers = args.headers or (all_headers() if args.all else changed_headers())
    if not headers:
        print("no header to check")
        return 0
    by_folder = flags_by_folder(args.build)
    failures = []
    with tempfile.TemporaryDirectory() as scratch, \
            concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        jobs = []
        for header in headers:
            flags = flags_for(header, by_folder)
            test_flag_sets = [f for (folder, is_test), f in sorted(by_folder.items()) if is_test]
            if flags is None:
                # Outside the build's targets (benchmarks, fuzz targets, a
                # support folder of headers only): any test target's flags.
                flag_sets = test_flag_sets
            else:
                flag_sets = [flags]
                if header.startswith(SHARED_TEST_FOLDER):
                    flag_sets += test_flag_sets
            jobs.append(pool.submit(check, header, flag_sets, scratch))
        for job in concurrent.futures.as_completed(jobs):
            header, code, errors = job.result()
            if code != 0:
                failures.append((header, errors))
    for header, errors in sorted(failures):
        first = next((line for line in errors.splitlines() if "error" in line), errors.strip())
        print("%s: does not compile alone\n    %s" % (header, first))
    print("%d of %d headers compile alone" % (len(jobs) - len(failures), len(jobs)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
