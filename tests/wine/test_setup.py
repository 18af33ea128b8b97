"""The real ZUNTA_Setup.exe under Wine: what the user sees and what it leaves behind."""
import http.server
import json
import os
import subprocess
import re
import shutil
import threading
import time
import unittest

import winebench as wb
from wine_case import BUILD, EMBEDDED, WineCase, build_setting, read, release_title

PROGRAM_DIR = r"C:\Program Files\ZUNTA"
TRACED_SETUP = os.path.join(BUILD, "zuntasetup", "zunta_setup_traced.exe")
DATA_ROOT = r"C:\ProgramData\ZUNTA"

WELCOME_TEXT = (
    "Install ZUNTA Time Attendance V5.10.3 %s?\n\n"
    "This setup installs the application, Desktop shortcut, Start Menu shortcut and Windows "
    "uninstall entry.\n\n"
    "Operational data is stored separately in C:\\ProgramData\\ZUNTA." % release_title())
SUCCESS_HEAD = (
    "ZUNTA V5.10.3 installed and started successfully.\n\n"
    "Local database: C:\\ProgramData\\ZUNTA\\Data\\zunta.db\n\n"
    "First login:\nUsername: admin\nPassword: ")
SHORTCUT_NOTE = (
    "\n\nNote: ZUNTA is installed correctly, but Windows could not create one or more "
    "shortcuts. You can run ZUNTA.exe from C:\\Program Files\\ZUNTA.")
SUCCESS_TAIL = "\n\nZKTeco SDK compatibility is checked when you connect or test a biometric device."
STILL_RUNNING = ("ZUNTA Setup - Previous Version Still Running",
                 "The previous ZUNTA local service is still using port 61777.\n\n"
                 "Please close ZUNTA completely and run Setup again.")
PRODUCTION_TITLE = "ZUNTA Setup - Safe Production Update"
CLEAN_TITLE = "ZUNTA Setup - Clean Production Database"
WELCOME = ("ZUNTA Setup", WELCOME_TEXT, ["yes", "no"])


