#!/usr/bin/env python3
"""Checks that no folder of the core includes the headers of a higher folder.

The order comes from core/LAYERS (lowest first), the list the build reads too.
A folder's library code may include its own headers and those of the folders
above it in the list; its tests may include core/testbed and core/testsupport
as well. The tools (tools/, outside their tests/) may include every core
folder but core/testsupport, which only tests link.

A folder with a LAYERS file of its own (core/sip/LAYERS, core/services/LAYERS)
orders its subfolders the same way: a subfolder's code includes only its own subfolder
and those listed before it. Lines "allow <file> <header>" (both relative to
the folder) name single includes still waiting to be replaced.

The platform folders stand on core/base and core/log only (platform/security
also on core/services; their tests also on core/testsupport); Qt only under
platform/foundation (QtCore), platform/appkitqt (QtCore, QtGui, QtWidgets) and
platform/usernotifications (QtCore, QtDBus) and platform/systemconfiguration
(QtCore).

  scripts/check-layers.py [--root DIR]   (DIR: the repository; default: this one)
"""
import pathlib
import re
import sys

root = pathlib.Path(__file__).resolve().parent.parent
if len(sys.argv) == 3 and sys.argv[1] == "--root":
    root = pathlib.Path(sys.argv[2]).resolve()
core = root / "core"


def read_order(path):
    order, allowed = [], set()
    for line in path.read_text().splitlines():
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        words = line.split()
        if words[0] == "allow" and len(words) == 3:
            allowed.add((words[1], words[2]))
        else:
            order.append(line)
    return order, allowed


def listing_problems(layers, folder, names):
    """A layer file names every real subfolder of its folder (tests/ stands
    outside the order), each once, and nothing else: a stray line (a
    misspelt name, a merge-conflict marker) would otherwise pass unseen."""
    problems = []
    real = {path.name for path in folder.iterdir() if path.is_dir() and path.name != "tests"}
    shown = layers.relative_to(root)
    for name in names:
        if name not in real:
            problems.append(f"{shown}: lists {name!r}, which is not a subfolder of {folder.relative_to(root)}/")
        if names.count(name) > 1:
            problems.append(f"{shown}: lists {name!r} more than once")
    for name in sorted(real - set(names)):
        problems.append(f"{shown}: does not list {folder.relative_to(root)}/{name}/")
    return sorted(set(problems))


# What a folder's tests may include besides the folders above it.
TEST_FOLDERS = ("testbed", "testsupport")

order, _ = read_order(core / "LAYERS")
rank = {folder: index for index, folder in enumerate(order)}
include = re.compile(r'^\s*#\s*include\s+"([^"/]+)/', re.M)
inner_include = re.compile(r'^\s*#\s*include\s+"([^"/]+)/([^"/]+)/([^"]+)"', re.M)

problems = listing_problems(core / "LAYERS", core, order)
for folder in order:
    layers = core / folder / "LAYERS"
    if not layers.is_file():
        continue
    subfolders, allowed = read_order(layers)
    problems += listing_problems(layers, core / folder, subfolders)
    inner_rank = {sub: index for index, sub in enumerate(subfolders)}
    for path in sorted((core / folder).rglob("*")):
        if path.suffix not in (".h", ".hpp", ".cpp", ".c"):
            continue
        relative = path.relative_to(core / folder)
        own = relative.parts[0]
        if own not in inner_rank:
            continue
        for top, sub, rest in inner_include.findall(path.read_text(errors="replace")):
            if top != folder or sub not in inner_rank:
                continue
            if inner_rank[sub] <= inner_rank[own]:
                continue
            if (relative.as_posix(), f"{sub}/{rest}") in allowed:
                continue
            problems.append(f"{path.relative_to(root)}: includes {folder}/{sub}/, "
                            f"which lies after {own}/ in core/{folder}/LAYERS")

for folder in order:
    for path in sorted((core / folder).rglob("*")):
        if path.suffix not in (".h", ".hpp", ".cpp", ".c"):
            continue
        in_tests = "tests" in path.relative_to(core / folder).parts
        for target in include.findall(path.read_text(errors="replace")):
            if target not in rank or target == folder:
                continue
            if in_tests and target in TEST_FOLDERS:
                continue
            if rank[target] > rank[folder]:
                problems.append(f"{path.relative_to(root)}: includes {target}/, "
                                f"which lies above {folder}/ in core/LAYERS")

# The stand-in layers of platform/ stand on core/base and core/log only; a core
# folder reaches a platform folder through its own includes ("platform/...").
# The keychain keeps its file of passwords as the core's protected values;
# the platform tests use the core's test helpers, as the core's tests do.
PLATFORM_ALSO = {"security": ("services",)}
platform_include = re.compile(r'^\s*#\s*include\s+"([^"/]+)/', re.M)
platform_root = root / "platform"
if platform_root.is_dir():
    for path in sorted(platform_root.rglob("*")):
        if path.suffix not in (".h", ".hpp", ".cpp", ".c"):
            continue
        relative = path.relative_to(platform_root)
        admitted = PLATFORM_ALSO.get(relative.parts[0], ())
        if "tests" in relative.parts:
            admitted += TEST_FOLDERS
        for target in platform_include.findall(path.read_text(errors="replace")):
            if target in rank and target not in ("base", "log") + admitted:
                problems.append(f"{path.relative_to(root)}: includes {target}/; "
                                f"platform folders may include base/ and log/ only")

