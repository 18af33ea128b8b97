"""The Wine bench: a virtual display, a fresh Windows prefix per case, the message-box driver,
and readers for what the programs leave behind (files, registry, shortcuts, the local service).

Every wait is bounded; Xvfb and the first prefix are retried once before a run gives up.
"""
import contextlib
import fcntl
import http.client
import json
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PORT = 61777
PORT_LOCK = "/tmp/zunta-port-61777.lock"
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\ZUNTA"
MINGW_CXX = "x86_64-w64-mingw32-g++-posix"


class BenchError(Exception):
    pass


def windows_path(unix_path):
    """The Z: drive path under which Wine shows a Linux path."""
    return "Z:" + os.path.abspath(unix_path).replace("/", "\\")


def run_bounded(args, timeout, env=None, check=True):
    """Runs a command to its end within `timeout` seconds and returns it with its output.

    Output goes to files, not pipes: Wine hands the pipes on to wineserver and to the programs
    it starts, which would keep a pipe open long after the command itself has ended.
    """
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        try:
            result = subprocess.run(args, env=env, timeout=timeout, stdin=subprocess.DEVNULL,
                                    stdout=out, stderr=err)
        except subprocess.TimeoutExpired as error:
            raise BenchError("%s did not end within %s s" % (args[0], timeout)) from error
        out.seek(0)
        err.seek(0)
        result.stdout, result.stderr = out.read(), err.read()
    if check and result.returncode != 0:
        raise BenchError("%s failed (%d): %s" % (" ".join(args), result.returncode,
                                                 result.stderr.decode(errors="replace")))
    return result


def build_driver(out_dir):
    """Cross-compiles the message-box driver unless an up-to-date one is there."""
    source = os.path.join(REPO, "tests", "wine", "boxdriver.cpp")
    exe = os.path.join(out_dir, "boxdriver.exe")
    if not os.path.exists(exe) or os.path.getmtime(exe) < os.path.getmtime(source):
        run_bounded([MINGW_CXX, "-std=c++17", "-O2", "-municode", "-static", "-s",
                     "-DUNICODE", "-D_UNICODE", "-o", exe, source], timeout=300)
    return exe


@contextlib.contextmanager
def port_lock(wait_seconds=1800):
    """Serialises every Wine run that uses port 61777 (other suites run ZUNTA.exe too)."""
    with open(PORT_LOCK, "a") as handle:
        deadline = time.monotonic() + wait_seconds
        while True:
            try:
                fcntl.flock(handle, fcntl.LOCK_EX | fcntl.LOCK_NB)
                break
            except BlockingIOError:
                if time.monotonic() > deadline:
                    raise BenchError("port 61777 stayed locked for %d s" % wait_seconds)
                time.sleep(0.5)
        try:
            yield
        finally:
            fcntl.flock(handle, fcntl.LOCK_UN)


def port_answers(timeout=0.5):
    try:
        with socket.create_connection(("127.0.0.1", PORT), timeout=timeout):
            return True
    except OSError:
        return False


def wait_port_closed(seconds=15):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if not port_answers():
            return True
        time.sleep(0.2)
    return False


def system_info(timeout=3.0):
    """The application's answer to GET /api/system/info: (status, content type, parsed body)."""
    connection = http.client.HTTPConnection("127.0.0.1", PORT, timeout=timeout)
    try:
        connection.request("GET", "/api/system/info")
        response = connection.getresponse()
        body = response.read()
        return response.status, response.getheader("Content-Type"), json.loads(body)
    finally:
        connection.close()


def wait_system_info(seconds=20):
    deadline = time.monotonic() + seconds
    last = None
    while time.monotonic() < deadline:
        try:
            return system_info()
        except (OSError, ValueError, http.client.HTTPException) as error:
            last = error
            time.sleep(0.3)
    raise BenchError("the application did not answer within %d s: %s" % (seconds, last))


