"""Two applications of two sites on one PostgreSQL database: the real program (its native build)
started twice, each with a data root of its own, both configured for one fresh database of the
test cluster the test command starts.

    python3 tests/e2e-app/test_shared_database.py      (ZUNTA_APP: the program; ZUNTA_TEST_PG_*)

They start at once on the empty database (one of them brings the schema in, both run); both are
asked at once to pull the same terminal (its punches are stored once, and the terminal is never
pulled by both at the same time); a period closed through one refuses changes through the other.
Skipped with a message when the cluster's variables are absent. Every wait is bounded.
"""
import glob
import http.client
import json
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
FAKE_POWERSHELL = os.path.join(REPO, "tests", "app", "fixtures", "fake_powershell.sh")
INITIAL_PASSWORD = os.environ.get("ZUNTA_INITIAL_ADMIN_PASSWORD", "Zunta@510")
ADMIN_PASSWORD = "two sites one database"
PUNCHES = 40
# What a build of the application without a way to PostgreSQL says; the cases are skipped then.
BUILT_WITHOUT_POSTGRES = "this build of the application cannot reach"


def cluster():
    """The test cluster's settings, or None."""
    names = ("HOST", "PORT", "USER", "PASSWORD", "DRIVER")
    values = {name.lower(): os.environ.get("ZUNTA_TEST_PG_" + name, "") for name in names}
    return values if all(values.values()) else None


def psql_program():
    found = shutil.which("psql")
    if found:
        return found
    candidates = sorted(glob.glob("/usr/lib/postgresql/*/bin/psql"))
    if not candidates:
        raise RuntimeError("psql is missing (package postgresql-15)")
    return candidates[-1]


