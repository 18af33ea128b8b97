// The Terminals, Punches and Backups pages in headless Chromium, against the native application
// with the stand-in bridges (fixtures/), signed in: probe before adding, edit, automatic pulls
// seen on the page, the clock, removal that keeps punches, punch paging, backup download. Every
// wait is bounded. Prints "N passed, N failed" as the closing line.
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
const ADMIN_PASSWORD = "operations desk password";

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
                                "--powershell", path.join(repo, "tests", "app", "fixtures", "fake_powershell.sh"),
                                // Quick hashes for the passwords the tests choose; the machine may be busy.
                                "--password-iterations", "1000"],
                    { stdio: ["ignore", "pipe", "pipe"] });
  return new Promise((resolve, reject) => {
    let seen = "";
    const timer = setTimeout(() => { app.kill("SIGKILL"); reject(new Error("the application did not start: " + seen)); }, WAIT_MS);
    const onData = (chunk) => {
      seen += chunk;
      const match = /listening (http:\/\/127\.0\.0\.1:(\d+)\/)/.exec(seen);
      if (match) { clearTimeout(timer); resolve({ app, url: match[1] }); }
    };
    app.stdout.on("data", onData);
    app.stderr.on("data", onData);
    app.on("error", (error) => { clearTimeout(timer); reject(error); });
    app.on("exit", (code) => { clearTimeout(timer); reject(new Error("the application ended with " + code + ": " + seen)); });
  });
}

function check(condition, message) { if (!condition) throw new Error(message); }

function rowOf(page, ip) { return page.locator("#terminals tbody tr", { has: page.locator("td", { hasText: new RegExp("^" + ip.replace(/\./g, "\\.") + "$") }) }); }

async function openPage(page, url) {
  await page.goto(url, { timeout: WAIT_MS });
  await page.waitForSelector("body[data-ready='true']", { timeout: WAIT_MS });
}

// Signs in on the sign-in page with a password that must be changed, and chooses `next`; ends
// on a console page.
async function signInAndChange(page, user, password, next) {
  await page.waitForSelector("#sign-in-form:not([hidden])", { timeout: WAIT_MS });
  await page.fill("#user-name", user);
  await page.fill("#password", password);
  await page.click("#sign-in");
  await page.waitForSelector("#change-form:not([hidden])", { timeout: WAIT_MS });
  await page.fill("#new-password", next);
  await page.fill("#new-password-again", next);
  await page.click("#change-password");
  await page.waitForURL((url) => !url.pathname.startsWith("/login.html"), { timeout: WAIT_MS });
  await page.waitForSelector("body[data-ready='true'] #site-nav", { timeout: WAIT_MS });
}

async function fillTerminal(page, { name = "", ip, port = "4370" }) {
  await page.fill("#t-name", name);
  await page.fill("#t-ip", ip);
  await page.fill("#t-port", port);
}

async function waitForJobEnd(page, kind) {
  await page.waitForFunction((kind) => {
    const state = document.getElementById("job-state").textContent;
    return document.getElementById("job").dataset.kind === kind && (state === "succeeded" || state === "failed");
  }, kind, { timeout: WAIT_MS });
  return page.textContent("#job-state");
}

async function addAndPull(page, ip, name) {
  await fillTerminal(page, { name, ip });
  await page.click("#add-terminal");
  await rowOf(page, ip).waitFor({ timeout: WAIT_MS });
  await rowOf(page, ip).locator("button.select-terminal").click();
  await page.click("button[data-kind='logs']");
  check(await waitForJobEnd(page, "logs") === "succeeded", "the pull of " + ip + " failed");
}

