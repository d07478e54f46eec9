#!/usr/bin/env python3
"""Prints deb-src entries (deb822 style) that mirror the machine's own deb
entries: same URIs, suites, components, Signed-By and other options, so that
source packages come from whatever mirror the machine is set up for.
Usage: apt-deb-src.py [APT_ETC_DIR]      (default /etc/apt)

Reads APT_ETC_DIR/sources.list and, in APT_ETC_DIR/sources.list.d/, the files
ending .list (one-line style) and .sources (deb822 style), as apt does.
Disabled entries (commented out, "Enabled: no") are skipped, and so are
cdrom: URIs. Prints nothing when an enabled deb-src entry exists already; fails
when there is no enabled deb entry to mirror. Its own output file,
sources.list.d/brisdal-src.sources, is not read, so that it can be rewritten."""
import os
import re
import sys

OWN_FILE = "brisdal-src.sources"
VALID_NAME = re.compile(r"^[A-Za-z0-9_.-]+\.(list|sources)$")

# One-line option names whose deb822 field name is not simply the option
# name with capitalised words; "+=" and "-=" add "-Add" and "-Remove".
RENAMED = {"arch": "Architectures", "lang": "Languages", "target": "Targets",
           "pdiffs": "PDiffs"}
# Targets name binary index files (Packages, Contents...): copied to a deb-src
# entry they would keep apt from fetching the Sources index.
DROPPED = {"types", "enabled", "targets", "targets-add", "targets-remove"}


def is_false(value):
    return value.strip().lower() in ("no", "false", "0", "off", "disable", "without")


def split_words(text):
    """Whitespace-separated words; [...] and "..." may hold spaces (as in
    apt's one-line parser, e.g. the options block or a cdrom:[label]/ URI)."""
    words, word, close = [], "", None
    for ch in text:
        if close:
            word += ch
            if ch == close:
                close = None
        elif ch.isspace():
            if word:
                words.append(word)
            word = ""
        else:
            word += ch
            if ch == "[":
                close = "]"
            elif ch == '"':
                close = '"'
    if word:
        words.append(word)
    return words


def strip_comment(line):
    """A # outside [...] starts a comment in the one-line style."""
    depth = 0
    for i, ch in enumerate(line):
        if ch == "[":
            depth += 1
        elif ch == "]" and depth:
            depth -= 1
        elif ch == "#" and not depth:
            return line[:i]
    return line


def field_name(option):
    base, suffix = option, ""
    for op, name in (("+", "-Add"), ("-", "-Remove")):
        if option.endswith(op):
            base, suffix = option[:-1], name
    name = RENAMED.get(base.lower()) or "-".join(w.capitalize() for w in base.split("-"))
    return name + suffix


def parse_one_line(text):
    """Yields (types, fields) per enabled entry; fields are (name, value-lines)."""
    for raw in text.splitlines():
        words = split_words(strip_comment(raw))
        if not words:
            continue
        kind, rest = words[0], words[1:]
        options = []
        if rest and rest[0].startswith("["):
            block = rest.pop(0).strip("[]")
            for opt in block.split():
                key, sep, value = opt.partition("=")
                if sep:
                    # "+=" / "-=" leave the + or - at the end of the key.
                    options.append((field_name(key), [" ".join(value.split(","))]))
        if len(rest) < 2:
            continue  # apt rejects such a line; nothing to mirror
        uri, suite, comps = rest[0], rest[1], rest[2:]
        fields = [("URIs", [uri]), ("Suites", [suite])]
        if comps:
            fields.append(("Components", [" ".join(comps)]))
        yield [kind], fields + options


def parse_deb822(text):
    """Yields (types, fields) per enabled paragraph; each field keeps its
    continuation lines (e.g. an embedded Signed-By key) unchanged."""
    paragraphs, fields = [], []
    for raw in text.splitlines() + [""]:
        line = raw.rstrip("\r\n")
        if line.startswith("#"):
            continue
        if not line.strip():
            if fields:
                paragraphs.append(fields)
            fields = []
        elif line[0] in " \t":
            if fields:
                fields[-1][1].append(line)
        else:
            name, _, value = line.partition(":")
            fields.append((name.strip(), [value.strip()]))
    for fields in paragraphs:
        values = {name.lower(): " ".join(lines).strip() for name, lines in fields}
        if is_false(values.get("enabled", "yes")):
            continue
        yield values.get("types", "").split(), fields


def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return None


def entries(etc):
    text = read(os.path.join(etc, "sources.list"))
    if text is not None:
        yield from parse_one_line(text)
    parts = os.path.join(etc, "sources.list.d")
    names = sorted(os.listdir(parts)) if os.path.isdir(parts) else []
    for name in names:
        if name == OWN_FILE or not VALID_NAME.match(name):
            continue
        text = read(os.path.join(parts, name))
        if text is None:
            continue
        yield from (parse_deb822(text) if name.endswith(".sources") else parse_one_line(text))


def render(fields):
    out = ["Types: deb-src"]
    for name, lines in fields:
        if name.lower() in DROPPED:
            continue
        if name.lower() == "uris":
            uris = [u for u in split_words(" ".join(lines)) if not u.startswith("cdrom:")]
            if not uris:
                return None
            lines = [" ".join(uris)]
        first = (name + ": " + lines[0]).rstrip()
        out.append("\n".join([first] + lines[1:]))
    return "\n".join(out) + "\n"


def main():
    etc = sys.argv[1] if len(sys.argv) > 1 else "/etc/apt"
    found, has_src = [], False
    for types, fields in entries(etc):
        has_src = has_src or "deb-src" in types
        if "deb" in types:
            para = render(fields)
            if para and para not in found:
                found.append(para)
    if has_src:
        return 0
    if not found:
        print("apt-deb-src: no enabled deb entry in " + etc, file=sys.stderr)
        return 1
    print("# Written by Brisdal's scripts/setup.sh: the source indexes of the deb entries")
    print("# in sources.list and sources.list.d/, for apt-get source. Safe to remove.\n")
    print("\n".join(found), end="")
    return 0


if __name__ == "__main__":
    sys.exit(main())