# Qt stands under three platform folders only: the interface's foundation on
# QtCore, its application kit on QtCore, QtGui and QtWidgets, and the user
# notifications on QtCore and QtDBus. Their Qt
# includes name the module ("QtCore/QString"), so that the check can tell a
# QtCore header from a QtWidgets one; every other platform folder has none.
QT_MODULES = {"foundation": {"QtCore"}, "appkitqt": {"QtCore", "QtGui", "QtWidgets"},
              "usernotifications": {"QtCore", "QtDBus"},
              # the reachability notifier reads its socket on the main loop
              "systemconfiguration": {"QtCore"}}
qt_include = re.compile(r'^\s*#\s*include\s+<(Q[A-Za-z0-9_]*)(/?)', re.M)
if platform_root.is_dir():
    for path in sorted(platform_root.rglob("*")):
        if path.suffix not in (".h", ".hpp", ".cpp", ".c"):
            continue
        service = path.relative_to(platform_root).parts[0]
        admitted = QT_MODULES.get(service, set())
        for module, slash in qt_include.findall(path.read_text(errors="replace")):
            shown = path.relative_to(root)
            if not admitted:
                problems.append(f"{shown}: includes a Qt header; only platform/"
                                f"{' and platform/'.join(sorted(QT_MODULES))} may")
            elif not slash:
                problems.append(f"{shown}: includes <{module}> without its module; "
                                f"write <QtCore/{module}> (or QtGui/, QtWidgets/)")
            elif module not in admitted:
                problems.append(f"{shown}: includes {module}/; platform/{service} "
                                f"may include {', '.join(sorted(admitted))} only")

# The interface's folders follow ui/LAYERS, lowest first. Its entries may
# name subfolders ("shell/kit" below "shell"): a file, and an included
# "ui/..." header, belong to the longest entry their path starts with. The
# order is written ahead for folders still to come, so an entry may name a
# folder that does not exist yet; but every file of the interface must fall
# under an entry, and no entry may appear twice.
ui_root = root / "ui"
ui_include = re.compile(r'^\s*#\s*include\s+"ui/([^"]+)"', re.M)
if (ui_root / "LAYERS").is_file():
    ui_order, _ = read_order(ui_root / "LAYERS")
    for entry in sorted(set(ui_order)):
        if ui_order.count(entry) > 1:
            problems.append(f"ui/LAYERS: lists {entry!r} more than once")
    ui_rank = {entry: index for index, entry in enumerate(ui_order)}

    def ui_layer(relative):
        best = None
        for entry in ui_order:
            if relative == entry or relative.startswith(entry + "/"):
                if best is None or len(entry) > len(best):
                    best = entry
        return best

    for path in sorted(ui_root.rglob("*")):
        if path.suffix not in (".h", ".hpp", ".cpp", ".c"):
            continue
        relative = path.relative_to(ui_root).as_posix()
        own = ui_layer(relative)
        if own is None:
            problems.append(f"{path.relative_to(root)}: lies under no entry of ui/LAYERS")
            continue
        for target in ui_include.findall(path.read_text(errors="replace")):
            layer = ui_layer(target)
            if layer is None:
                problems.append(f"{path.relative_to(root)}: includes ui/{target}, "
                                f"which lies under no entry of ui/LAYERS")
            elif ui_rank[layer] > ui_rank[own]:
                problems.append(f"{path.relative_to(root)}: includes ui/{layer}/, "
                                f"which lies after {own}/ in ui/LAYERS")

# The tools drive the core as a program does: any core folder, never the
# test helpers; their own tests may use those too.
tools_root = root / "tools"
if tools_root.is_dir():
    for path in sorted(tools_root.rglob("*")):
        if path.suffix not in (".h", ".hpp", ".cpp", ".c"):
            continue
        if "tests" in path.relative_to(tools_root).parts:
            continue
        for target in include.findall(path.read_text(errors="replace")):
            if target == "testsupport":
                problems.append(f"{path.relative_to(root)}: includes testsupport/, "
                                f"which only tests may include")

# ui/bridge orders its own subfolders (ui/bridge/LAYERS) the same way: a
# subfolder's code includes "ui/bridge/<sub>/..." only for its own subfolder
# and those listed before it. Its library code never includes the test helpers.
bridge_root = root / "ui" / "bridge"
bridge_layers = bridge_root / "LAYERS"
if bridge_layers.is_file():
    bridge_order, bridge_allowed = read_order(bridge_layers)
    problems += listing_problems(bridge_layers, bridge_root, bridge_order)
    bridge_rank = {sub: index for index, sub in enumerate(bridge_order)}
    bridge_include = re.compile(r'^\s*#\s*include\s+"ui/bridge/([^"/]+)/([^"]+)"', re.M)
    for path in sorted(bridge_root.rglob("*")):
        if path.suffix not in (".h", ".hpp", ".cpp", ".c"):
            continue
        relative = path.relative_to(bridge_root)
        own = relative.parts[0]
        if own not in bridge_rank:
            continue
        text = path.read_text(errors="replace")
        for sub, rest in bridge_include.findall(text):
            if sub not in bridge_rank or bridge_rank[sub] <= bridge_rank[own]:
                continue
            if (relative.as_posix(), f"{sub}/{rest}") in bridge_allowed:
                continue
            problems.append(f"{path.relative_to(root)}: includes ui/bridge/{sub}/, "
                            f"which lies after {own}/ in ui/bridge/LAYERS")
        if re.search(r'^\s*#\s*include\s+"testsupport/', text, re.M):
            problems.append(f"{path.relative_to(root)}: includes testsupport/, "
                            f"which only tests may include")

for problem in problems:
    print(problem, file=sys.stderr)
sys.exit(1 if problems else 0)
