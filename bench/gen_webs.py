#!/usr/bin/env python3
"""Writes the generated benchmark webs, byte for byte the same on every machine.

  gen_webs.py OUTDIR [--scale F] [--only medium,many,10k,deep]

Webs, each a directory below OUTDIR whose root file is index.html (deep: p.htm):
  medium  2,000 FrontPage-style pages of about 32 KB (CR LF line ends, indentation,
          blank lines, comments, webbots, tables, Latin-1 bytes, pre and script
          blocks) in a few directories, linking each other and 300 small images.
  many    100,000 pages of about 1 KB in 100 directories; page i links to pages
          2i+1 and 2i+2 (so every page is reached from index.html) and back to
          one or two earlier pages, 2 or 3 links in all.
  10k     the cut of "many" to its first tenth (10,000 pages): the same pages,
          with the links that would leave the cut replaced by backward links.
  deep    2,000 pages, one a level in directories nested 2,000 deep (d/d/d/...);
          each links the next level down and the one above; root file p.htm.
--scale shrinks the page counts (0.1 gives 200, 10,000, 1,000 and 200 pages).

Python's own random module is not used, so that no change of its algorithm can
change a byte: every page draws from its own xorshift stream, seeded by the web
and the page number. A web that is complete is written again only when the
parameters change (OUTDIR/NAME.stamp records them).
"""

import argparse
import os
import shutil
import sys

MASK64 = (1 << 64) - 1


class Stream:
    """xorshift64* numbers; the same seed gives the same sequence everywhere."""

    def __init__(self, *seed):
        state = 0x9E3779B97F4A7C15
        for part in seed:
            state = ((state ^ part) * 0xBF58476D1CE4E5B9 + 0x94D049BB133111EB) & MASK64
        self.state = state or 1

    def next(self):
        x = self.state
        x ^= x >> 12
        x ^= (x << 25) & MASK64
        x ^= x >> 27
        self.state = x
        return (x * 0x2545F4914F6CDD1D) & MASK64

    def below(self, n):
        return (self.next() >> 11) % n

    def pick(self, items):
        return items[self.below(len(items))]

    def chance(self, percent):
        return self.below(100) < percent


CRLF = b"\r\n"

# Plain words and words with Latin-1 letters (and a few cp1252 quotes), as an
# author on a Western-European Windows machine would have typed them.
# The plain words come four times over, so one word in about twelve is not ASCII.
WORDS = 4 * [w.encode("latin-1") for w in (
    "the theatre company presents its new season of plays and readings with "
    "music from local bands tickets are available at the box office every "
    "evening from seven until late members get a discount on all shows "
    "rehearsals start in spring and the workshop is open to everybody who "
    "wants to learn acting lighting or sound engineering for the stage"
).split()] + [w.encode("latin-1") for w in (
    "café", "théâtre", "Straße", "Grüße", "smørbrød", "Ærø", "señor", "£12",
    "©", "naïve", "garçon", "Zürich", "Málaga", "crème", "brûlée", "façade",
    "Göteborg", "æble", "½", "°C",
)] + [b"\x93quoted\x94", b"it\x92s", b"\x91single\x92"]

DOC_HEAD = [
    b"<html>",
    b"",
    b"<head>",
    b'<meta http-equiv="Content-Language" content="en-gb">',
    b'<meta http-equiv="Content-Type" content="text/html; charset=windows-1252">',
    b'<meta name="GENERATOR" content="Microsoft FrontPage 4.0">',
    b'<meta name="ProgId" content="FrontPage.Editor.Document">',
]


def words(rng, count):
    return b" ".join(rng.pick(WORDS) for _ in range(count))


def relative(from_dir, to_path):
    """The URL of to_path (relative to the web's root) from a page in from_dir."""
    up = from_dir.count("/") + 1 if from_dir else 0
    return ("../" * up + to_path).encode("ascii")


