#!/usr/bin/env python3
"""Time from process start to the first answer of /api/system/info, natively: median and
worst of N starts on a fresh data root and on an existing one. Prints figures only; not a test.
    python3 bench/app_start_figures.py [--app build/native/zuntaapp/ZUNTA] [--starts 7]
"""
import argparse
import http.client
import os
import shutil
import socket
import statistics
import subprocess
import tempfile
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def answers(port):
    try:
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=0.2)
        connection.request("GET", "/api/system/info", headers={"Host": "127.0.0.1:%d" % port})
        ok = connection.getresponse().status == 200
        connection.close()
        return ok
    except OSError:
        return False


def one_start(app, root):
    port = free_port()
    started = time.monotonic()
    process = subprocess.Popen([app, "--port", str(port), "--data-root", root],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = started + 30
        while time.monotonic() < deadline:
            if answers(port):
                return (time.monotonic() - started) * 1000
            time.sleep(0.002)
        raise RuntimeError("no answer within 30 s")
    finally:
        process.terminate()
        process.wait(timeout=30)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", default=os.path.join(os.path.dirname(__file__), "..", "build", "native", "zuntaapp", "ZUNTA"))
    parser.add_argument("--starts", type=int, default=7)
    options = parser.parse_args()
    work = tempfile.mkdtemp(prefix="zunta-start-")
    try:
        fresh = []
        for i in range(options.starts):
            fresh.append(one_start(options.app, os.path.join(work, "fresh%d" % i)))
        existing_root = os.path.join(work, "fresh0")
        existing = [one_start(options.app, existing_root) for _ in range(options.starts)]
        for name, figures in (("fresh data root", fresh), ("existing data root", existing)):
            print("%-20s start to first answer: median %6.1f ms, worst %6.1f ms (%d starts)"
                  % (name, statistics.median(figures), max(figures), len(figures)))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
