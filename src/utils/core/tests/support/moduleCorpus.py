"""Differential corpus for the manifest file reader (NAME = LITERAL statements).

Prints one line per file text: "OK <source hex> <canonical assignments>" when python3's module
syntax accepts it and every statement is a NAME = LITERAL assignment or a documentation text (the
assignments as a list of (name, value) tuples, in order), "ERR <source hex>" when python refuses
it. Files python accepts with other statements are left out. The corpus varies what lies between
the statements: blank lines, blanks running into the end, form feeds, tabs, comments, line
continuations and \\N{...} escapes (names and corrected names; python's other aliases, such as control
names, are outside the installer's syntax).
"""
import ast
import random
import warnings

from pyCanonical import canonical, representable

warnings.simplefilter("ignore")
rng = random.Random(1216)

VALUES = ["1", "'a'", "[1, 2]", "{'k': (1, 'v')}", "None", "-2.5", "'\\N{BULLET}'", "b'x'",
          "'\\N{LATIN SMALL LETTER E WITH ACUTE}x'", "'\\N{EM DASH}'", "'\\N{DIGIT ONE}'"]
LINE_STARTS = ["", "", "", "", "", "", "", "", " ", "\t", "\f", "\f\f", "  \f", "\f ", "\t\f", " \f\t"]
BETWEEN = ["\n", "\n", "\n\n", "\n   \n", "\n\f\n", "\n# note\n", "\n \f# note\n", "\n\t\n",
           "\r\n", "\n\\\n", "\n  \\\n"]
ENDINGS = ["", "\n", "\n  ", "\n\t", "\n\f", "\n \f ", "  ", "\n# end", "\n\n\f\n", "\\\n", "\n\\"]


def statement():
    name = rng.choice(["version", "date", "x", "_a1"])
    value = rng.choice(VALUES)
    return rng.choice(LINE_STARTS) + name + rng.choice([" = ", "=", " =\t", " \f= "]) + value


def module_text():
    parts = [rng.choice(["", "", "\f", "\n", "'''doc'''\n", "# head\n"])]
    for index in range(rng.randint(1, 4)):
        if index:
            parts.append(rng.choice(BETWEEN))
        parts.append(statement())
    parts.append(rng.choice(ENDINGS))
    return "".join(parts)


FIXED = [
    "x = 1\n   ", "x = 1\n\t", "   ", "", "\f", "x = 1\n\f", "\fx = 1\n", "  \fx = 1\n", "\f  x = 1\n",
    " \f x = 1", "\t\fx = 1", "x = 1\n  \f", "x = 1\n   \n", "x = (1,\n  \f 2)", "x = 1\n  y = 2\n",
    "\\\nx = 1", "\\\n  x = 1", "x = \\\n  1", "x = 1\n\\\n", "x = '\\N{BULLET}'", "x = '\\N{bullet}'",
    "x = '\\N{NO SUCH NAME}'", "x = '\\N{}'", "x = '\\N{BULLET'", "x = '\\N'", "x = b'\\N{BULLET}'",
    "x = r'\\N{BULLET}'", "x = '\\N{LATIN CAPITAL LETTER GHA}'",
    "x = '\\N{PRESENTATION FORM FOR VERTICAL RIGHT WHITE LENTICULAR BRACKET}'",
    "x = '\\N{cjk unified ideograph-4e00}'", "x = '\\N{hangul syllable ga}'", "x = '\\N{Hangul Syllable GA}'",
    "x = '\\N{CJK UNIFIED IDEOGRAPH-20000}'", "x = '\\N{cjk compatibility ideograph-f900}'",
    "x = '\\N{NUSHU CHARACTER-1B170}'",
    "x = '\\N{CJK UNIFIED IDEOGRAPH-4E00}'", "x = '\\N{HANGUL SYLLABLE GA}'",
    "x = '\\N{GRINNING FACE}'", "x = '\\N{ LATIN SMALL LETTER A}'", "x = '\\N{LATIN  SMALL LETTER A}'",
    "x = '\\N{latin small letter a}'", "x = '\\N{DIGIT ONE}\\N{DIGIT TWO}'", "x = '''\\N{BULLET}\n'''",
]


def plain_assignments(text):
    """The (name, value) pairs when every statement is NAME = LITERAL or a documentation text;
    None when the file holds anything else."""
    pairs = []
    for node in ast.parse(text).body:
        if isinstance(node, ast.Expr) and isinstance(node.value, ast.Constant) and isinstance(node.value.value, str):
            continue
        if not (isinstance(node, ast.Assign) and len(node.targets) == 1 and isinstance(node.targets[0], ast.Name)):
            return None
        pairs.append((node.targets[0].id, ast.literal_eval(node.value)))
    return pairs


def main():
    texts = list(FIXED) + [module_text() for _ in range(600)]
    for text in texts:
        try:
            compile(text, "<manifest>", "exec")
        except (SyntaxError, ValueError):
            print("ERR", text.encode("utf-8").hex())
            continue
        pairs = plain_assignments(text)
        if pairs is not None and representable(pairs):
            print("OK", text.encode("utf-8").hex(), canonical(pairs))


if __name__ == "__main__":
    main()
