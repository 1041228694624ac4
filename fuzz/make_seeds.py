"""Seed corpus for the fuzz targets, taken from the tests and examples.

Every target reads a 16-byte option prefix and then CSV-like text, so each
text found becomes two seeds: one with the default options (zero prefix) and
one with options picked from a hash of the text.

usage: python3 fuzz/make_seeds.py OUT_DIR
"""

import ast
import hashlib
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
PREFIX = 16
MAX_SEED = 4096


def python_texts(path):
    """String and bytes constants of a test module that hold a line break."""
    tree = ast.parse(path.read_text(encoding="utf-8"))
    for node in ast.walk(tree):
        if isinstance(node, ast.Constant):
            if isinstance(node.value, str) and "\n" in node.value:
                yield node.value.encode("utf-8", "surrogateescape")
            elif isinstance(node.value, bytes) and b"\n" in node.value:
                yield node.value


LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
ESCAPES = {"n": b"\n", "r": b"\r", "t": b"\t", '"': b'"', "\\": b"\\", "'": b"'", "0": b"\0"}


def unescape(body):
    out = bytearray()
    i = 0
    while i < len(body):
        ch = body[i]
        if ch == "\\" and i + 1 < len(body):
            nxt = body[i + 1]
            if nxt == "x":
                m = re.match(r"[0-9A-Fa-f]{1,2}", body[i + 2 :])
                if m:
                    out.append(int(m.group(0), 16))
                    i += 2 + len(m.group(0))
                    continue
            out += ESCAPES.get(nxt, nxt.encode())
            i += 2
            continue
        out += ch.encode("utf-8")
        i += 1
    return bytes(out)


def cpp_texts(path):
    """String literals of a C++ test, adjacent literals joined, that hold a line break."""
    text = path.read_text(encoding="utf-8")
    pieces = []
    last_end = None
    for m in LITERAL.finditer(text):
        if last_end is not None and text[last_end : m.start()].strip() == "" and pieces:
            pieces[-1] += unescape(m.group(1))
        else:
            pieces.append(unescape(m.group(1)))
        last_end = m.end()
    return [p for p in pieces if b"\n" in p]


def main():
    out = pathlib.Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    texts = set()
    for path in sorted((ROOT / "tests" / "python").glob("*.py")):
        texts.update(python_texts(path))
    for path in sorted((ROOT / "tests" / "cpp").glob("*.cpp")):
        texts.update(cpp_texts(path))
    for path in sorted((ROOT / "examples" / "data").glob("*.csv")):
        texts.add(path.read_bytes())
    count = 0
    for text in sorted(texts):
        text = text[:MAX_SEED]
        digest = hashlib.sha1(text).digest()
        for prefix in (bytes(PREFIX), digest[:PREFIX]):
            seed = prefix + text
            (out / hashlib.sha1(seed).hexdigest()).write_bytes(seed)
            count += 1
    print(f"{count} seeds in {out}")


if __name__ == "__main__":
    main()
