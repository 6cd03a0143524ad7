#!/usr/bin/env python3
"""Checks that no folder of the core includes the headers of a higher folder.

The order comes from core/LAYERS (lowest first), the list the build reads too.
A folder's library code may include its own headers and those of the folders
above it in the list; its tests may include core/testsupport as well.
"""
import pathlib
import re
import sys

root = pathlib.Path(__file__).resolve().parent.parent
core = root / "core"
order = [line.strip() for line in (core / "LAYERS").read_text().splitlines()
         if line.strip() and not line.strip().startswith("#")]
rank = {folder: index for index, folder in enumerate(order)}
include = re.compile(r'^\s*#\s*include\s+"([^"/]+)/', re.M)

problems = []
for folder in order:
    for path in sorted((core / folder).rglob("*")):
        if path.suffix not in (".h", ".hpp", ".cpp", ".c"):
            continue
        in_tests = "tests" in path.relative_to(core / folder).parts
        for target in include.findall(path.read_text(errors="replace")):
            if target not in rank or target == folder:
                continue
            if in_tests and target == "testsupport":
                continue
            if rank[target] > rank[folder]:
                problems.append(f"{path.relative_to(root)}: includes {target}/, "
                                f"which lies above {folder}/ in core/LAYERS")

# The stand-in layers of platform/ stand on core/base and core/log only; a core
# folder reaches a platform folder through its own includes ("platform/...").
platform_include = re.compile(r'^\s*#\s*include\s+"([^"/]+)/', re.M)
platform_root = root / "platform"
if platform_root.is_dir():
    for path in sorted(platform_root.rglob("*")):
        if path.suffix not in (".h", ".hpp", ".cpp", ".c"):
            continue
        for target in platform_include.findall(path.read_text(errors="replace")):
            if target in rank and target not in ("base", "log"):
                problems.append(f"{path.relative_to(root)}: includes {target}/; "
                                f"platform folders may include base/ and log/ only")

for problem in problems:
    print(problem, file=sys.stderr)
sys.exit(1 if problems else 0)
