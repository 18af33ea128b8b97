"""Figures of the installed application under Wine (prints them; asserts nothing):

- "/api/system/info" latency, median and 99th percentile, from one sequential client on
  loopback (a new connection per request, as the setup's probe makes them), idle and while a
  pull of many records runs through the real bridge against a simulated terminal;
- the application's start: from starting the process to the first 200 on that endpoint.

Usage: bench/app_figures.sh [--records N] [--idle-requests N] [--starts N]
"""
import argparse
import datetime
import http.client
import math
import os
import signal
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "e2e-app"))

import e2e_fixture as fx  # noqa: E402
import winebench as wb  # noqa: E402


def info_once(timeout=5.0):
    """Milliseconds of one GET /api/system/info, connect to last byte; raises unless 200."""
    started = time.perf_counter()
    connection = http.client.HTTPConnection("127.0.0.1", fx.PORT, timeout=timeout)
    try:
        connection.request("GET", "/api/system/info", headers={"Host": fx.HOST})
        response = connection.getresponse()
        response.read()
    finally:
        connection.close()
    if response.status != 200:
        raise RuntimeError("info answered %d" % response.status)
    return (time.perf_counter() - started) * 1000.0


def percentile(values, share):
    ordered = sorted(values)
    return ordered[max(0, math.ceil(share * len(ordered)) - 1)]


def describe(name, values):
    print("%-44s n=%-6d median %7.2f ms   p99 %7.2f ms   max %7.2f ms" % (
        name, len(values), statistics.median(values), percentile(values, 0.99), max(values)))


def idle_latency(requests):
    for _ in range(20):  # warm-up
        info_once()
    describe("info latency, idle", [info_once() for _ in range(requests)])


def latency_during_pull(app, records):
    ip = "10.62.0.1"
    start = datetime.datetime(2025, 1, 1, 6, 0)
    app.terminals.put(ip, Log=[
        fx.punch(str(1 + n % 500), (start + datetime.timedelta(minutes=n)).strftime("%Y-%m-%d %H:%M:%S"))
        for n in range(records)])
    terminal = app.service.add_terminal(ip, name="Figures")
    job = app.service.start(terminal["id"], "logs")
    samples = []
    deadline = time.monotonic() + job["limit_ms"] / 1000.0 + 60
    checked = time.monotonic()
    while time.monotonic() < deadline and len(samples) < 500000:
        samples.append(info_once())
        if time.monotonic() - checked > 0.5:
            checked = time.monotonic()
            job = app.service.job(job["id"])
            if job["state"] != "running":
                break
    job = app.service.wait(job)
    describe("info latency, during a %d-record pull" % records, samples)
    print("%-44s state %s, %s, elapsed %.1f s (bridge run and storing together)" % (
        "the pull itself", job["state"], job.get("stored") or job.get("error"), job["elapsed_ms"] / 1000.0))


def start_times(app, starts):
    times = []
    for _ in range(starts):
        app.prefix.wine("taskkill", "/IM", "ZUNTA.exe", "/F", check=False, timeout=60)
        if not wb.wait_port_closed(30):
            raise RuntimeError("the application kept answering after it was ended")
        time.sleep(0.5)
        started = time.perf_counter()
        subprocess.Popen(["wine", fx.PROGRAM], env=app.prefix.env(), stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        deadline = time.monotonic() + 60
        while True:
            try:
                info_once(timeout=1.0)
                break
            except (OSError, RuntimeError, http.client.HTTPException):
                if time.monotonic() > deadline:
                    raise RuntimeError("the application did not answer within 60 s")
                time.sleep(0.005)
        times.append((time.perf_counter() - started) * 1000.0)
    print("%-44s %s ms; median %.0f ms" % ("start, process to first 200 (wineserver up)",
                                           ", ".join("%.0f" % t for t in times), statistics.median(times)))


def main():
    def interrupted(*_):
        raise KeyboardInterrupt("the figures run passed its time bound")  # unwinds: Wine is ended
    signal.signal(signal.SIGTERM, interrupted)
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--records", type=int, default=100000)
    parser.add_argument("--idle-requests", type=int, default=2000)
    parser.add_argument("--starts", type=int, default=5)
    options = parser.parse_args()

    app = fx.InstalledApplication()
    try:
        app.start()
        print("Wine %s, %d cores; application installed by the setup into a fresh prefix" % (
            subprocess.run(["wine", "--version"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, timeout=60).stdout.strip(),
            os.cpu_count()))
        idle_latency(options.idle_requests)
        latency_during_pull(app, options.records)
        start_times(app, options.starts)
    finally:
        app.stop()


if __name__ == "__main__":
    main()
