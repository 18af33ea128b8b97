// Timecards, the payroll export and the Timesheets page for a month, in headless Chromium against
// the native application: a timecard printed to PDF by the browser and read back with pdftotext
// (pages and totals), "print all" for a department (one page per person), a payroll layout
// saved on the Reports page with semicolons and decimal hours, downloaded and read back, and the
// month grouped by person with only the shown people's days asked for. Every wait is bounded.
// Prints "N passed, N failed" as the closing line.
"use strict";

const { parse } = require("csv-parse/sync");
const { execFileSync } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { WAIT_MS, check, firstSignIn, run } = require("./harness.js");

const ADMIN_PASSWORD = "timecard desk password";
const MONTH = "2026-11";  // over, and closed below

async function signIn(url, user, password) {
  const response = await fetch(url + "api/auth/login", {
    method: "POST", headers: { "Content-Type": "application/json", Origin: url.slice(0, -1) },
    body: JSON.stringify({ user_name: user, password }),
    signal: AbortSignal.timeout(WAIT_MS),
  });
  const data = await response.json();
  check(response.status === 200 && data.ok, "the sign-in answered " + response.status);
  const cookie = response.headers.getSetCookie().map((c) => c.split(";")[0].trim()).find((c) => c.startsWith("zunta_session="));
  return { cookie, token: data.request_token };
}

async function call(url, session, method, apiPath, body) {
  const response = await fetch(url + apiPath.slice(1), {
    method, headers: { Cookie: session.cookie, "X-Zunta-Token": session.token, "Content-Type": "application/json",
                       Origin: url.slice(0, -1) },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(WAIT_MS),
  });
  const data = await response.json();
  check(response.status < 400, method + " " + apiPath + " answered " + response.status + " " + JSON.stringify(data));
  return data;
}

// The page printed by the browser as an A4 PDF; the text of each page (pdftotext).
async function printedPages(page) {
  await page.emulateMedia({ media: "print" });
  const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), "zunta-timecard-")), "card.pdf");
  try {
    fs.writeFileSync(file, await page.pdf({ format: "A4" }));
    const text = execFileSync("pdftotext", ["-layout", file, "-"], { encoding: "utf8", timeout: WAIT_MS });
    return text.split("\f").slice(0, -1);  // a form feed ends every page
  } finally {
    await page.emulateMedia({ media: null });
    fs.rmSync(path.dirname(file), { recursive: true, force: true });
  }
}

