#!/usr/bin/env python3
"""Checks every #include of the project's sources against the layer rules (tools/layers/rules.txt).

    check-layers.py [--root DIR] [--rules FILE] [--qt-include DIR]...

Exits 1 naming file:line, the include and the rule it breaks for every include a rule does not
allow, and for every folder with sources but no rule; 0 when all includes keep to the rules.
The sources are the C and C++ files below src/, tools/, fuzz/ and bench/ of DIR (default: the
repository holding this script). Qt module headers (<QWidget>, <QtWidgets/QWidget>) are told apart
by the folders of Qt's include directory; --qt-include names it when it is not found on its own.
"""
import argparse
import glob
import os
import re
import subprocess
import sys

SOURCE_FOLDERS = ("src", "tools", "fuzz", "bench")
SOURCE_SUFFIXES = (".c", ".cpp", ".h", ".mm")
SUPPORT = "src/tests/support"
INCLUDE = re.compile(r'\s*#\s*include\s*([<"])([^>"]+)[>"]')


class Rule:
    def __init__(self, folder, line):
        self.folder = folder
        self.line = line  # where it is written in the rules file
        self.allowed = set()  # folders and single headers, relative to the root
        self.forbidden_qt = set()  # Qt module names such as QtWidgets


def read_rules(path):
    """The rules by folder, and the extra folders includes are searched in."""
    rules, search, rule = {}, [], None
    with open(path, encoding="utf-8") as lines:
        for number, text in enumerate(lines, 1):
            content = text.split("#", 1)[0].rstrip()
            if not content:
                continue
            continued = content[0].isspace()
            content = content.strip()
            if not continued:
                key, sep, content = content.partition(":")
                if not sep:
                    raise SystemExit(f"{path}:{number}: expected 'FOLDER: ALLOWED...'")
                key = key.strip()
                if key == "search":
                    search.extend(content.split())
                    rule = None
                    continue
                if key in rules:
                    raise SystemExit(f"{path}:{number}: a second rule for {key}")
                rule = rules[key] = Rule(key, number)
            elif rule is None:
                raise SystemExit(f"{path}:{number}: a continued line without a rule above it")
            for token in content.split():
                if token.startswith("!"):
                    rule.forbidden_qt.add(token[1:])
                else:
                    rule.allowed.add(token.rstrip("/"))
    return rules, search


def qt_include_dirs(given):
    """Qt's include directories (Qt 5 and Qt 6 when both are installed)."""
    if given:
        return given
    found = []
    for package in ("Qt5Core", "Qt6Core"):
        try:
            out = subprocess.run(["pkg-config", "--variable=includedir", package],
                                 capture_output=True, text=True, check=False).stdout.strip()
        except FileNotFoundError:
            out = ""
        if out and os.path.isdir(os.path.join(out, "QtCore")):
            found.append(out)
    for pattern in ("/usr/include/*/qt5", "/usr/include/*/qt6", "/usr/include/qt5", "/usr/include/qt6"):
        found.extend(d for d in glob.glob(pattern) if os.path.isdir(os.path.join(d, "QtCore")))
    return sorted(set(found))


def qt_module(header, qt_dirs):
    """The Qt module a <...> header belongs to, or None when it is not a Qt header."""
    first, _, rest = header.partition("/")
    if first.startswith("Qt") and any(os.path.isdir(os.path.join(d, first)) for d in qt_dirs):
        return first
    if rest or not header.startswith("Q"):
        return None
    for d in qt_dirs:
        for module in os.listdir(d):
            if os.path.isfile(os.path.join(d, module, header)):
                return module
    return None


def sources(root):
    try:
        listed = subprocess.run(["git", "-C", root, "ls-files", "-co", "--exclude-standard", "--", *SOURCE_FOLDERS],
                                capture_output=True, text=True, check=True).stdout.split()
    except (subprocess.CalledProcessError, FileNotFoundError):
        listed = [os.path.relpath(os.path.join(d, f), root)
                  for top in SOURCE_FOLDERS for d, _, files in os.walk(os.path.join(root, top)) for f in files]
    return sorted(f for f in listed if f.endswith(SOURCE_SUFFIXES) and os.path.isfile(os.path.join(root, f)))


