#!/usr/bin/env python3
"""Figures of the setup: five first installations under Wine with the platform calls timed
(median and breakdown, with the time that inflating and checking the payload adds), the size of
ZUNTA_Setup.exe and of what it carries, and the stop step with the first probe when no earlier
copy runs. Prints figures; it is not a test and asserts nothing."""
import json
import os
import shutil
import statistics
import sys

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tests", "wine"))
import winebench as wb  # noqa: E402

RUNS = 5
PAYLOAD_FILES = ("\\ZUNTA.exe", "\\ZUNTA_Uninstall.exe", "\\zunta.ico", "\\zk_bridge.ps1",
                 "\\zk_admin_bridge.ps1")


def breakdown(trace):
    """Milliseconds of the phases of one installation from its call trace."""
    boxes = [t for t in trace if t["op"] == "messageBox"]
    welcome_answered, closing_shown = boxes[0]["end_us"], boxes[-1]["start_us"]
    kills = [t for t in trace if t["op"] == "runHiddenAndWait" and t["subject"] == "taskkill.exe"]
    first_folder = next(t for t in trace if t["op"] == "createFolders"
                        and t["start_us"] > kills[0]["start_us"])
    first_probe = next(t for t in trace if t["op"] == "httpGet")
    start = next(t for t in trace if t["op"] == "startHidden")
    children = [t for t in trace if t["op"] == "runHiddenAndWait"]
    staged = tuple(name + ".setup-new" for name in PAYLOAD_FILES)
    writes = [t for t in trace if (t["op"] == "writeFile" and t["subject"].endswith(staged))
              or (t["op"] == "replaceFile" and t["subject"].endswith(PAYLOAD_FILES))]
    repair = [t for t in trace if t["op"] in ("holdEntry", "setSecurity", "createFolderWithSecurity")]
    checks = [t for t in trace if t["op"] == "sha256"]
    # Each entry is inflated just before its SHA-256 check, and nothing traced runs in
    # between: the gap from the call before the check is the inflating.
    inflating = sum(c["start_us"] - max(t["end_us"] for t in trace if t["end_us"] <= c["start_us"])
                    for c in checks)
    ms = lambda us: us / 1000.0
    return {
        "welcome answer to closing box": ms(closing_shown - welcome_answered),
        "stop step (taskkill and stop-wait)": ms(first_folder["start_us"] - kills[0]["start_us"]),
        "child processes (%d, awaited)" % len(children):
            ms(sum(t["end_us"] - t["start_us"] for t in children)),
        "payload writes (5 files, written and replaced)":
            ms(sum(t["end_us"] - t["start_us"] for t in writes)),
        "data root repairs (%d holds and access-list writes)" % len(repair):
            ms(sum(t["end_us"] - t["start_us"] for t in repair)),
        "payload inflating (%d entries)" % len(checks): ms(inflating),
        "payload SHA-256 checks (%d entries)" % len(checks):
            ms(sum(t["end_us"] - t["start_us"] for t in checks)),
        "version wait (start to answer)": ms(closing_shown - start["end_us"]),
        "stop step and first probe, no copy running":
            ms(first_probe["end_us"] - kills[0]["start_us"]),
        "  of which taskkill.exe under Wine": ms(kills[0]["end_us"] - kills[0]["start_us"]),
        "  of which the first probe (refused)": ms(first_probe["end_us"] - first_probe["start_us"]),
    }


