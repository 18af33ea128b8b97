// The console pages in headless Chromium, against the native application with stand-in
// bridges (fixtures/): sign in (the first time with the initial password and a forced change),
// add a terminal, test it, pull its attendance, see results and errors, accounts and roles,
// sign-out, idle expiry and other origins.
// Every wait is bounded. Prints "N passed, N failed" as the closing line.
"use strict";

const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { WAIT_MS, INITIAL_PASSWORD, startApp, check, signInOnPage, waitForConsole, signInAndChange, run } =
  require("./harness.js");

const ADMIN_PASSWORD = "front desk password";

async function signOut(page) {
  await page.click("#sign-out");
  await page.waitForURL(/\/login\.html/, { timeout: WAIT_MS });
}

// The service's answer to the page's own kind of call, made from the page with the session's
// request token, as common.js sends it.
function pageCall(page, method, target, body) {
  return page.evaluate(async ([method, target, body]) => {
    const init = { method, headers: { "X-Zunta-Token": localStorage.getItem("zunta.requestToken") || "" }, cache: "no-store" };
    if (body !== undefined) { init.headers["Content-Type"] = "application/json"; init.body = JSON.stringify(body); }
    const r = await fetch(target, init);
    return { status: r.status, data: await r.json().catch(() => null) };
  }, [method, target, body]);
}

const frontDoorTests = [
  ["opening the application shows the sign-in page and nothing of the console", async (page, env) => {
    await page.goto(env.url, { timeout: WAIT_MS });
    await page.waitForURL(/\/login\.html/, { timeout: WAIT_MS });
    await page.waitForSelector("#version:text('5.10.3')", { timeout: WAIT_MS });
    check(!(await page.isVisible("#terminals")), "the console shows before sign-in");
    const answer = await pageCall(page, "GET", "/api/terminals");
    check(answer.status === 401, "the API answered " + answer.status + " before sign-in");
  }],
  ["a wrong password is refused, and repeated failures slow down", async (page) => {
    for (let i = 0; i < 5; i++) {
      await signInOnPage(page, "admin", "wrong password " + i);
      await page.waitForSelector("#sign-in-error:text('The user name or the password is wrong.')", { timeout: WAIT_MS });
      await page.evaluate(() => { document.getElementById("sign-in-error").textContent = ""; });
    }
    await signInOnPage(page, "admin", INITIAL_PASSWORD);
    await page.waitForSelector("#sign-in-error:text('Too many failed sign-ins')", { timeout: WAIT_MS });
    check(await page.isVisible("#sign-in-form"), "the slowed-down sign-in went on");
    await page.waitForTimeout(1100);
  }],
  ["the first sign-in with the initial password must choose a new one", async (page) => {
    await signInOnPage(page, "admin", INITIAL_PASSWORD);
    await page.waitForSelector("#change-form:not([hidden])", { timeout: WAIT_MS });
    check(await page.isHidden("#current-label"), "the current password is asked again");
    const refused = [["short one", "at least 10 characters"], ["my admin password", "not contain the user name"], ["Zunta@510", "not be the initial password"]];
    for (const [password, says] of refused) {
      await page.fill("#new-password", password);
      await page.fill("#new-password-again", password);
      await page.click("#change-password");
      await page.waitForSelector(`#change-error:has-text('${says}')`, { timeout: WAIT_MS });
    }
    const answer = await pageCall(page, "GET", "/api/terminals");
    check(answer.status === 403 && answer.data.error === "password_change_required", "the console was reachable before the change");
    await page.fill("#new-password", ADMIN_PASSWORD);
    await page.fill("#new-password-again", ADMIN_PASSWORD);
    await page.click("#change-password");
    await waitForConsole(page);
    check(new URL(page.url()).pathname === "/", "the console is not shown after the change: " + page.url());
    check((await page.textContent("#signed-in-user")) === "admin (administrator)", "who is signed in is not shown");
  }],
];

