#!/usr/bin/env python3
"""How quickly the service answers while it stores: p50/p99/max of GET /api/auth/me and of
GET /api/jobs/{id} during a pull of N punches (a stand-in bridge answers them), and of
GET /api/auth/me during the start-up backup of a large database. Natively; prints figures
only, not a test. Works with builds before and after the request token.
    python3 bench/app_busy_figures.py [--app build/native/zuntaapp/ZUNTA] [--punches 600000] [--database-mb 400]
"""
import argparse
import http.client
import json
import os
import shutil
import socket
import sqlite3
import statistics
import subprocess
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
INITIAL = os.environ.get("ZUNTA_INITIAL_ADMIN_PASSWORD", "Zunta@510")
PASSWORD = "bench password 2026"

BRIDGE = r'''dir=$(dirname "$0")
while [ $# -gt 0 ]; do case "$1" in -Action) action=$2; shift;; -ResultFile) result=$2; shift;; esac; shift; done
case "$action" in
  logs) python3 -c '
import json, sys
n = int(sys.argv[2])
rows = ",".join(json.dumps({"device_user_id": str(i % 500 + 1), "punch_time": "2026-%02d-%02d %02d:%02d:%02d" % (i // 2419200 % 12 + 1, i // 86400 % 28 + 1, i // 3600 % 24, i // 60 % 60, i % 60), "verify_mode": 1, "inout_mode": 0}, separators=(",", ":")) for i in range(n))
open(sys.argv[1], "w").write("{\"ok\":true,\"count\":%d,\"rows\":[%s]}" % (n, rows))
' "$result" "$PUNCHES";;
  *) printf '{"ok":true}' > "$result";;
esac
'''


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Client:
    def __init__(self, port):
        self.port, self.cookie, self.token = port, None, None

    def call(self, method, path, body=None, timeout=120):
        headers = {"Host": "127.0.0.1:%d" % self.port, "Origin": "http://127.0.0.1:%d" % self.port}
        if self.cookie:
            headers["Cookie"] = self.cookie
        if self.token:
            headers["X-Zunta-Token"] = self.token
        data = None
        if body is not None:
            data = json.dumps(body).encode()
            headers["Content-Type"] = "application/json"
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        connection.request(method, path, body=data, headers=headers)
        response = connection.getresponse()
        content = response.read()
        cookie = response.getheader("Set-Cookie")
        connection.close()
        if cookie and cookie.startswith("zunta_session="):
            self.cookie = cookie.split(";", 1)[0]
        answer = json.loads(content) if content else None
        if isinstance(answer, dict) and answer.get("request_token"):
            self.token = answer["request_token"]
        return response.status, answer

    def sign_in(self):
        status, _ = self.call("POST", "/api/auth/login", {"user_name": "admin", "password": PASSWORD})
        if status != 200:
            status, _ = self.call("POST", "/api/auth/login", {"user_name": "admin", "password": INITIAL})
            assert status == 200, status
            status, _ = self.call("POST", "/api/auth/password", {"current_password": INITIAL, "new_password": PASSWORD})
            assert status == 200, status


