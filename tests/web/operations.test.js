// The Terminals, Punches and Backups pages in headless Chromium, against the native application
// with the stand-in bridges (fixtures/), signed in: probe before adding, edit, automatic pulls
// seen on the page, the clock, removal that keeps punches, punch paging, backup download. Every
// wait is bounded. Prints "N passed, N failed" as the closing line.
"use strict";

const fs = require("node:fs");
const { WAIT_MS, check, firstSignIn, run } = require("./harness.js");

const ADMIN_PASSWORD = "operations desk password";

function rowOf(page, ip) { return page.locator("#terminals tbody tr", { has: page.locator("td", { hasText: new RegExp("^" + ip.replace(/\./g, "\\.") + "$") }) }); }

async function openPage(page, url) {
  await page.goto(url, { timeout: WAIT_MS });
  await page.waitForSelector("body[data-ready='true']", { timeout: WAIT_MS });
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

run({
  tests, tmpPrefix: "zunta-web-ops-", watchdogMinutes: 5, acceptDownloads: true, countsFile: "web-operations.counts",
  setup: async (page, url) => {
    await firstSignIn(page, url, ADMIN_PASSWORD);
    check(new URL(page.url()).pathname === "/", "the sign-in did not lead back to the terminals page: " + page.url());
    return { url };
  },
});
