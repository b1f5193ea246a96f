#!/usr/bin/env python3
"""Runs the Windows test executable under wine and judges its results.

    testing/wine_tests.py EMULATOR pelmo_tests.exe
    testing/wine_tests.py --console EMULATOR pelmo_tests.exe

With --console only the tests of a console window run (CONSOLE_TESTS), with a
pseudo-terminal as their standard streams: there wine gives the program a
console, which those tests need (without one they skip); a skip fails here.

Left out (with the reason printed): the tests of SKIPPED below, which check
what only a POSIX file system holds; and a test that stops because wine makes
no symbolic links (its creation fails with "Function not implemented"), as
on a Windows account without the right to make them. Every other failure
fails the run.
"""
import os
import pty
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
CONSOLE_TESTS = "WindowsConsole.*"


def run_on_terminal(command):
    """Runs command with a pseudo-terminal as its standard streams, reading
    (and dropping) what it shows; returns its exit status."""
    controller, terminal = pty.openpty()
    process = subprocess.Popen(command, stdin=terminal, stdout=terminal, stderr=terminal)
    os.close(terminal)
    while True:
        try:
            if not os.read(controller, 65536):
                break
        except OSError:  # EIO: every process has closed the terminal
            break
    os.close(controller)
    return process.wait()


def console_results(suites):
    """Fails unless the console tests ran, none skipped."""
    cases = list(suites.iter("testcase"))
    skipped = ["%s.%s" % (c.get("classname"), c.get("name")) for c in cases
               if c.get("result") == "skipped" or c.find("skipped") is not None]
    for name in skipped:
        print("FAILED: %s skipped on a terminal" % name)
    if not cases:
        print("FAIL: no test matched %s" % CONSOLE_TESTS)
    return 1 if skipped or not cases else 0


def main():
    console = sys.argv[1] == "--console"
    emulator, exe = sys.argv[1 + console], sys.argv[2 + console]
    with tempfile.TemporaryDirectory() as tmp:
        report = os.path.join(tmp, "report.xml")
        # wine shows the build machine's root as drive Z:.
        if console:
            command = [emulator, exe, "--gtest_filter=" + CONSOLE_TESTS, "--gtest_output=xml:Z:" + report]
            status = run_on_terminal(command)
        else:
            command = [emulator, exe, "--gtest_filter=-" + ":".join(sorted(SKIPPED)),
                       "--gtest_output=xml:Z:" + report]
            status = subprocess.run(command, check=False).returncode
        if not os.path.exists(report):
            print("FAIL: the tests wrote no report (exit status %d)" % status)
            return 1
        suites = ElementTree.parse(report).getroot()
    if console and console_results(suites):
        return 1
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
            if console:  # its own output went to the terminal
                print("\n".join(messages))
    for name, reason in sorted(SKIPPED.items()) if not console else []:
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
