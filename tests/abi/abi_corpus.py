#!/usr/bin/env python3
"""Writes the ABI corpus of a library as the committed baseline holds it: abidw's
output without locations, paths or needed libraries, with type ids hashed from the
types rather than numbered in reading order, source paths relative to the source
tree, and the declarations of each translation unit and namespace in a fixed order
(abidw's order there follows its memory layout, which a checkout elsewhere changes).
The same interface gives the same bytes from any checkout.

    abi_corpus.py ABIDW SOURCE_DIR LIBRARY OUT             writes OUT
    abi_corpus.py ABIDW SOURCE_DIR LIBRARY OUT BASELINE    writes OUT, then fails
                                                           unless it is BASELINE
"""
import difflib
import subprocess
import sys
from pathlib import Path


def indent(line):
    return len(line) - len(line.lstrip(" "))


def blocks(lines, depth):
    """Splits lines into the elements that open at `depth` spaces, each with its
    children and its closing line."""
    out = []
    for line in lines:
        if indent(line) == depth and not line.lstrip().startswith("</"):
            out.append([line])
        else:
            out[-1].append(line)
    return out


def ordered(lines, depth):
    """The elements at `depth` sorted; inside namespaces too, and nowhere else (the
    order of a class's members is part of its layout)."""
    result = []
    for block in blocks(lines, depth):
        head = block[0].lstrip()
        if head.startswith("<namespace-decl") and not head.endswith("/>"):
            block = [block[0]] + ordered(block[1:-1], depth + 2) + [block[-1]]
        result.append(block)
    result.sort(key=lambda block: "\n".join(block))
    return [line for block in result for line in block]


def corpus(abidw, source_dir, library):
    text = subprocess.run(
        [abidw, "--no-show-locs", "--no-comp-dir-path", "--no-corpus-path", "--no-elf-needed",
         "--drop-undefined-syms", "--type-id-style", "hash", library],
        check=True, capture_output=True, text=True).stdout
    text = text.replace("path='%s/" % source_dir.rstrip("/"), "path='")
    lines = text.splitlines()
    out = []
    at = 0
    while at < len(lines):
        line = lines[at]
        out.append(line)
        at += 1
        if line.lstrip().startswith("<abi-instr") and not line.endswith("/>"):
            end = at
            while not lines[end].lstrip().startswith("</abi-instr>"):
                end += 1
            out += ordered(lines[at:end], indent(line) + 2)
            at = end
    return "\n".join(out) + "\n"


def main(abidw, source_dir, library, out, baseline=None):
    text = corpus(abidw, source_dir, library)
    Path(out).write_text(text)
    if baseline is None:
        return 0
    committed = Path(baseline).read_text()
    if text == committed:
        return 0
    diff = list(difflib.unified_diff(committed.splitlines(), text.splitlines(), baseline, out, lineterm=""))
    print("\n".join(diff[:200]))
    print("%s differs from the corpus written now (%d diff lines); if the interface changed on purpose,"
          " regenerate it: cmake --build --preset i386 --target abi-baseline" % (baseline, len(diff)))
    return 1


if __name__ == "__main__":
    if len(sys.argv) not in (5, 6):
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))
