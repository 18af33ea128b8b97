"""The installed application under Wine runs the real bridges through the powershell.exe
stand-in against simulated terminals: device requests end to end, from the HTTP API to the
terminal's state and back into the database."""
import datetime
import json
import os
import re
import socket
import time
import unittest

import e2e_fixture as fx

app = None


def setUpModule():
    global app
    app = fx.InstalledApplication()
    try:
        app.start()
    except BaseException:
        app.stop()
        raise


def tearDownModule():
    if app:
        app.stop()


_addresses = iter(range(1, 250))


def new_address():
    """A terminal address of its own for each use, so cases never share a terminal."""
    return "10.61.0.%d" % next(_addresses)


def bridge_head(script, action, ip, port=4370, machine_no=1, comm_key=0):
    return ["-NoProfile", "-NonInteractive", "-ExecutionPolicy", "RemoteSigned",
            "-File", fx.ADAPTERS + "\\" + script, "-Action", action, "-Ip", ip,
            "-Port", str(port), "-MachineNo", str(machine_no), "-CommKey", str(comm_key)]


def value_after(args, name):
    return args[args.index(name) + 1] if name in args else None


def stored_counts(job):
    """(received, new, total) of a logs job."""
    return tuple(job["stored"][k] for k in ("received", "new", "total"))


def windows_folder_and_name(path):
    folder, _, name = path.rpartition("\\")
    return folder, name


class FrontDoor(unittest.TestCase):
    """The installed application opens on its sign-in page, and the first-login password of the
    setup's closing box signs in, to be changed before anything else."""

    def test_sign_in_page_and_initial_password(self):
        status, headers, _ = app.service.call("GET", "/", token=False, raw=True)
        self.assertEqual(status, 303)
        self.assertEqual(headers.get("Location"), "/login.html")
        status, _, page = app.service.call("GET", "/login.html", token=False, raw=True)
        self.assertEqual(status, 200)
        self.assertIn(b'id="sign-in-form"', page)
        status, answer = app.service.call("GET", "/api/terminals", token=False)
        self.assertEqual(status, 401, answer)
        self.assertIsNotNone(app.service.first_sign_in, "the initial password was never tried")
        status, answer = app.service.first_sign_in
        self.assertEqual(status, 200, answer)
        self.assertTrue(answer["user"]["must_change_password"])


