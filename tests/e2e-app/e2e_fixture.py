"""The installed application under Wine, driven from Linux through its HTTP API, with the test
powershell.exe stand-in in the prefix and terminals simulated by files.

One Wine prefix serves the whole suite: the real setup installs the application once, and each
case uses terminals of its own (their addresses keep them apart). The port lock is held from
the start to the end, and every wait is bounded.
"""
import atexit
import http.client
import json
import os
import re
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "tests", "wine"))

import winebench as wb  # noqa: E402
import wine_case  # noqa: E402

PORT = wb.PORT
HOST = "127.0.0.1:%d" % PORT
ORIGIN = "http://" + HOST
DATA_ROOT = r"C:\ProgramData\ZUNTA"
ADAPTERS = DATA_ROOT + r"\Adapters"
PROGRAM = r"C:\Program Files\ZUNTA\ZUNTA.exe"
POWERSHELL_32 = r"C:\windows\SysWOW64\WindowsPowerShell\v1.0\powershell.exe"
HANDOFF = os.path.join(REPO, "tools", "powershell-standin", "pwsh-handoff.sh")
HARNESS = os.path.join(HERE, "sim_terminal_harness.ps1")


def find_pwsh():
    """PowerShell 7: ZK_TEST_PWSH, pwsh on PATH or the dotnet global tool. The bench gives Wine
    a home of its own, so the path is resolved here, with the real one."""
    for candidate in (os.environ.get("ZK_TEST_PWSH"), shutil.which("pwsh"),
                      os.path.expanduser("~/.dotnet/tools/pwsh")):
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    raise RuntimeError("PowerShell 7 is missing: run scripts/install-powershell.sh")


class ServiceError(AssertionError):
    pass


class Service:
    """HTTP client of the application's local service, speaking as its own page does."""

    # The administrator's password once the first sign-in has replaced the initial one.
    ADMIN_PASSWORD = "end to end password"

    def __init__(self, port=PORT):
        self.port = port
        self.cookie = None
        self.request_token = None  # the page's second secret, sent beside the cookie
        self.initial_password = os.environ.get("ZUNTA_INITIAL_ADMIN_PASSWORD", "Zunta@510")
        self.first_sign_in = None  # (status, answer) of the sign-in with the initial password

    def call(self, method, path, body=None, token=True, origin=True, timeout=15.0, raw=False):
        """(status, parsed JSON answer) of one request; with `raw`, (status, headers, body bytes).
        `token`: send the session cookie and the request token."""
        headers = {"Host": HOST}
        if token and self.cookie:
            headers["Cookie"] = self.cookie
            if self.request_token:
                headers["X-Zunta-Token"] = self.request_token
        if origin:
            headers["Origin"] = ORIGIN
        data = None
        if body is not None:
            data = json.dumps(body).encode("utf-8")
            headers["Content-Type"] = "application/json"
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            connection.request(method, path, body=data, headers=headers)
            response = connection.getresponse()
            content = response.read()
            if raw:
                return response.status, dict(response.getheaders()), content
            cookie = response.getheader("Set-Cookie")
            if cookie and cookie.startswith("zunta_session="):
                self.cookie = cookie.split(";", 1)[0]
        finally:
            connection.close()
        try:
            answer = json.loads(content) if content else None
        except ValueError:
            answer = content
        if isinstance(answer, dict) and isinstance(answer.get("request_token"), str):
            self.request_token = answer["request_token"]
        return response.status, answer

    def sign_in(self):
        """Signs in as "admin"; the first time with the initial password, which it replaces."""
        self.cookie = None
        status, answer = self.call("POST", "/api/auth/login",
                                   {"user_name": "admin", "password": self.ADMIN_PASSWORD}, token=False)
        if status == 200:
            return
        status, answer = self.call("POST", "/api/auth/login",
                                   {"user_name": "admin", "password": self.initial_password}, token=False)
        self.first_sign_in = (status, answer)
        if status != 200:
            raise ServiceError("the initial password %r does not sign in: %s %s" % (self.initial_password, status, answer))
        status, answer = self.call("POST", "/api/auth/password", {
            "current_password": self.initial_password, "new_password": self.ADMIN_PASSWORD})
        if status != 200:
            raise ServiceError("the initial password could not be replaced: %s %s" % (status, answer))

    def add_terminal(self, ip, comm_key=0, port=4370, machine_no=1, name="Test terminal"):
        status, answer = self.call("POST", "/api/terminals", {
            "name": name, "ip": ip, "port": port, "machine_no": machine_no, "comm_key": comm_key})
        if status != 201:
            raise ServiceError("adding terminal %s: %s %s" % (ip, status, answer))
        return answer["terminal"]

    def start(self, terminal_id, kind, **fields):
        body = dict(fields, kind=kind)
        status, answer = self.call("POST", "/api/terminals/%d/requests" % terminal_id, body)
        if status != 202:
            raise ServiceError("starting %s: %s %s" % (kind, status, answer))
        return answer["job"]

    def job(self, job_id):
        status, answer = self.call("GET", "/api/jobs/%s" % job_id)
        if status != 200:
            raise ServiceError("job %s: %s %s" % (job_id, status, answer))
        return answer["job"]

    def wait(self, job, extra_seconds=60):
        """The job once finished; bounded by its own limit plus `extra_seconds`."""
        deadline = time.monotonic() + job.get("limit_ms", 0) / 1000.0 + extra_seconds
        while time.monotonic() < deadline:
            job = self.job(job["id"])
            if job["state"] != "running":
                return job
            time.sleep(0.25)
        raise ServiceError("job %s still running after its bound: %s" % (job["id"], job))

    def run(self, terminal_id, kind, **fields):
        return self.wait(self.start(terminal_id, kind, **fields))