class Display:
    """An Xvfb server on a free display number."""

    def __init__(self):
        self.process = None
        self.number = None

    def start(self, attempts=3):
        for attempt in range(attempts):
            number = self._free_number(140 + attempt * 7)
            process = subprocess.Popen(["Xvfb", ":%d" % number, "-screen", "0", "1024x768x24",
                                        "-nolisten", "tcp"], stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and process.poll() is None:
                if os.path.exists("/tmp/.X11-unix/X%d" % number):
                    self.process, self.number = process, number
                    return self
                time.sleep(0.1)
            process.kill()
            process.wait(timeout=10)
        raise BenchError("Xvfb did not start")

    @staticmethod
    def _free_number(start):
        for number in range(start, start + 400):
            if not os.path.exists("/tmp/.X%d-lock" % number) and \
               not os.path.exists("/tmp/.X11-unix/X%d" % number):
                return number
        raise BenchError("no free display number")

    def stop(self):
        if self.process:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=10)
            self.process = None


class Bench:
    """One suite run: a display, a base prefix made once, and a copy of it for each case."""

    def __init__(self, dist_dir, work_dir=None):
        self.dist = os.path.abspath(dist_dir)
        self.work = work_dir or tempfile.mkdtemp(prefix="zunta-wine-")
        self.home = os.path.join(self.work, "home")
        os.makedirs(self.home, exist_ok=True)
        self.display = Display()
        self.base = os.path.join(self.work, "base-prefix")
        self.driver = None
        self.cases = 0

    def base_env(self, prefix):
        env = {key: value for key, value in os.environ.items()
               if not key.startswith(("WINE", "XDG_")) and key not in ("ProgramData", "ProgramFiles")}
        env.update({"WINEPREFIX": prefix, "WINEDEBUG": "-all",
                    "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d", "DISPLAY": ":%d" % self.display.number,
                    # A home of its own: Wine links the Desktop to $HOME/Desktop when it exists.
                    "HOME": self.home, "LANG": "C.UTF-8"})
        return env

    def start(self):
        self.driver = build_driver(self.work)
        self.display.start()
        for attempt in range(2):
            try:
                self._make_base()
                return self
            except BenchError:
                shutil.rmtree(self.base, ignore_errors=True)
                if attempt:
                    raise

    def _make_base(self):
        env = self.base_env(self.base)
        run_bounded(["wineboot", "-i"], timeout=300, env=env)
        # Without a window manager, a managed window's withdrawal waits 2 s for an answer that
        # never comes; unmanaged windows close at once.
        run_bounded(["wine", "reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed",
                     "/t", "REG_SZ", "/d", "N", "/f"], timeout=120, env=env)
        run_bounded(["wineserver", "-w"], timeout=120, env=env)
        # wineboot links the profile's Desktop, Documents and the like to $HOME; each case
        # needs folders of its own inside its prefix.
        users = os.path.join(self.base, "drive_c", "users")
        for user in os.listdir(users):
            for name in os.listdir(os.path.join(users, user)):
                path = os.path.join(users, user, name)
                if os.path.islink(path):
                    os.unlink(path)
                    os.mkdir(path)

    def stop(self):
        self.display.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    def new_prefix(self, name):
        self.cases += 1
        path = os.path.join(self.work, "case-%02d-%s" % (self.cases, re.sub(r"\W+", "-", name)))
        run_bounded(["cp", "-a", self.base, path], timeout=300)
        return Prefix(self, path)


