#!/usr/bin/env python3
"""Writes a message catalogue's C++ header and source from its .msg file.

    make_messages.py CATALOGUE.msg OUTPUT_DIR

The catalogue holds directives ("namespace NAME", "header FILE.h"), comments
("# ..."), and one message a line:

    NAME "TEXT" [en "ENGLISH"] [# note]

TEXT is UTF-8 and is written as code page 932 bytes; ENGLISH is kept as it
is, in a table of English texts beside the fixed ones. The build runs this
for every catalogue, so the .msg file is the only place a message is kept.
"""
import os
import re
import sys

STRING = r'"((?:[^"\\]|\\.)*)"'
ENTRY = re.compile(r'^(k\w+)\s+' + STRING + r'(?:\s+en\s+' + STRING + r')?\s*(?:#\s*(.*))?$')


def unescape(text):
    return re.sub(r'\\(.)', r'\1', text)


def literal(text):
    """A C string literal of the code page 932 bytes of text."""
    out, after_hex = [], False
    for byte in text.encode("cp932"):
        ch = chr(byte)
        if byte >= 0x80 or ch in '\\"':
            out.append("\\x%02X" % byte)
            after_hex = True
        else:
            if after_hex and ch in "0123456789abcdefABCDEF":
                out.append('" "')
            out.append(ch)
            after_hex = False
    return '"' + "".join(out) + '"'


def parse(path):
    namespace = header = None
    entries, comment = [], []
    with open(path, encoding="utf-8") as source:
        for number, line in enumerate(source, 1):
            line = line.rstrip("\n")
            if not line.strip():
                comment = []
            elif line.startswith("#"):
                comment.append(line[1:].strip())
            elif line.startswith("namespace "):
                namespace = line.split()[1]
            elif line.startswith("header "):
                header = line.split()[1]
            else:
                match = ENTRY.match(line)
                if not match:
                    sys.exit(f"{path}:{number}: not a message line: {line}")
                name, text, english, note = match.groups()
                entries.append((name, unescape(text),
                                None if english is None else unescape(english),
                                note, comment))
                comment = []
    if not namespace or not header:
        sys.exit(f"{path}: the namespace and header lines are missing")
    return namespace, header, entries


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as old:
            if old.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, "w", encoding="utf-8") as new:
        new.write(text)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: make_messages.py CATALOGUE.msg OUTPUT_DIR")
    catalogue, output = sys.argv[1:]
    namespace, header, entries = parse(catalogue)
    english = [(name, text) for name, _, text, _, _ in entries if text is not None]
    origin = os.path.basename(catalogue)

    h = [f"// Made by tools/dev/make_messages.py from {origin}: edit that file instead.",
         "#pragma once", "", "#include <cstddef>", "", f"namespace {namespace} {{", ""]
    for name, text, _, note, comment in entries:
        h += [f"// {c}" for c in comment]
        h.append(f"extern const char {name}[];" + (f"  // {note}" if note else ""))
    if english:
        h += ["", "// The English text beside each fixed code page 932 message.",
              "struct CEnglishText {", "    const char* fixed;", "    const char* english;", "};",
              "extern const CEnglishText kEnglishTexts[];", "extern const size_t kEnglishTextCount;"]
    h += ["", f"}}  // namespace {namespace}", ""]

    c = [f"// Made by tools/dev/make_messages.py from {origin}: edit that file instead.",
         f'#include "{header}"', "", f"namespace {namespace} {{", ""]
    for name, text, _, _, _ in entries:
        if not text.isascii():
            c.append(f"// {text}")
        c.append(f"const char {name}[] = {literal(text)};")
    if english:
        c += ["", "const CEnglishText kEnglishTexts[] = {"]
        c += [f"    {{{name}, {literal(text)}}}," for name, text in english]
        c += ["};", "const size_t kEnglishTextCount = sizeof kEnglishTexts / sizeof kEnglishTexts[0];"]
    c += ["", f"}}  // namespace {namespace}", ""]

    os.makedirs(output, exist_ok=True)
    write_if_changed(os.path.join(output, header), "\n".join(h))
    write_if_changed(os.path.join(output, os.path.splitext(header)[0] + ".cpp"), "\n".join(c))


if __name__ == "__main__":
    main()