const tests = [
  ["a timecard prints on one A4 page with its totals, the closed period and lines to sign", async (page, { url, people }) => {
    await page.goto(url + "timecard.html?" + new URLSearchParams({ person_id: people.ann, month: MONTH }));
    await page.waitForSelector("#card-status:has-text('1 timecard ')");
    const pages = await printedPages(page);
    check(pages.length === 1, "one person's month should print on one page, got " + pages.length);
    const text = pages[0];
    for (const expected of [/Timecard: Cook Ann/, /2026-11-01 – 2026-11-30\s+closed/i, /Mon 2026-11-02\s+09:00 \*\s+16:30 \*/,
                            /Totals\s+15:00/, /Employee: date and signature/, /Manager: date and signature/]) {
      check(expected.test(text), "the printed timecard lacks " + expected + ":\n" + text);
    }
    check(!text.includes("Sign out") && !text.includes("Print"), "navigation or buttons were printed");
  }],

  ["print all for a department gives each person their own page", async (page, { url, kitchen }) => {
    await page.goto(url + "timecard.html?" + new URLSearchParams({ department_id: kitchen, month: MONTH }));
    await page.waitForSelector("#card-status:has-text('3 timecards')");
    const pages = await printedPages(page);
    check(pages.length === 3, "three people, three pages expected, got " + pages.length);
    ["Cook Ann", "Cook Ben", "Cook Cid"].forEach((name, index) => {
      const headers = pages[index].match(/Timecard: /g) || [];
      check(headers.length === 1 && pages[index].includes("Timecard: " + name), "page " + (index + 1) + " is not " + name + "'s alone");
    });
  }],

  ["a payroll layout with semicolons and decimal hours is saved, exported and read back", async (page, { url }) => {
    await page.goto(url + "reports.html");
    await page.waitForSelector("body[data-ready='true']");
    await page.fill("#m-month", MONTH);
    await page.dispatchEvent("#m-month", "change");
    check(await page.inputValue("#e-from") === "2026-11-01" && await page.inputValue("#e-to") === "2026-11-30",
          "the export dates do not follow the summary's month");
    await page.fill("#pl-name", "Lohn DE");
    await page.selectOption("#pl-hours", "decimal");
    await page.selectOption("#pl-separator", ";");
    for (const column of ["worked", "name", "days_present"]) {
      await page.selectOption("#pl-add", column);
      await page.click("#pl-add-column");
    }
    await page.click("#pl-columns li[data-key='name'] button[aria-label^='Move up']");
    await page.click("#save-layout");
    await page.waitForSelector("#p-layout option[value='Lohn DE']", { state: "attached" });
    await page.selectOption("#e-department", { label: "Kitchen" });
    const [download] = await Promise.all([page.waitForEvent("download", { timeout: WAIT_MS }), page.click("#download-payroll")]);
    check(download.suggestedFilename() === "payroll_Lohn_DE_2026-11_closed.csv", "file name " + download.suggestedFilename());
    const bytes = fs.readFileSync(await download.path());
    check(bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf, "no byte-order mark");
    const records = parse(bytes, { bom: true, delimiter: ";" });
    check(JSON.stringify(records[0]) === JSON.stringify(["Name", "Worked hours", "Days present"]), "header " + records[0]);
    check(records.length === 4, "one line per person of the department, got " + records.length);
    check(JSON.stringify(records[1]) === JSON.stringify(["Cook Ann", "15.00", "2"]), "Ann's line " + records[1]);
  }],

  ["the Timesheets page shows one person's month on one screen with totals", async (page, { url, people }) => {
    await page.goto(url + "timesheets.html");
    await page.waitForSelector("#sheet-status:has-text('people'), #sheet-status:has-text('person')");
    await page.fill("#s-month", MONTH);
    await page.dispatchEvent("#s-month", "change");
    await page.selectOption("#s-person", String(people.ann));
    await page.click("#show-sheet");
    await page.waitForSelector("#sheet-status:has-text('1 person from 2026-11-01 to 2026-11-30')");
    const group = page.locator("#sheet-table tbody.person-group");
    check(await group.count() === 1, "one person, one group");
    check(await group.locator("tr").count() === 32, "a heading, 30 days and a totals row expected");
    check((await group.locator("tr.totals").textContent()).includes("15:00"), "the month's total is not shown");
    check(await page.locator("#sheet-pager button").count() === 0, "one person's month is paged");
    check((await page.getAttribute("#timecard-link", "href")).includes("person_id=" + people.ann), "no link to the person's timecard");
  }],

  ["everyone's month is grouped by person, a page of people at a time, asking only for those", async (page, { url }) => {
    await page.goto(url + "timesheets.html");
    await page.waitForSelector("#sheet-status:has-text('people')");
    await page.fill("#s-month", MONTH);
    await page.dispatchEvent("#s-month", "change");
    const asked = [];
    const listen = (request) => { if (request.url().includes("/api/timesheets?")) asked.push(new URL(request.url()).searchParams); };
    page.on("request", listen);
    await page.click("#show-sheet");
    await page.waitForSelector("#sheet-status:has-text('13 people from 2026-11-01')");
    page.off("request", listen);
    const groups = page.locator("#sheet-table tbody.person-group");
    check(await groups.count() === 10, "a page of 10 people expected, got " + await groups.count());
    check(await page.locator("#sheet-table tbody.person-group tr.totals").count() === 10, "every person needs a totals row");
    check(asked.length === 10 && asked.every((query) => query.get("person_id")), "asked for " + asked.map(String).join(" | "));
    check((await page.textContent("#sheet-pager")).includes("People 1–10 of 13"), "no pager by people");
    await page.click("#sheet-pager button:has-text('Next people')");
    await page.waitForFunction(() => document.querySelectorAll("#sheet-table tbody.person-group").length === 3);
    check((await page.getAttribute("#timecard-link", "href")).includes("from=2026-11-01"), "print all does not follow the month");
  }],
];

run({
  tests, tmpPrefix: "zunta-web-timecards-", watchdogMinutes: 5, acceptDownloads: true, countsFile: null,
  setup: async (page, url) => {
    await firstSignIn(page, url, ADMIN_PASSWORD);
    const session = await signIn(url, "admin", ADMIN_PASSWORD);
    const kitchen = (await call(url, session, "POST", "/api/departments", { name: "Kitchen" })).department.id;
    const people = {};
    for (const [id, name, key] of [["11", "Cook Ann", "ann"], ["12", "Cook Ben", "ben"], ["13", "Cook Cid", "cid"]]) {
      people[key] = (await call(url, session, "POST", "/api/people", { device_user_id: id, name, department_id: kitchen })).person.id;
    }
    for (let id = 20; id < 30; id++) await call(url, session, "POST", "/api/people", { device_user_id: String(id), name: "Driver " + id });
    for (const time of ["2026-11-02 09:00", "2026-11-02 16:30", "2026-11-03 09:00", "2026-11-03 16:30"]) {
      await call(url, session, "POST", "/api/corrections", { person_id: people.ann, kind: "punch", punch_time: time, reason: "paper list" });
    }
    await call(url, session, "POST", "/api/periods", { month: MONTH });
    return { url, people, kitchen };
  },
});