class DeviceRequests(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.service = app.service
        self.terminals = app.terminals
        self.standin = app.standin

    def assertTemporaryFile(self, path, pattern):
        folder, name = windows_folder_and_name(path)
        self.assertEqual(folder.lower(), app.temp_folder.lower(), path)
        self.assertRegex(name, pattern)

    def leftover_request_files(self):
        folder = app.linux_path(app.temp_folder)
        return sorted(n for n in os.listdir(folder) if re.match(r"^zunta_zk_.*\.json$", n))

    # ---- device test -------------------------------------------------------------------

    def test_device_test(self):
        key = 987654
        cases = [
            # name, terminal state (None: nothing answers there), stored key, machine number, expected error
            ("right key", {"CommKey": key, "SerialNumber": "SIM-E2E-1"}, key, 3, None),
            ("wrong key", {"CommKey": 111}, key, 1, "SDK_CONNECT_FAILED"),
            ("no terminal", None, 0, 1, "SDK_CONNECT_FAILED"),
        ]
        for name, state, comm_key, machine_no, error in cases:
            with self.subTest(name):
                ip = new_address()
                if state is not None:
                    self.terminals.put(ip, **state)
                terminal = self.service.add_terminal(ip, comm_key=comm_key, machine_no=machine_no)
                job = self.service.run(terminal["id"], "device-test")

                runs = self.standin.runs(ip)
                self.assertEqual(len(runs), 1, runs)
                self.assertEqual(runs[0]["program"].lower(), fx.POWERSHELL_32.lower())
                args = runs[0]["args"]
                self.assertEqual(args[:16], bridge_head("zk_bridge.ps1", "status", ip, 4370, machine_no, comm_key))
                self.assertEqual(args[16:18], ["-ResultFile", value_after(args, "-ResultFile")], args)
                self.assertEqual(len(args), 18, "a device test carries no payload: %s" % args)
                self.assertTemporaryFile(args[17], r"^zunta_zk_result_\d+\.json$")

                if error is None:
                    self.assertEqual(job["state"], "succeeded", job)
                    self.assertIs(job["result"]["ok"], True)
                    self.assertEqual(job["result"]["serial_no"], "SIM-E2E-1")
                    self.assertEqual(job["result"]["machine_no"], machine_no)
                else:
                    self.assertEqual((job["state"], job["error"]), ("failed", error), job)
                    self.assertEqual(job["result"]["error"], error)
        self.assertEqual(self.leftover_request_files(), [])

        # The key reached the bridge, and nothing else: neither the page nor the log.
        _, listing = self.service.call("GET", "/api/terminals")
        self.assertNotIn(str(key), json.dumps(listing))
        logs = app.linux_path(fx.DATA_ROOT + r"\Logs")
        for folder, _, files in os.walk(logs):
            for file_name in files:
                with open(os.path.join(folder, file_name), "rb") as handle:
                    self.assertNotIn(str(key).encode(), handle.read(), file_name)

    # ---- users -------------------------------------------------------------------------

    def test_users_read(self):
        ip = new_address()
        roster = [fx.user("1", "Ann", "123"), fx.user("2", "Zoë Ünal"), fx.user("1003", "Carl", "4000000001", 14)]
        self.terminals.put(ip, Users=roster)
        terminal = self.service.add_terminal(ip)

        # An id that would be arguments if it reached the command line: it travels in the payload.
        ids = ["1", "2", "1003", '9" -Action restart']
        job = self.service.run(terminal["id"], "users-fast", device_user_ids=ids)

        self.assertEqual(job["state"], "succeeded", job)
        rows = {r["device_user_id"]: (r["name"], r["card_no"], r["privilege"]) for r in job["result"]["rows"]}
        self.assertEqual(rows, {"1": ("Ann", "123", 0), "2": ("Zoë Ünal", "", 0), "1003": ("Carl", "4000000001", 14)})
        args = self.standin.runs(ip)[0]["args"]
        self.assertEqual(args[:16], bridge_head("zk_bridge.ps1", "users-fast", ip))
        self.assertEqual([args[16], args[18], len(args)], ["-PayloadFile", "-ResultFile", 20], args)
        self.assertTemporaryFile(args[17], r"^zunta_zk_\d+\.json$")
        run = self.terminals.runs(ip)[0]
        self.assertTrue(run["payload"]["exists"] and run["result"]["exists"], run)
        self.assertEqual(run["result"]["text"], "", "the result file starts empty")
        self.assertEqual(json.loads(run["payload"]["text"])["device_user_ids"], ids)

    def test_upsert_in_batches(self):
        ip = new_address()
        self.terminals.put(ip, Users=[])
        terminal = self.service.add_terminal(ip)
        employees = [{"device_user_id": str(1000 + n), "employee_code": "E%04d" % n,
                      "name": "Worker %d" % n, "privilege": 0, "card_no": str(5000000 + n)}
                     for n in range(1, 202)]

        job = self.service.run(terminal["id"], "upsert-users", employees=employees)

        self.assertEqual(job["state"], "succeeded", job)
        self.assertEqual((job["steps"], job["result"]["sent"], job["result"]["total"]), (2, 201, 201), job)
        users = {u["Id"]: (u["Name"], u["Card"]) for u in self.terminals.get(ip)["Users"]}
        self.assertEqual(users, {e["device_user_id"]: (e["name"], e["card_no"]) for e in employees})
        runs = self.terminals.runs(ip)
        self.assertEqual([r["args"]["Action"] for r in runs], ["upsert-users"] * 2)
        self.assertEqual([r["payload"]["text"].count('"device_user_id"') for r in runs], [200, 1])
        self.assertEqual(self.leftover_request_files(), [])

    # ---- attendance ---------------------------------------------------------------------

    def test_logs_pull_is_stored_once(self):
        ip = new_address()
        log = [fx.punch(str(1 + n % 3), "2026-12-%02d %02d:%02d:00" % (1 + n // 20, 7 + n % 10, n % 60), verify=1 + n % 2)
               for n in range(40)]
        self.terminals.put(ip, Log=log)
        terminal = self.service.add_terminal(ip)

        first = self.service.run(terminal["id"], "logs")
        self.assertEqual(first["state"], "succeeded", first)
        self.assertEqual(stored_counts(first), (40, 40, 40), first)
        self.assertNotIn("rows", first["result"])
        self.assertEqual(len(self.standin.runs(ip)[0]["args"]), 18, "a logs pull carries no payload")

        again = self.service.run(terminal["id"], "logs")
        self.assertEqual(stored_counts(again), (40, 0, 40), again)

        state = self.terminals.get(ip)
        state["Log"] += [fx.punch("7", "2026-12-15 08:00:00"), fx.punch("7", "2026-12-15 17:00:00", in_out=1),
                         fx.punch("8", "2026-12-15 08:00:00")]
        self.terminals.put(ip, **state)
        third = self.service.run(terminal["id"], "logs")
        self.assertEqual(stored_counts(third), (43, 3, 43), third)

        # What was stored lives in the database: it is all there after a restart.
        app.restart_application()
        status, answer = self.service.call("GET", "/api/terminals/%d/attendance?limit=1000" % terminal["id"])
        self.assertEqual(status, 200, answer)
        self.assertEqual(answer["total"], 43)
        stored = {(r["device_user_id"], r["punch_time"], r["inout_mode"]) for r in answer["records"]}
        self.assertIn(("7", "2026-12-15 17:00:00", 1), stored)
        self.assertIn(("1", "2026-12-01 07:00:00", 0), stored)
        self.assertEqual(len(stored), 43)
        self.assertGreater(os.path.getsize(app.linux_path(fx.DATA_ROOT + r"\Data\zunta.db")), 0)

    def test_info_answers_during_a_long_pull(self):
        ip = new_address()
        # Every simulated SDK call takes 2 ms: a pull of 2,500 records takes several seconds.
        start = datetime.datetime(2026, 11, 1, 6, 0)
        self.terminals.put(ip, LatencyMs=2, Log=[
            fx.punch(str(1 + n % 50), (start + datetime.timedelta(minutes=n)).strftime("%Y-%m-%d %H:%M:%S"))
            for n in range(2500)])
        terminal = self.service.add_terminal(ip)
        job = self.service.start(terminal["id"], "logs")

        current, answered_while_running, elapsed, busy = job, 0, [], None
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            status, info = self.service.call("GET", "/api/system/info", token=False, origin=False, timeout=5)
            self.assertEqual((status, info["version"]), (200, "5.10.3"))
            current = self.service.job(job["id"])
            if current["state"] != "running":
                break
            answered_while_running += 1
            elapsed.append(current["elapsed_ms"])
            if busy is None:
                busy = self.service.call("POST", "/api/terminals/%d/requests" % terminal["id"], {"kind": "device-test"})
            time.sleep(0.2)
        finished = self.service.wait(current)

        self.assertEqual(finished["state"], "succeeded", finished)
        self.assertEqual(finished["stored"]["received"], 2500)
        self.assertGreaterEqual(answered_while_running, 3, "the pull ended before the service was asked")
        self.assertEqual(elapsed, sorted(elapsed))
        self.assertLess(elapsed[0], elapsed[-1], "progress must show while the pull runs")
        self.assertEqual((busy[0], busy[1]["error"]), (409, "busy"), busy)

    # ---- wipe ------------------------------------------------------------------------------

    def test_wipe(self):
        roster = [fx.user("1", "Ann", "123"), fx.user("2", "Bob")]
        log = [fx.punch("1", "2026-12-01 08:00:00"), fx.punch("2", "2026-12-01 08:05:00")]
        cases = [
            # kind, terminal reachable, expected error, users left, log entries left
            ("clear-logs", True, None, 2, 0),
            ("clear-all", True, None, 0, 0),
            ("clear-logs", False, "SDK_CONNECT_FAILED", None, None),
        ]
        for kind, reachable, error, users_left, log_left in cases:
            with self.subTest(kind=kind, reachable=reachable):
                ip = new_address()
                if reachable:
                    self.terminals.put(ip, Users=roster, Log=log)
                terminal = self.service.add_terminal(ip)

                job = self.service.run(terminal["id"], kind)

                runs = self.standin.runs(ip)
                self.assertEqual([r["args"] for r in runs], [bridge_head("zk_admin_bridge.ps1", kind, ip)],
                                 "the wipe bridge gets no payload and no result file")
                if error is None:
                    self.assertEqual(job["state"], "succeeded", job)
                    state = self.terminals.get(ip)
                    self.assertEqual((len(state["Users"]), len(state["Log"])), (users_left, log_left))
                else:
                    # The bridge ends with status 2 and a JSON line: the line is the answer.
                    self.assertEqual((job["state"], job["error"]), ("failed", error), job)
                    self.assertEqual(job["result"], {"ok": False, "error": error})

    # ---- failures of the run itself --------------------------------------------------------------

    def test_missing_script_starts_nothing(self):
        for script, kind in (("zk_bridge.ps1", "device-test"), ("zk_admin_bridge.ps1", "clear-logs")):
            with self.subTest(script):
                ip = new_address()
                self.terminals.put(ip)
                terminal = self.service.add_terminal(ip)
                path = app.linux_path(fx.ADAPTERS + "\\" + script)
                os.rename(path, path + ".away")
                try:
                    runs_before = len(self.standin.runs())
                    job = self.service.run(terminal["id"], kind)
                finally:
                    os.rename(path + ".away", path)
                self.assertEqual((job["state"], job["error"]), ("failed", "ZK_BRIDGE_MISSING"), job)
                self.assertEqual(len(self.standin.runs()), runs_before, "no PowerShell was started")

    def test_run_past_its_limit_is_killed(self):
        ip = new_address()
        # Every simulated SDK call takes 25 s, past the 18 s of setting the clock.
        self.terminals.put(ip, LatencyMs=25000)
        terminal = self.service.add_terminal(ip)

        job = self.service.run(terminal["id"], "set-time", target_time="2026-12-16 08:30:00")

        self.assertEqual((job["state"], job["error"], job["limit_ms"]), ("failed", "ZK_SDK_TIMEOUT", 18000), job)
        self.assertGreaterEqual(job["elapsed_ms"], 18000)
        args = self.standin.runs(ip)[0]["args"]
        payload, result = value_after(args, "-PayloadFile"), value_after(args, "-ResultFile")
        self.assertTemporaryFile(payload, r"^zunta_zk_\d+\.json$")
        self.assertTemporaryFile(result, r"^zunta_zk_result_\d+\.json$")
        run = self.terminals.runs(ip)[0]
        self.assertEqual(json.loads(run["payload"]["text"])["target_time"], "2026-12-16 08:30:00")
        for path in (payload, result):
            self.assertFalse(os.path.exists(app.linux_path(path)), path + " was left behind")
        self.assertEqual(self.leftover_request_files(), [])
        # The killed run does not live on (the stand-in's own promise, checked so that a stray
        # PowerShell cannot disturb later cases).
        deadline = time.monotonic() + 15
        while fx.pid_alive(run["pid"]) and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertFalse(fx.pid_alive(run["pid"]), "PowerShell still runs after the kill")


    # ---- a forced end during a bridge run --------------------------------------------------------

    def test_forced_end_during_a_bridge_run(self):
        """The setup ends the application with taskkill /F (an update, a reinstall): a bridge
        running then must not keep the port, nor live on."""
        ip = new_address()
        # Every simulated SDK call takes 25 s: the pull hangs well past the kill.
        self.terminals.put(ip, LatencyMs=25000)
        terminal = self.service.add_terminal(ip)
        job = self.service.start(terminal["id"], "logs")
        deadline = time.monotonic() + 60
        while not self.terminals.runs(ip) and time.monotonic() < deadline:
            time.sleep(0.2)
        runs = self.terminals.runs(ip)
        self.assertTrue(runs, "the bridge did not start: %s" % self.service.job(job["id"]))
        self.assertTrue(standin_processes(), "no powershell.exe stand-in runs")

        app.prefix.wine("taskkill", "/IM", "ZUNTA.exe", "/F", check=False, timeout=60)
        self.assertTrue(port_can_be_bound(10), "a bridge still holds the application's port")
        deadline = time.monotonic() + 20
        while (standin_processes() or fx.pid_alive(runs[0]["pid"])) and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertEqual(standin_processes(), [], "powershell.exe outlived the application")
        self.assertFalse(fx.pid_alive(runs[0]["pid"]), "PowerShell outlived the application")

        # Wine's start of a program can flake on a loaded machine: a second try.
        for attempt in (1, 2):
            app.start_application()
            try:
                fx.wb.wait_system_info(60)
                break
            except fx.wb.BenchError:
                if attempt == 2:
                    raise
                app.prefix.wine("taskkill", "/IM", "ZUNTA.exe", "/F", check=False, timeout=60)
        self.service.sign_in()  # sessions end with the application
        self.assertEqual(self.leftover_request_files(), [], "the killed run's files were kept")


def standin_processes():
    """Linux process ids of powershell.exe stand-ins running in this suite's prefix."""
    found = []
    marker = ("WINEPREFIX=" + app.prefix.path).encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as handle:
                command = handle.read()
            with open("/proc/%s/environ" % entry, "rb") as handle:
                environment = handle.read().split(b"\0")
        except OSError:
            continue
        if b"powershell.exe" in command.lower() and marker in environment and fx.pid_alive(int(entry)):
            found.append(int(entry))
    return found


def port_can_be_bound(seconds):
    """Whether the application's port can be listened on again within `seconds`."""
    deadline = time.monotonic() + seconds
    while True:
        probe = socket.socket()
        try:
            probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            probe.bind(("127.0.0.1", fx.PORT))
            probe.listen(1)
            return True
        except OSError:
            if time.monotonic() >= deadline:
                return False
            time.sleep(0.2)
        finally:
            probe.close()


if __name__ == "__main__":
    unittest.main()