const laterTests = [
  ["a program on another port of this host gets the cookie from the browser but cannot use it", async (page, env) => {
    // Browsers send a host's cookies to every port of it; any program may listen on one.
    const http = require("node:http");
    let received = "";
    const stranger = http.createServer((request, response) => {
      received = received || request.headers.cookie || "";
      response.end("<p>elsewhere</p>");
    });
    await new Promise((resolve) => stranger.listen(0, "127.0.0.1", resolve));
    try {
      await page.goto("http://127.0.0.1:" + stranger.address().port + "/", { timeout: WAIT_MS });
      check(/zunta_session=[0-9a-f]{64}/.test(received), "the stranger got no cookie, so this test shows nothing: " + received);
      const cookie = /zunta_session=[0-9a-f]{64}/.exec(received)[0];
      for (const target of ["api/accounts", "api/backups/download?name=zunta-daily-2026-12-16.db", "api/exports/punches.csv"]) {
        const replayed = await fetch(env.url + target, { headers: { Cookie: cookie }, signal: AbortSignal.timeout(WAIT_MS) });
        check(replayed.status === 401, "the cookie alone opened " + target + ": " + replayed.status);
      }
    } finally {
      stranger.close();
    }
    await page.goto(env.url, { timeout: WAIT_MS });
    await waitForConsole(page);
    const own = await pageCall(page, "GET", "/api/accounts");
    check(own.status === 200, "the page's own call answered " + own.status);
  }],
  ["an administrator adds an operator, who sees no administrator action and is refused by the API", async (page) => {
    await page.goto(new URL("/accounts.html", page.url()).href, { timeout: WAIT_MS });
    await page.waitForSelector("body[data-ready='true']", { timeout: WAIT_MS });
    await page.fill("#a-name", "clerk");
    await page.fill("#a-password", "first pass for the operator");
    await page.selectOption("#a-role", "operator");
    await page.click("#add-account");
    await page.waitForSelector("#accounts tr[data-user='clerk']", { timeout: WAIT_MS });
    await signOut(page);
    await signInAndChange(page, "clerk", "first pass for the operator", "own password of the operator");
    check((await page.textContent("#signed-in-user")) === "clerk (operator)", "the operator is not shown as signed in");
    check(!(await page.isVisible("#site-nav a[href='/accounts.html']")), "the operator sees the accounts page link");
    await page.waitForSelector("#terminals tbody tr", { timeout: WAIT_MS });
    await page.locator("#terminals tbody tr button.select-terminal").first().click();
    await page.waitForSelector("button[data-kind='logs']", { state: "visible", timeout: WAIT_MS });
    for (const kind of ["clear-all", "clear-logs", "set-time", "upsert-users"]) {
      check(!(await page.isVisible(`button[data-kind='${kind}']`)), "the operator sees " + kind);
    }
    check(!(await page.isVisible("#add-terminal")), "the operator sees the terminal form");
    const terminals = (await pageCall(page, "GET", "/api/terminals")).data.terminals;
    const refused = await pageCall(page, "POST", "/api/terminals/" + terminals[0].id + "/requests", { kind: "clear-all" });
    check(refused.status === 403, "clear-all by an operator answered " + refused.status);
    const accounts = await pageCall(page, "GET", "/api/accounts");
    check(accounts.status === 403, "the accounts list answered " + accounts.status + " to an operator");
    const page403 = await pageCall(page, "GET", "/api/audit");
    check(page403.status === 403, "the audit trail answered " + page403.status + " to an operator");
  }],
  ["signing out ends the session", async (page) => {
    await signOut(page);
    const answer = await pageCall(page, "GET", "/api/terminals");
    check(answer.status === 401, "after sign-out the API answered " + answer.status);
    await page.goto(new URL("/", page.url()).href, { timeout: WAIT_MS });
    await page.waitForURL(/\/login\.html/, { timeout: WAIT_MS });
  }],
  ["the audit trail shows sign-ins and the operator's refused request, a page at a time", async (page) => {
    await signInOnPage(page, "admin", ADMIN_PASSWORD);
    await waitForConsole(page);
    await page.click("#site-nav a[href='/audit.html']");
    await page.waitForSelector("body[data-ready='true'] #audit tbody tr", { timeout: WAIT_MS });
    const text = await page.textContent("#audit");
    for (const expected of ["sign-in", "failed", "account-create", "refused: operator"]) {
      check(text.includes(expected), "the audit trail lacks " + expected);
    }
    for (const secret of [ADMIN_PASSWORD, INITIAL_PASSWORD, "own password of the operator"]) {
      check(!text.includes(secret), "the audit trail shows a password");
    }
    check(/^1\u2013\d+ of \d+$/.test(await page.textContent("#audit-position")), "no position is shown");
  }],
];

