#!/usr/bin/env python3
"""Builds fuzz seeds from the sample webs: make_seeds.py <webs-dir> <seeds-dir>.

scanner/  one seed per HTML page, as it is on disk (CR LF, 0x1A and all).
links/    per page: its listed name, then the values of its link attributes,
          one per line (the input format of fuzz_links.cc).
run/      small webs: an options byte, then up to five files joined by the
          marker of fuzz_run.cc (index page, a page, a page below, two images).
The seeds are written into the build tree only.
"""
import os
import re
import sys

MARKER = b"\n\x00FILE\x00\n"
MAX_SEED = 60000
LINK = re.compile(rb'(?:href|src|background|codebase|code|value)\s*=\s*"([^"]{1,300})"', re.I)
PRELOAD = re.compile(rb"msfppreload\('([^']{1,300})'\)", re.I)


def pages(root):
    for folder, _, files in sorted(os.walk(root)):
        for name in sorted(files):
            if name.lower().endswith((".htm", ".html")):
                path = os.path.join(folder, name)
                yield os.path.relpath(path, root).replace(os.sep, "/"), path


def images(root):
    found = []
    for folder, _, files in sorted(os.walk(root)):
        for name in sorted(files):
            if name.lower().endswith(".gif"):
                path = os.path.join(folder, name)
                if os.path.getsize(path) < 4000:
                    found.append(path)
    return found


def read(path):
    with open(path, "rb") as f:
        return f.read(MAX_SEED)


def main():
    webs, out = sys.argv[1], sys.argv[2]
    count = 0
    for web in sorted(os.listdir(webs)):
        root = os.path.join(webs, web)
        if not os.path.isdir(root):
            continue
        listed = list(pages(root))
        gifs = images(root)
        for i, (name, path) in enumerate(listed):
            body = read(path)
            tag = "%s-%03d" % (web, i)
            with open(os.path.join(out, "scanner", tag), "wb") as f:
                f.write(body)
            urls = LINK.findall(body) + PRELOAD.findall(body)
            with open(os.path.join(out, "links", tag), "wb") as f:
                f.write(name.encode() + b"\n" + b"\n".join(urls[:200]) + b"\n")
            if i % 4 == 0 and i + 2 < len(listed):
                parts = [body[:20000], read(listed[i + 1][1])[:20000], read(listed[i + 2][1])[:20000]]
                parts += [read(g) for g in gifs[:2]]
                with open(os.path.join(out, "run", tag), "wb") as f:
                    f.write(bytes([i % 16]) + MARKER.join(parts))
            count += 1
    print("make_seeds: %d pages" % count)


if __name__ == "__main__":
    main()
