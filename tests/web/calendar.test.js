// Holidays and leave in headless Chromium: a public holiday and a week of leave are each
// entered in one step on their page and show in the timesheet and in the monthly summary; a
// holiday file with a bad line is refused whole, the line named. Every wait is bounded.
// Prints "N passed, N failed" as the closing line.
"use strict";

const { WAIT_MS, check, firstSignIn, run } = require("./harness.js");

const ADMIN_PASSWORD = "holiday desk password";

function isoDate(date) {
  return date.getFullYear() + "-" + String(date.getMonth() + 1).padStart(2, "0") + "-" + String(date.getDate()).padStart(2, "0");
}
function addDays(date, days) {
  const next = new Date(date);
  next.setDate(next.getDate() + days);
  return next;
}

// A Monday three weeks back: the week of leave; the holiday is the Tuesday after it. All these
// days are over, so nobody's day is still "open".
const today = new Date();
const monday = addDays(today, -((today.getDay() + 6) % 7) - 21);
const LEAVE_FROM = isoDate(monday), LEAVE_TO = isoDate(addDays(monday, 6));
const HOLIDAY = isoDate(addDays(monday, 8));
const MONTH = HOLIDAY.slice(0, 7);

async function call(page, method, apiPath, body) {
  return page.evaluate(async ([m, p, b]) => (await zunta.api(m, p, b)).data, [method, apiPath, body]);
}

// "date:status" of the person's days on the Timesheets page from `from` to `to` (the status's
// first word: "holiday", "leave", "off", ...).
async function timesheetStatuses(page, url, from, to, name) {
  await page.goto(url + "timesheets.html");
  await page.waitForSelector("#sheet-status:has-text(' from ')", { timeout: WAIT_MS });
  await page.fill("#s-from", from);
  await page.fill("#s-to", to);
  await page.click("#show-sheet");
  await page.waitForSelector(`#sheet-status:has-text('from ${from} to ${to}')`, { timeout: WAIT_MS });
  return page.$$eval("#sheet-table tbody.person-group", (groups, who) => groups
    .filter((group) => group.rows[0].textContent.includes(who))
    .flatMap((group) => [...group.rows])
    .filter((row) => row.cells.length > 4 && /^\d{4}-\d\d-\d\d$/.test(row.cells[0].textContent))
    .map((row) => row.cells[0].textContent + ":" + row.cells[1].textContent.split(":")[0]), name);
}

const tests = [
  ["the page is in the navigation", async (page, { url }) => {
    await page.goto(url + "timesheets.html");
    await page.click("#site-nav a:has-text('Holidays and leave')");
    await page.waitForSelector("body[data-ready='true']", { timeout: WAIT_MS });
    check(await page.getAttribute("#site-nav a[aria-current='page']", "href") === "/calendar.html", "the page is not marked");
    check(await page.locator("#types-table tbody tr").count() === 3, "the three leave types are not listed");
  }],

  ["a holiday is entered in one step and the timesheet shows it", async (page, { url }) => {
    await page.goto(url + "calendar.html");
    await page.waitForSelector("body[data-ready='true']", { timeout: WAIT_MS });
    await page.fill("#h-date", HOLIDAY);
    await page.fill("#h-name", "Founders' <b>Day</b>");
    await page.click("#add-holiday");
    await page.waitForSelector(`#holidays-table tbody tr:has-text('${HOLIDAY}')`, { timeout: WAIT_MS });
    check(await page.locator("#holidays-table tbody b").count() === 0, "a holiday's name reached the page as markup");
    const statuses = await timesheetStatuses(page, url, HOLIDAY, HOLIDAY, "Ana Lima");
    check(statuses.join() === HOLIDAY + ":holiday", "the timesheet shows " + statuses.join());
    const row = page.locator("#sheet-table tbody.person-group", { hasText: "Ana Lima" });
    check((await row.textContent()).includes("Founders' <b>Day</b>"), "the holiday's name is not on the day");
  }],

  ["a week of leave is entered in one step; the weekend stays off", async (page, { url }) => {
    await page.goto(url + "calendar.html");
    await page.waitForSelector("body[data-ready='true']", { timeout: WAIT_MS });
    await page.selectOption("#l-person", { label: "7 Ana Lima" });
    await page.selectOption("#l-type", { label: "Annual leave" });
    await page.fill("#l-from", LEAVE_FROM);
    await page.fill("#l-to", LEAVE_TO);
    await page.fill("#l-reason", "summer trip");
    await page.click("#add-leave");
    await page.waitForSelector("#leave-status:has-text('Entered: 5 working days of Annual leave')", { timeout: WAIT_MS });
    await page.waitForSelector(`#leave-table tbody tr:has-text('${LEAVE_FROM}'):has-text('summer trip')`, { timeout: WAIT_MS });

    await page.fill("#l-reason", "summer trip");
    await page.click("#add-leave");  // the same week again: the days are named, nothing is stored twice
    await page.waitForSelector("#leave-error:visible", { timeout: WAIT_MS });
    check((await page.textContent("#leave-error")).includes(LEAVE_FROM), "the refusal does not name the days");

    const statuses = await timesheetStatuses(page, url, LEAVE_FROM, LEAVE_TO, "Ana Lima");
    const expected = [0, 1, 2, 3, 4, 5, 6].map((d) => isoDate(addDays(monday, d)) + ":" + (d < 5 ? "leave" : "off"));
    check(statuses.join() === expected.join(), "the timesheet shows " + statuses.join());
  }],

  ["the monthly summary counts the leave days and the holiday", async (page, { url }) => {
    let leaveDays = 0;
    for (let d = 0; d < 5; d++) if (isoDate(addDays(monday, d)).startsWith(MONTH)) leaveDays++;
    await page.goto(url + "reports.html");
    await page.fill("#m-month", MONTH);
    await page.click("#show-summary");
    const row = page.locator("#summary-table tbody tr", { hasText: "Ana Lima" });
    await row.waitFor({ timeout: WAIT_MS });
    await page.waitForFunction(([text]) => [...document.querySelectorAll("#summary-table tbody tr")]
      .some((r) => r.textContent.includes("Ana Lima") && r.textContent.includes(text)), [leaveDays + " / 1 / 0"], { timeout: WAIT_MS });
  }],

  ["a holiday file with a bad line is refused whole, the line named", async (page, { url }) => {
    await page.goto(url + "calendar.html");
    await page.waitForSelector("body[data-ready='true']", { timeout: WAIT_MS });
    const year = HOLIDAY.slice(0, 4);
    const before = await page.locator("#holidays-table tbody tr").count();
    await page.setInputFiles("#i-file", { name: "holidays.csv", mimeType: "text/csv",
                                           buffer: Buffer.from(`date,name\n${year}-12-24,Christmas Eve\n${year}-12-32,Nothing\n`) });
    await page.click("#import-holidays");
    await page.waitForSelector("#import-problems li", { timeout: WAIT_MS });
    check((await page.textContent("#import-problems")).includes(`line 3: "${year}-12-32" is not a date yyyy-MM-dd`),
          "the bad line is not named: " + await page.textContent("#import-problems"));
    const listed = await call(page, "GET", "/api/holidays?year=" + year);
    check(listed.holidays.length === before, "part of the file was imported");
  }],
];

run({
  tests, tmpPrefix: "zunta-web-calendar-", watchdogMinutes: 5,
  setup: async (page, url) => {
    await firstSignIn(page, url, ADMIN_PASSWORD);
    const added = await call(page, "POST", "/api/people", { device_user_id: "7", name: "Ana Lima" });
    check(added.ok, "the person was not added: " + JSON.stringify(added));
    return { url };
  },
});
