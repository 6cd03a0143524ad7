#!/usr/bin/env python3
"""Shows that scripts/check-layers.py catches what it is there for: on a copy of
core/ it passes as the tree stands, and fails once an include of the SIP
manager is planted in dialog/ (a file that has none today) or an include of a
higher core folder is planted in a lower one, or an include of core/testsupport
in a tool (its tests may have one), or a Qt header in a platform folder other
than the two that stand on Qt (or a QtWidgets header in the QtCore one), or an
include of a later interface folder (ui/LAYERS) or a file under none; and that a layer file must list every real
subfolder and nothing else (a merge-conflict marker left in it, a new subfolder
it does not name).
"""
import pathlib
import shutil
import subprocess
import sys
import tempfile

root = pathlib.Path(__file__).resolve().parent.parent
check = root / "scripts" / "check-layers.py"


def run(copy):
    result = subprocess.run([sys.executable, str(check), "--root", str(copy)],
                            capture_output=True, text=True)
    return result.returncode, result.stderr


def plant(copy, relative, line):
    outside = relative.startswith(("tools/", "platform/", "ui/"))
    path = copy / relative if outside else copy / "core" / relative
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(line + "\n" + (path.read_text() if path.exists() else ""))


failures = []
cases = [
    (None, None, 0, ""),
    ("sip/dialog/SIPDialogRouting.cpp", '#include "sip/manager/SIPManager.h"', 1,
     "includes sip/manager/"),
    ("sip/dialog/SIPDialog.cpp", '#include "sip/manager/SIPTransactionTable.h"', 1,
     "includes sip/manager/"),
    ("sip/header/SIPHeader.cpp", '#include "sip/message/SIPMessage.h"', 1,
     "includes sip/message/"),
    ("sdp/session/SDPDescSession.cpp", '#include "sip/message/SIPMessage.h"', 1,
     "includes sip/"),
    ("services/LAYERS", "<<<<<<< HEAD", 1, "lists '<<<<<<< HEAD'"),
    ("LAYERS", "nosuchfolder", 1, "lists 'nosuchfolder'"),
    ("sip/newlayer/SIPNew.h", None, 1, "does not list core/sip/newlayer/"),
    ("net/dns/DNSMessage.cpp", '#include "net/dnsclient/DNSClient.h"', 1, "includes net/dnsclient/"),
    ("tools/callprobe/ProbeBars.cpp", '#include "testsupport/LogCapture.h"', 1,
     "tools/callprobe/ProbeBars.cpp: includes testsupport/"),
    ("tools/callprobe/tests/CallprobeCallsLayer_test.cpp", '#include "testsupport/LogCapture.h"', 0,
     ""),
    ("tools/callprobe/ProbeBars.cpp", '#include "testbed/FreePorts.h"', 0, ""),
    ("platform/loginitems/LoginItems.cpp", "#include <QtCore/QString>", 1,
     "platform/loginitems/LoginItems.cpp: includes a Qt header"),
    ("platform/foundation/Planted.cpp", "#include <QtCore/QString>", 0, ""),
    ("platform/foundation/Planted.cpp", "#include <QtWidgets/QWidget>", 1,
     "includes QtWidgets/; platform/foundation may include QtCore only"),
    ("platform/foundation/Planted.cpp", "#include <QString>", 1, "without its module"),
    ("platform/appkitqt/Planted.cpp", "#include <QtWidgets/QWidget>", 0, ""),
    ("platform/appkitqt/Planted.cpp", '#include "sip/message/SIPMessage.h"', 1,
     "platform folders may include base/ and log/ only"),
    ("ui/shell/kit/Planted.cpp", '#include "ui/shell/MainWindow.h"', 1,
     "ui/shell/kit/Planted.cpp: includes ui/shell/, which lies after shell/kit/"),
    ("ui/shell/kit/Planted.cpp", '#include "ui/incall/VideoView.h"', 1, "includes ui/incall/"),
    ("ui/incall/Planted.cpp", '#include "ui/shell/kit/UIUtils.h"', 0, ""),
    ("ui/contacts/panel/Planted.cpp", '#include "ui/chat/ChatView.h"', 0, ""),
    ("ui/chat/Planted.cpp", '#include "ui/contacts/panel/Panel.h"', 1, "includes ui/contacts/panel/"),
    ("ui/stray/Planted.cpp", "", 1, "ui/stray/Planted.cpp: lies under no entry of ui/LAYERS"),
    ("ui/LAYERS", "state", 1, "ui/LAYERS: lists 'state' more than once"),
]
for relative, line, wanted, text in cases:
    with tempfile.TemporaryDirectory() as temp:
        copy = pathlib.Path(temp)
        shutil.copytree(root / "core", copy / "core",
                        ignore=shutil.ignore_patterns("data", "*.bin", "*.wav", "*.pcap"))
        shutil.copytree(root / "tools", copy / "tools",
                        ignore=shutil.ignore_patterns("data", "*.bin", "*.wav", "*.pcap"))
        shutil.copytree(root / "platform", copy / "platform",
                        ignore=shutil.ignore_patterns("data", "*.bin", "*.wav", "*.pcap"))
        shutil.copytree(root / "ui", copy / "ui",
                        ignore=shutil.ignore_patterns("data", "*.bin", "*.wav", "*.pcap"))
        if relative and line is None:
            (copy / "core" / relative).parent.mkdir(parents=True)
            (copy / "core" / relative).write_text("#pragma once\n")
        elif relative:
            plant(copy, relative, line)
        code, errors = run(copy)
        if code != wanted or text not in errors:
            failures.append(f"{relative or 'the tree'}: exit {code}, wanted {wanted}; {errors.strip()}")

for failure in failures:
    print(failure, file=sys.stderr)
sys.exit(1 if failures else 0)
