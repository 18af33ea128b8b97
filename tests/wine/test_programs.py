"""The built Windows programs as files: what their headers say and what the setup carries."""
import hashlib
import os
import re
import subprocess
import tempfile
import unittest
import zlib

from wine_case import DIST, EMBEDDED, PAYLOAD, read
import winebench as wb

BOUND_BY_NAME = ["MessageBoxW", "IsUserAnAdmin", "ShellExecuteW", "SHGetFolderPathW",
                 "CoInitializeEx", "CoUninitialize", "CoCreateInstance", "MoveFileExW",
                 "BCryptOpenAlgorithmProvider", "BCryptCreateHash", "BCryptHashData",
                 "BCryptFinishHash", "BCryptGetProperty", "RegOpenKeyExW", "RegQueryValueExW"]
ICON_SIZES = [16, 24, 32, 48, 64, 128, 256]


def objdump(path):
    return subprocess.run(["x86_64-w64-mingw32-objdump", "-p", "-h", path], check=True,
                          capture_output=True, text=True, timeout=120).stdout


def imported_procedures(dump):
    """Names listed under the import tables ("DLL Name:" blocks) of an objdump -p listing."""
    names = set()
    in_imports = False
    for line in dump.splitlines():
        if line.startswith("The Import Tables"):
            in_imports = True
        elif in_imports and re.match(r"^The \w", line):
            in_imports = False
        elif in_imports:
            match = re.match(r"^\s+[0-9a-f]+\s+\d+\s+(\w+)$", line)
            if match:
                names.add(match.group(1))
    return names


class InstallerProgramsTest(unittest.TestCase):
    """The setup and the uninstaller: GUI programs without resources, manifest or imports of
    the procedures they bind by name at their first call."""

    def test_headers(self):
        for name in ("ZUNTA_Setup.exe", "ZUNTA_Uninstall.exe"):
            with self.subTest(name):
                dump = objdump(os.path.join(DIST, name))
                self.assertRegex(dump, r"Subsystem\s+00000002\s+\(Windows GUI\)")
                self.assertIn("file format pei-x86-64", dump)
                self.assertNotRegex(dump, r"\s\.rsrc\s", "resources (and so a manifest)")
                imports = imported_procedures(dump)
                self.assertIn("GetProcAddress", imports, "the import listing was not read")
                self.assertEqual(sorted(imports & set(BOUND_BY_NAME)), [])


class PayloadTest(unittest.TestCase):
    """The setup carries the current payload, each content once and compressed, the
    uninstaller's under two names."""

    NAMES = ("ZUNTA.exe", "ZUNTA_Uninstall.exe", "zunta.ico", "zk_bridge.ps1", "zk_admin_bridge.ps1")

    def test_each_content_is_stored_once_compressed(self):
        setup = read(os.path.join(DIST, "ZUNTA_Setup.exe"))
        for name in self.NAMES:
            with self.subTest(name):
                stream = read(os.path.join(EMBEDDED, name + ".zlib"))
                self.assertEqual(zlib.decompress(stream), read(os.path.join(EMBEDDED, name)))
                self.assertEqual(setup.count(stream), 1)

    def test_payload_is_the_current_build_and_sources(self):
        for name in self.NAMES:
            source = os.path.join(DIST if name.endswith(".exe") else PAYLOAD, name)
            with self.subTest(name):
                self.assertEqual(read(os.path.join(EMBEDDED, name)), read(source),
                                 "the setup carries a stale %s: rebuild it" % name)

    def test_script_encodings(self):
        """The device bridge is ASCII without a byte-order mark, the wipe bridge UTF-8 with
        one; both have LF line ends."""
        bridge = read(os.path.join(PAYLOAD, "zk_bridge.ps1"))
        admin = read(os.path.join(PAYLOAD, "zk_admin_bridge.ps1"))
        self.assertTrue(all(byte < 0x80 for byte in bridge))
        self.assertFalse(bridge.startswith(b"\xef\xbb\xbf"))
        self.assertTrue(admin.startswith(b"\xef\xbb\xbf"))
        admin[3:].decode("utf-8")
        for content in (bridge, admin):
            self.assertNotIn(b"\r", content)


