#!/usr/bin/env python3
"""The layer check against small trees laid out like the repository, under the repository's rules:
each case plants one include and expects the check to pass or to name the file, line and rule."""
import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "..", "check-layers.py")
RULES = os.path.join(HERE, "..", "rules.txt")

# Headers every tree has, so that includes of them resolve.
HEADERS = [
    "src/utils/base/log.h",
    "src/utils/brand/brandAssets.h",
    "src/stages/stageBase.h",
    "src/wizard/introPage.h",
    "src/vx/core/coreAbi.h",
    "src/vx/core/coreState.h",
]

# label, the source planted, its text, the problem expected (a pattern) or None for a pass.
CASES = [
    ("the stage core includes the base", "src/stages/runPlan.cpp", '#include "utils/base/log.h"', None),
    ("the stage core includes a brand header", "src/stages/runPlan.cpp", '#include "utils/brand/brandAssets.h"',
     r'^src/stages/runPlan\.cpp:2: "utils/brand/brandAssets\.h" \(src/utils/brand\) .*rules\.txt:\d+'),
    ("the stage core includes a widget class", "src/stages/runPlan.cpp", "#include <QWidget>",
     r"^src/stages/runPlan\.cpp:2: <QWidget> is a QtWidgets header"),
    ("the stage core includes a widget module header", "src/stages/cursesScreen.h", "#include <QtWidgets/QDialog>",
     r"^src/stages/cursesScreen\.h:2: <QtWidgets/QDialog> is a QtWidgets header"),
    ("the stage core includes a plain Qt class", "src/stages/runPlan.cpp", "#include <QString>", None),
    ("the wizard includes brand and widgets", "src/wizard/introPage.cpp",
     '#include "utils/brand/brandAssets.h"\n#include <QWidget>', None),
    ("a stage test includes a wizard header", "src/stages/tests/planTest.cpp", '#include "wizard/introPage.h"',
     r'^src/stages/tests/planTest\.cpp:2: "wizard/introPage\.h" \(src/wizard\)'),
    ("a wizard test includes the stage core", "src/wizard/tests/pageTest.cpp", '#include "stages/stageBase.h"', None),
    ("the farm API library includes the core's ABI", "src/vx/nativeCore.cpp", '#include "vx/core/coreAbi.h"', None),
    ("the farm API library includes the core's private state", "src/vx/nativeCore.cpp",
     '#include "vx/core/coreState.h"', r'^src/vx/nativeCore\.cpp:2: "vx/core/coreState\.h" \(src/vx/core\)'),
    ("the base includes the core", "src/utils/base/log.cpp", '#include "vx/core/coreAbi.h"',
     r"^src/utils/base/log\.cpp:2: "),
    ("a folder without a rule", "src/newLibrary/thing.cpp", '#include "utils/base/log.h"',
     r"^src/newLibrary/thing\.cpp: no rule for the folder src/newLibrary"),
    ("a header found nowhere", "src/stages/runPlan.cpp", '#include "missing/nowhere.h"',
     r'^src/stages/runPlan\.cpp:2: "missing/nowhere\.h" is found in none of the folders'),
]


def run_check(root):
    return subprocess.run([sys.executable, CHECK, "--root", root, "--rules", RULES],
                          capture_output=True, text=True, check=False)


class LayerCheckTest(unittest.TestCase):
    def test_cases(self):
        for label, source, text, expected in CASES:
            with self.subTest(label), tempfile.TemporaryDirectory() as root:
                for path in HEADERS + [source]:
                    os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                    with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                        f.write("#pragma once\n" if path != source else f"// planted\n{text}\n")
                result = run_check(root)
                if expected is None:
                    self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                else:
                    self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                    self.assertRegex(result.stdout, re.compile(expected, re.MULTILINE))

    def test_rule_lines_name_the_rule_broken(self):
        # The line a problem names is the stage core's own line of the rules file.
        with open(RULES, encoding="utf-8") as f:
            line = next(n for n, text in enumerate(f, 1) if text.startswith("src/stages:"))
        with tempfile.TemporaryDirectory() as root:
            for path in HEADERS:
                os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                open(os.path.join(root, path), "w").close()
            with open(os.path.join(root, "src/stages/stageBase.cpp"), "w") as f:
                f.write('#include "utils/brand/brandAssets.h"\n')
            self.assertIn(f"rules.txt:{line})", run_check(root).stdout)


if __name__ == "__main__":
    unittest.main()
