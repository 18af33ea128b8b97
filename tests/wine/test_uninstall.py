"""The real ZUNTA_Uninstall.exe under Wine, after a real installation by the real setup."""
import os
import shutil
import unittest

import winebench as wb
from wine_case import WineCase

PROGRAM_DIR = r"C:\Program Files\ZUNTA"
DATA_ROOT = r"C:\ProgramData\ZUNTA"
UNINSTALLER = PROGRAM_DIR + r"\ZUNTA_Uninstall.exe"
SESSION_MANAGER = r"HKLM\System\CurrentControlSet\Control\Session Manager"

REMOVAL = ("ZUNTA Uninstall",
           "Remove ZUNTA Time Attendance from this computer?\n\n"
           "The next prompt lets you keep or delete the local database and backups.",
           ["yes", "no"])
KEEP_DATA = ("ZUNTA Uninstall",
             "Keep ZUNTA local data, database and backups?\n\n"
             "YES = keep data (recommended)\nNO = permanently delete local data",
             ["cancel", "yes", "no"])
DONE = ("ZUNTA", "ZUNTA was uninstalled successfully.", ["ok"])
FOLDER_UNKNOWN = ("ZUNTA Uninstall",
                  "The uninstaller cannot tell where ZUNTA Time Attendance is installed, so it "
                  "has removed nothing.\n\nStart ZUNTA_Uninstall.exe from the ZUNTA program folder.",
                  ["ok"])


class UninstallTest(WineCase):

    def setUp(self):
        super().setUp()
        self.install()
        self.program_dir = self.prefix.c(PROGRAM_DIR)
        self.data_root = self.prefix.c(DATA_ROOT)
        self.shortcuts = [os.path.join(self.prefix.desktop(), "ZUNTA.lnk"),
                          os.path.join(self.prefix.programs(), "ZUNTA.lnk")]
        wb.wait_system_info()

    def uninstall(self, answers, program=UNINSTALLER):
        return self.prefix.drive(program, answers)[0]

    def pending_deletions(self):
        """Paths registered for deletion at the next restart, in their order."""
        result = self.prefix.wine("reg", "query", SESSION_MANAGER, "/v",
                                  "PendingFileRenameOperations", check=False)
        text = result.stdout.decode("utf-8", errors="replace")
        for line in text.splitlines():
            if "PendingFileRenameOperations" in line and "REG_MULTI_SZ" in line:
                data = line.split("REG_MULTI_SZ", 1)[1].strip()
                return [entry[4:] if entry.startswith("\\??\\") else entry
                        for entry in data.split("\\0") if entry]
        return []

    def assertInstallationInPlace(self):
        self.assertEqual(sorted(os.listdir(self.program_dir)),
                         ["ZUNTA.exe", "ZUNTA_Uninstall.exe", "zunta.ico"])
        self.assertIsNotNone(self.prefix.reg_query(wb.UNINSTALL_KEY))
        for link in self.shortcuts:
            self.assertTrue(os.path.isfile(link), link)
        self.assertTrue(os.path.isfile(os.path.join(self.data_root, "INSTALL_INFO.txt")))

    def assertProductRemoved(self):
        self.assertIsNone(self.prefix.reg_query(wb.UNINSTALL_KEY))
        for link in self.shortcuts:
            self.assertFalse(os.path.exists(link), link)
        self.assertFalse(wb.port_answers())

    def test_no_at_the_first_question_changes_nothing(self):
        program_files = wb.tree_snapshot(self.program_dir)
        boxes = self.uninstall(["no"])
        self.assertBoxes(boxes, [REMOVAL])
        self.assertEqual(wb.system_info()[2]["version"], "5.10.3", "the application keeps answering")
        self.assertEqual(wb.tree_snapshot(self.program_dir), program_files)
        self.assertInstallationInPlace()

    def test_cancel_at_the_second_question_only_stops_the_application(self):
        program_files = wb.tree_snapshot(self.program_dir)
        boxes = self.uninstall(["yes", "cancel"])
        self.assertBoxes(boxes, [REMOVAL, KEEP_DATA])
        self.assertFalse(wb.port_answers(), "the application is stopped")
        self.assertEqual(wb.tree_snapshot(self.program_dir), program_files)
        self.assertInstallationInPlace()
        self.assertEqual(self.pending_deletions(), [])

    def test_yes_keeps_the_data_root_byte_for_byte(self):
        nested = os.path.join(self.program_dir, "extras", "nested")
        os.makedirs(nested)
        with open(os.path.join(nested, "notes.txt"), "wb") as handle:
            handle.write(b"left by a plug-in")
        # Stopped here so that the snapshot is the data root the uninstaller finds.
        self.prefix.wine("taskkill", "/IM", "ZUNTA.exe", "/F", check=False)
        self.assertTrue(wb.wait_port_closed())
        data = wb.tree_snapshot(self.data_root)

        boxes = self.uninstall(["yes", "yes", "ok"])
        self.assertBoxes(boxes, [REMOVAL, KEEP_DATA, DONE])
        self.assertEqual(wb.tree_snapshot(self.data_root), data)
        self.assertProductRemoved()
        # Only the running uninstaller may stay until the restart; subfolders go with their contents.
        self.assertLessEqual(set(os.listdir(self.program_dir)), {"ZUNTA_Uninstall.exe"})
        self.assertEqual(self.pending_deletions(), [UNINSTALLER, PROGRAM_DIR])

    def test_no_removes_the_data_root(self):
        boxes = self.uninstall(["yes", "no", "ok"])
        self.assertBoxes(boxes, [REMOVAL, KEEP_DATA, DONE])
        self.assertFalse(os.path.exists(self.data_root), "data root removed, folder included")
        self.assertTrue(os.path.isdir(self.prefix.c("C:\\ProgramData")))
        self.assertProductRemoved()
        self.assertLessEqual(set(os.listdir(self.program_dir)), {"ZUNTA_Uninstall.exe"})
        self.assertEqual(self.pending_deletions(), [UNINSTALLER, PROGRAM_DIR])

    def test_copy_in_a_foreign_folder_leaves_that_folder_alone(self):
        tools = self.prefix.c(r"C:\Tools")
        os.makedirs(os.path.join(tools, "sub"))
        shutil.copy(os.path.join(self.program_dir, "ZUNTA_Uninstall.exe"), tools)
        for relative, content in (("notes.txt", b"mine"), (os.path.join("sub", "keep.bin"), b"\x00\x01")):
            with open(os.path.join(tools, relative), "wb") as handle:
                handle.write(content)
        foreign = wb.tree_snapshot(tools)

        boxes = self.uninstall(["yes", "yes", "ok"], program=r"C:\Tools\ZUNTA_Uninstall.exe")
        self.assertBoxes(boxes, [REMOVAL, KEEP_DATA, DONE])
        self.assertEqual(wb.tree_snapshot(tools), foreign)
        self.assertProductRemoved()
        self.assertEqual(os.listdir(self.program_dir), [])
        self.assertEqual(self.pending_deletions(), [PROGRAM_DIR])



