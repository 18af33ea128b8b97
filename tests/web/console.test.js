// The device console page in headless Chromium, against the native application with stand-in
// bridges (fixtures/): add a terminal, test it, pull its attendance, and see results and errors.
// Every wait is bounded. Prints "N passed, N failed" as the closing line.
"use strict";

const { chromium } = require("playwright-core");
const { spawn } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");

const here = __dirname;
const repo = path.resolve(here, "..", "..");
const WAIT_MS = 20000;

function findApp() {
  if (process.env.ZUNTA_APP) return process.env.ZUNTA_APP;
  for (const dir of ["native", "h5", "dev"]) {
    const candidate = path.join(repo, "build", dir, "zuntaapp", "ZUNTA");
    if (fs.existsSync(candidate)) return candidate;
  }
  throw new Error("the native application was not found; build it or set ZUNTA_APP");
}

function startApp(dataRoot) {
  fs.mkdirSync(path.join(dataRoot, "Adapters"), { recursive: true });
  for (const file of ["zk_bridge.ps1", "zk_admin_bridge.ps1"]) {
    fs.copyFileSync(path.join(here, "fixtures", file), path.join(dataRoot, "Adapters", file));
  }
  const app = spawn(findApp(), ["--port", "0", "--data-root", dataRoot,
                                "--powershell", path.join(repo, "tests", "app", "fixtures", "fake_powershell.sh")],
                    { stdio: ["ignore", "pipe", "pipe"] });
  return new Promise((resolve, reject) => {
    let seen = "";
    const timer = setTimeout(() => { app.kill("SIGKILL"); reject(new Error("the application did not start: " + seen)); }, WAIT_MS);
    const onData = (chunk) => {
      seen += chunk;
      const match = /listening (http:\/\/127\.0\.0\.1:(\d+)\/)/.exec(seen);
      if (match) { clearTimeout(timer); resolve({ app, url: match[1], port: Number(match[2]) }); }
    };
    app.stdout.on("data", onData);
    app.stderr.on("data", onData);
    app.on("error", (error) => { clearTimeout(timer); reject(error); });
    app.on("exit", (code) => { clearTimeout(timer); reject(new Error("the application ended with " + code + ": " + seen)); });
  });
}

function check(condition, message) { if (!condition) throw new Error(message); }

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

  ["a page of another origin cannot read the token or change anything", async (page, env) => {
    // localhost and 127.0.0.1 are different origins to the browser.
    await page.goto(env.url.replace("127.0.0.1", "localhost"), { timeout: WAIT_MS });
    const outcome = await page.evaluate(async (target) => {
      const results = {};
      try { await (await fetch(target + "api/session")).json(); results.session = "read"; } catch (e) { results.session = "blocked"; }
      try {
        const r = await fetch(target + "api/terminals", { method: "POST", mode: "no-cors",
          headers: { "Content-Type": "text/plain" }, body: JSON.stringify({ ip: "10.9.9.9" }) });
        results.post = r.type;
      } catch (e) { results.post = "blocked"; }
      return results;
    }, env.url);
    check(outcome.session === "blocked", "another origin read the token");
    const listed = await (await fetch(env.url + "api/terminals", { headers: { "X-ZUNTA-Token": env.token } })).json();
    check(!listed.terminals.some((t) => t.ip === "10.9.9.9"), "a cross-origin post added a terminal");
  }],
];

async function main() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "zunta-web-"));
  let passed = 0, failed = 0, app = null, browser = null;
  const watchdog = setTimeout(() => { console.error("the page tests ran out of time"); process.exit(3); }, 5 * 60 * 1000);
  try {
    const started = await startApp(path.join(root, "data"));
    app = started.app;
    const token = (await (await fetch(started.url + "api/session")).json()).token;
    // A new, empty profile for every run.
    browser = await chromium.launchPersistentContext(path.join(root, "profile"), {
      executablePath: process.env.ZUNTA_CHROMIUM || "/usr/bin/chromium",
      headless: true,
      timeout: WAIT_MS,
      args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync"],
    });
    const page = browser.pages()[0] || await browser.newPage();
    page.setDefaultTimeout(WAIT_MS);
    const pageErrors = [];
    page.on("pageerror", (error) => pageErrors.push(error.message));
    await page.goto(started.url, { timeout: WAIT_MS });
    await page.waitForSelector("body[data-ready='true']", { timeout: WAIT_MS });
    for (const [name, test] of tests) {
      try {
        await test(page, { url: started.url, token });
        if (pageErrors.length) throw new Error("script errors on the page: " + pageErrors.join("; "));
        passed++;
        console.log("ok   " + name);
      } catch (error) {
        failed++;
        console.log("FAIL " + name + "\n     " + String(error.message).split("\n")[0]);
        pageErrors.length = 0;
      }
    }
  } catch (error) {
    failed++;
    console.log("FAIL setting up: " + error.message);
  } finally {
    if (browser) await browser.close().catch(() => {});
    if (app) app.kill("SIGTERM");
    clearTimeout(watchdog);
    fs.rmSync(root, { recursive: true, force: true });
  }
  console.log(`${passed} passed, ${failed} failed`);
  if (process.env.ZUNTA_TEST_COUNTS_DIR) {
    fs.writeFileSync(path.join(process.env.ZUNTA_TEST_COUNTS_DIR, "web.counts"), `${passed} ${failed}\n`);
  }
  process.exitCode = failed === 0 ? 0 : 1;
}

main();