def start(app, root, punches):
    port = free_port()
    env = dict(os.environ, PUNCHES=str(punches))
    process = subprocess.Popen([app, "--port", str(port), "--data-root", root, "--password-iterations", "1000",
                                "--powershell", os.path.join(REPO, "tests", "app", "fixtures", "fake_powershell.sh")],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        try:
            connection = http.client.HTTPConnection("127.0.0.1", port, timeout=0.5)
            connection.request("GET", "/api/system/info", headers={"Host": "127.0.0.1:%d" % port})
            if connection.getresponse().status == 200:
                return process, port
        except OSError:
            time.sleep(0.02)
    process.kill()
    raise RuntimeError("the application did not answer")


def sample(client, path, until, into):
    while not until():
        begun = time.monotonic()
        client.call("GET", path)
        into.append((time.monotonic() - begun) * 1000)
        time.sleep(0.01)


def figures(name, values):
    values = sorted(values)
    if not values:
        print("%-44s no samples" % name)
        return
    p99 = values[min(len(values) - 1, int(len(values) * 0.99))]
    print("%-44s p50 %7.1f ms  p99 %7.1f ms  max %7.1f ms  (%d)" % (name, statistics.median(values), p99, values[-1], len(values)))


def pull(app, work, punches):
    root = os.path.join(work, "pull")
    os.makedirs(os.path.join(root, "Adapters"))
    for name in ("zk_bridge.ps1", "zk_admin_bridge.ps1"):
        with open(os.path.join(root, "Adapters", name), "w") as f:
            f.write(BRIDGE)
    process, port = start(app, root, punches)
    try:
        client = Client(port)
        client.sign_in()
        status, added = client.call("POST", "/api/terminals", {"name": "Door", "ip": "10.0.0.5", "port": 4370})
        assert status == 201, (status, added)
        status, started = client.call("POST", "/api/terminals/%d/requests" % added["terminal"]["id"], {"kind": "logs"})
        assert status == 202, (status, started)
        job = started["job"]["id"]
        state = {"done": False}
        me, jobs = [], []
        watcher = Client(port)
        watcher.cookie, watcher.token = client.cookie, client.token
        sampler = threading.Thread(target=sample, args=(watcher, "/api/auth/me", lambda: state["done"], me))
        sampler.start()
        # The write-ahead log beside the database (builds that keep one) must not grow with the pull.
        log = os.path.join(root, "Data", "zunta.db-wal")
        largest_log = [0]

        def watch_log():
            while not state["done"]:
                try:
                    largest_log[0] = max(largest_log[0], os.path.getsize(log))
                except OSError:
                    pass
                time.sleep(0.05)

        log_watcher = threading.Thread(target=watch_log)
        log_watcher.start()
        begun = time.monotonic()
        while True:
            t = time.monotonic()
            _, answer = client.call("GET", "/api/jobs/" + job)
            jobs.append((time.monotonic() - t) * 1000)
            if answer["job"]["state"] != "running":
                break
            time.sleep(0.01)
        state["done"] = True
        sampler.join()
        log_watcher.join()
        print("pull of %d punches: %s in %.1f s, stored %s %s" % (punches, answer["job"]["state"], time.monotonic() - begun,
                                                              json.dumps(answer["job"].get("stored")),
                                                              answer["job"].get("error") or ""))
        figures("  GET /api/auth/me during the pull", me)
        figures("  GET /api/jobs/{id} during the pull", jobs)
        print("  largest write-ahead log during the pull: %.1f MB" % (largest_log[0] / 2**20))
    finally:
        process.terminate()
        process.wait(timeout=60)
    return root


def backup(app, work, root, megabytes):
    # The pull's database, grown to the size asked, with no daily backup yet: the next start makes one.
    database = os.path.join(root, "Data", "zunta.db")
    db = sqlite3.connect(database)
    db.execute("CREATE TABLE IF NOT EXISTS bench_ballast (data BLOB)")
    while os.path.getsize(database) < megabytes * 1024 * 1024:
        db.executemany("INSERT INTO bench_ballast VALUES (?)", [(os.urandom(4096),) for _ in range(2560)])
        db.commit()
    db.close()
    for name in os.listdir(os.path.join(root, "Backups")):
        os.remove(os.path.join(root, "Backups", name))
    process, port = start(app, root, 0)
    try:
        client = Client(port)
        client.sign_in()
        backups = os.path.join(root, "Backups")
        daily = lambda: [n for n in os.listdir(backups) if n.startswith("zunta-daily-") and n.endswith(".db")]
        # The start made the day's copy already; without it, the next check (once a minute)
        # makes it again while the service is in use.
        deadline = time.monotonic() + 120
        while not daily() and time.monotonic() < deadline:
            time.sleep(0.1)
        for name in daily():
            os.remove(os.path.join(backups, name))
        me = []
        begun = time.monotonic()
        sample(client, "/api/auth/me", lambda: bool(daily()) or time.monotonic() - begun > 90, me)
        made = bool(daily())
        # Only the samples while the copy was made count: from its temporary file on.
        print("backup of a %d MB database: %s %.1f s after the request" % (os.path.getsize(database) // 2**20,
                                                                          "made" if made else "not made",
                                                                          time.monotonic() - begun))
        figures("  GET /api/auth/me until the backup was made", me)
    finally:
        process.terminate()
        process.wait(timeout=60)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", default=os.path.join(REPO, "build", "native", "zuntaapp", "ZUNTA"))
    parser.add_argument("--punches", type=int, default=600000)
    parser.add_argument("--database-mb", type=int, default=400)
    options = parser.parse_args()
    work = tempfile.mkdtemp(prefix="zunta-busy-")
    try:
        root = pull(options.app, work, options.punches)
        backup(options.app, work, root, options.database_mb)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