class Web:
    """Writes one web below root and counts what it wrote."""

    def __init__(self, root):
        self.root = root
        self.files = 0
        self.bytes = 0
        self.made_dirs = set()

    def write(self, path, data):
        directory = os.path.dirname(path)
        if directory not in self.made_dirs:
            os.makedirs(os.path.join(self.root, directory), exist_ok=True)
            self.made_dirs.add(directory)
        with open(os.path.join(self.root, path), "wb") as f:
            f.write(data)
        self.files += 1
        self.bytes += len(data)


# ---------------------------------------------------------------- medium

MEDIUM_DIRS = ["", "news", "shows", "people", "info", "archive/1999", "archive/2000"]
MEDIUM_IMAGES = 300


def medium_page_path(i):
    if i == 0:
        return "index.html"
    if i % 9 == 0:  # one page in nine sits beside the root file
        return "page%04d.htm" % i
    return "%s/page%04d.htm" % (MEDIUM_DIRS[1 + i % (len(MEDIUM_DIRS) - 1)], i)


def medium_image_path(k):
    return "images/img%03d.gif" % k


def medium_block(rng, here, pages, lines, indent):
    """One stretch of body text, chosen among the constructs of a FrontPage page."""
    pad = b"\t" * indent
    kind = rng.below(10)
    if kind <= 2:  # a table of links and pictures, indented as the editor did
        lines.append(pad + b'<table border="0" cellpadding="4" cellspacing="0" width="100%">')
        for _ in range(2 + rng.below(4)):
            lines.append(pad + b"  <tr>")
            for _ in range(2 + rng.below(3)):
                target = relative(here, medium_page_path(rng.below(pages)))
                image = relative(here, medium_image_path(rng.below(MEDIUM_IMAGES)))
                lines.append(pad + b'    <td width="33%" valign="top"><a href="' + target +
                             b'"><img border="0" src="' + image +
                             b'" width="120" height="90" alt="' + words(rng, 2) + b'"></a>')
                lines.append(pad + b"    <p><font face=\"Arial\" size=\"2\">" + words(rng, 12) +
                             b"</font></td>      ")
            lines.append(pad + b"  </tr>")
        lines.append(pad + b"</table>")
    elif kind <= 5:  # paragraphs with Latin-1 text and trailing blanks
        for _ in range(1 + rng.below(3)):
            lines.append(pad + b"<p>" + words(rng, 14) + b"   ")
            lines.append(pad + b"  " + words(rng, 14) + b"</p>")
        lines.append(b"")
    elif kind == 6:  # a comment that is removed, over several lines
        lines.append(pad + b"<!-- " + words(rng, 6))
        lines.append(pad + b"     " + words(rng, 9) + b" -->")
    elif kind == 7:  # webbot components: a timestamp outside a form, a form with its handler
        lines.append(pad + b'<p>Last changed: <!--webbot bot="Timestamp" S-Type="EDITED" '
                     b'S-Format="%%d %%B %%Y" startspan -->1%d March 2001' % rng.below(10) +
                     b'<!--webbot bot="Timestamp" endspan i-checksum="%d" --></p>' % rng.below(60000))
        if rng.chance(40):
            lines.append(pad + b'<form method="POST" action="--WEBBOT-SELF--">')
            lines.append(pad + b'  <!--webbot bot="SaveResults" U-File="_private/form_results.txt" '
                         b'S-Format="TEXT/CSV" S-Label-Fields="TRUE" -->')
            lines.append(pad + b'  <p><input type="text" name="Name" size="30"></p>')
            lines.append(pad + b'  <p><input type="submit" value="Submit"></p>')
            lines.append(pad + b"</form>")
    elif kind == 8:  # preformatted text keeps its blanks
        lines.append(b"<pre>")
        for _ in range(3 + rng.below(5)):
            lines.append(b"    " + words(rng, 3) + b"        " + words(rng, 2) + b"   %5d" % rng.below(99999))
        lines.append(b"</pre>")
    else:  # an ordinary comment line, a nopelm region or a line break
        choice = rng.below(3)
        if choice == 0:
            lines.append(pad + b"<!--mstheme--><font face=\"Arial\">" + words(rng, 5) + b"<!--mstheme--></font>")
        elif choice == 1:
            lines.append(b"<!-- nopelm --><p>" + words(rng, 8) + b"</p><!-- /nopelm -->")
        else:
            lines.append(pad + b"<br>")
            lines.append(b"")
            lines.append(b"")