def punch(user_id, at, verify=1, in_out=0, work_code=0):
    """A simulated terminal's log entry from "yyyy-mm-dd hh:mm:ss"."""
    y, mo, d, h, mi, s = (int(x) for x in re.split(r"[- :]", at))
    return {"Id": user_id, "Year": y, "Month": mo, "Day": d, "Hour": h, "Minute": mi, "Second": s,
            "Verify": verify, "InOut": in_out, "WorkCode": work_code}


def user(user_id, name="", card="", privilege=0):
    return {"Id": user_id, "Name": name, "Card": card, "Privilege": privilege}


class Terminals:
    """Simulated terminals: one state file per address, read and written by the harness that
    runs in front of each bridge run, and the harness's log of the runs."""

    def __init__(self, folder):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)

    def path(self, ip):
        return os.path.join(self.folder, ip + ".json")

    def put(self, ip, **state):
        """A reachable terminal with these simulator fields (Users, Log, CommKey, LatencyMs...)."""
        staging = self.path(ip) + ".tmp"
        with open(staging, "w", encoding="utf-8") as handle:
            json.dump(state, handle)
        os.replace(staging, self.path(ip))

    def get(self, ip):
        with open(self.path(ip), encoding="utf-8") as handle:
            return json.load(handle)

    def runs(self, ip=None):
        path = os.path.join(self.folder, "runs.jsonl")
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8") as handle:
            runs = [json.loads(line) for line in handle if line.strip()]
        return [r for r in runs if ip is None or r["args"].get("Ip") == ip]


class StandIn:
    """The argument lists the powershell.exe stand-in received, in order."""

    def __init__(self, record_path):
        self.record_path = record_path

    def runs(self, ip=None):
        if not os.path.exists(self.record_path):
            return []
        with open(self.record_path, encoding="utf-8") as handle:
            runs = [json.loads(line) for line in handle if line.strip()]
        if ip is None:
            return runs
        return [r for r in runs if _value_after(r["args"], "-Ip") == ip]


def _value_after(args, name):
    for index, arg in enumerate(args[:-1]):
        if arg == name:
            return args[index + 1]
    return None


def pid_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    try:
        with open("/proc/%d/stat" % pid) as handle:
            return handle.read().split()[2] != "Z"
    except OSError:
        return False