class PayloadTableTest(unittest.TestCase):
    """The generated table: sorted by name in byte order, one compressed stream per content
    with its inflated size and SHA-256, the same for the same inputs in any order."""

    def test_table_order_and_sharing(self):
        with tempfile.TemporaryDirectory() as work:
            files = {"uninstaller": b"MZ same bytes", "app": b"MZ application", "icon": b"\x00\x00\x01"}
            for name, content in files.items():
                with open(os.path.join(work, name), "wb") as handle:
                    handle.write(content)
            table = os.path.join(work, "table.cpp")
            subprocess.run(["python3", os.path.join(wb.REPO, "tools", "embed_payload.py"), table,
                            os.path.join(work, "copies"),
                            "zunta.ico=" + os.path.join(work, "icon"),
                            "ZUNTA_Uninstall.exe=" + os.path.join(work, "uninstaller"),
                            "ZUNTA.exe=" + os.path.join(work, "app"),
                            "Uninstall_ZUNTA.exe=" + os.path.join(work, "uninstaller")],
                           check=True, timeout=60)
            second = os.path.join(work, "again.cpp")
            subprocess.run(["python3", os.path.join(wb.REPO, "tools", "embed_payload.py"), second,
                            os.path.join(work, "copies"),
                            "Uninstall_ZUNTA.exe=" + os.path.join(work, "uninstaller"),
                            "ZUNTA.exe=" + os.path.join(work, "app"),
                            "zunta.ico=" + os.path.join(work, "icon"),
                            "ZUNTA_Uninstall.exe=" + os.path.join(work, "uninstaller")],
                           check=True, timeout=60)
            with open(table) as handle:
                text = handle.read()
            with open(second) as handle:
                self.assertEqual(handle.read(), text, "the same inputs give the same table")
            streams = {name: read(os.path.join(work, "copies", name + ".zlib"))
                       for name in ("Uninstall_ZUNTA.exe", "ZUNTA.exe", "zunta.ico")}
        rows = re.findall(r'\{"([^"]*)", (\w+), (\d+), (\d+), (\w+)\}', text)
        self.assertEqual([r[0] for r in rows], [
            "payload/", "payload/Uninstall_ZUNTA.exe", "payload/ZUNTA.exe",
            "payload/ZUNTA_Uninstall.exe", "payload/zunta.ico"])
        entries = {r[0]: (r[1], int(r[2]), int(r[3]), r[4]) for r in rows}
        self.assertEqual(entries["payload/"], ("nullptr", 0, 0, "nullptr"))
        self.assertEqual(entries["payload/Uninstall_ZUNTA.exe"], entries["payload/ZUNTA_Uninstall.exe"])
        for name, content, stored in (("payload/ZUNTA.exe", files["app"], "ZUNTA.exe"),
                                      ("payload/zunta.ico", files["icon"], "zunta.ico"),
                                      ("payload/Uninstall_ZUNTA.exe", files["uninstaller"],
                                       "Uninstall_ZUNTA.exe")):
            symbol, stored_size, size, digest_symbol = entries[name]
            self.assertEqual((stored_size, size), (len(streams[stored]), len(content)), name)
            self.assertEqual(zlib.decompress(streams[stored]), content, name)
            digest = re.search(r"%s\[kSha256Size\] = \{([^}]*)\}" % digest_symbol, text).group(1)
            self.assertEqual(bytes(int(b, 16) for b in digest.split(", ")),
                             hashlib.sha256(content).digest(), name)
        self.assertEqual(text.count(".incbin"), 3)
        self.assertIn(os.path.join(work, "copies", "zunta.ico.zlib"), text, "built from the copies")


class IconTest(unittest.TestCase):

    def test_icon_is_reproducible(self):
        with tempfile.TemporaryDirectory() as work:
            fresh = os.path.join(work, "zunta.ico")
            subprocess.run(["python3", os.path.join(wb.REPO, "tools", "make_icon.py"), fresh],
                           check=True, timeout=300)
            self.assertEqual(read(fresh), read(os.path.join(PAYLOAD, "zunta.ico")))

    def test_icon_images(self):
        icon = os.path.join(PAYLOAD, "zunta.ico")
        listing = subprocess.run(["icotool", "-l", icon], check=True, capture_output=True,
                                 text=True, timeout=60).stdout
        images = re.findall(r"--width=(\d+) --height=(\d+) --bit-depth=(\d+)", listing)
        self.assertEqual(images, [(str(s), str(s), "32") for s in ICON_SIZES])
        data = read(icon)
        count = int.from_bytes(data[4:6], "little")
        for index in range(count):
            entry = data[6 + 16 * index: 22 + 16 * index]
            offset = int.from_bytes(entry[12:16], "little")
            with self.subTest(size=ICON_SIZES[index]):
                png = data[offset:offset + 33]
                self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
                self.assertEqual(png[12:16], b"IHDR")
                self.assertEqual(png[24:26], b"\x08\x06", "8 bits per channel, RGBA")


if __name__ == "__main__":
    unittest.main()