def medium_page(i, pages):
    rng = Stream(1, i)
    here = os.path.dirname(medium_page_path(i))
    size = 22000 + rng.below(17000)
    lines = list(DOC_HEAD)
    lines.append(b'<meta name="Microsoft Theme" content="indust 010, default">')
    lines.append(b'<meta name="Microsoft Border" content="tl, default">')
    lines.append(b"<title>" + words(rng, 4) + b"</title>")
    lines.append(b'<link rel="stylesheet" href="' + relative(here, "_themes/site.css") + b'">')
    lines.append(b"</head>")
    lines.append(b"")
    lines.append(b'<body background="' + relative(here, medium_image_path(i % MEDIUM_IMAGES)) + b'">')
    lines.append(b"<!--msnavigation--><table border=\"0\" cellpadding=\"0\" cellspacing=\"0\" width=\"100%\"><tr><td>")
    # The chain to the next page reaches every page from the root file.
    following = relative(here, medium_page_path((i + 1) % pages))
    lines.append(b'  <p align="center"><a href="' + following + b'">next</a> | <a href="' +
                 relative(here, "index.html") + b'">home</a></p>')
    lines.append(b"<!--msnavigation--></td></tr></table>")
    lines.append(b'<script language="JavaScript">')
    lines.append(b"<!--")
    lines.append(b"function MSFPhover(img) {")
    lines.append(b"    if (document.images) img.src = img.src; // r\xe9sum\xe9")
    lines.append(b"}")
    lines.append(b'MSFPnav1n=MSFPpreload("' + relative(here, medium_image_path(rng.below(MEDIUM_IMAGES))) + b'");')
    lines.append(b'MSFPnav1h=MSFPpreload("' + relative(here, medium_image_path(rng.below(MEDIUM_IMAGES))) + b'");')
    lines.append(b"// -->")
    lines.append(b"</script>")
    length = sum(len(line) + 2 for line in lines)
    while length < size:
        start = len(lines)
        medium_block(rng, here, pages, lines, 1 + rng.below(3))
        length += sum(len(line) + 2 for line in lines[start:])
    lines.append(b'<p>Mail us: <a href="mailto:office@example.org">office@example.org</a> or see '
                 b'<a href="http://www.example.org/">our friends</a>.</p>')
    lines.append(b"</body>")
    lines.append(b"")
    lines.append(b"</html>")
    return CRLF.join(lines) + CRLF


def small_gif(k):
    rng = Stream(2, k)
    body = bytes(rng.below(256) for _ in range(200 + rng.below(1800)))
    return b"GIF89a" + bytes([k % 200 + 20, 0, k % 150 + 10, 0]) + body + b"\x3b"


def write_medium(out, scale):
    pages = max(10, round(2000 * scale))
    web = Web(out)
    for i in range(pages):
        web.write(medium_page_path(i), medium_page(i, pages))
    for k in range(MEDIUM_IMAGES):
        web.write(medium_image_path(k), small_gif(k))
    web.write("_themes/site.css", b"body { font-family: Arial; color: #333333 }\r\n" * 20)
    # FrontPage's private folders: in the web, reached by nothing.
    web.write("_vti_pvt/service.cnf", b"vti_encoding:SR|utf8-nl\r\n")
    web.write("_private/form_results.txt", b"Name\r\n")
    return web


# ---------------------------------------------------------------- many and 10k

