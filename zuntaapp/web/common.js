// What every page of the console shares: the one way to call the service, and the navigation
// between the pages. Texts from the service are put into pages as text, never as markup.
"use strict";

const zunta = (() => {
  let token = "";

  async function session() {
    if (token) return token;
    const response = await fetch("/api/session", { cache: "no-store" });
    const data = await response.json().catch(() => ({}));
    token = data.token || "";
    return token;
  }

  // Resolves to { status, data }; data is the service's JSON answer or { ok: false, error }.
  async function api(method, path, body) {
    const init = { method, headers: { "X-ZUNTA-Token": await session() }, cache: "no-store" };
    if (body !== undefined) {
      init.headers["Content-Type"] = "application/json";
      init.body = JSON.stringify(body);
    }
    const response = await fetch(path, init);
    let data = null;
    try { data = await response.json(); } catch (_) { data = { ok: false, error: "HTTP " + response.status }; }
    return { status: response.status, data };
  }

  // The pages, in the order the navigation shows them; `admin` pages only for administrators.
  const pages = [
    { href: "/", label: "Terminals" },
    { href: "/punches.html", label: "Punches" },
    { href: "/people.html", label: "People" },
    { href: "/timesheets.html", label: "Timesheets" },
    { href: "/reports.html", label: "Reports" },
    { href: "/backups.html", label: "Backups", admin: true },
  ];

  function renderNavigation(isAdministrator) {
    const nav = document.getElementById("site-nav");
    if (!nav) return;
    const list = document.createElement("ul");
    const here = location.pathname === "/index.html" ? "/" : location.pathname;
    for (const page of pages) {
      if (page.admin && !isAdministrator) continue;
      const link = document.createElement("a");
      link.href = page.href;
      link.textContent = page.label;
      if (page.href === here) link.setAttribute("aria-current", "page");
      list.appendChild(document.createElement("li")).appendChild(link);
    }
    nav.replaceChildren(list);
  }

  return { api, session, pages, renderNavigation };
})();
