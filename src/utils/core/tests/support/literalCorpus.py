"""Differential corpus for the manifest literal reader.

Prints one line per literal source text: "OK <source hex> <canonical value>" when python3's
ast.literal_eval accepts it and the value is plain data the installer models, "ERR <source hex>"
when literal_eval rejects it. Texts outside the installer's syntax (complex numbers, sets,
Ellipsis) are left out.
"""
import ast
import os
import random
import sys
import warnings

from pyCanonical import canonical, representable

warnings.simplefilter("ignore")
rng = random.Random(1215)

TEXT_CHARS = "abz09 _-#,:()[]{}\u00e9\u20ac\U0001f600"
ESCAPES = ["\\n", "\\t", "\\\\", "\\'", '\\"', "\\a", "\\b", "\\f", "\\v", "\\r", "\\0", "\\101",
           "\\777", "\\x41", "\\xff", "\\u20ac", "\\U0001F600", "\\d", "\\\n", "\\N{EM DASH}",
           "\\N{bullet}", "\\N{NO SUCH}"]


def text_literal():
    quote = rng.choice(["'", '"', "'''", '"""'])
    prefix = rng.choice(["", "", "", "r", "R", "u", "U", "b", "B", "br", "Rb"])
    raw = "r" in prefix.lower()
    is_bytes = "b" in prefix.lower()
    parts = []
    for _ in range(rng.randint(0, 6)):
        if rng.random() < 0.4:
            esc = rng.choice(ESCAPES)
            if is_bytes and esc.startswith(("\\u", "\\U")):
                esc = "\\x7f"
            if raw and esc.endswith(("'", '"')):
                esc = "\\z"
            parts.append(esc)
        else:
            c = rng.choice(TEXT_CHARS)
            if is_bytes and ord(c) > 127:
                c = "q"
            parts.append(c)
        if len(quote) == 3 and rng.random() < 0.1:
            parts.append("\n")
    body = "".join(parts)
    if body.endswith("\\") and not body.endswith("\\\\"):
        body += "x"
    body = body.replace(quote[0], "q")
    return prefix + quote + body + quote


def number_literal():
    forms = [
        lambda: str(rng.randint(0, 10**6)),
        lambda: "0",
        lambda: "00",
        lambda: "1_000_000",
        lambda: hex(rng.randint(0, 2**70)),
        lambda: "0X_ff",
        lambda: oct(rng.randint(0, 10**6)),
        lambda: bin(rng.randint(0, 10**6)),
        lambda: "0b_1_0",
        lambda: str(rng.randint(0, 10**30)),
        lambda: str(2**63),
        lambda: repr(rng.uniform(-1e6, 1e6)).lstrip("-"),
        lambda: "1e10",
        lambda: "2.5E-3",
        lambda: "1.",
        lambda: ".5",
        lambda: "1_0.2_5e1_0",
        lambda: "1e999",
        lambda: "1e-999",
        lambda: "0.0",
    ]
    text = rng.choice(forms)()
    sign = rng.choice(["", "", "-", "+", "- "])
    return sign + text


def ws():
    return rng.choice(["", "", " ", "  ", "\n", " # note\n", "\t"])


def literal(depth):
    if depth <= 0 or rng.random() < 0.45:
        kind = rng.randint(0, 3)
        if kind == 0:
            return text_literal() + (" " + text_literal() if rng.random() < 0.2 else "")
        if kind == 1:
            return number_literal()
        if kind == 2:
            return rng.choice(["True", "False", "None"])
        return "(" + number_literal() + ")"
    kind = rng.randint(0, 2)
    items = [literal(depth - 1) for _ in range(rng.randint(0, 4))]
    trailing = "," if items and rng.random() < 0.3 else ""
    if kind == 0:
        return "[" + ws() + ("," + ws()).join(items) + trailing + ws() + "]"
    if kind == 1:
        if len(items) == 1:
            trailing = ","
        return "(" + ws() + ("," + ws()).join(items) + trailing + ws() + ")"
    pairs = [rng.choice([text_literal(), number_literal(), "None", "True", "(1, 'a')"]) + ws() + ":"
             + ws() + item for item in items]
    return "{" + ws() + ("," + ws()).join(pairs) + trailing + ws() + "}"