const tests = [
  ["an address is probed before it is added, and a silent one says why", async (page) => {
    await fillTerminal(page, { ip: "10.0.0.5" });
    await page.click("#probe-address");
    await page.waitForSelector("#probe-result[data-state='succeeded']", { timeout: WAIT_MS });
    const answered = await page.textContent("#probe-result");
    check(answered.includes("AC800") && answered.includes("SIM-0001"), "the probe's answer is not shown: " + answered);
    await fillTerminal(page, { ip: "10.0.0.66" });
    await page.click("#probe-address");
    await page.waitForSelector("#probe-result[data-state='failed']", { timeout: WAIT_MS });
    check((await page.textContent("#probe-result")).includes("SDK_CONNECT_FAILED"), "the failure is not shown");
    check(await page.locator("#terminals tbody tr").count() === 0, "a probe added a terminal");
  }],

  ["an edited terminal keeps its punches", async (page) => {
    await addAndPull(page, "10.0.0.5", "Front");
    await rowOf(page, "10.0.0.5").locator("button.edit-terminal").click();
    check(await page.inputValue("#t-ip") === "10.0.0.5", "the form does not hold the terminal");
    await page.fill("#t-name", "Front door");
    await page.fill("#t-ip", "10.0.0.9");
    await page.click("#add-terminal");
    const row = rowOf(page, "10.0.0.9");
    await row.waitFor({ timeout: WAIT_MS });
    check((await row.textContent()).includes("Front door"), "the new name is not shown");
    check(await row.locator(".attendance-count").textContent() === "3", "the punches did not stay with the terminal");
    check(await page.locator("#terminals tbody tr").count() === 1, "editing added a terminal");
    check(await page.textContent("#add-terminal") === "Add terminal", "the form stays in edit mode");
  }],

  ["users read from a terminal show their privilege in words", async (page) => {
    await rowOf(page, "10.0.0.9").locator("button.select-terminal").click();
    await page.click("button[data-kind='users-fast']");
    check(await waitForJobEnd(page, "users-fast") === "succeeded", "the read failed");
    const text = await page.textContent("#job-rows");
    check(text.includes("administrator") && text.includes("user"), "privilege not in words: " + text);
    check((await page.textContent("#job-kind")) === "reading users", "an internal action name is shown: " + await page.textContent("#job-kind"));
  }],

  ["a drifted clock is flagged after a test and set from this computer in one click", async (page) => {
    await page.click("button[data-kind='device-test']");
    check(await waitForJobEnd(page, "device-test") === "succeeded", "the test failed");
    const row = rowOf(page, "10.0.0.9");
    await page.waitForFunction(() => document.querySelector("#terminals .clock")?.textContent.includes("2026-12-16 09:00:00"),
                               null, { timeout: WAIT_MS });
    check(await row.locator(".clock.drifted").count() === 1, "a clock far off is not flagged");
    await page.click("#set-clock");
    check(await waitForJobEnd(page, "set-time") === "succeeded", "the clock setting failed");
    await page.waitForFunction(() => document.querySelector("#terminals .clock")?.textContent.includes("same as this computer"),
                               null, { timeout: WAIT_MS });
    check(await row.locator(".clock.drifted").count() === 0, "the flag stays after the setting");
  }],

  ["an automatic pull is seen on the page with its outcome and the next one", async (page) => {
    await fillTerminal(page, { name: "Yard", ip: "10.0.0.12" });
    await page.click("#add-terminal");
    const row = rowOf(page, "10.0.0.12");
    await row.waitFor({ timeout: WAIT_MS });
    check(await row.locator(".last-pull").textContent() === "never", "a new terminal was pulled");
    check(await row.locator(".next-pull").textContent() === "off", "automatic pulls are on by default");
    await row.locator("button.select-terminal").click();
    await page.fill("#pull-interval", "3");
    await page.click("#save-schedule");
    await page.waitForSelector("#schedule-error:visible", { timeout: WAIT_MS });
    await page.fill("#pull-interval", "5");
    await page.click("#save-schedule");
    // Nobody asks: the schedule pulls and the list follows on its own.
    await page.waitForFunction(() => {
      const row = [...document.querySelectorAll("#terminals tbody tr")].find((r) => r.textContent.includes("10.0.0.12"));
      return row && row.querySelector(".last-pull").textContent.includes("3 new");
    }, null, { timeout: WAIT_MS });
    check(await row.locator(".next-pull").textContent() !== "off", "the next pull is not shown");
    check((await page.textContent("#pull-status")).includes("Next automatic pull"), "the terminal's pull state is missing");
  }],

  ["the terminal list sorts by a column, and back", async (page) => {
    const addresses = () => page.$$eval("#terminals tbody tr", (rows) => rows.map((r) => r.cells[2].textContent));
    await page.click("#terminals button.sort[data-sort='ip']");
    check((await addresses()).join() === "10.0.0.9,10.0.0.12", "ascending: " + await addresses());
    await page.keyboard.press("Enter");
    check((await addresses()).join() === "10.0.0.12,10.0.0.9", "descending: " + await addresses());
  }],

  ["removal keeps the punches unless asked, after a warning", async (page, env) => {
    const row = rowOf(page, "10.0.0.9");
    await row.locator("button.remove-terminal").click();
    check(await page.isVisible("#remove-dialog"), "no warning before removal");
    check((await page.textContent("#remove-dialog")).includes("3 stored punches are kept"), "the dialog does not say the punches stay");
    await page.click("#remove-confirm");
    await row.waitFor({ state: "detached", timeout: WAIT_MS });
    await openPage(page, env.url + "punches.html");
    await page.waitForSelector("#punch-table tbody tr", { timeout: WAIT_MS });
    const text = await page.textContent("#punch-table");
    check(text.includes("Front door (removed)"), "the kept punches do not name their removed terminal: " + text);

    await openPage(page, env.url);
    const yard = rowOf(page, "10.0.0.12");
    await yard.locator("button.remove-terminal").click();
    await page.check("#remove-punches");
    page.once("dialog", (dialog) => dialog.accept());
    await page.click("#remove-confirm");
    await yard.waitFor({ state: "detached", timeout: WAIT_MS });
    await openPage(page, env.url + "punches.html");
    check(!(await page.textContent("#punch-table")).includes("Yard"), "punches asked to go were kept");
  }],

  ["punches page through a year newest first, with modes in words and text kept as text", async (page, env) => {
    await openPage(page, env.url);
    await addAndPull(page, "10.0.0.8", "Hall");
    await openPage(page, env.url + "punches.html");
    await page.selectOption("#p-terminal", { label: "Hall (10.0.0.8)" });
    await page.selectOption("#p-limit", "50");
    await page.click("#p-show");
    await page.waitForSelector("#p-page:text('Page 1 of 3')", { timeout: WAIT_MS });
    const rows = page.locator("#punch-table tbody tr");
    check(await rows.count() === 50, "fifty punches a page");
    check((await rows.first().textContent()).startsWith("2026-12-13"), "not newest first: " + await rows.first().textContent());
    const firstPage = await page.textContent("#punch-table tbody");
    check(firstPage.includes("fingerprint") && firstPage.includes("check-out") && firstPage.includes("check-in"),
          "modes not in words");
    await page.click("#p-older");
    await page.waitForSelector("#p-page:text('Page 2 of 3')", { timeout: WAIT_MS });
    check(await page.textContent("#punch-table tbody") !== firstPage, "the second page repeats the first");
    await page.click("#p-older");
    await page.waitForSelector("#p-page:text('Page 3 of 3')", { timeout: WAIT_MS });
    check(await rows.count() === 30, "the last page holds the rest");
    const last = await rows.last().textContent();
    check(last.includes("<i>9</i>") && last.includes("card") && last.includes("overtime in"), "the oldest punch: " + last);
    check(await page.locator("#punch-table i").count() === 0, "markup from a terminal reached the page");
    check(await page.isDisabled("#p-older"), "there is no page after the last");
    await page.click("#p-newer");
    await page.waitForSelector("#p-page:text('Page 2 of 3')", { timeout: WAIT_MS });

    await page.fill("#p-user", "003");
    await page.click("#p-show");
    await page.waitForSelector("#punch-summary:text('19 punches')", { timeout: WAIT_MS });
  }],

  ["backups are listed and one downloads as an SQLite database", async (page, env) => {
    await openPage(page, env.url + "backups.html");
    await page.waitForSelector("#backup-table tbody tr", { timeout: WAIT_MS });
    check((await page.textContent("#backup-table")).includes("daily"), "the day's backup is not listed");
    const [download] = await Promise.all([page.waitForEvent("download", { timeout: WAIT_MS }),
                                          page.click("button.download-backup")]);
    const file = await download.path();
    const header = fs.readFileSync(file).subarray(0, 15).toString("latin1");
    check(header === "SQLite format 3", "the download is no database: " + JSON.stringify(header));
    check(download.suggestedFilename().startsWith("zunta-daily-"), "the file name: " + download.suggestedFilename());
    const nav = await page.textContent("#site-nav");
    check(nav.includes("Terminals") && nav.includes("Punches") && nav.includes("Backups"), "navigation: " + nav);
  }],
];

