#!/usr/bin/env python3
"""Performs a real installation with dist/ZUNTA_Setup.exe in a fresh Wine prefix on a virtual
display, answering as a user would (Yes, then OK), and prints what the user saw, what was
installed and how long it took; then shows an uninstall that keeps the data."""
import json
import os
import sys
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tests", "wine"))
import winebench as wb  # noqa: E402

PROGRAM_DIR = r"C:\Program Files\ZUNTA"
DATA_ROOT = r"C:\ProgramData\ZUNTA"


def heading(text):
    print("\n" + text + "\n" + "-" * len(text))


def show_boxes(boxes):
    for number, box in enumerate(boxes, 1):
        print("[%d] %s   (buttons: %s; answered: %s)" % (number, box["title"],
                                                         ", ".join(box["buttons"]), box["pressed"]))
        for line in box["text"].split("\n"):
            print("    " + line)


def show_tree(prefix, windows_root):
    root = prefix.c(windows_root)
    if not os.path.exists(root):
        print("  %s: (absent)" % windows_root)
        return
    for folder, dirs, files in sorted(os.walk(root)):
        dirs.sort()
        relative = os.path.relpath(folder, root)
        base = windows_root if relative == "." else windows_root + "\\" + relative.replace("/", "\\")
        if not files and not dirs:
            print("  %s\\" % base)
        for name in sorted(files):
            print("  %-64s %10d bytes" % (base + "\\" + name, os.path.getsize(os.path.join(folder, name))))


def main():
    setup = os.path.join(REPO, "dist", "ZUNTA_Setup.exe")
    if not os.path.exists(setup):
        sys.exit("dist/ZUNTA_Setup.exe is missing: build first (bash scripts/build.sh)")
    started = time.monotonic()
    bench = wb.Bench(os.path.dirname(setup))
    try:
        print("Preparing a fresh Windows prefix under Wine on a virtual display ...")
        bench.start()
        prefix = bench.new_prefix("show")
        with wb.port_lock():
            try:
                return show(prefix, setup, started)
            finally:
                prefix.kill()
    finally:
        bench.stop()


def show(prefix, setup, started):
    run_started = time.monotonic()
    boxes, events = prefix.drive(wb.windows_path(setup), ["yes", "ok"])
    run_seconds = time.monotonic() - run_started

    heading("What the user saw")
    show_boxes(boxes)
    succeeded = bool(boxes) and boxes[-1]["text"].startswith("ZUNTA V5.10.3 installed and started")

    heading("Files")
    show_tree(prefix, PROGRAM_DIR)
    show_tree(prefix, DATA_ROOT)

    heading("Uninstall entry (reg query %s)" % wb.UNINSTALL_KEY)
    for name, (kind, data) in (prefix.reg_query(wb.UNINSTALL_KEY) or {}).items():
        print("  %-16s %-10s %s" % (name, kind, data))

    heading("Shortcuts (read with lnkinfo)")
    for folder in (prefix.desktop(), prefix.programs()):
        link = os.path.join(folder, "ZUNTA.lnk")
        shown = "C:\\" + os.path.relpath(link, os.path.join(prefix.path, "drive_c")).replace("/", "\\")
        if not os.path.exists(link):
            print("  %s: (absent)" % shown)
            continue
        fields = wb.lnk_info(link)
        print("  " + shown)
        for key in ("Local path", "Command line arguments", "Working directory", "Icon location",
                    "Description"):
            print("    %-24s %s" % (key + ":", fields.get(key, "")))

    heading("Installation record (INSTALL_INFO.txt)")
    record = prefix.c(DATA_ROOT + "\\INSTALL_INFO.txt")
    if os.path.exists(record):
        with open(record, "rb") as handle:
            for line in handle.read().decode("utf-8", errors="replace").splitlines():
                print("  " + line)

    heading("The application's answer (GET http://127.0.0.1:61777/api/system/info)")
    try:
        status, content_type, info = wb.wait_system_info(10)
        print("  HTTP %d, %s" % (status, content_type))
        print("  " + json.dumps(info, indent=2).replace("\n", "\n  "))
    except wb.BenchError as error:
        print("  no answer: %s" % error)
        succeeded = False

    heading("Time taken")
    welcome = next((b for b in boxes if b["title"] == "ZUNTA Setup"), None)
    if welcome and len(boxes) > 1:
        print("  setup, from the welcome answer to the closing box: %.1f s"
              % ((boxes[-1]["seen_ms"] - welcome["pressed_ms"]) / 1000))
    print("  setup run under Wine, start to end:                %.1f s" % run_seconds)
    print("  everything, including the Wine prefix:             %.1f s" % (time.monotonic() - started))

    heading("Then an uninstall, keeping the data (Yes, Yes, OK)")
    uninstall_boxes, _ = prefix.drive(PROGRAM_DIR + "\\ZUNTA_Uninstall.exe", ["yes", "yes", "ok"])
    show_boxes(uninstall_boxes)
    print("  uninstall entry: %s" % ("still there" if prefix.reg_query(wb.UNINSTALL_KEY) else "removed"))
    print("  application answering: %s" % ("yes" if wb.port_answers() else "no"))
    print("  left in the program folder until the next restart: %s"
          % (", ".join(sorted(os.listdir(prefix.c(PROGRAM_DIR)))) or "nothing"))
    print("  data root kept: %s" % ("yes" if os.path.isdir(prefix.c(DATA_ROOT)) else "no"))

    print("\n" + ("Installation succeeded." if succeeded else "Installation did NOT succeed."))
    return 0 if succeeded else 1


if __name__ == "__main__":
    sys.exit(main())
