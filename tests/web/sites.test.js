// Sites on the pages in headless Chromium: none shown for a company with one office; the
// administrator's Sites list on the Terminals page; a terminal's site picked in its form; the
// Terminals and Punches lists filtered by site. Prints "N passed, N failed" as the closing line.
"use strict";

const { WAIT_MS, check, firstSignIn, run } = require("./harness.js");

const ADMIN_PASSWORD = "sites desk password";

async function openPage(page, url) {
  await page.goto(url, { timeout: WAIT_MS });
  await page.waitForSelector("body[data-ready='true']", { timeout: WAIT_MS });
}

async function terminalRows(page) {
  return page.$$eval("#terminals tbody tr td:nth-child(3)", (cells) => cells.map((c) => c.textContent));
}

async function saveSite(page, name) {
  await page.fill("#site-name", name);
  await page.click("#save-site");
}

const tests = [
  ["one office: no site picker, filter or list", async (page, env) => {
    await openPage(page, env.url);
    check(await page.isHidden("#site-filter-row"), "the site filter shows without sites");
    check(await page.isHidden("#t-site-label"), "the site picker shows without sites");
    check(await page.isHidden("#site-table"), "an empty sites table shows");
    await openPage(page, env.url + "punches.html");
    check(await page.isHidden("#p-site-label"), "the punches' site filter shows without sites");
  }],

  ["sites are added and renamed, a name taken in other case is refused", async (page, env) => {
    await openPage(page, env.url);
    await saveSite(page, "Harbour");
    await page.waitForSelector("#site-table:not([hidden]) tbody tr", { timeout: WAIT_MS });
    await saveSite(page, "Hill");
    await page.waitForFunction(() => document.querySelectorAll("#site-table tbody tr").length === 2, null, { timeout: WAIT_MS });
    await saveSite(page, "HILL");
    await page.waitForSelector("#site-error:not([hidden])", { timeout: WAIT_MS });
    check((await page.textContent("#site-error")).includes("exists already"), "the refusal: " + await page.textContent("#site-error"));
    await page.locator("#site-table tbody tr", { hasText: "Hill" }).locator("button.rename-site").click();
    check(await page.inputValue("#site-name") === "Hill", "the form does not hold the site");
    await saveSite(page, "Hilltop");
    await page.waitForFunction(() => [...document.querySelectorAll("#site-table .site-name")].some((c) => c.textContent === "Hilltop"),
                               null, { timeout: WAIT_MS });
    check(await page.isVisible("#site-filter-row") && await page.isVisible("#t-site-label"),
          "the filter and the picker do not show once sites exist");
  }],

  ["terminals get a site in their form and the lists show one site", async (page, env) => {
    await openPage(page, env.url);
    for (const [ip, site] of [["10.0.0.5", "Harbour"], ["10.0.0.6", "Hilltop"]]) {
      await page.fill("#t-ip", ip);
      await page.selectOption("#t-site", { label: site });
      await page.click("#add-terminal");
      await page.waitForFunction((ip) => [...document.querySelectorAll("#terminals tbody td")].some((c) => c.textContent === ip),
                                 ip, { timeout: WAIT_MS });
    }
    check((await page.textContent("#terminals tbody")).includes("· Hilltop"), "the terminal's site is not shown");
    await page.selectOption("#site-filter", { label: "Harbour" });
    await page.waitForFunction(() => document.querySelectorAll("#terminals tbody tr").length === 1, null, { timeout: WAIT_MS });
    check((await terminalRows(page)).join() === "10.0.0.5", "the filtered list: " + await terminalRows(page));
    await page.selectOption("#site-filter", { label: "All sites" });
    await page.waitForFunction(() => document.querySelectorAll("#terminals tbody tr").length === 2, null, { timeout: WAIT_MS });

    // The stand-in bridge answers a pull of 10.0.0.5 with punches; the other site has none.
    await page.locator("#terminals tbody tr", { hasText: "10.0.0.5" }).locator("button.select-terminal").click();
    await page.click("button[data-kind='logs']");
    await page.waitForFunction(() => document.getElementById("job-state").textContent === "succeeded", null, { timeout: WAIT_MS });
    await openPage(page, env.url + "punches.html");
    const all = await page.locator("#punch-table tbody tr").count();
    check(all > 0, "no punches were pulled");
    await page.selectOption("#p-site", { label: "Hilltop" });
    await page.click("#p-show");
    await page.waitForSelector("#no-punches:not([hidden])", { timeout: WAIT_MS });
    await page.selectOption("#p-site", { label: "Harbour" });
    await page.click("#p-show");
    await page.waitForFunction((all) => document.querySelectorAll("#punch-table tbody tr").length === all, all, { timeout: WAIT_MS });
  }],

  ["a person's home site is picked in the form and the people list shows one site", async (page, env) => {
    await page.goto(env.url + "people.html", { timeout: WAIT_MS });
    await page.waitForFunction(() => document.querySelectorAll("#p-site option").length === 3, null, { timeout: WAIT_MS });
    for (const [id, site] of [["77", "Hilltop"], ["78", "Harbour"]]) {
      await page.click("#new-person");
      await page.fill("#p-device-id", id);
      await page.selectOption("#p-site", { label: site });
      await page.click("#save-person");
      await page.waitForFunction((id) => [...document.querySelectorAll("#people-table tbody td")].some((c) => c.textContent === id),
                                 id, { timeout: WAIT_MS });
    }
    await page.selectOption("#people-site", { label: "Hilltop" });
    await page.waitForFunction(() => document.querySelectorAll("#people-table tbody tr").length === 1, null, { timeout: WAIT_MS });
    check((await page.textContent("#people-table tbody")).includes("77"), "the Hilltop list: " + await page.textContent("#people-table tbody"));
    await page.locator("#people-table tbody tr").locator("button.edit-person").click();
    check(await page.inputValue("#p-site") !== "", "the form does not hold the person's site");
  }],

  ["a site in use is not removed and says why", async (page, env) => {
    await openPage(page, env.url);
    await page.locator("#site-table tbody tr", { hasText: "Harbour" }).locator("button.remove-site").click();
    await page.waitForSelector("#site-error:not([hidden])", { timeout: WAIT_MS });
    check((await page.textContent("#site-error")).includes("still has terminals or people"), "the refusal: " + await page.textContent("#site-error"));
    check(await page.locator("#site-table tbody tr").count() === 2, "the site went");
  }],
];

run({
  tests, tmpPrefix: "zunta-web-sites-", watchdogMinutes: 5, countsFile: "web-sites.counts",
  setup: async (page, url) => {
    await firstSignIn(page, url, ADMIN_PASSWORD);
    return { url };
  },
});