def sql(server, database, text):
    """Runs SQL as the cluster's superuser; the rows as lists of texts."""
    environment = dict(os.environ, PGPASSWORD=server["password"], PGCONNECT_TIMEOUT="10")
    done = subprocess.run(
        [psql_program(), "-X", "-q", "-A", "-t", "-F", "\t", "-v", "ON_ERROR_STOP=1",
         "-h", server["host"], "-p", server["port"], "-U", server["user"], "-d", database, "-c", text],
        env=environ_without_pg(environment), capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        raise RuntimeError("%s: %s" % (text, done.stderr.strip()))
    return [line.split("\t") for line in done.stdout.splitlines() if line]


def environ_without_pg(environment):
    # Variables such as PGDATABASE of the developer's shell must not redirect the test.
    return {k: v for k, v in environment.items() if not k.startswith("PG") or k in ("PGPASSWORD", "PGCONNECT_TIMEOUT")}


def bridge_script(run_log, name):
    """A pull bridge that notes when it runs (in one log for both applications), takes a while,
    and answers the same punches each time."""
    rows = ",".join(
        '{"device_user_id":"%d","punch_time":"2026-11-%02d 08:%02d:00","verify_mode":1,"inout_mode":0,"work_code":0}'
        % (7 + i % 4, 2 + i % 20, i % 60) for i in range(PUNCHES))
    return """while [ $# -gt 0 ]; do
  case "$1" in -Action) action=$2; shift;; -ResultFile) result=$2; shift;; esac
  shift
done
echo "start %(name)s $(date +%%s.%%N)" >> '%(log)s'
sleep 2
echo "end %(name)s $(date +%%s.%%N)" >> '%(log)s'
answer='{"ok":true,"count":%(count)d,"selected_source":"MERGED","rows":[%(rows)s]}'
if [ -n "$result" ]; then printf '%%s' "$answer" > "$result"; else printf '%%s\\n' "$answer"; fi
""" % {"name": name, "log": run_log, "count": PUNCHES, "rows": rows}


class Application:
    """One site's application: its data root, its process, and a signed-in client."""

    def __init__(self, program, folder, name):
        self.program = program
        self.name = name
        self.computer = name.upper() + "-DESK"  # what the other application names when refusing
        self.root = os.path.join(folder, name)
        os.makedirs(self.root)
        self.process = None
        self.port = None
        self.lines = queue.Queue()
        self.output = []
        self.cookie = None
        self.token = None

    def configure(self, server, database):
        connection = "host=%s;port=%s;database=%s;user=%s;tls=disable;driver=%s" % (
            server["host"], server["port"], database, server["user"], server["driver"])
        done = subprocess.run([self.program, "--data-root", self.root, "--configure-database", connection],
                              input=server["password"] + "\n", capture_output=True, text=True, timeout=60)
        if done.returncode == 2 and "unknown option --configure-database" in done.stderr:
            raise unittest.SkipTest("this build of the application cannot be configured for PostgreSQL yet")
        if done.returncode != 0:
            raise AssertionError("--configure-database failed (%d): %s %s" % (done.returncode, done.stdout, done.stderr))
        written = os.path.join(self.root, "Config", "database.json")
        if not os.path.isfile(written):
            raise AssertionError("--configure-database wrote no %s" % written)
        with open(written, encoding="utf-8") as handle:
            if server["password"] in handle.read():
                raise AssertionError("the password stands in the clear in %s" % written)

    def start(self):
        self.process = subprocess.Popen(
            [self.program, "--data-root", self.root, "--port", "0", "--powershell", FAKE_POWERSHELL,
             "--password-iterations", "1000"],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, start_new_session=True,
            env=dict(os.environ, COMPUTERNAME=self.computer))

        def read():
            for line in self.process.stdout:
                self.lines.put(line.rstrip("\n"))
            self.lines.put(None)

        threading.Thread(target=read, daemon=True).start()

    def wait_listening(self, limit=90):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            try:
                line = self.lines.get(timeout=max(0.1, deadline - time.monotonic()))
            except queue.Empty:
                break
            if line is None:
                if any(BUILT_WITHOUT_POSTGRES in seen for seen in self.output):
                    raise unittest.SkipTest("\n".join(self.output))
                raise AssertionError("%s ended before it served (status %s): %s"
                                     % (self.name, self.process.wait(10), "\n".join(self.output)))
            self.output.append(line)
            found = re.search(r"listening http://127\.0\.0\.1:(\d+)", line)
            if found:
                self.port = int(found.group(1))
                return
        raise AssertionError("%s did not serve within %d s: %s" % (self.name, limit, "\n".join(self.output)))

    def stop(self):
        if not self.process or self.process.poll() is not None:
            return
        os.killpg(self.process.pid, signal.SIGTERM)
        try:
            self.process.wait(20)
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait(10)

    def call(self, method, path, body=None):
        """(status, parsed answer) of one request, sent as the application's own page sends it."""
        own = "127.0.0.1:%d" % self.port
        headers = {"Host": own, "Origin": "http://" + own}
        if self.cookie:
            headers["Cookie"] = self.cookie
        if self.token:
            headers["X-Zunta-Token"] = self.token
        data = None
        if body is not None:
            data = json.dumps(body).encode("utf-8")
            headers["Content-Type"] = "application/json"
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        try:
            connection.request(method, path, body=data, headers=headers)
            response = connection.getresponse()
            content = response.read()
            cookie = response.getheader("Set-Cookie")
            if cookie and cookie.startswith("zunta_session="):
                self.cookie = cookie.split(";", 1)[0]
        finally:
            connection.close()
        try:
            answer = json.loads(content) if content else None
        except ValueError:
            answer = content.decode("utf-8", "replace")
        if isinstance(answer, dict) and isinstance(answer.get("request_token"), str):
            self.token = answer["request_token"]
        return response.status, answer

    def sign_in(self, password):
        self.cookie = self.token = None
        return self.call("POST", "/api/auth/login", {"user_name": "admin", "password": password})

    def job_outcome(self, job, limit=60):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            status, answer = self.call("GET", "/api/jobs/%s" % job["id"])
            if status != 200:
                raise AssertionError("job %s: %s %s" % (job["id"], status, answer))
            if answer["job"]["state"] != "running":
                return answer["job"]
            time.sleep(0.1)
        raise AssertionError("job %s still runs after %d s" % (job["id"], limit))


class SharedDatabase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = cluster()
        if not cls.server:
            raise unittest.SkipTest("no test cluster: the test command sets ZUNTA_TEST_PG_HOST, _PORT, _USER, "
                                    "_PASSWORD and _DRIVER (scripts/postgres_cluster.sh starts one)")
        program = os.environ.get("ZUNTA_APP") or os.path.join(REPO, "build", "native", "zuntaapp", "ZUNTA")
        if not os.access(program, os.X_OK):
            raise AssertionError("the application is missing: %s (ZUNTA_APP)" % program)
        cls.folder = tempfile.mkdtemp(prefix="zunta-shared-db-")
        cls.database = "zunta_e2e_%d" % os.getpid()
        sql(cls.server, "postgres", 'DROP DATABASE IF EXISTS "%s" WITH (FORCE)' % cls.database)
        sql(cls.server, "postgres", 'CREATE DATABASE "%s"' % cls.database)
        cls.apps = [Application(program, cls.folder, name) for name in ("north", "south")]
        try:
            for app in cls.apps:
                app.configure(cls.server, cls.database)
            # Both at once on the empty database: one brings the schema in, the other waits for it.
            for app in cls.apps:
                app.start()
            for app in cls.apps:
                app.wait_listening()
            north, south = cls.apps
            status, answer = north.sign_in(INITIAL_PASSWORD)
            if status != 200:
                raise AssertionError("the initial password does not sign in: %s %s" % (status, answer))
            status, answer = north.call("POST", "/api/auth/password",
                                        {"current_password": INITIAL_PASSWORD, "new_password": ADMIN_PASSWORD})
            if status != 200:
                raise AssertionError("the initial password could not be replaced: %s %s" % (status, answer))
            north.sign_in(ADMIN_PASSWORD)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for app in getattr(cls, "apps", []):
            app.stop()
        try:
            sql(cls.server, "postgres", 'DROP DATABASE IF EXISTS "%s" WITH (FORCE)' % cls.database)
        except Exception as error:  # the cluster goes with the test run
            print("could not drop %s: %s" % (cls.database, error), file=sys.stderr)
        shutil.rmtree(cls.folder, ignore_errors=True)

    def rows(self, text):
        return sql(self.server, self.database, text)

    def test_both_started_at_once_on_an_empty_database_and_share_one_schema_and_its_accounts(self):
        for app in self.apps:
            self.assertIsNone(app.process.poll(), "%s ended: %s" % (app.name, "\n".join(app.output)))
        self.assertEqual(self.rows("SELECT count(*) FROM app_accounts"), [["1"]], "one first administrator")
        tables = self.rows("SELECT table_name FROM information_schema.tables WHERE table_schema = 'public'"
                           " AND table_name LIKE 'app\\_%' ORDER BY 1")
        for needed in ("app_accounts", "app_attendance", "app_terminals", "app_sites", "app_pull_locks", "app_audit"):
            self.assertIn([needed], tables)
        south = self.apps[1]
        status, answer = south.sign_in(ADMIN_PASSWORD)
        self.assertEqual(status, 200, "the password changed through the other application signs in: %s" % answer)
        status, _ = south.sign_in(INITIAL_PASSWORD)
        self.assertNotEqual(status, 200, "the replaced initial password no longer signs in")
        south.sign_in(ADMIN_PASSWORD)

    def test_a_terminal_asked_to_pull_from_both_at_once_is_pulled_by_one_and_its_punches_stored_once(self):
        north, south = self.apps
        if not south.cookie:
            south.sign_in(ADMIN_PASSWORD)
        run_log = os.path.join(self.folder, "bridge-runs.log")
        for app in self.apps:
            with open(os.path.join(app.root, "Adapters", "zk_bridge.ps1"), "w") as handle:
                handle.write(bridge_script(run_log, app.name))
        status, answer = north.call("POST", "/api/terminals", {"name": "Gate", "ip": "10.9.0.5", "port": 4370,
                                                               "comm_key": 0})
        self.assertEqual(status, 201, answer)
        terminal = answer["terminal"]["id"]
        status, listed = south.call("GET", "/api/terminals")
        self.assertIn(terminal, [t["id"] for t in listed["terminals"]], "terminals are shared")

        answers = {}

        def ask(app):
            answers[app.name] = app.call("POST", "/api/terminals/%d/requests" % terminal, {"kind": "logs"})

        threads = [threading.Thread(target=ask, args=(app,)) for app in self.apps]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(60)
        outcomes = {}
        for app in self.apps:
            status, answer = answers[app.name]
            if status == 202:
                outcomes[app.name] = app.job_outcome(answer["job"])
            else:
                outcomes[app.name] = {"state": "refused", "status": status, "answer": answer}
        pulled = [name for name, job in outcomes.items() if job.get("state") == "succeeded"
                  and job.get("stored", {}).get("new") == PUNCHES]
        self.assertEqual(len(pulled), 1, "one application pulled and stored the punches: %s" % outcomes)
        other = [job for name, job in outcomes.items() if name not in pulled][0]
        said = json.dumps(other)
        self.assertIn("being pulled", said, "the other says the terminal is being pulled: %s" % other)
        puller = [app for app in self.apps if app.name == pulled[0]][0]
        self.assertIn(puller.computer, said, "and by which computer: %s" % other)

        self.assertEqual(self.rows("SELECT count(*), count(DISTINCT (device_user_id, punch_time)) FROM app_attendance"
                                   " WHERE terminal_id = %d" % terminal), [[str(PUNCHES), str(PUNCHES)]])
        with open(run_log) as handle:
            events = [line.split() for line in handle if line.strip()]
        runs = {}
        for kind, name, at in events:
            runs.setdefault(name, []).append((kind, float(at)))
        spans = sorted((start[1], end[1]) for name in runs for start, end in zip(runs[name][0::2], runs[name][1::2]))
        for earlier, later in zip(spans, spans[1:]):
            self.assertLessEqual(earlier[1], later[0], "the terminal was pulled by both at once: %s" % events)

        # Pulled again later through the other: nothing new, nothing doubled.
        again = north if pulled[0] == "south" else south
        status, answer = again.call("POST", "/api/terminals/%d/requests" % terminal, {"kind": "logs"})
        self.assertEqual(status, 202, answer)
        job = again.job_outcome(answer["job"])
        self.assertEqual(job["state"], "succeeded", job)
        self.assertEqual(job["stored"]["new"], 0, job)
        self.assertEqual(self.rows("SELECT count(*) FROM app_attendance WHERE terminal_id = %d" % terminal),
                         [[str(PUNCHES)]])

    def test_a_period_closed_through_one_is_closed_for_the_other(self):
        north, south = self.apps
        if not south.cookie:
            south.sign_in(ADMIN_PASSWORD)
        status, answer = north.call("POST", "/api/people", {"device_user_id": "31", "name": "Ana"})
        self.assertEqual(status, 201, answer)
        person = answer["person"]["id"]
        status, answer = north.call("POST", "/api/periods", {"month": "2025-10"})
        self.assertEqual(status, 201, answer)

        status, answer = south.call("POST", "/api/corrections", {"person_id": person, "kind": "sick",
                                                                 "date": "2025-10-06", "reason": "flu"})
        self.assertEqual((status, answer.get("error") if isinstance(answer, dict) else answer), (409, "period_closed"))
        status, answer = south.call("POST", "/api/corrections", {"person_id": person, "kind": "sick",
                                                                 "date": "2025-11-06", "reason": "flu"})
        self.assertEqual(status, 201, "an open month still takes changes: %s" % answer)
        self.assertEqual(self.rows("SELECT count(*) FROM app_corrections WHERE person_id = %d" % person), [["1"]])


if __name__ == "__main__":
    unittest.main(verbosity=2)
