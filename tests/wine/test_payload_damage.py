"""A damaged ZUNTA_Setup.exe under Wine: the entry whose stored copy is damaged is reported
with its own write error, and nothing of it is written."""
import os
import unittest

import winebench as wb
from wine_case import EMBEDDED, SETUP, WineCase, read

PROGRAM_DIR = r"C:\Program Files\ZUNTA"
ADAPTERS = r"C:\ProgramData\ZUNTA\Adapters"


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

    def test_damaged_bridge_shows_its_write_error_and_is_not_written(self):
        boxes, _ = self.prefix.drive(self.damaged_setup("zk_bridge.ps1"), ["yes", "ok"])
        self.assertEqual([b["title"] for b in boxes], ["ZUNTA Setup", "ZUNTA Setup"], boxes)
        self.assertRegex(boxes[1]["text"],
                         r"^Installation failed while writing the ZKTeco adapter:\n"
                         r"(unpack|check) payload/zk_bridge\.ps1: the setup file is damaged \(")
        self.assertEqual(boxes[1]["buttons"], ["ok"])
        self.assertFalse(os.path.exists(self.prefix.c(ADAPTERS + r"\zk_bridge.ps1")))
        # The sound entries before it were written whole; nothing after it was.
        self.assertEqual(read(self.prefix.c(PROGRAM_DIR + r"\ZUNTA.exe")),
                         read(os.path.join(EMBEDDED, "ZUNTA.exe")))
        self.assertFalse(os.path.exists(self.prefix.c(ADAPTERS + r"\zk_admin_bridge.ps1")))
        self.assertIsNone(self.prefix.reg_query(wb.UNINSTALL_KEY))


if __name__ == "__main__":
    unittest.main()
