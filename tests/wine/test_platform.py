"""The Windows side of the platform seam, exercised under Wine by zunta_win32_check.exe."""
import os
import shutil
import unittest

import winebench as wb
from wine_case import BUILD, bench

SESSION_MANAGER = r"HKLM\System\CurrentControlSet\Control\Session Manager"


class Win32PlatformTest(unittest.TestCase):

    def test_platform_calls(self):
        check = os.path.join(BUILD, "common", "win32", "zunta_win32_check.exe")
        self.assertTrue(os.path.exists(check), check + " is missing: build the windows preset")
        prefix = bench().new_prefix("platform")
        self.addCleanup(prefix.remove)
        # Copied into the prefix, so that a planted "attrib.exe" can be put beside it.
        tools = prefix.c(r"C:\check tools")
        os.makedirs(tools)
        shutil.copy(check, tools)
        prefix.extra_env["ZUNTA_EXPECT_OFFSET"] = "330"
        prefix.extra_env["TZ"] = "Asia/Kolkata"  # a half-hour offset, +05:30
        work = r"C:\work area"
        # A wineserver that outlives the check: a new one would start a new session, whose
        # start carries out (and so clears) the delete-at-restart registrations read below.
        wb.run_bounded(["wineserver", "-p"], timeout=60, env=prefix.env())
        result = prefix.wine(r"C:\check tools\zunta_win32_check.exe", work, check=False)
        lines = result.stdout.decode("utf-8", errors="replace").splitlines()
        self.assertIn("done", " ".join(lines), "the checks did not run to their end: %r" % lines)
        for line in lines:
            status, _, name = line.partition(" ")
            if status == "note":
                print(line)
            if status in ("ok", "FAIL"):
                with self.subTest(name.split(":")[0]):
                    self.assertEqual(status, "ok", line)

        values = prefix.wine("reg", "query", SESSION_MANAGER, "/v", "PendingFileRenameOperations",
                             check=False).stdout.decode("utf-8", errors="replace")
        entries = [e for line in values.splitlines() if "REG_MULTI_SZ" in line
                   for e in line.split("REG_MULTI_SZ", 1)[1].strip().split("\\0") if e]
        self.assertEqual([e.replace("\\??\\", "") for e in entries],
                         [work + r"\reboot-first", work + r"\reboot-second"],
                         "registry: %r, checks: %r" % (values, lines))


if __name__ == "__main__":
    unittest.main()
