"""Packs a skin tree into a compound file and checks the package against the key lists.

    skin_pack.py --tree DIR --check-names
        only checks the element names of the tree
    skin_pack.py --tree DIR --gsf GSF --out PACKAGE --keys KEYS --fonts FONTS --colors COLORS
                 [--copy FILE ...]

Element names of a compound file hold at most 31 UTF-16 units and never '/', '\\', ':'
or '!'; a tree with such a name is refused before anything is packed. The package is
written with "gsf createole" (folders become sub-storages), read back with "gsf list" and
"gsf cat", and must then hold every key of KEYS (one key a line, backslashes between
folders, compared without regard to case; every ".png" key also with its "_1.5", "_2.0",
"_2.5" and "_3.0" variants) and a theme.xml with every font key of FONTS (each with
fontname, fontsize and fontcolor) and every colour key of COLORS. On any failure the
package is removed and the exit status is 1.
"""
import argparse
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

MAX_NAME = 31
FORBIDDEN = set("/\\:!")
SUFFIXES = ["_1.5", "_2.0", "_2.5", "_3.0"]


def name_problems(tree):
    problems = []
    for root, dirs, files in os.walk(tree):
        for name in dirs + files:
            units = len(name.encode("utf-16-le")) // 2
            rel = os.path.relpath(os.path.join(root, name), tree)
            if units > MAX_NAME:
                problems.append("%s: %d characters, at most %d fit a compound-file name" % (rel, units, MAX_NAME))
            if FORBIDDEN & set(name):
                problems.append("%s: holds a character a compound-file name cannot hold" % rel)
    return sorted(problems)


def read_list(path):
    with open(path, encoding="utf-8") as f:
        return [line.strip() for line in f if line.strip() and not line.startswith("#")]


def variants(key):
    stem, dot, ext = key.rpartition(".")
    return [key] + [stem + s + dot + ext for s in SUFFIXES]


def missing_keys(gsf, package, keys, fonts, colors):
    listing = subprocess.run([gsf, "list", package], check=True, capture_output=True, text=True).stdout
    have = set()
    for line in listing.splitlines()[1:]:
        # "f  <date> <time>  <size> <path>" (the date is blank when the stream has none)
        m = re.match(r"^f\s+(?:\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\s+)?\d+ (.*)$", line)
        if m:
            have.add(m.group(1).lower())
    missing = []
    for key in keys:
        for v in (variants(key) if key.lower().endswith(".png") else [key]):
            if v.replace("\\", "/").lower() not in have:
                missing.append(v)
    theme = subprocess.run([gsf, "cat", package, "theme.xml"], check=True, capture_output=True).stdout
    root = ET.fromstring(theme)
    font_el, color_el = root.find("fonts"), root.find("colors")
    have_fonts = {}
    for el in (font_el if font_el is not None else []):
        have_fonts.setdefault(el.get("key"), el)
    have_colors = {el.get("key") for el in (color_el if color_el is not None else [])}
    for key in fonts:
        el = have_fonts.get(key)
        if el is None:
            missing.append("theme.xml font " + key)
        elif any(el.get(a) is None for a in ("fontname", "fontsize", "fontcolor")):
            missing.append("theme.xml font %s (needs fontname, fontsize and fontcolor)" % key)
    for key in colors:
        if key not in have_colors:
            missing.append("theme.xml colour " + key)
    return missing


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--tree", required=True)
    ap.add_argument("--check-names", action="store_true")
    ap.add_argument("--gsf")
    ap.add_argument("--out")
    ap.add_argument("--keys")
    ap.add_argument("--fonts")
    ap.add_argument("--colors")
    ap.add_argument("--copy", nargs="*", default=[])
    args = ap.parse_args()

    problems = name_problems(args.tree)
    if problems:
        sys.stderr.write("skin: names that do not fit the package:\n  " + "\n  ".join(problems) + "\n")
        return 1
    if args.check_names:
        return 0

    out = args.out
    tmp = out + ".tmp"
    for f in (out, tmp):
        if os.path.exists(f):
            os.remove(f)
    entries = sorted(os.path.join(args.tree, e) for e in os.listdir(args.tree))
    subprocess.run([args.gsf, "createole", tmp] + entries, check=True, stderr=subprocess.DEVNULL)
    missing = missing_keys(args.gsf, tmp, read_list(args.keys), read_list(args.fonts), read_list(args.colors))
    if missing:
        os.remove(tmp)
        sys.stderr.write("skin: the package lacks %d keys:\n  %s\n" % (len(missing), "\n  ".join(missing)))
        return 1
    for dest in args.copy:
        os.makedirs(os.path.dirname(dest), exist_ok=True)
        with open(tmp, "rb") as src, open(dest + ".tmp", "wb") as dst:
            dst.write(src.read())
        os.replace(dest + ".tmp", dest)
    os.replace(tmp, out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
