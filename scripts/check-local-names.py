#!/usr/bin/env python3
"""Checks that no two source files of one library define the same file-local name.

Library sources are compiled several to a translation unit (UNI_UNITY_BATCH),
so names that each file keeps to itself (an anonymous namespace, `static` at
namespace scope) meet those of the files batched with it, and a macro that a
.cpp defines reaches every file after it unless the .cpp undefines it. A clash of types or variables fails to compile, but two functions of
one name with different parameters silently become overloads, and a call can
reach the other file's function. Which files share a batch changes whenever a
file is added, so a file-local name must be unique in its whole library.

Usage: check-local-names.py [folder...]   (default: every library folder)
"""
import pathlib
import re
import sys
from collections import defaultdict

root = pathlib.Path(__file__).resolve().parent.parent

KEYWORDS = {
    "if", "for", "while", "switch", "return", "sizeof", "alignof", "decltype", "static_assert",
    "alignas", "noexcept", "operator", "throw", "new", "delete", "catch", "template", "requires",
}
TYPE_HEAD = re.compile(r"^(?:template\s*<.*?>\s*)?(?:class|struct|union|enum(?:\s+class|\s+struct)?)\s+"
                       r"(?:\[\[[^\]]*\]\]\s*)?(\w+)", re.S)
USING_ALIAS = re.compile(r"^(?:template\s*<.*?>\s*)?using\s+(\w+)\s*=", re.S)
UNNAMED_TYPE = re.compile(r"(?:^|\s)(?:struct|class|union|enum(?:\s+class)?)\s*$")
MACRO = re.compile(r"^[ \t]*#[ \t]*define[ \t]+(\w+)", re.M)
UNDEF = re.compile(r"^[ \t]*#[ \t]*undef[ \t]+(\w+)", re.M)


