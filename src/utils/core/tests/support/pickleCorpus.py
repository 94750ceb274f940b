"""Differential corpus for the kickstart pickle reader and writer.

  pickleCorpus.py read    lines "<protocol> <pickle hex> <canonical value>" for values pickled by
                          python3 with every protocol 0..5
  pickleCorpus.py write   lines "<pickle hex> <key hex>:<value hex>,..." for mappings of texts
                          pickled with protocol 5 (the writer must produce the same bytes)
"""
import os
import pickle
import random
import sys

from pyCanonical import canonical

rng = random.Random(20261215)

ALPHABET = "abcXYZ019 _-'\"\\\n\t\r\x00\x1a\x7f\xe9\xff\u0100\u20ac\u4e2d\U0001f600"


def random_text(max_len=12):
    return "".join(rng.choice(ALPHABET) for _ in range(rng.randint(0, max_len)))


def random_scalar(with_bytes):
    kind = rng.randint(0, 9)
    if kind == 0:
        return None
    if kind == 1:
        return rng.choice([True, False])
    if kind == 2:
        return rng.choice([0, 1, -1, 255, 256, 65535, 65536, 2**31 - 1, -2**31, 2**31, 2**63 - 1,
                           -2**63, 2**63, -2**63 - 1, 2**64, 10**40, -10**40, 2**1000])
    if kind == 3:
        return rng.randint(-10**6, 10**6)
    if kind == 4:
        return rng.choice([0.0, -0.0, 1.5, -2.25, 1e300, 1e-300, 5e-324, float("inf"),
                           float("-inf"), rng.uniform(-1e6, 1e6)])
    if kind == 5 and with_bytes:
        return bytes(rng.randrange(256) for _ in range(rng.randint(0, 10)))
    return random_text()


def random_value(depth, with_bytes):
    if depth <= 0 or rng.random() < 0.4:
        return random_scalar(with_bytes)
    kind = rng.randint(0, 2)
    n = rng.randint(0, 5)
    if kind == 0:
        return [random_value(depth - 1, with_bytes) for _ in range(n)]
    if kind == 1:
        return tuple(random_value(depth - 1, with_bytes) for _ in range(n))
    keys = [random_text(6) if rng.random() < 0.8 else rng.randint(-5, 5) for _ in range(n)]
    return {k: random_value(depth - 1, with_bytes) for k in keys}


def fixed_values():
    shared = [1, "two"]
    inner = {"k": "v"}
    values = [
        {},
        {"a": "b"},
        {"install_components": "['vexa-core', 'vexa-worker']", "vx_domain": ""},
        {"vars": {"selected_component_group": "w", "worker_mode": "desktop"}},
        {"a": shared, "b": shared, "c": (shared, shared)},
        {"x": inner, "y": [inner, inner]},
        {"t1": (1,), "t2": (1, 2), "t3": (1, 2, 3), "t4": (1, 2, 3, 4), "t0": ()},
        {"long": "x" * 300, "exact": "y" * 255, "over": "z" * 256},
        {"nested": [[[[[["deep"]]]]]]},
        {"many": list(range(2500))},
        {str(i): i for i in range(1200)},
        {"nan": float("nan")},
        # Lone surrogates, which python pickles with "surrogatepass" (and \u escapes in protocol 0).
        # A high one followed by a low one is left out: a QString cannot tell it from a pair.
        {"high": "\ud800", "low": "a\udfffb", "\udbff": ["\udc00x", "\ud83d\U0001f600\ude00"]},
    ]
    deep = "leaf"
    for _ in range(80):
        deep = [deep]
    values.append({"deep": deep})
    return values


def read_corpus():
    values = fixed_values()
    # VEXA_PICKLE_CORPUS_SCALE makes a larger corpus for a longer, deeper run.
    scale = int(os.environ.get("VEXA_PICKLE_CORPUS_SCALE", "1"))
    values += [random_value(4, True) for _ in range(300 * scale)]
    for value in values:
        for protocol in range(6):
            if contains_bytes(value) and protocol < 3:
                continue  # protocols 0-2 write bytes as a call to codecs.encode
            data = pickle.dumps(value, protocol=protocol)
            print(protocol, data.hex(), canonical(value))


def contains_bytes(value):
    if isinstance(value, (bytes, bytearray)):
        return True
    if isinstance(value, (list, tuple)):
        return any(contains_bytes(v) for v in value)
    if isinstance(value, dict):
        return any(contains_bytes(k) or contains_bytes(v) for k, v in value.items())
    return False


def distinct_texts(count, make):
    seen = set()
    out = []
    while len(out) < count:
        text = make()
        if text not in seen:
            seen.add(text)
            out.append(text)
    return out


def utf8(text):
    return text.encode("utf-8", "surrogatepass")


def write_corpus():
    keys = ["install_components", "uninstall_components", "manifest_file_path",
            "selected_manifest_os_key", "selected_component_group", "vx_supervisor", "vx_domain",
            "worker_mode", "vks_load_path"]
    mappings = [
        {},
        {"only": "one"},
        dict(zip(keys, ["['vexa-core', 'vexa-worker']", "['vexa-core']", "/srv/m/farm-7.5-1.vmf",
                        "Ubuntu-22.04-amd64", "w", "super.example", "farm.example", "service",
                        "/srv/m/old.vks"])),
        dict(zip(keys, ["a" * 255, "b" * 256, "c" * 254, "\u00e9" * 127 + "x", "\u00e9" * 128,
                        "\u4e2d\u6587", "\U0001f600", "d" * 70000, "tail"])),
        dict(zip(keys, ["[]", "[]", "/m.vmf", "", "", "", "", "", ""])),  # '' is one object
        {"high": "\ud800", "low": "x\udfff", "\udbffkey": "\ud83d\U0001f600\ude00", "pair": "\U0010ffff"},
        {"k%d" % i: "v%d" % i for i in range(1001)},
        {"k%d" % i: "value-%040d" % i for i in range(3000)},
    ]
    for _ in range(40 * int(os.environ.get("VEXA_PICKLE_CORPUS_SCALE", "1"))):
        texts = distinct_texts(18, lambda: random_text(rng.choice([5, 40, 300])))
        mappings.append(dict(zip(texts[:9], texts[9:])))
    for mapping in mappings:
        data = pickle.dumps(mapping, protocol=5)
        items = ",".join(utf8(k).hex() + ":" + utf8(v).hex() for k, v in mapping.items())
        print(data.hex(), items)


if __name__ == "__main__":
    {"read": read_corpus, "write": write_corpus}[sys.argv[1]]()