class InstalledApplication:
    """The suite's prefix: the stand-in in place, the application installed and answering."""

    def __init__(self):
        self.bench = None
        self.prefix = None
        self.lock = None
        self.service = Service()

    def start(self):
        standin = subprocess.run([os.path.join(HERE, "build.sh")], check=True, timeout=600,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE).stdout.decode().strip().splitlines()[-1]
        if not os.path.exists(wine_case.SETUP):
            raise ServiceError("%s is missing: build the Windows programs first" % wine_case.SETUP)
        self.bench = wine_case.bench()
        atexit.register(self.stop)  # runs before the bench removes the prefix, even on interruption
        self.prefix = self.bench.new_prefix("app-e2e")
        work = os.path.join(self.prefix.path, "e2e")
        self.terminals = Terminals(os.path.join(work, "terminals"))
        self.standin = StandIn(os.path.join(work, "powershell-standin.jsonl"))
        self.prefix.extra_env.update({
            "ZUNTA_STANDIN_HANDOFF": HANDOFF,
            "ZUNTA_STANDIN_PWSH": find_pwsh(),
            "ZUNTA_STANDIN_HARNESS": HARNESS,
            "ZUNTA_STANDIN_RECORD": self.standin.record_path,
            "ZUNTA_SIM_DIR": self.terminals.folder,
        })
        target = self.prefix.c(POWERSHELL_32.replace(r"\windows\SysWOW64", r"\windows\syswow64"))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(standin, "rb") as source, open(target, "wb") as copy:
            copy.write(source.read())

        # Others run Wine on the port too; the wait is kept short enough for the runner's bound.
        self.lock = wb.port_lock(wait_seconds=int(os.environ.get("ZUNTA_E2E_LOCK_WAIT", "200")))
        self.lock.__enter__()
        if not wb.wait_port_closed(20):
            raise ServiceError("port %d is in use before the suite starts" % PORT)
        if os.environ.get("ZUNTA_E2E_INSTALL", "setup") == "copy":
            self._place_by_copy()
        else:
            self._install_with_setup()
        wb.wait_system_info(60)
        self.service.sign_in()
        self.temp_folder = self._account_temp_folder()
        return self

    def _install_with_setup(self):
        boxes, _ = self.prefix.drive(wb.windows_path(wine_case.SETUP), ["yes", "ok"], timeout=180)
        last = boxes[-1]["text"] if boxes else ""
        # The closing box names the first-login password: that is the one to sign in with.
        if "Password: " in last:
            self.service.initial_password = last.split("Password: ", 1)[1].split("\n", 1)[0].strip()
        if not last.startswith("ZUNTA V5.10.3 installed and started"):
            raise ServiceError("the setup did not report success: %s" % [b["text"] for b in boxes])

    def _place_by_copy(self):
        """Without the setup: the program and both adapters where the setup would put them."""
        for folder, name, source in ((PROGRAM.rsplit("\\", 1)[0], "ZUNTA.exe", os.path.join(wine_case.DIST, "ZUNTA.exe")),
                                     (ADAPTERS, "zk_bridge.ps1", os.path.join(wine_case.PAYLOAD, "zk_bridge.ps1")),
                                     (ADAPTERS, "zk_admin_bridge.ps1", os.path.join(wine_case.PAYLOAD, "zk_admin_bridge.ps1"))):
            os.makedirs(self.prefix.c(folder), exist_ok=True)
            with open(source, "rb") as src, open(self.prefix.c(folder + "\\" + name), "wb") as dst:
                dst.write(src.read())
        self.start_application()

    def start_application(self):
        """Starts the installed program as the shortcuts do, without waiting for it."""
        subprocess.Popen(["wine", PROGRAM], env=self.prefix.env(), stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)

    def restart_application(self):
        self.prefix.wine("taskkill", "/IM", "ZUNTA.exe", "/F", check=False, timeout=60)
        if not wb.wait_port_closed(30):
            raise ServiceError("the application kept answering after it was ended")
        self.start_application()
        wb.wait_system_info(60)
        self.service.sign_in()

    def _account_temp_folder(self):
        result = self.prefix.wine("cmd", "/c", "echo", "%TEMP%", timeout=60)
        return result.stdout.decode("utf-8", errors="replace").strip()

    def linux_path(self, windows):
        """Linux path of a C: path of the prefix, matched without regard to letter case."""
        path = os.path.join(self.prefix.path, "drive_c")
        for part in [p for p in windows[3:].split("\\") if p]:
            names = os.listdir(path) if os.path.isdir(path) else []
            match = [n for n in names if n.lower() == part.lower()]
            path = os.path.join(path, match[0] if match else part)
        return path

    def stop(self):
        try:
            if self.prefix:
                self.prefix.remove()
        finally:
            if self.lock:
                self.lock.__exit__(None, None, None)
                self.lock = None