def strip(text):
    """Comments, string and character literals and preprocessor lines blanked."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            i = n if j < 0 else j + 2
            out.append(" ")
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not text[i - 1].isalnum()):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = text.find(")" + m.group(1) + '"', i)
            i = n if end < 0 else end + len(m.group(1)) + 2
            out.append('""')
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            if c == "'" and i > 0 and text[i - 1].isalnum():  # digit separator 1'000
                out.append(" ")
                i += 1
                continue
            out.append(c + c)
            i = j + 1
        elif c == "#" and (i == 0 or text[text.rfind("\n", 0, i) + 1:i].strip() == ""):
            # A preprocessor line, with its continuations.
            j = i
            while True:
                j = text.find("\n", j)
                if j < 0 or text[j - 1] != "\\":
                    break
                j += 1
            i = n if j < 0 else j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def declared_name(head):
    """The name a namespace-scope declaration introduces, or None. An alias
    comes back as "name=target": the same alias in two files is one type."""
    head = " ".join(head.split())
    if not head or head.startswith(("using namespace", "namespace", "extern \"", "friend")):
        return None
    if re.match(r"^using\s+[\w:]+::\w+$", head):
        return None  # a using-declaration names another namespace's entity
    m = USING_ALIAS.match(head)
    if m:
        return m.group(1) + "=" + head[m.end():].strip()
    m = TYPE_HEAD.match(head)
    if m:
        return m.group(1)
    head = re.sub(r"^template\s*<.*?>\s*", "", head)
    # A function: the name before the first parameter list.
    depth = 0
    for m in re.finditer(r"[<>()=\[{]|(?:\w+::)*~?\w+", head):
        token = m.group(0)
        if token == "<":
            depth += 1
        elif token == ">":
            depth = max(0, depth - 1)
        elif depth == 0 and token in "=[{":
            break
        elif depth == 0 and token == "(":
            before = head[:m.start()].rstrip()
            name = re.search(r"(~?\w+)$", before)
            if name and name.group(1) not in KEYWORDS and "::" not in before[-(len(name.group(1)) + 2):]:
                return name.group(1)
            return None
    # A variable: the last name before its initialiser or the end.
    cut = re.split(r"[=\[{;(]", head, maxsplit=1)[0]
    names = re.findall(r"\w+", cut)
    if len(names) >= 2 and names[-1] not in KEYWORDS:
        return names[-1]
    return None


def local_names(path):
    text = strip(path.read_text(errors="replace"))
    names = set()
    # Block kinds from the outermost: "ns", "anon", "other", or "unnamed"
    # (the body of an unnamed struct whose variables follow it).
    stack = []
    head = []
    # After an unnamed type's body: the variable it declares comes next.
    declarator_pending = False
    for m in re.finditer(r"[{};]|[^{};]+", text):
        token = m.group(0)
        if token not in "{};":
            head.append(token)
            continue
        statement = "".join(head).strip()
        at_namespace_scope = all(kind in ("ns", "anon") for kind in stack)
        file_local = at_namespace_scope and ("anon" in stack or re.match(r"^(?:inline\s+)?static\b",
                                                                        statement))
        if declarator_pending and token in "{;" and at_namespace_scope:
            declarator_pending = False
            first = re.match(r"^\s*(?:\*\s*)?(\w+)", statement)
            if first:
                names.add(first.group(1))
            if token == "{":
                stack.append("other")
            head = []
            continue
        if token == "{":
            if re.search(r"(?:^|\s)namespace\s*$", statement):
                stack.append("anon")
            elif re.search(r"(?:^|\s)namespace\s+[\w:]+\s*$", statement):
                stack.append("ns")
            elif file_local and UNNAMED_TYPE.search(statement):
                stack.append("unnamed")
            else:
                if file_local:
                    name = declared_name(re.sub(r"^(?:inline\s+)?static\s+", "", statement))
                    if name:
                        names.add(name)
                stack.append("other")
            head = []
        elif token == "}":
            if stack and stack.pop() == "unnamed":
                declarator_pending = True
            head = []
        else:  # ;
            if file_local and statement:
                name = declared_name(re.sub(r"^(?:inline\s+)?static\s+", "", statement))
                if name:
                    names.add(name)
            head = []
    raw = path.read_text(errors="replace")
    undefined = set(UNDEF.findall(raw))
    macros = {name for name in MACRO.findall(raw) if name not in undefined}
    return names, macros


def shown(path):
    try:
        return str(path.relative_to(root))
    except ValueError:
        return str(path)


def libraries(folders):
    for folder in folders:
        yield folder, sorted(p for p in folder.rglob("*")
                             if p.suffix in (".cpp", ".c") and "tests" not in
                             p.relative_to(folder).parts)


def main(argv):
    if argv:
        folders = [pathlib.Path(a).resolve() for a in argv]
    else:
        folders = sorted(p for p in (root / "core").iterdir()
                         if p.is_dir() and (p / "CMakeLists.txt").exists())
        # The tools' folders are libraries of tools/CMakeLists.txt (their parts
        # are batched too); core/testbed is one of the core's folders.
        folders += sorted(p for p in (root / "tools").iterdir() if p.is_dir())
        if (root / "platform").is_dir():
            folders += sorted(p for p in (root / "platform").iterdir()
                              if p.is_dir() and (p / "CMakeLists.txt").exists())
    problems = []
    for folder, sources in libraries(folders):
        where = defaultdict(list)
        aliases = defaultdict(set)
        for source in sources:
            names, macros = local_names(source)
            for name in names:
                name, _, target = name.partition("=")
                where[name].append(source)
                aliases[name].add(target or str(source))
            for name in macros:
                # Any macro left defined reaches the next files of the batch.
                problems.append(f"{shown(source)}: #define {name} without #undef "
                                "at the end of the file")
        for name, files in sorted(where.items()):
            if len(files) > 1 and len(aliases[name]) > 1:
                listed = ", ".join(shown(f) for f in files)
                problems.append(f"{shown(folder)}: file-local {name} in {listed}")
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
