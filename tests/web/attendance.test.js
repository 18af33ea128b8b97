// The attendance pages in headless Chromium, against the native application with stand-in
// bridges (fixtures/): signing in, people from a users read, a timesheet from pulled punches, a
// correction, and an export downloaded and read back with a CSV reader. Every wait is bounded.
// Prints "N passed, N failed" as the closing line.
"use strict";

const { parse } = require("csv-parse/sync");
const fs = require("node:fs");
const { WAIT_MS, check, firstSignIn, signInAndChange, run } = require("./harness.js");

const PUNCH_DAY = "2026-12-16";  // the day of the stand-in terminal's punches
const ADMIN_PASSWORD = "attendance desk password";

// Signs in through the API; gives the session cookie ("zunta_session=...") and the request token
// for the calls below.
async function signIn(url, user, password) {
  const response = await fetch(url + "api/auth/login", {
    method: "POST", headers: { "Content-Type": "application/json", Origin: url.slice(0, -1) },
    body: JSON.stringify({ user_name: user, password }),
    signal: AbortSignal.timeout(WAIT_MS),
  });
  const data = await response.json();
  check(response.status === 200 && data.ok, "the sign-in answered " + response.status + " " + JSON.stringify(data));
  check(!data.user.must_change_password, "the account must still change its password");
  const cookie = response.headers.getSetCookie().map((c) => c.split(";")[0].trim())
    .find((c) => /^zunta_session=[0-9a-f]{64}$/.test(c));
  check(cookie, "the sign-in set no session cookie");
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

// Waits for a device request to end, through the API.
async function finished(url, cookie, job) {
  const deadline = Date.now() + WAIT_MS;
  while (Date.now() < deadline) {
    const data = await call(url, cookie, "GET", "/api/jobs/" + job.id);
    if (data.job.state !== "running") return data.job;
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  throw new Error("the request did not end");
}

const tests = [
  ["the navigation leads to the attendance pages", async (page, { url }) => {
    await page.goto(url + "people.html");
    for (const label of ["Terminals", "People", "Timesheets", "Reports"]) {
      check(await page.locator("#site-nav a", { hasText: label }).count() === 1, "no link to " + label);
    }
    check(await page.getAttribute("#site-nav a[aria-current='page']", "href") === "/people.html", "the current page is not marked");
  }],

  ["reading a terminal's people fills the list, names as text", async (page, { url }) => {
    await page.goto(url + "people.html");
    await page.waitForSelector("#read-roster:not([disabled])");
    await page.click("#read-roster");
    await page.waitForSelector("#roster-status:has-text('2 new')", { timeout: WAIT_MS });
    const rows = page.locator("#people-table tbody tr");
    await page.waitForFunction(() => document.querySelectorAll("#people-table tbody tr").length === 2);
    check((await rows.nth(0).textContent()).includes("Ana Lima"), "Ana is missing");
    check((await rows.nth(1).textContent()).includes("<b>Bo</b>"), "a name with markup is not shown as text");
    check(await page.locator("#people-table tbody b").count() === 0, "markup from the terminal reached the page");
  }],

  ["a person is put in a department from the keyboard", async (page, { url }) => {
    await page.goto(url + "people.html");
    await page.fill("#d-name", "Kitchen");
    await page.press("#d-name", "Enter");
    await page.waitForSelector("#p-department option:has-text('Kitchen')", { state: "attached" });
    await page.locator("#people-table tbody tr").nth(0).locator("button.edit-person").focus();
    await page.keyboard.press("Enter");
    await page.selectOption("#p-department", { label: "Kitchen" });
    await page.focus("#p-name");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.querySelector("#people-table tbody tr").textContent.includes("Kitchen"));
  }],

  ["a timesheet shows the pulled punches; a correction is marked", async (page, { url, cookie, terminalId }) => {
    const pull = await call(url, cookie, "POST", "/api/terminals/" + terminalId + "/requests", { kind: "logs" });
    check((await finished(url, cookie, pull.job)).state === "succeeded", "the pull failed");
    await page.goto(url + "timesheets.html");
    await page.fill("#s-from", PUNCH_DAY);
    await page.fill("#s-to", PUNCH_DAY);
    await page.click("#show-sheet");
    await page.waitForSelector("#sheet-status:has-text('2 people')");
    const bo = page.locator("#sheet-table tbody.person-group", { hasText: "<b>Bo</b>" });
    check((await bo.textContent()).includes("missing punch"), "Bo's single punch is not a missing punch");
    const ana = page.locator("#sheet-table tbody.person-group", { hasText: "Ana Lima" });
    check((await ana.textContent()).includes("9:30"), "Ana worked 08:00 to 17:30: " + await ana.textContent());

    await page.selectOption("#c-person", { label: "8 <b>Bo</b>" });
    await page.fill("#c-date", PUNCH_DAY);
    await page.fill("#c-time", "17:00");
    await page.fill("#c-reason", "forgot to punch out");
    await page.click("#add-correction");
    await page.waitForSelector("#corrections-table tbody tr:has-text('forgot to punch out')");
    await page.waitForFunction(() => [...document.querySelectorAll("#sheet-table tbody.person-group")]
      .some((group) => group.textContent.includes("Bo") && group.querySelector("td.corrected")));
    check(!(await bo.textContent()).includes("missing punch"), "the correction did not complete the day");
  }],

  ["the timesheet export downloads and reads back", async (page, { url }) => {
    await page.goto(url + "reports.html");
    await page.fill("#e-from", PUNCH_DAY);
    await page.fill("#e-to", PUNCH_DAY);
    const [download] = await Promise.all([
      page.waitForEvent("download", { timeout: WAIT_MS }),
      page.click("#download-timesheets"),
    ]);
    check(download.suggestedFilename() === `timesheets_${PUNCH_DAY}_${PUNCH_DAY}.csv`, "file name " + download.suggestedFilename());
    const bytes = fs.readFileSync(await download.path());
    check(bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf, "no byte-order mark");
    const records = parse(bytes, { bom: true, columns: true });
    check(records.length === 2, "one line per person per day expected, got " + records.length);
    const ana = records.find((r) => r["User ID"] === "7");
    check(ana && ana.Name === "Ana Lima" && ana.Department === "Kitchen" && ana["Worked minutes"] === "570",
          "Ana's line: " + JSON.stringify(ana));
    const bo = records.find((r) => r["User ID"] === "8");
    check(bo && bo.Name === "<b>Bo</b>" && bo.Corrected.includes("last out"), "Bo's line: " + JSON.stringify(bo));
    await page.waitForSelector("#export-status:has-text('Downloaded')");
  }],

  ["the monthly summary sorts by a column", async (page, { url }) => {
    await page.goto(url + "reports.html");
    await page.fill("#m-month", PUNCH_DAY.slice(0, 7));
    await page.click("#show-summary");
    await page.waitForSelector("#summary-status:has-text('2 people')");
    await page.click("#summary-table th button:has-text('Name')");
    await page.click("#summary-table th button:has-text('Name')");
    const first = await page.locator("#summary-table tbody tr").nth(0).textContent();
    check(first.includes("Ana Lima"), "descending by name puts Ana after <b>Bo</b>: " + first);
    check(await page.getAttribute("#summary-table th:nth-child(2)", "aria-sort") === "descending", "no sort state");
  }],

  ["working time takes its break, rounding and overtime from plain fields; a rota is saved and assigned", async (page, { url, cookie }) => {
    await page.goto(url + "timesheets.html");
    await page.waitForSelector("#schedules-table tbody tr");
    await page.fill("#w-break", "30");
    await page.fill("#w-auto-break", "30");
    await page.fill("#w-auto-break-after", "360");
    await page.selectOption("#w-rounding-step", "15");
    await page.selectOption("#w-rounding-favour", "company");
    await page.fill("#w-overtime-threshold", "15");
    await page.fill("#w-weekly-limit", "2400");
    await page.click("#schedule-form button[type=submit]");
    await page.waitForSelector("#schedules-table tbody tr", { timeout: WAIT_MS });
    const saved = (await call(url, cookie, "GET", "/api/schedules")).schedules[0];
    check(saved.break_minutes === 30 && saved.auto_break_minutes === 30 && saved.auto_break_after_minutes === 360 &&
          saved.rounding_step === 15 && saved.rounding_favour === "company" && saved.overtime_threshold_minutes === 15 &&
          saved.weekly_limit_minutes === 2400 && saved.expected_minutes === 450, "saved rules: " + JSON.stringify(saved));

    await page.fill("#r-name", "Early/late");
    await page.selectOption("#r-cycle", "weeks");
    await page.fill("#r-days", "06:00-14:00, 06:00-14:00, 06:00-14:00, 06:00-14:00, 06:00-14:00, off, off");
    await page.click("#rota-form button[type=submit]");
    await page.waitForSelector("#a-rota option:has-text('Early/late')", { state: "attached", timeout: WAIT_MS });
    await page.fill("#w-break", "600");  // longer than the shift: refused in words, nothing saved
    await page.click("#schedule-form button[type=submit]");
    await page.waitForSelector("#schedule-error:visible", { timeout: WAIT_MS });
    check((await page.textContent("#schedule-error")).includes("break_minutes"), "the refusal does not name the field");

    await page.selectOption("#a-rota", { label: "Early/late" });
    await page.selectOption("#a-person", { label: "7 Ana Lima" });
    await page.click("#rota-assign-form button[type=submit]");
    await page.waitForSelector("#rotas-table tbody tr:has-text('Ana Lima from')", { timeout: WAIT_MS });
    check((await page.textContent("#rotas-table tbody tr")).includes("06:00-14:00, off"), "the rota's days are not shown");
  }],

  ["a closed month refuses a correction in words, reopens with a reason, and the day shows who changed it", async (page, { url }) => {
    const month = "2026-11", day = "2026-11-16";  // a month that is over, for the stand-in's Bo
    await page.goto(url + "timesheets.html");
    await page.waitForSelector("#periods-table");
    await page.fill("#period-month", month);
    await page.click("#close-period");
    await page.waitForSelector("#periods-table tbody tr:has-text('2026-11-30'):has-text('closed')", { timeout: WAIT_MS });

    await page.selectOption("#c-person", { label: "8 <b>Bo</b>" });
    await page.selectOption("#c-kind", "sick");
    await page.fill("#c-date", day);
    await page.fill("#c-reason", "flu");
    await page.click("#add-correction");
    await page.waitForSelector("#correction-error:visible", { timeout: WAIT_MS });
    const refusal = await page.textContent("#correction-error");
    check(/closed for payroll/.test(refusal) && refusal.includes("2026-11-01"), "the refusal does not say why: " + refusal);

    await page.fill("#reopen-reason", "late sick note");
    await page.click("#periods-table button.reopen-period");
    await page.waitForSelector("#periods-table tbody tr:has-text('late sick note')", { timeout: WAIT_MS });
    await page.click("#add-correction");
    await page.waitForSelector("#correction-error", { state: "hidden", timeout: WAIT_MS });

    await page.fill("#s-from", day);
    await page.fill("#s-to", day);
    await page.click("#show-sheet");
    const bo = page.locator("#sheet-table tbody.person-group", { hasText: "<b>Bo</b>" });
    await bo.filter({ hasText: "sick" }).waitFor({ timeout: WAIT_MS });
    await bo.locator("button.open-day").click();
    await page.waitForSelector("#day-changes li:has-text('added a correction')", { timeout: WAIT_MS });
    const changes = await page.textContent("#day-changes");
    check(changes.includes("admin") && changes.includes("sick") && changes.includes("flu"), "the day does not say who changed it: " + changes);

    await page.goto(url + "audit.html");
    await page.waitForSelector("text=attendance:period-reopen", { timeout: WAIT_MS });
    check((await page.textContent("body")).includes("late sick note"), "the reopening's reason is not in the audit trail");
  }],

  // Signs the page in as an operator: the last test.
  ["an operator is shown neither the administrator's pages nor changes, on every attendance page", async (page, { url, cookie }) => {
    await call(url, cookie, "POST", "/api/accounts", { user_name: "clerk", password: "first pass for the operator", role: "operator" });
    await page.goto(url + "people.html");
    await page.click("#sign-out");
    await page.waitForURL(/\/login\.html/);
    await signInAndChange(page, "clerk", "first pass for the operator", "own password of the operator");
    const punchDay = async () => {
      await page.fill("#s-from", PUNCH_DAY);
      await page.fill("#s-to", PUNCH_DAY);
      await page.click("#show-sheet");
    };
    // Each page, how it comes to show rows with their buttons, those rows, and what only an
    // administrator may use.
    for (const [pagePath, prepare, loaded, hidden] of [
      ["people.html", null, ["#people-table button.edit-person", "#departments-table tbody tr"],
       ["#person-form", "#department-form", "#push-people", "#people-table button.edit-person", "#departments-table button"]],
      ["timesheets.html", punchDay, ["#corrections-table tbody tr", "#schedules-table tbody tr"],
       ["#correction-form", "#schedule-form", "#rota-form", "#rota-assign-form", "#corrections-table button", "#schedules-table button"]],
      ["reports.html", null, [], []]]) {
      await page.goto(url + pagePath);
      await page.waitForSelector("#signed-in-user:text('clerk (operator)')");
      if (prepare) await prepare();
      for (const selector of loaded) await page.waitForSelector(selector, { state: "attached" });
      const links = await page.$$eval("#site-nav a", (all) => all.map((a) => a.getAttribute("href")));
      check(links.includes("/timesheets.html") && !links.some((href) => ["/accounts.html", "/backups.html", "/audit.html"].includes(href)),
            pagePath + " links an operator to " + links.join(", "));
      for (const selector of hidden) {
        check(await page.locator(selector).filter({ visible: true }).count() === 0, pagePath + " shows an operator " + selector);
      }
    }
  }],
];

run({
  tests, tmpPrefix: "zunta-web-attendance-", watchdogMinutes: 5, acceptDownloads: true,
  setup: async (page, url) => {
    page.on("dialog", (dialog) => dialog.accept());
    await firstSignIn(page, url, ADMIN_PASSWORD);
    const cookie = await signIn(url, "admin", ADMIN_PASSWORD);
    const added = await call(url, cookie, "POST", "/api/terminals", { name: "Door", ip: "10.0.0.5", port: 4370 });
    return { url, cookie, terminalId: added.terminal.id };
  },
});