def many_page_path(i):
    return "index.html" if i == 0 else "d%02d/p%05d.htm" % ((i - 1) // 1000, i)


def many_page(i, pages):
    rng = Stream(3, i)
    # Every draw is made whatever the cut, so that a page of the 10k cut whose
    # links stay inside it is the same page as in "many".
    back = [rng.below(i) if i else 0, rng.below(i) if i else 0]
    third = rng.chance(50)
    targets = [c for c in (2 * i + 1, 2 * i + 2) if c < pages]
    for b in back:
        if len(targets) < (3 if third else 2) and i:
            targets.append(b)
    here = os.path.dirname(many_page_path(i))
    lines = list(DOC_HEAD[:6])
    lines.append(b"<title>Page %d</title>" % i)
    lines.append(b"</head>")
    lines.append(b"<body>")
    lines.append(b"<!-- page %d of the archive -->" % i)
    lines.append(b"<h2>" + words(rng, 4) + b"</h2>")
    lines.append(b"<p>" + words(rng, 40) + b"</p>")
    lines.append(b"<p>" + words(rng, 40) + b"</p>")
    lines.append(b"<ul>")
    for t in targets:
        lines.append(b'  <li><a href="' + relative(here, many_page_path(t)) + b'">' + words(rng, 3) + b"</a></li>")
    lines.append(b"</ul>")
    lines.append(b"</body>")
    lines.append(b"</html>")
    return CRLF.join(lines) + CRLF


def write_many(out, pages):
    web = Web(out)
    for i in range(pages):
        web.write(many_page_path(i), many_page(i, pages))
    return web


# ---------------------------------------------------------------- deep

DEEP_LEVELS = 2000


def deep_page_path(level):
    """The page of a level: p.htm in the directory d/ nested level times.

    Short names keep the deepest path, its temporary name included, within
    the 4,095 bytes a host accepts: 2 bytes a level, 16 for the page."""
    return "d/" * level + "p.htm"


def deep_page(level, levels):
    rng = Stream(5, level)
    lines = list(DOC_HEAD[:6])
    lines.append(b"<title>Level %d</title>" % level)
    lines.append(b"</head>")
    lines.append(b"<body>")
    lines.append(b"<h2>" + words(rng, 4) + b"</h2>")
    lines.append(b"<p>" + words(rng, 30) + b"</p>")
    if level + 1 < levels:
        lines.append(b'<p><a href="d/p.htm">' + words(rng, 3) + b"</a></p>")
    if level:
        lines.append(b'<p><a href="../p.htm">back</a></p>')
    lines.append(b"</body>")
    lines.append(b"</html>")
    return CRLF.join(lines) + CRLF


def write_deep(out, levels):
    web = Web(out)
    for level in range(levels):
        web.write(deep_page_path(level), deep_page(level, levels))
    return web


# ---------------------------------------------------------------- main

def generate(outdir, name, scale):
    out = os.path.join(outdir, name)
    stamp_path = os.path.join(outdir, name + ".stamp")
    stamp = "%s scale=%s v1\n" % (name, scale)
    if os.path.exists(stamp_path) and open(stamp_path).read() == stamp:
        print("%-6s up to date in %s" % (name, out))
        return
    if os.path.exists(stamp_path):
        os.remove(stamp_path)
    shutil.rmtree(out, ignore_errors=True)
    if name == "medium":
        web = write_medium(out, scale)
    elif name == "deep":
        web = write_deep(out, max(20, round(DEEP_LEVELS * scale)))
    else:
        web = write_many(out, max(20, round((100000 if name == "many" else 10000) * scale)))
    with open(stamp_path, "w") as f:
        f.write(stamp)
    print("%-6s %7d files %6.1f MB in %s" % (name, web.files, web.bytes / 1e6, out))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("outdir")
    parser.add_argument("--scale", type=float, default=1.0)
    parser.add_argument("--only", default="medium,many,10k")
    args = parser.parse_args()
    for name in args.only.split(","):
        if name not in ("medium", "many", "10k", "deep"):
            sys.exit("unknown web: " + name)
        generate(args.outdir, name, args.scale)


if __name__ == "__main__":
    main()