def resolve(root, folder, header, search):
    # The compiler's order: beside the including file first, then the include path.
    for base in (folder, "src", *search):
        path = os.path.normpath(os.path.join(base, header))
        if os.path.isfile(os.path.join(root, path)):
            return path
    return None


def is_tests_folder(folder):
    return folder == SUPPORT or folder.endswith("/tests") or "/tests/" in folder


class Checker:
    def __init__(self, root, rules_path, qt_dirs):
        self.root = root
        self.rules_path = os.path.relpath(rules_path, root) if rules_path.startswith(root) else rules_path
        self.rules, self.search = read_rules(rules_path)
        self.qt_dirs = qt_dirs
        self.qt_cache = {}

    def rules_of(self, folder):
        """The rules a folder's sources keep to: its own, and for a tests folder its parent's too."""
        own = self.rules.get(folder)
        if not is_tests_folder(folder) or folder == SUPPORT:
            return [own] if own else []
        parent = folder.rsplit("/tests", 1)[0]
        return [r for r in (own, self.rules.get(parent)) if r]

    def allowed(self, folder, rules, target):
        target_folder = os.path.dirname(target)
        if target_folder == folder or is_tests_folder(folder) and (
                is_tests_folder(target_folder) or target_folder == folder.rsplit("/tests", 1)[0]):
            return True
        return any(target in r.allowed or target_folder in r.allowed for r in rules)

    def check(self):
        problems = []
        for source in sources(self.root):
            folder = os.path.dirname(source)
            rules = self.rules_of(folder)
            if not rules:
                problems.append(f"{source}: no rule for the folder {folder} in {self.rules_path}")
                continue
            where = ", ".join(f"{self.rules_path}:{r.line}" for r in rules)
            with open(os.path.join(self.root, source), encoding="utf-8", errors="replace") as text:
                for number, line in enumerate(text, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    kind, header = match.groups()
                    if kind == "<":
                        problems.extend(self.check_system(source, number, header, rules, where))
                    else:
                        problems.extend(self.check_project(source, number, header, folder, rules, where))
        return problems

    def check_system(self, source, number, header, rules, where):
        forbidden = set().union(*(r.forbidden_qt for r in rules))
        if not forbidden:
            return []
        if header not in self.qt_cache:
            self.qt_cache[header] = qt_module(header, self.qt_dirs)
        module = self.qt_cache[header]
        if module in forbidden:
            return [f"{source}:{number}: <{header}> is a {module} header, which {where} forbids"]
        return []

    def check_project(self, source, number, header, folder, rules, where):
        if header.endswith(".moc"):
            return []  # written by moc into the build folder
        target = resolve(self.root, folder, header, self.search)
        if target is None:
            return [f"{source}:{number}: \"{header}\" is found in none of the folders searched "
                    f"({folder}, src, the search line of {self.rules_path})"]
        if self.allowed(folder, rules, target):
            return []
        return [f"{source}:{number}: \"{header}\" ({os.path.dirname(target)}) is not among the folders "
                f"{folder} may include ({where})"]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(here)))
    parser.add_argument("--rules")
    parser.add_argument("--qt-include", action="append", default=[])
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    rules = os.path.abspath(args.rules or os.path.join(root, "tools", "layers", "rules.txt"))
    qt_dirs = qt_include_dirs(args.qt_include)
    if not qt_dirs:
        print("check-layers: Qt's include directory not found (give --qt-include)", file=sys.stderr)
        return 2
    problems = Checker(root, rules, qt_dirs).check()
    for problem in problems:
        print(problem)
    if problems:
        print(f"check-layers: {len(problems)} include(s) break the layer rules", file=sys.stderr)
        return 1
    print("check-layers: every include keeps to the layer rules")
    return 0


if __name__ == "__main__":
    sys.exit(main())