class Prefix:
    def __init__(self, bench, path):
        self.bench = bench
        self.path = path
        self.extra_env = {}

    def env(self):
        env = self.bench.base_env(self.path)
        env.update(self.extra_env)
        return env

    def c(self, windows):
        """Linux path of a C: path inside this prefix (case as given)."""
        assert windows[:3].upper() == "C:\\", windows
        return os.path.join(self.path, "drive_c", *[p for p in windows[3:].split("\\") if p])

    def user_folder(self, *parts):
        users = os.path.join(self.path, "drive_c", "users")
        names = [n for n in sorted(os.listdir(users)) if n != "Public"]
        if len(names) != 1:
            raise BenchError("expected one user profile in the prefix, found %s" % names)
        return os.path.join(users, names[0], *parts)

    def desktop(self):
        return self.user_folder("Desktop")

    def programs(self):
        return self.user_folder("AppData", "Roaming", "Microsoft", "Windows", "Start Menu",
                                "Programs")

    def drive(self, program, answers=(), timeout=90, hold=None, args=()):
        """Runs a Windows program under the driver; returns (boxes, events)."""
        log = os.path.join(self.path, "boxes-%d.jsonl" % time.monotonic_ns())
        command = ["wine", self.bench.driver, "--answers", ",".join(answers) or ",",
                   "--log", windows_path(log), "--timeout-ms", str(int(timeout * 1000))]
        if hold:
            command += ["--hold", hold]
        command += ["--", program] + list(args)
        run_bounded(command, timeout=timeout + 60, env=self.env(), check=False)
        boxes, events = [], []
        if os.path.exists(log):
            with open(log, encoding="utf-8") as handle:
                for line in handle:
                    record = json.loads(line)
                    (events if "event" in record else boxes).append(record)
        if not any(e["event"] == "exit" for e in events):
            raise BenchError("the driver did not see the program end: %s" % events)
        return boxes, events

    def wine(self, *args, timeout=120, check=True):
        return run_bounded(["wine"] + list(args), timeout=timeout, env=self.env(), check=check)

    def point_folders(self, program_data, program_files):
        """Makes the prefix's programs see other ProgramData and ProgramFiles values. Wine
        builds both variables from these registry values, whatever the Linux environment says."""
        self.wine("reg", "add", r"HKLM\Software\Microsoft\Windows NT\CurrentVersion\ProfileList",
                  "/v", "ProgramData", "/t", "REG_SZ", "/d", program_data, "/f")
        self.wine("reg", "add", r"HKLM\Software\Microsoft\Windows\CurrentVersion",
                  "/v", "ProgramFilesDir", "/t", "REG_SZ", "/d", program_files, "/f")
        run_bounded(["wineserver", "-w"], timeout=60, env=self.env(), check=False)

    def reg_query(self, key):
        """Values of a registry key as {name: (type, data)}; None when the key is absent."""
        result = self.wine("reg", "query", key, check=False)
        if result.returncode != 0:
            return None
        values = {}
        for line in result.stdout.decode("utf-8", errors="replace").splitlines():
            match = re.match(r"^ {4}(\S.*?) {4}(REG_\w+) {4}(.*)$", line.rstrip("\r"))
            if match:
                values[match.group(1)] = (match.group(2), match.group(3))
        return values

    def kill(self):
        if not os.path.isdir(self.path):
            return
        run_bounded(["wineserver", "-k"], timeout=60, env=self.env(), check=False)
        run_bounded(["wineserver", "-w"], timeout=60, env=self.env(), check=False)

    def remove(self):
        """Ends the prefix's processes and deletes it (each copy takes some 700 MB)."""
        self.kill()
        shutil.rmtree(self.path, ignore_errors=True)


def lnk_info(path):
    """The fields of a shortcut file as read by lnkinfo (an independent .lnk reader)."""
    result = run_bounded(["lnkinfo", path], timeout=60)
    fields = {}
    for line in result.stdout.decode("utf-8", errors="replace").splitlines():
        match = re.match(r"^\s+([A-Za-z][A-Za-z ]*?)\s*:\s(.*)$", line)
        if match and match.group(1) not in fields:
            fields[match.group(1)] = match.group(2).strip()
    return fields


def tree_snapshot(root):
    """{relative path: bytes or None for folders} of everything below `root`."""
    snapshot = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs:
            snapshot[os.path.relpath(os.path.join(folder, name), root)] = None
        for name in files:
            full = os.path.join(folder, name)
            with open(full, "rb") as handle:
                snapshot[os.path.relpath(full, root)] = handle.read()
    return snapshot
