// What the page test files share: the native application with stand-in bridges (fixtures/), a
// headless Chromium, the sign-in with its forced password change, and the pass/fail counting.
// Not named *.test.js, so run.sh does not run it on its own.
"use strict";

const { chromium } = require("playwright-core");
const { spawn } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");

const here = __dirname;
const repo = path.resolve(here, "..", "..");
const WAIT_MS = 20000;
const INITIAL_PASSWORD = process.env.ZUNTA_INITIAL_ADMIN_PASSWORD || "Zunta@510";

function findApp() {
  if (process.env.ZUNTA_APP) return process.env.ZUNTA_APP;
  for (const dir of ["native", "h5", "dev"]) {
    const candidate = path.join(repo, "build", dir, "zuntaapp", "ZUNTA");
    if (fs.existsSync(candidate)) return candidate;
  }
  throw new Error("the native application was not found; build it or set ZUNTA_APP");
}

// Starts the application on `dataRoot`; resolves once it prints where it listens.
function startApp(dataRoot, extraArgs = []) {
  fs.mkdirSync(path.join(dataRoot, "Adapters"), { recursive: true });
  for (const file of ["zk_bridge.ps1", "zk_admin_bridge.ps1"]) {
    fs.copyFileSync(path.join(here, "fixtures", file), path.join(dataRoot, "Adapters", file));
  }
  const app = spawn(findApp(), ["--port", "0", "--data-root", dataRoot,
                                "--powershell", path.join(repo, "tests", "app", "fixtures", "fake_powershell.sh"),
                                // Quick hashes for the passwords the tests choose; the machine may be busy.
                                "--password-iterations", "1000", ...extraArgs],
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

async function signInOnPage(page, user, password) {
  await page.waitForSelector("#sign-in-form:not([hidden])", { timeout: WAIT_MS });
  await page.fill("#user-name", user);
  await page.fill("#password", password);
  await page.click("#sign-in");
}

// A console page (not the sign-in page) has finished loading.
async function waitForConsole(page) {
  await page.waitForURL((url) => !url.pathname.startsWith("/login.html"), { timeout: WAIT_MS });
  await page.waitForSelector("body[data-ready='true'] #site-nav", { timeout: WAIT_MS });
}

// Signs in with a password that must be changed, and chooses `next`; ends on a console page.
async function signInAndChange(page, user, password, next) {
  await signInOnPage(page, user, password);
  await page.waitForSelector("#change-form:not([hidden])", { timeout: WAIT_MS });
  await page.fill("#new-password", next);
  await page.fill("#new-password-again", next);
  await page.click("#change-password");
  await waitForConsole(page);
}

// No session yet: the console leads to the sign-in page, where the first sign-in must choose a
// new password.
async function firstSignIn(page, url, next) {
  await page.goto(url, { timeout: WAIT_MS });
  await page.waitForURL(/\/login\.html/, { timeout: WAIT_MS });
  await signInAndChange(page, "admin", INITIAL_PASSWORD, next);
}

// Starts the application and a browser with a new, empty profile, runs `setup(page, url)` (its
// result is the env each test gets), then each [name, test] in order; prints one line per test
// and "N passed, N failed" last. With ZUNTA_TEST_COUNTS_DIR set and a `countsFile`, writes
// "<passed> <failed>" there too.
async function run({ tests, tmpPrefix, watchdogMinutes, acceptDownloads = false, countsFile = null,
                     setup = async (page, url) => ({ url }) }) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), tmpPrefix));
  let passed = 0, failed = 0, app = null, browser = null;
  const watchdog = setTimeout(() => { console.error("the page tests ran out of time"); process.exit(3); }, watchdogMinutes * 60 * 1000);
  try {
    const started = await startApp(path.join(root, "data"));
    app = started.app;
    browser = await chromium.launchPersistentContext(path.join(root, "profile"), {
      executablePath: process.env.ZUNTA_CHROMIUM || "/usr/bin/chromium",
      headless: true,
      timeout: WAIT_MS,
      ...(acceptDownloads ? { acceptDownloads: true } : {}),
      args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync"],
    });
    const page = browser.pages()[0] || await browser.newPage();
    page.setDefaultTimeout(WAIT_MS);
    const pageErrors = [];
    page.on("pageerror", (error) => pageErrors.push(error.message));
    const env = await setup(page, started.url);
    for (const [name, test] of tests) {
      try {
        await test(page, env);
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
  if (countsFile && process.env.ZUNTA_TEST_COUNTS_DIR) {
    fs.writeFileSync(path.join(process.env.ZUNTA_TEST_COUNTS_DIR, countsFile), `${passed} ${failed}\n`);
  }
  process.exitCode = failed === 0 ? 0 : 1;
}

module.exports = { WAIT_MS, INITIAL_PASSWORD, findApp, startApp, check, signInOnPage, waitForConsole,
                   signInAndChange, firstSignIn, run };