async function addTerminal(page, { name = "", ip, port = "4370", key = "" }) {
  await page.fill("#t-name", name);
  await page.fill("#t-ip", ip);
  await page.fill("#t-port", port);
  await page.fill("#t-key", key);
  await page.click("#add-terminal");
}

function rowOf(page, ip) { return page.locator("#terminals tbody tr", { hasText: ip }); }

async function selectTerminal(page, ip) { await rowOf(page, ip).locator("button.select-terminal").click(); }

// Clicks the request's button and waits until that new job has ended; gives its state, and its
// error text after a colon when it failed.
async function runRequest(page, kind) {
  const before = await page.getAttribute("#job", "data-job-id");
  await page.click(`button[data-kind='${kind}']`);
  await page.waitForFunction(([before, kind]) => {
    const job = document.getElementById("job");
    const state = document.getElementById("job-state").textContent;
    return job.dataset.jobId && job.dataset.jobId !== before && job.dataset.kind === kind &&
           (state === "succeeded" || state === "failed");
  }, [before, kind], { timeout: WAIT_MS });
  const state = await page.textContent("#job-state");
  return state === "failed" ? state + ": " + await page.textContent("#job-error") : state;
}

const tests = [
  ["the page shows the version and no terminal yet", async (page) => {
    await page.waitForSelector("#version:text('5.10.3')", { timeout: WAIT_MS });
    check(await page.isVisible("#no-terminals"), "the empty-list hint is missing");
    check(await page.isHidden("#device"), "device actions shown without a terminal");
  }],

  ["adding a terminal lists it without its communication key", async (page) => {
    await addTerminal(page, { name: "Front <door>", ip: "10.0.0.5", key: "424242" });
    const row = rowOf(page, "10.0.0.5");
    await row.waitFor({ timeout: WAIT_MS });
    const text = await row.textContent();
    check(text.includes("Front <door>"), "the name is not shown as text: " + text);
    check(text.includes("set") && !text.includes("424242"), "the key must show only as set: " + text);
    check(await page.inputValue("#t-key") === "", "the key stays in the form");
    check(await page.isVisible("#device"), "the new terminal is not selected");
  }],

  ["a wrong address is refused with a message", async (page) => {
    await addTerminal(page, { ip: "10.0.0.5 -CommKey 1" });
    await page.waitForSelector("#form-error:visible", { timeout: WAIT_MS });
    check((await page.textContent("#form-error")).includes("address"), "no address message");
    await addTerminal(page, { ip: "10.0.0.5" });
    await page.waitForSelector("#form-error:text('already listed')", { timeout: WAIT_MS });
  }],

  ["testing a terminal shows its status", async (page) => {
    await selectTerminal(page, "10.0.0.5");
    const state = await runRequest(page, "device-test");
    check(state === "succeeded", "the test failed: " + state);
    const summary = await page.textContent("#job-summary");
    check(summary.includes("SIM-0001") && summary.includes("AC800_HIGH_RATE_STATUS"), "status keys missing: " + summary);
    check(await page.isHidden("#job-error"), "an error is shown on success");
  }],

  ["reading users shows them as text in a table", async (page) => {
    const state = await runRequest(page, "users-fast");
    check(state === "succeeded", "the read failed: " + state);
    const rows = page.locator("#job-rows tbody tr");
    check(await rows.count() === 2, "two users expected");
    check((await rows.nth(1).textContent()).includes("<b>Bo</b>"), "a name with markup is not shown as text");
    check(await page.locator("#job-rows b").count() === 0, "markup from the terminal reached the page");
  }],

  ["pulling attendance shows progress, then the counts, and stores each punch once", async (page, env) => {
    const before = await page.getAttribute("#job", "data-job-id");
    await page.click("button[data-kind='logs']");
    await page.waitForFunction((before) => {
      const job = document.getElementById("job");
      return job.dataset.jobId !== before && document.getElementById("job-state").textContent === "running" &&
             /^\d+\.\d s of at most 180\.0 s$/.test(document.getElementById("job-time").textContent);
    }, before, { timeout: WAIT_MS });
    check(await page.textContent("#job-message") === "pulling attendance from the terminal", "no progress message");
    const elapsedBefore = await page.textContent("#job-time");
    await page.waitForFunction((shown) => document.getElementById("job-time").textContent !== shown,
                               elapsedBefore, { timeout: WAIT_MS });
    await page.waitForSelector("#job-state:text('succeeded')", { timeout: WAIT_MS });
    check((await page.textContent("#job-stored")).includes("Received 3 punches, 3 new; 3 stored"),
          "counts: " + await page.textContent("#job-stored"));
    const again = await runRequest(page, "logs");
    check(again === "succeeded", "the second pull failed: " + again);
    check((await page.textContent("#job-stored")).includes("Received 3 punches, 0 new; 3 stored"), "the second pull stored again");
    check((await rowOf(page, "10.0.0.5").locator(".attendance-count").textContent()) === "3", "list count not updated");
    await page.click("#show-attendance");
    await page.waitForSelector("#punch-summary:text('3 punches')", { timeout: WAIT_MS });
    check(await page.locator("#punch-table tbody tr").count() === 3, "three stored punches expected");
    await page.goto(env.url, { timeout: WAIT_MS });
    await page.waitForSelector("body[data-ready='true']", { timeout: WAIT_MS });
  }],

  ["an unreachable terminal shows the bridge's error and what it means", async (page) => {
    await addTerminal(page, { name: "Gate", ip: "10.0.0.66" });
    await rowOf(page, "10.0.0.66").waitFor({ timeout: WAIT_MS });
    await selectTerminal(page, "10.0.0.66");
    const state = await runRequest(page, "device-test");
    check(state === "failed: Error: SDK_CONNECT_FAILED", "the code is not shown as it came: " + state);
    check((await page.textContent("#job-explanation")).includes("communication key"), "no explanation");
  }],

  ["a second request to a busy terminal is refused as busy", async (page) => {
    await addTerminal(page, { name: "Slow", ip: "10.0.0.7" });
    await rowOf(page, "10.0.0.7").waitFor({ timeout: WAIT_MS });
    await selectTerminal(page, "10.0.0.7");
    await page.click("button[data-kind='logs']");
    await page.waitForSelector("#job-state:text('running')", { timeout: WAIT_MS });
    await page.click("button[data-kind='device-test']");
    await page.waitForSelector("#job-error:text('busy')", { timeout: WAIT_MS });
    check((await page.textContent("#job-explanation")).includes("busy"), "no busy explanation");
    await page.waitForFunction(() => document.querySelector("#terminals tbody tr:nth-child(3) .terminal-state")?.textContent === "idle",
                               null, { timeout: WAIT_MS });
  }],

  ["clearing asks first and does nothing when declined", async (page) => {
    await selectTerminal(page, "10.0.0.5");
    const before = await page.textContent("#job-kind");
    page.once("dialog", (dialog) => dialog.dismiss());
    await page.click("button[data-kind='clear-logs']");
    await page.waitForTimeout(300);
    check(await page.textContent("#job-kind") === before, "a declined clearing still started");
    page.once("dialog", (dialog) => dialog.accept());
    const state = await runRequest(page, "clear-logs");
    check(state === "succeeded", "the clearing failed: " + state);
  }],

  ["a page of another origin can neither sign in nor act", async (page, env) => {
    // localhost and 127.0.0.1 are different origins to the browser.
    await page.goto(env.url.replace("127.0.0.1", "localhost") + "login.html", { timeout: WAIT_MS });
    const outcome = await page.evaluate(async ([target, password]) => {
      const results = {};
      const attempt = async (name, path, init) => {
        try { const r = await fetch(target + path, init); results[name] = r.type === "opaque" ? "opaque" : String(r.status); }
        catch (e) { results[name] = "blocked"; }
      };
      const login = JSON.stringify({ user_name: "admin", password });
      await attempt("login", "api/auth/login", { method: "POST", headers: { "Content-Type": "application/json" }, body: login });
      await attempt("loginPlain", "api/auth/login", { method: "POST", mode: "no-cors", headers: { "Content-Type": "text/plain" }, body: login });
      await attempt("post", "api/terminals", { method: "POST", mode: "no-cors", credentials: "include",
        headers: { "Content-Type": "text/plain" }, body: JSON.stringify({ ip: "10.9.9.9" }) });
      return results;
    }, [env.url, ADMIN_PASSWORD]);
    check(outcome.login === "blocked", "another origin's sign-in was answered: " + outcome.login);
    const cookies = await page.context().cookies(env.url.replace("127.0.0.1", "localhost"));
    check(!cookies.some((c) => c.name === "zunta_session"), "another origin got a session cookie");
    await page.goto(env.url, { timeout: WAIT_MS });
    await page.waitForSelector("body[data-ready='true']", { timeout: WAIT_MS });
    const listed = await pageCall(page, "GET", "/api/terminals");
    check(!listed.data.terminals.some((t) => t.ip === "10.9.9.9"), "a cross-origin post added a terminal");
  }],

  ["the sign-in page goes on only to a page of this service", async (page, env) => {
    const here = new URL(env.url);
    const elsewhere = "localhost:" + here.port;  // another origin, on this machine
    // Signed in already, the sign-in page goes straight on to its `next`.
    try {
      for (const [next, expected] of [["/punches.html?terminal_id=1", "/punches.html?terminal_id=1"],
                                      ["//" + elsewhere + "/", "/"], ["http://" + elsewhere + "/", "/"],
                                      ["/\\" + elsewhere + "/", "/"], ["/\t/" + elsewhere + "/", "/"]]) {
        await page.goto(env.url + "login.html?next=" + encodeURIComponent(next), { timeout: WAIT_MS, waitUntil: "commit" });
        await page.waitForURL((url) => url.host !== here.host || url.pathname !== "/login.html",
                              { timeout: WAIT_MS, waitUntil: "commit" });
        const landed = new URL(page.url());
        check(landed.host === here.host && landed.pathname + landed.search === expected,
              JSON.stringify(next) + " led to " + page.url());
      }
    } finally {
      await page.goto(env.url, { timeout: WAIT_MS });
      await page.waitForSelector("body[data-ready='true']", { timeout: WAIT_MS });
    }
  }],
];

// A service whose sessions end after 2 idle seconds.
const idleExpiry = ["a session ends after its idle time", async (page) => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "zunta-web-idle-"));
  const started = await startApp(path.join(root, "data"), ["--session-idle", "2"]);
  try {
    await page.goto(started.url, { timeout: WAIT_MS });
    await signInAndChange(page, "admin", INITIAL_PASSWORD, ADMIN_PASSWORD);
    const fresh = await pageCall(page, "GET", "/api/terminals");
    check(fresh.status === 200, "the new session answered " + fresh.status);
    await page.waitForTimeout(3000);
    const stale = await pageCall(page, "GET", "/api/terminals");
    check(stale.status === 401, "after 3 idle seconds the API answered " + stale.status);
    await page.reload({ timeout: WAIT_MS });
    await page.waitForURL(/\/login\.html/, { timeout: WAIT_MS });
  } finally {
    started.app.kill("SIGTERM");
    fs.rmSync(root, { recursive: true, force: true });
  }
}];

run({ tests: [...frontDoorTests, ...tests, ...laterTests, idleExpiry], tmpPrefix: "zunta-web-",
      watchdogMinutes: 8, countsFile: "web.counts" });