def over_crowded_root(bench_dir, traced):
    """Child processes and repair time of one installation over a crowded data root."""
    bench = wb.Bench(bench_dir)
    try:
        bench.start()
        prefix = bench.new_prefix("figures-crowded")
        data_root = prefix.c(r"C:\ProgramData\ZUNTA")
        os.makedirs(os.path.join(data_root, "Attachments", "2024"))
        for i in range(60):
            with open(os.path.join(data_root, "Attachments", "2024", "scan%d.pdf" % i), "wb") as f:
                f.write(b"%PDF")
        outside = prefix.c(r"C:\outside.txt")
        with open(outside, "wb") as f:
            f.write(b"x")
        os.link(outside, os.path.join(data_root, "Attachments", "linked.txt"))
        trace_file = os.path.join(prefix.path, "trace.jsonl")
        prefix.extra_env["ZUNTA_TRACE_FILE"] = wb.windows_path(trace_file)
        with wb.port_lock():
            try:
                prefix.drive(wb.windows_path(traced), ["yes", "ok"])
            finally:
                prefix.kill()
        with open(trace_file) as handle:
            trace = [json.loads(line) for line in handle]
        shutil.rmtree(prefix.path, ignore_errors=True)
    finally:
        bench.stop()
    children = [t for t in trace if t["op"] in ("runHiddenAndWait", "startHidden")]
    repair = [t for t in trace if t["op"] in ("holdEntry", "setSecurity", "createFolderWithSecurity")]
    return ("  child processes: %d (%s)\n  repairs: %d holds and access-list writes, %.1f ms"
            % (len(children), ", ".join(sorted(set(t["subject"].rsplit("\\", 1)[-1] for t in children))),
               len(repair), sum(t["end_us"] - t["start_us"] for t in repair) / 1000.0))


def main():
    build = os.environ.get("ZUNTA_WINDOWS_BUILD", os.path.join(REPO, "build", "windows"))
    traced = os.path.join(build, "zuntasetup", "zunta_setup_traced.exe")
    setup = os.path.join(os.environ.get("ZUNTA_DIST", os.path.join(REPO, "dist")), "ZUNTA_Setup.exe")
    for path in (traced, setup):
        if not os.path.exists(path):
            sys.exit("%s is missing: run bench/setup_figures.sh" % path)

    bench = wb.Bench(os.path.dirname(setup))
    figures = []
    try:
        bench.start()
        for run in range(RUNS):
            prefix = bench.new_prefix("figures-%d" % run)
            trace_file = os.path.join(prefix.path, "trace.jsonl")
            prefix.extra_env["ZUNTA_TRACE_FILE"] = wb.windows_path(trace_file)
            with wb.port_lock():
                try:
                    boxes, _ = prefix.drive(wb.windows_path(traced), ["yes", "ok"])
                finally:
                    prefix.kill()
            if not boxes or "installed and started successfully" not in boxes[-1]["text"]:
                sys.exit("run %d did not succeed: %s" % (run + 1, boxes))
            with open(trace_file) as handle:
                figures.append(breakdown([json.loads(line) for line in handle]))
            shutil.rmtree(prefix.path, ignore_errors=True)
            print("run %d: %.0f ms from the welcome answer to the closing box"
                  % (run + 1, figures[-1]["welcome answer to closing box"]))
    finally:
        bench.stop()

    print("\nOver a data root with 60 attachments and one hard link (the case that took an earlier "
          "repair about 280 processes):")
    print(over_crowded_root(bench_dir=os.path.dirname(setup), traced=traced))

    print("\nFirst installation under Wine (Wine 8, Xvfb), median of %d runs, milliseconds:" % RUNS)
    for key in figures[0]:
        values = [f[key] for f in figures]
        print("  %-46s %8.1f   (runs: %s)" % (key, statistics.median(values),
                                               ", ".join("%.0f" % v for v in values)))

    size = os.path.getsize(setup)
    print("\nZUNTA_Setup.exe: %d bytes (%.2f MiB; aim: at most 2 MiB)" % (size, size / 1048576))
    # The compressed streams the build laid in, beside the files they inflate to.
    embedded = os.path.join(build, "zuntasetup", "generated", "payload")
    stored_total = 0
    for name in ("ZUNTA.exe", "ZUNTA_Uninstall.exe", "zunta.ico", "zk_bridge.ps1",
                 "zk_admin_bridge.ps1"):
        full = os.path.getsize(os.path.join(embedded, name))
        stored = os.path.getsize(os.path.join(embedded, name + ".zlib"))
        stored_total += stored
        print("  carries %-22s %9d bytes, stored in %9d (%3.0f%%)"
              % (name, full, stored, 100.0 * stored / full))
    print("  setup's own code and data  %9d bytes" % (size - stored_total))


if __name__ == "__main__":
    main()