MUTATION_CHARS = "()[]{},:'\"\\#=+-_.0129abexjbrufN \n\t*"


def mutate(text):
    chars = list(text)
    for _ in range(rng.randint(1, 3)):
        op = rng.randint(0, 2)
        pos = rng.randint(0, len(chars))
        if op == 0 and chars:
            del chars[min(pos, len(chars) - 1)]
        elif op == 1:
            chars.insert(pos, rng.choice(MUTATION_CHARS))
        elif chars:
            chars[min(pos, len(chars) - 1)] = rng.choice(MUTATION_CHARS)
    return "".join(chars)


FIXED = [
    "-(1)", "-(-1)", "+True", "- 1", "1,", "(1)", "()", "(,)", "[,]", "{,}", "1, 2", "[1,\n 2]",
    "{1: 2, True: 3}", "{'a': 1, 'a': 2}", "-0.0", "u'x' 'y'", "b'a' b'b'", "b'a' 'b'", "ur'x'",
    "f'x'", "'\\N{BULLET}'", "1j", "{1, 2}", "...", "x", "print(1)", "__import__('os')",
    "[1][0]", "'a'.upper()", "1 + 2", "not 1", "lambda: 1", "{**{}}", "[*()]", "0123", "1__0",
    "0x", "0b2", "1_", "'abc", "'''abc", "'a\nb'", "r'\\'", "r'\\''", "'\\x4'", "'\\u12'",
    "'\\U00110000'", "b'\\u20ac'", "b'\u00e9'", "[" * 50 + "]" * 50, "((((1))))",
    "{[1]: 2}", "{(1, [2]): 3}", "{(1, 2): 3}", "-9223372036854775808", "9223372036854775808",
    "-9223372036854775809", "1" * 4301, "1" * 4300, "  1", "\t[1]", "1 # comment", "# c\n1",
    "[1, # c\n 2]", "[1,\n\n2]", "'a' \\\n 'b'", "(1\n,2)", "True True", "None()", "0_0",
    "0x_1f", "1e1_0", "1.e5", "1_.5", "1._5", "0o17", "0O_7", "0o8", "-True", "--1",
    "'\\777'", "b'\\777'", "\"\"\"a\n\"b\"\"\"\"", "'''\\\n'''", "r'''\\\n'''",
]


def within_syntax(text):
    """False when the text uses what the installer leaves out, even where a repeated mapping key
    drops it from the value."""
    tree = ast.parse(text.lstrip(" \t"), mode="eval")
    for node in ast.walk(tree):
        if isinstance(node, (ast.Set, ast.Call, ast.BinOp)):
            return False
        if isinstance(node, ast.Constant) and (isinstance(node.value, complex) or node.value is Ellipsis):
            return False
    return True


def main():
    texts = list(FIXED)
    # VEXA_LITERAL_CORPUS_SCALE makes a larger corpus for a longer, deeper run.
    scale = int(os.environ.get("VEXA_LITERAL_CORPUS_SCALE", "1"))
    valid = [literal(4) for _ in range(700 * scale)]
    texts += valid
    texts += [mutate(rng.choice(valid)) for _ in range(1500 * scale)]
    for text in texts:
        if "\r" in text:
            continue
        try:
            value = ast.literal_eval(text)
        except RecursionError:
            continue
        except Exception:
            print("ERR", text.encode("utf-8").hex())
            continue
        if representable(value) and within_syntax(text):
            print("OK", text.encode("utf-8").hex(), canonical(value))


if __name__ == "__main__":
    main()
