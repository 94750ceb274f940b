"""Canonical text of plain-data values, shared by the differential corpora.

The C++ tests compute the same text from the QVariant the installer's readers give, so equal texts
mean equal values: None N, True T, False F, int i<decimal>, float f<IEEE bits in hex>,
str s<UTF-8 in hex, lone surrogates as "surrogatepass" writes them>, bytes b<hex>, list [a,b], tuple (a,b), dict {k:v,...} sorted by key text.
"""
import struct


def canonical(value):
    if value is None:
        return "N"
    if value is True:
        return "T"
    if value is False:
        return "F"
    if isinstance(value, int):
        return "i%d" % value
    if isinstance(value, float):
        return "f" + struct.pack(">d", value).hex()
    if isinstance(value, str):
        return "s" + value.encode("utf-8", "surrogatepass").hex()
    if isinstance(value, (bytes, bytearray)):
        return "b" + bytes(value).hex()
    if isinstance(value, list):
        return "[" + ",".join(canonical(v) for v in value) + "]"
    if isinstance(value, tuple):
        return "(" + ",".join(canonical(v) for v in value) + ")"
    if isinstance(value, dict):
        items = sorted(canonical(k) + ":" + canonical(v) for k, v in value.items())
        return "{" + ",".join(items) + "}"
    raise TypeError("not plain data: %r" % type(value))


def representable(value, depth=0):
    """Whether the installer's value model holds value (no sets, complex, lone surrogates...)."""
    if depth > 90:
        return False
    if value is None or isinstance(value, (bool, int, float, bytes, bytearray)):
        return True
    if isinstance(value, str):
        try:
            value.encode("utf-8")
            return True
        except UnicodeEncodeError:
            return False
    if isinstance(value, (list, tuple)):
        return all(representable(v, depth + 1) for v in value)
    if isinstance(value, dict):
        return all(representable(k, depth + 1) and representable(v, depth + 1) for k, v in value.items())
    return False
