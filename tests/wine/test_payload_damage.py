"""A damaged ZUNTA_Setup.exe under Wine: the entry whose stored copy is damaged is reported
with its own write error, and nothing at all is written."""
import os
import subprocess
import unittest

import winebench as wb
from wine_case import EMBEDDED, SETUP, WineCase, read

PROGRAM_DIR = r"C:\Program Files\ZUNTA"
ADAPTERS = r"C:\ProgramData\ZUNTA\Adapters"
SETUP_WINDOWS = wb.windows_path(SETUP)


class DamagedPayloadTest(WineCase):

    def damaged_setup(self, name):
        """A copy of the setup with one byte of the stored stream of `name` flipped."""
        setup = bytearray(read(SETUP))
        stream = read(os.path.join(EMBEDDED, name + ".zlib"))
        at = setup.find(stream)
        self.assertNotEqual(at, -1, "the stored stream of %s is not in the setup" % name)
        self.assertEqual(setup.find(stream, at + 1), -1)
        setup[at + len(stream) // 2] ^= 0x55
        copy = os.path.join(self.prefix.path, "damaged", "ZUNTA_Setup.exe")
        os.makedirs(os.path.dirname(copy))
        with open(copy, "wb") as handle:
            handle.write(setup)
        return wb.windows_path(copy)

    def test_damaged_bridge_over_an_installation_changes_nothing(self):
        """Every entry is inflated and checked before the first file changes: an upgrade with a
        damaged script shows that script's write error and leaves the installation whole."""
        boxes, _ = self.prefix.drive(SETUP_WINDOWS, ["yes", "ok"])
        self.assertTrue(boxes[-1]["text"].startswith("ZUNTA V5.10.3 installed"), boxes)
        program_dir = self.prefix.c(PROGRAM_DIR)
        adapters = self.prefix.c(ADAPTERS)
        before = (wb.tree_snapshot(program_dir), wb.tree_snapshot(adapters))
        stamps = {name: os.stat(os.path.join(program_dir, name)).st_mtime_ns
                  for name in os.listdir(program_dir)}

        boxes, _ = self.prefix.drive(self.damaged_setup("zk_bridge.ps1"), ["yes", "ok", "ok"])
        self.assertEqual([b["title"] for b in boxes],
                         ["ZUNTA Setup", "ZUNTA Setup - Safe Production Update", "ZUNTA Setup"], boxes)
        self.assertRegex(boxes[2]["text"],
                         r"^Installation failed while writing the ZKTeco adapter:\n"
                         r"(unpack|check) payload/zk_bridge\.ps1: the setup file is damaged \(")
        self.assertEqual(boxes[2]["buttons"], ["ok"])
        self.assertEqual((wb.tree_snapshot(program_dir), wb.tree_snapshot(adapters)), before)
        self.assertEqual({name: os.stat(os.path.join(program_dir, name)).st_mtime_ns
                          for name in os.listdir(program_dir)}, stamps)
        # What the setup stopped starts again from the files it left.
        self.assertFalse(wb.port_answers())
        subprocess.Popen(["wine", PROGRAM_DIR + "\\ZUNTA.exe"], env=self.prefix.env(),
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.assertEqual(wb.wait_system_info()[2]["version"], "5.10.3")


if __name__ == "__main__":
    unittest.main()