class UninstallWhereverInstalledTest(WineCase):
    """The program folder comes from the installation itself: a custom ProgramFiles, and an
    uninstaller started through its short 8.3 path."""

    def pending_deletions(self):
        return UninstallTest.pending_deletions(self)

    def test_custom_program_files_removed_completely_by_its_own_uninstaller(self):
        custom = r"C:\Custom Apps\Program Files"
        program_dir = custom + r"\ZUNTA"
        self.prefix.point_folders(r"C:\ProgramData", custom)
        self.install()
        self.assertTrue(os.path.isfile(self.prefix.c(program_dir + r"\ZUNTA.exe")))
        # The environment no longer names the folder: only the installation itself can. (The
        # prefix's processes, the application among them, end first, so that Wine takes up
        # the new value.)
        self.prefix.kill()
        self.prefix.point_folders(r"C:\ProgramData", r"C:\Program Files")

        uninstaller = program_dir + r"\ZUNTA_Uninstall.exe"
        boxes = self.prefix.drive(uninstaller, ["yes", "yes", "ok"])[0]
        self.assertBoxes(boxes, [REMOVAL, KEEP_DATA, DONE])
        self.assertLessEqual(set(os.listdir(self.prefix.c(program_dir))), {"ZUNTA_Uninstall.exe"})
        self.assertEqual(self.pending_deletions(), [uninstaller, program_dir])
        self.assertIsNone(self.prefix.reg_query(wb.UNINSTALL_KEY))

    def test_started_through_its_short_path(self):
        # Wine reports the running program by its long name even when it was started through
        # the short one, so this shows the whole removal through a short start; the unit tests
        # show the comparison in long form that Windows needs.
        self.install()
        short = self.prefix.wine("winepath", "-s", UNINSTALLER).stdout.decode().strip()
        self.assertNotEqual(short.upper(), UNINSTALLER.upper(), "Wine gave no short form")
        self.assertIn("~", short)

        boxes = self.prefix.drive(short, ["yes", "yes", "ok"])[0]
        self.assertBoxes(boxes, [REMOVAL, KEEP_DATA, DONE])
        program_dir = self.prefix.c(PROGRAM_DIR)
        self.assertLessEqual(set(os.listdir(program_dir)), {"ZUNTA_Uninstall.exe"})
        # Its own file and folder are recognised through the short path, in their long form.
        self.assertEqual(self.pending_deletions(), [UNINSTALLER, PROGRAM_DIR])

    def test_without_uninstall_entry_a_foreign_copy_removes_nothing(self):
        self.install()
        self.prefix.wine("reg", "delete", wb.UNINSTALL_KEY, "/f")
        tools = self.prefix.c(r"C:\Tools")
        os.makedirs(tools)
        shutil.copy(os.path.join(self.prefix.c(PROGRAM_DIR), "ZUNTA_Uninstall.exe"), tools)
        program_files = wb.tree_snapshot(self.prefix.c(PROGRAM_DIR))

        boxes = self.prefix.drive(r"C:\Tools\ZUNTA_Uninstall.exe", ["ok"])[0]
        self.assertBoxes(boxes, [FOLDER_UNKNOWN])
        self.assertEqual(wb.tree_snapshot(self.prefix.c(PROGRAM_DIR)), program_files)
        self.assertEqual(self.pending_deletions(), [])
        self.assertTrue(wb.port_answers(), "the application was not even stopped")


if __name__ == "__main__":
    unittest.main()