def start_application(prefix):
    """Starts the installed application as its shortcut would; the case's clean-up ends it."""
    subprocess.Popen(["wine", PROGRAM_DIR + "\\ZUNTA.exe"], env=prefix.env(),
                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def success(note=False):
    text = SUCCESS_HEAD + build_setting("ZUNTA_INITIAL_ADMIN_PASSWORD")
    return ("ZUNTA Setup", text + (SHORTCUT_NOTE if note else "") + SUCCESS_TAIL, ["ok"])


def record_pattern(program_dir, data_root, offset=r"(Z|[+-]\d\d:\d\d)"):
    return re.compile(
        (r"ZUNTA V5\.10\.3\r\nInstalled: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d%s\r\n"
         r"Program: %s\r\nData: %s\r\n" % (offset, re.escape(program_dir), re.escape(data_root)))
        .encode())


class SetupTest(WineCase):

    def assertInstalled(self, program_dir=PROGRAM_DIR, data_root=DATA_ROOT):
        """Program files, adapters, uninstall entry, shortcuts and the application's answer."""
        c = self.prefix.c
        self.assertEqual(sorted(os.listdir(c(program_dir))),
                         ["ZUNTA.exe", "ZUNTA_Uninstall.exe", "zunta.ico"])
        for name in ("ZUNTA.exe", "ZUNTA_Uninstall.exe", "zunta.ico"):
            self.assertEqual(read(c(program_dir + "\\" + name)),
                             read(os.path.join(EMBEDDED, name)), name)
        for name in ("zk_bridge.ps1", "zk_admin_bridge.ps1"):
            self.assertEqual(read(c(data_root + "\\Adapters\\" + name)),
                             read(os.path.join(EMBEDDED, name)), name)

        values = self.prefix.reg_query(wb.UNINSTALL_KEY)
        self.assertEqual(values, {
            "DisplayName": ("REG_SZ", "ZUNTA Time Attendance"),
            "DisplayVersion": ("REG_SZ", "5.10.3"),
            "Publisher": ("REG_SZ", "ZUNTA"),
            "InstallLocation": ("REG_SZ", program_dir),
            "DisplayIcon": ("REG_SZ", program_dir + "\\zunta.ico"),
            "UninstallString": ("REG_SZ", '"%s\\ZUNTA_Uninstall.exe"' % program_dir),
            "NoModify": ("REG_DWORD", "0x1"),
            "NoRepair": ("REG_DWORD", "0x1"),
        })

        for folder in (self.prefix.desktop(), self.prefix.programs()):
            link = wb.lnk_info(os.path.join(folder, "ZUNTA.lnk"))
            self.assertEqual(link.get("Local path"), program_dir + "\\ZUNTA.exe", folder)
            self.assertEqual(link.get("Command line arguments"), "--open", folder)
            self.assertEqual(link.get("Working directory"), program_dir, folder)
            self.assertEqual(link.get("Icon location"), program_dir + "\\zunta.ico", folder)
            self.assertEqual(link.get("Description"), "ZUNTA Time Attendance", folder)

        status, content_type, info = wb.wait_system_info()
        self.assertEqual((status, content_type), (200, "application/json; charset=utf-8"))
        self.assertEqual(info["version"], "5.10.3")
        self.assertEqual(info["data_root"], data_root)

    def test_first_installation(self):
        boxes, _ = self.run_setup(["yes", "ok"])
        self.assertBoxes(boxes, [WELCOME, success()])
        self.assertInstalled()
        self.assertRegex(read(self.prefix.c(DATA_ROOT + "\\INSTALL_INFO.txt")),
                         record_pattern(PROGRAM_DIR, DATA_ROOT))

    def test_second_run_asks_before_updating_the_production_database(self):
        self.install()
        program_dir = self.prefix.c(PROGRAM_DIR)
        before = wb.tree_snapshot(program_dir)
        stamps = {name: os.stat(os.path.join(program_dir, name)).st_mtime_ns
                  for name in os.listdir(program_dir)}

        boxes, _ = self.run_setup(["yes", "cancel"])
        self.assertEqual(len(boxes), 2, boxes)
        self.assertEqual(boxes[0]["text"], WELCOME_TEXT)
        production = boxes[1]
        self.assertEqual(production["title"], PRODUCTION_TITLE)
        self.assertEqual(production["buttons"], ["ok", "cancel"])
        paragraphs = production["text"].split("\n\n")
        self.assertEqual(len(paragraphs), 4, production["text"])
        self.assertEqual(paragraphs[0], "An existing ZUNTA Production database was found.")
        self.assertIn("KEEP", paragraphs[1])
        self.assertTrue(paragraphs[2].endswith(
            "Historical attendance and operational data remain preserved. Database migration "
            "stays in-place and does not delete operational history."), paragraphs[2])
        self.assertEqual(paragraphs[3], "Continue?")
        self.assertFalse(wb.port_answers(), "the stopped application must stay stopped")
        self.assertEqual(wb.tree_snapshot(program_dir), before)
        self.assertEqual({name: os.stat(os.path.join(program_dir, name)).st_mtime_ns
                          for name in os.listdir(program_dir)}, stamps)

        record = self.prefix.c(DATA_ROOT + "\\INSTALL_INFO.txt")
        database = read(self.prefix.c(DATA_ROOT + "\\Data\\zunta.db"))
        time.sleep(1.1)  # the record's time has whole seconds
        old_record = read(record)
        boxes, _ = self.run_setup(["yes", "ok", "ok"])
        self.assertEqual([b["title"] for b in boxes], ["ZUNTA Setup", PRODUCTION_TITLE, "ZUNTA Setup"])
        self.assertEqual(boxes[2]["text"], success()[1])
        self.assertInstalled()
        self.assertRegex(read(record), record_pattern(PROGRAM_DIR, DATA_ROOT))
        self.assertNotEqual(read(record), old_record, "the record carries the new time")
        self.assertTrue(read(self.prefix.c(DATA_ROOT + "\\Data\\zunta.db")), "database kept in place")
        self.assertEqual([n for n in os.listdir(self.prefix.c("C:\\ProgramData"))
                          if n.startswith("ZUNTA_Legacy_Backup_")], [])
        del database

    def test_existing_database_verdicts(self):
        """A database whose record is missing or names this product is kept and asked about."""
        cases = [
            ("no installation record", None),
            ("marker in lower case", b"installed by zunta v4.8 setup\r\n"),
        ]
        for index, (name, record) in enumerate(cases):
            with self.subTest(name):
                if index:
                    self.prefix.remove()
                    self.prefix = self.bench.new_prefix("verdict-%d" % index)
                    self.addCleanup(self.prefix.remove)
                data_root = self.prefix.c(DATA_ROOT)
                os.makedirs(os.path.join(data_root, "Data"))
                with open(os.path.join(data_root, "Data", "zunta.db"), "wb") as db:
                    db.write(b"SQLite format 3\x00 production rows")
                if record is not None:
                    with open(os.path.join(data_root, "INSTALL_INFO.txt"), "wb") as info:
                        info.write(record)
                before = wb.tree_snapshot(data_root)
                boxes, _ = self.run_setup(["yes", "cancel"])
                self.assertEqual([b["title"] for b in boxes], ["ZUNTA Setup", PRODUCTION_TITLE])
                self.assertEqual(wb.tree_snapshot(data_root), before)
                self.assertFalse(os.path.exists(self.prefix.c(PROGRAM_DIR)))

    def test_legacy_data_root_is_moved_aside_intact(self):
        data_root = self.prefix.c(DATA_ROOT)
        layout = {
            os.path.join("Data", "zunta.db"): b"SQLite format 3\x00" + bytes(range(256)) * 64,
            os.path.join("Logs", "old.log"): b"legacy log line\r\n",
            "INSTALL_INFO.txt": b"Time Attendance 4.2 demo\r\n",
        }
        for relative, content in layout.items():
            os.makedirs(os.path.dirname(os.path.join(data_root, relative)), exist_ok=True)
            with open(os.path.join(data_root, relative), "wb") as handle:
                handle.write(content)
        before = wb.tree_snapshot(data_root)

        boxes, _ = self.run_setup(["yes", "ok", "ok"])
        self.assertEqual(len(boxes), 3, boxes)
        backups = [n for n in os.listdir(self.prefix.c("C:\\ProgramData"))
                   if n.startswith("ZUNTA_Legacy_Backup_")]
        self.assertEqual(len(backups), 1, backups)
        self.assertRegex(backups[0], r"^ZUNTA_Legacy_Backup_\d{8}_\d{6}$")
        safe = "C:\\ProgramData\\" + backups[0]
        self.assertBoxes(boxes, [
            WELCOME,
            (CLEAN_TITLE,
             "A previous/legacy ZUNTA database was detected.\n\nIt was preserved safely at:\n"
             + safe + "\n\nZUNTA V5 will now start with a clean production database so old "
             "test data cannot appear in the customer installation.", ["ok"]),
            success()])
        self.assertEqual(wb.tree_snapshot(self.prefix.c(safe)), before)
        self.assertInstalled()
        self.assertRegex(read(os.path.join(data_root, "INSTALL_INFO.txt")),
                         record_pattern(PROGRAM_DIR, DATA_ROOT))
        new_db = os.path.join(data_root, "Data", "zunta.db")
        if os.path.exists(new_db):
            self.assertNotEqual(read(new_db), layout[os.path.join("Data", "zunta.db")])

    def test_foreign_service_on_the_port_stops_the_setup(self):
        requests = []

        class Foreign(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                requests.append(time.monotonic())
                body = b'{"version":"1.0","product":"something else"}'
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        server = http.server.ThreadingHTTPServer(("127.0.0.1", wb.PORT), Foreign)
        thread = threading.Thread(target=server.serve_forever, daemon=True)
        thread.start()
        try:
            boxes, _ = self.run_setup(["yes", "ok"])
        finally:
            server.shutdown()
            server.server_close()
        self.assertBoxes(boxes, [WELCOME, (STILL_RUNNING[0], STILL_RUNNING[1], ["ok"])])
        # Both stop-waits (8 s and 5 s) ran to their deadlines before the error.
        self.assertGreaterEqual(boxes[1]["seen_ms"] - boxes[0]["pressed_ms"], 13000)
        self.assertGreaterEqual(requests[-1] - requests[0], 12.0)
        self.assertFalse(os.path.exists(self.prefix.c(DATA_ROOT)), "data root untouched")
        self.assertFalse(os.path.exists(self.prefix.c(PROGRAM_DIR)))

    def test_folders_with_blanks_from_the_environment(self):
        program_data = r"C:\Shared Data\Program Data"
        program_files = r"C:\Custom Apps\Program Files"
        self.prefix.point_folders(program_data, program_files)
        self.prefix.extra_env["TZ"] = "Europe/Berlin"
        boxes, _ = self.run_setup(["yes", "ok"])
        self.assertBoxes(boxes, [WELCOME, success()])  # the texts name the usual folders
        program_dir, data_root = program_files + "\\ZUNTA", program_data + "\\ZUNTA"
        self.assertInstalled(program_dir, data_root)
        self.assertFalse(os.path.exists(self.prefix.c(PROGRAM_DIR)))
        self.assertFalse(os.path.exists(self.prefix.c(DATA_ROOT)))
        # Berlin in winter is one hour ahead of UTC.
        self.assertRegex(read(self.prefix.c(data_root + "\\INSTALL_INFO.txt")),
                         record_pattern(program_dir, data_root, offset=r"\+01:00"))

    def test_shortcut_folders_that_cannot_be_written(self):
        for folder in (self.prefix.desktop(), self.prefix.programs()):
            os.makedirs(os.path.join(folder, "ZUNTA.lnk"))  # a folder in the shortcut's way
        boxes, _ = self.run_setup(["yes", "ok"])
        self.assertBoxes(boxes, [WELCOME, success(note=True)])
        for folder in (self.prefix.desktop(), self.prefix.programs()):
            self.assertTrue(os.path.isdir(os.path.join(folder, "ZUNTA.lnk")))
        self.assertEqual(wb.wait_system_info()[2]["version"], "5.10.3")

    def test_icon_that_cannot_be_written(self):
        os.makedirs(os.path.join(self.prefix.c(PROGRAM_DIR), "zunta.ico"))
        boxes, _ = self.run_setup(["yes", "ok"])
        self.assertBoxes(boxes, [WELCOME, success(note=False)])
        self.assertTrue(os.path.isdir(os.path.join(self.prefix.c(PROGRAM_DIR), "zunta.ico")))
        for folder in (self.prefix.desktop(), self.prefix.programs()):
            self.assertTrue(os.path.isfile(os.path.join(folder, "ZUNTA.lnk")))

    def test_a_file_that_cannot_be_replaced_leaves_the_old_one(self):
        """The new program is written beside the old one and put in its place in one step: a
        file held open stays as it was, and no temporary file is left."""
        target = os.path.join(self.prefix.c(PROGRAM_DIR), "ZUNTA.exe")
        os.makedirs(os.path.dirname(target))
        with open(target, "wb") as old:
            old.write(b"MZ an earlier build")
        boxes, _ = self.run_setup(["yes", "ok"], hold=PROGRAM_DIR + "\\ZUNTA.exe")
        self.assertEqual(len(boxes), 2, boxes)
        self.assertEqual(boxes[1]["title"], "ZUNTA Setup")
        prefix = ("Installation failed while writing ZUNTA.exe:\nrename " + PROGRAM_DIR
                  + "\\ZUNTA.exe.setup-new " + PROGRAM_DIR + "\\ZUNTA.exe: ")
        self.assertTrue(boxes[1]["text"].startswith(prefix), boxes[1]["text"])
        message = boxes[1]["text"][len(prefix):]
        self.assertTrue(message and not message.endswith(("\n", "\r")), repr(message))
        self.assertEqual(read(target), b"MZ an earlier build")
        self.assertEqual(os.listdir(self.prefix.c(PROGRAM_DIR)), ["ZUNTA.exe"])

    def test_an_upgrade_that_fails_at_a_script_leaves_the_installation_runnable(self):
        self.install()
        data_root = self.prefix.c(DATA_ROOT)
        script = os.path.join(data_root, "Adapters", "zk_admin_bridge.ps1")
        with open(script, "ab") as handle:
            handle.write(b"\n# the installed copy\n")
        installed = read(script)
        boxes, _ = self.run_setup(["yes", "ok", "ok"],
                                  hold=DATA_ROOT + "\\Adapters\\zk_admin_bridge.ps1")
        self.assertEqual([b["title"] for b in boxes], ["ZUNTA Setup", PRODUCTION_TITLE, "ZUNTA Setup"])
        self.assertTrue(boxes[2]["text"].startswith(
            "Installation failed while writing the ZKTeco admin adapter:\nrename "), boxes[2]["text"])
        self.assertEqual(read(script), installed)
        self.assertEqual(sorted(os.listdir(os.path.join(data_root, "Adapters"))),
                         ["zk_admin_bridge.ps1", "zk_bridge.ps1"])
        self.assertEqual(sorted(os.listdir(self.prefix.c(PROGRAM_DIR))),
                         ["ZUNTA.exe", "ZUNTA_Uninstall.exe", "zunta.ico"])
        # The setup stopped the application; the installation it left starts and answers.
        self.assertFalse(wb.port_answers())
        start_application(self.prefix)
        self.assertEqual(wb.wait_system_info()[2]["version"], "5.10.3")

    def test_a_renamed_adapters_folder_is_the_adapters_folder(self):
        """Names compare without case: a user's "adapters" is secured as Adapters (owners and
        access lists Wine does not keep; the unit tests show them), its script replaced."""
        data_root = self.prefix.c(DATA_ROOT)
        os.makedirs(os.path.join(data_root, "adapters"))
        with open(os.path.join(data_root, "adapters", "zk_bridge.ps1"), "wb") as handle:
            handle.write(b"Write-Output 'a user's bridge'")
        boxes, _ = self.run_setup(["yes", "ok"])
        self.assertBoxes(boxes, [WELCOME, success()])
        self.assertEqual(sorted(n for n in os.listdir(data_root) if n.lower() == "adapters"), ["adapters"])
        for name in ("zk_bridge.ps1", "zk_admin_bridge.ps1"):
            self.assertEqual(read(os.path.join(data_root, "adapters", name)),
                             read(os.path.join(EMBEDDED, name)), name)
        # The setup makes every layout folder, so the application never needs to.
        self.assertEqual(sorted(os.listdir(data_root)),
                         ["Attachments", "Backups", "Config", "Data", "INSTALL_INFO.txt", "Logs",
                          "adapters"])

    def test_the_repair_runs_the_same_processes_whatever_the_data_root_holds(self):
        """An earlier repair started a process per file once one hard link or an unlistable
        folder was found; now the count is fixed (no process at all repairs the data root)."""
        runs = {}
        for case in ("plain", "hard link and 60 attachments"):
            if runs:
                self.prefix.remove()
                self.prefix = self.bench.new_prefix("processes-%d" % len(runs))
                self.addCleanup(self.prefix.remove)
            data_root = self.prefix.c(DATA_ROOT)
            os.makedirs(os.path.join(data_root, "Attachments", "2024"))
            if case != "plain":
                for i in range(60):
                    with open(os.path.join(data_root, "Attachments", "2024", "scan%d.pdf" % i), "wb") as f:
                        f.write(b"%PDF")
                outside = self.prefix.c(r"C:\outside.txt")
                with open(outside, "wb") as f:
                    f.write(b"not the setup's")
                os.link(outside, os.path.join(data_root, "Attachments", "linked.txt"))
            trace = os.path.join(self.prefix.path, "trace.jsonl")
            self.prefix.extra_env["ZUNTA_TRACE_FILE"] = wb.windows_path(trace)
            boxes, _ = self.prefix.drive(wb.windows_path(TRACED_SETUP), ["yes", "ok"])
            self.assertTrue(boxes[-1]["text"].startswith("ZUNTA V5.10.3 installed"), boxes)
            with open(trace) as handle:
                calls = [json.loads(line) for line in handle]
            runs[case] = calls
            self.prefix.kill()
        processes = {case: sorted(c["subject"] for c in calls
                                  if c["op"] in ("runHiddenAndWait", "startHidden"))
                     for case, calls in runs.items()}
        self.assertEqual(processes["plain"], processes["hard link and 60 attachments"])
        self.assertNotIn("attrib.exe", processes["plain"])
        self.assertNotIn("icacls.exe", processes["plain"])
        holds = [c for c in runs["hard link and 60 attachments"] if c["op"] == "holdEntry"]
        self.assertTrue(any(c["subject"].endswith("scan59.pdf") for c in holds), "the tree was walked")

    def test_links_and_left_over_scripts_in_the_data_root(self):
        """What a standard user may plant in the shared data root leads no write elsewhere: a
        script or record that is a second name of another file is never written through, the
        file left as it was, while the real files keep their repair. (Wine 8 shows neither
        junctions, symbolic links as links, owners nor access lists; the unit tests show them.)"""
        outside = self.prefix.c(r"C:\outside")
        os.makedirs(outside)
        victim = os.path.join(outside, "victim.txt")
        with open(victim, "wb") as handle:
            handle.write(b"must stay")
        os.chmod(victim, 0o444)  # read-only under Wine as well
        data_root = self.prefix.c(DATA_ROOT)
        os.makedirs(os.path.join(data_root, "Adapters"))
        os.makedirs(os.path.join(data_root, "Backups"))
        os.link(victim, os.path.join(data_root, "Adapters", "zk_bridge.ps1"))
        os.link(victim, os.path.join(data_root, "INSTALL_INFO.txt"))
        kept = os.path.join(data_root, "Backups", "kept.zip")
        with open(kept, "wb") as handle:
            handle.write(b"zip")
        os.chmod(kept, 0o444)

        boxes, _ = self.run_setup(["yes", "ok"])
        self.assertBoxes(boxes, [WELCOME, success()])
        self.assertInstalled()
        self.assertEqual(read(victim), b"must stay")
        self.assertFalse(os.stat(victim).st_mode & 0o200, "read-only cleared through a link")
        # The script's second name was removed and a new file written; the record's was left.
        self.assertEqual(os.stat(victim).st_nlink, 2)
        self.assertEqual(os.stat(os.path.join(data_root, "INSTALL_INFO.txt")).st_ino,
                         os.stat(victim).st_ino)
        self.assertTrue(os.stat(kept).st_mode & 0o200, "the real tree keeps its repair")


if __name__ == "__main__":
    unittest.main()