async function main() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "zunta-web-ops-"));
  let passed = 0, failed = 0, app = null, browser = null;
  const watchdog = setTimeout(() => { console.error("the page tests ran out of time"); process.exit(3); }, 5 * 60 * 1000);
  try {
    const started = await startApp(path.join(root, "data"));
    app = started.app;
    browser = await chromium.launchPersistentContext(path.join(root, "profile"), {
      executablePath: process.env.ZUNTA_CHROMIUM || "/usr/bin/chromium",
      headless: true,
      timeout: WAIT_MS,
      acceptDownloads: true,
      args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync"],
    });
    const page = browser.pages()[0] || await browser.newPage();
    page.setDefaultTimeout(WAIT_MS);
    const pageErrors = [];
    page.on("pageerror", (error) => pageErrors.push(error.message));
    // No session yet: the console leads to the sign-in page, where the first sign-in must
    // choose a new password.
    await page.goto(started.url, { timeout: WAIT_MS });
    await page.waitForURL(/\/login\.html/, { timeout: WAIT_MS });
    await signInAndChange(page, "admin", INITIAL_PASSWORD, ADMIN_PASSWORD);
    check(new URL(page.url()).pathname === "/", "the sign-in did not lead back to the terminals page: " + page.url());
    for (const [name, test] of tests) {
      try {
        await test(page, { url: started.url });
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
    fs.writeFileSync(path.join(process.env.ZUNTA_TEST_COUNTS_DIR, "web-operations.counts"), `${passed} ${failed}\n`);
  }
  process.exitCode = failed === 0 ? 0 : 1;
}

main();
