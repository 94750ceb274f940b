#!/usr/bin/env python3
"""Reads the ThreadSanitizer logs of a test run and fails when a report involves our code.

    tsanReports.py LOG_DIR BUILD_DIR OUR_DIR...

BUILD_DIR is where the programs were compiled: the debug information names sources relative to it.

Debian's Qt is not built with ThreadSanitizer, so TSan cannot see the ordering Qt makes inside its
own code (its futex-based mutexes, the hand-over of queued signal events, QThread's end). Reports
whose every access happens inside Qt or the C/C++ runtime are Qt's own ordering and are only counted.
A report is ours when one of its accesses (the access itself, the previous one, or for other kinds
of report any stack it prints) happens in our sources (below one of the OUR_DIRs: src and tools of the project): its first
frame outside the sanitizer runtime, not counting Qt or standard headers inlined into our code, is
ours. Those reports are printed in full and the exit status is 1.
"""
import os
import re
import sys
from collections import Counter

REPORT_START = "WARNING: ThreadSanitizer:"
SEPARATOR = "=================="
FRAME = re.compile(r"^\s+#\d+ (?P<function>.*?) (?P<where>\S+) \((?P<module>[^)]*)\)\s*$")
# Section heads whose stack is the access itself: "Write of size 8 at ...", "Previous read of ...",
# "Atomic write ...". Other sections (where a block was allocated, where a thread was created) only
# say how the memory or thread came to be and do not make a report ours.
ACCESS_HEAD = re.compile(r"^\s+(Previous )?(Atomic )?(read|write|Read|Write)\b")


def reports_in(text):
    """Yields each report's lines."""
    lines = text.splitlines()
    current = None
    for line in lines:
        if REPORT_START in line:
            current = [line]
        elif current is not None:
            if line.startswith(SEPARATOR):
                yield current
                current = None
            else:
                current.append(line)
    if current:
        yield current


def stacks_of(report):
    """Yields (section head, frames) for each stack of a report; a frame is (function, file, module)."""
    head, frames = None, []
    for line in report[1:]:
        match = FRAME.match(line)
        if match:
            where = match.group("where").rsplit(":", 2)[0] if ":" in match.group("where") else ""
            frames.append((match.group("function"), where, match.group("module")))
            continue
        if frames:
            yield head, frames
            frames = []
        if line.strip():
            head = line
    if frames:
        yield head, frames


def in_runtime(frame):
    _, _, module = frame
    return re.search(r"lib(tsan|asan|ubsan)\.so", module) is not None


def inlined_header(frame):
    """A frame of a Qt or standard library header compiled into the caller (QList::append, a
    reference count): the access belongs to the code that called it."""
    return frame[1].startswith("/usr/include/")


def first_real_frame(frames):
    for frame in frames:
        if not in_runtime(frame) and not inlined_header(frame):
            return frame
    return None


def is_ours(report, build_dir, roots):
    kind = report[0].split(REPORT_START, 1)[1].strip()
    for head, frames in stacks_of(report):
        if kind.startswith("data race") and not ACCESS_HEAD.match(head or ""):
            continue
        frame = first_real_frame(frames)
        path = os.path.normpath(os.path.join(build_dir, frame[1])) if frame else ""
        if frame and any(path.startswith(root) for root in roots):
            return True
    return False


def summary_line(report):
    kind = re.sub(r" \(pid=\d+\)", "", report[0].split(REPORT_START, 1)[1].strip())
    for _, frames in stacks_of(report):
        frame = first_real_frame(frames)
        if frame:
            return f"{kind} in {frame[0]} ({os.path.basename(frame[2].split('+')[0])})"
    return kind


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    log_dir, build_dir = sys.argv[1], os.path.abspath(sys.argv[2])
    roots = [os.path.join(os.path.abspath(root), "") for root in sys.argv[3:]]
    ours, theirs = [], Counter()
    for name in sorted(os.listdir(log_dir)):
        with open(os.path.join(log_dir, name), errors="replace") as log:
            for report in reports_in(log.read()):
                if is_ours(report, build_dir, roots):
                    ours.append((name, report))
                else:
                    theirs[summary_line(report)] += 1
    for line, count in theirs.most_common():
        print(f"inside Qt or the runtime ({count}x): {line}")
    for name, report in ours:
        print(f"\n{name}:\n" + "\n".join(report))
    total = len(ours) + sum(theirs.values())
    print(f"\nThreadSanitizer: {total} reports, {len(ours)} with an access in our code")
    return 1 if ours else 0


if __name__ == "__main__":
    sys.exit(main())
