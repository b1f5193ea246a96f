#!/usr/bin/env python3
"""Runs the Windows test executable under wine and judges its results.

    testing/wine_tests.py EMULATOR pelmo_tests.exe

Left out (with the reason printed): the tests of SKIPPED below, which check
what only a POSIX file system holds; and a test that stops because wine makes
no symbolic links (its creation fails with "Function not implemented"), as
on a Windows account without the right to make them. Every other failure
fails the run.
"""
import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

SKIPPED = {
    "EndToEnd.Windows1252LinkFindsTheUtf8File":
        "names stored as UTF-8 bytes exist on POSIX file systems only",
    "CorpusLinks.ModelOfTheSourceLookup":
        "the model reads names on disk as UTF-8 bytes, as POSIX file systems store them",
    "EndToEnd.OverwriteKeepsEachPagesPermissionBits":
        "POSIX permission bits, which Windows does not keep",
}
NO_LINKS = re.compile(r"cannot create (directory )?symlink: Function not implemented")


def main():
    emulator, exe = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as tmp:
        report = os.path.join(tmp, "report.xml")
        # wine shows the build machine's root as drive Z:.
        command = [emulator, exe, "--gtest_filter=-" + ":".join(sorted(SKIPPED)),
                   "--gtest_output=xml:Z:" + report]
        status = subprocess.run(command, check=False).returncode
        if not os.path.exists(report):
            print("FAIL: the tests wrote no report (exit status %d)" % status)
            return 1
        suites = ElementTree.parse(report).getroot()
    failed = []
    no_links = []
    for case in suites.iter("testcase"):
        name = "%s.%s" % (case.get("classname"), case.get("name"))
        messages = [f.get("message", "") for f in case.findall("failure")]
        if not messages:
            continue
        if all(NO_LINKS.search(m) for m in messages):
            no_links.append(name)
        else:
            failed.append(name)
    for name, reason in sorted(SKIPPED.items()):
        print("SKIPPED on Windows: %s (%s)" % (name, reason))
    for name in no_links:
        print("SKIPPED on Windows: %s (needs a symbolic link, which wine cannot make)" % name)
    for name in failed:
        print("FAILED: %s" % name)
    if failed:
        return 1
    if status != 0 and not no_links:
        print("FAIL: exit status %d" % status)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
