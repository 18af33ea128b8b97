"""Shared fixture of the Wine suites: one bench per suite run, one prefix per case, the port
lock held for the whole case and the prefix's processes ended after it."""
import atexit
import os
import re
import unittest

import winebench as wb

DIST = os.environ.get("ZUNTA_DIST", os.path.join(wb.REPO, "dist"))
BUILD = os.environ.get("ZUNTA_WINDOWS_BUILD", os.path.join(wb.REPO, "build", "windows"))
SETUP = os.path.join(DIST, "ZUNTA_Setup.exe")
PAYLOAD = os.path.join(wb.REPO, "zuntasetup", "payload")
# The copies of the payload inputs that the build laid into the setup.
EMBEDDED = os.path.join(BUILD, "zuntasetup", "generated", "payload")

_bench = None


def bench():
    global _bench
    if _bench is None:
        _bench = wb.Bench(DIST).start()
        atexit.register(_bench.stop)
    return _bench


def build_setting(name):
    """A value of the Windows build's cache (the initial password is a build setting)."""
    with open(os.path.join(BUILD, "CMakeCache.txt"), encoding="utf-8") as cache:
        for line in cache:
            match = re.match(r"^%s:\w+=(.*)$" % re.escape(name), line.rstrip("\n"))
            if match:
                return match.group(1)
    raise AssertionError("%s is not set in %s" % (name, BUILD))


def release_title():
    with open(os.path.join(wb.REPO, "common", "product.h"), encoding="utf-8") as header:
        match = re.search(r'kReleaseTitle = "([^"]*)"', header.read())
    return match.group(1)


def read(path):
    with open(path, "rb") as handle:
        return handle.read()


class WineCase(unittest.TestCase):
    """Each test gets its own copy of the base prefix and holds the port lock throughout."""

    maxDiff = None

    def setUp(self):
        self.bench = bench()
        self.prefix = self.bench.new_prefix(self.id().rsplit(".", 1)[-1])
        self.addCleanup(self.prefix.remove)
        lock = wb.port_lock()
        lock.__enter__()
        self.addCleanup(lock.__exit__, None, None, None)
        self.addCleanup(self.prefix.kill)
        if not wb.wait_port_closed(20):
            self.fail("port 61777 is in use before the case starts")

    def run_setup(self, answers, **options):
        return self.prefix.drive(wb.windows_path(SETUP), answers, **options)

    def install(self):
        """A first installation answered as a user would (Yes, OK); it must succeed."""
        boxes, _ = self.run_setup(["yes", "ok"])
        self.assertEqual([b["title"] for b in boxes], ["ZUNTA Setup", "ZUNTA Setup"], boxes)
        self.assertTrue(boxes[-1]["text"].startswith("ZUNTA V5.10.3 installed and started"),
                        boxes[-1]["text"])
        return boxes

    def assertBoxes(self, boxes, expected):
        """`expected`: (title, text or None, buttons) per box, in order."""
        self.assertEqual(len(boxes), len(expected), [(b["title"], b["text"]) for b in boxes])
        for box, (title, text, buttons) in zip(boxes, expected):
            self.assertEqual(box["title"], title)
            if text is not None:
                self.assertEqual(box["text"], text)
            self.assertEqual(box["buttons"], buttons, box["title"])
