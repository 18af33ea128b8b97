// What every page of the console shares: the one way to call the service, who is signed in,
// and the navigation between the pages. Texts from the service are put into pages as text,
// never as markup.
"use strict";

const zunta = (() => {
  let user = null;

  // The session's request token, which the service wants beside the cookie on every API call.
  // Browsers send the cookie to any program on another port of this host too; this storage only
  // pages of this very origin (scheme, host and port) can read. Kept in localStorage, so that
  // every tab of the console shares it as it shares the cookie.
  const TOKEN_KEY = "zunta.requestToken";
  function requestToken() {
    try { return localStorage.getItem(TOKEN_KEY) || ""; } catch (_) { return ""; }
  }
  function keepRequestToken(token) {
    try {
      if (token) localStorage.setItem(TOKEN_KEY, token); else localStorage.removeItem(TOKEN_KEY);
    } catch (_) { /* storage refused: the calls will lead to the sign-in page */ }
  }

  // fetch() with the request token; for downloads and other answers that are not JSON.
  function fetchWithSession(path, init = {}) {
    const headers = Object.assign({}, init.headers, { "X-Zunta-Token": requestToken() });
    return fetch(path, Object.assign({ cache: "no-store", credentials: "same-origin" }, init, { headers }));
  }

  // The sign-in page, which comes back here afterwards.
  function toSignIn() {
    location.assign("/login.html?next=" + encodeURIComponent(location.pathname + location.search));
  }

  // The signed-in account ({ id, user_name, role, ... }); without a session (or while the
  // password must be changed) the browser goes to the sign-in page and this resolves to null.
  async function session() {
    if (user) return user;
    const response = await fetchWithSession("/api/auth/me");
    const data = await response.json().catch(() => ({}));
    if (response.status === 401 || (data.user && data.user.must_change_password)) { toSignIn(); return null; }
    user = data.user || null;
    if (user) document.body.dataset.role = user.role;
    return user;
  }

  function isAdministrator() { return !!user && user.role === "administrator"; }

  // Resolves to { status, data }; data is the service's JSON answer or { ok: false, error }.
  // The session cookie goes along by itself, the request token is added; a lost session leads
  // to the sign-in page.
  async function api(method, path, body) {
    const init = { method, headers: {} };
    if (body !== undefined) {
      init.headers["Content-Type"] = "application/json";
      init.body = JSON.stringify(body);
    }
    const response = await fetchWithSession(path, init);
    let data = null;
    try { data = await response.json(); } catch (_) { data = { ok: false, error: "HTTP " + response.status }; }
    if (response.status === 401 || (response.status === 403 && data.error === "password_change_required")) toSignIn();
    return { status: response.status, data };
  }

  async function signOut() {
    await api("POST", "/api/auth/logout", {});
    keepRequestToken("");
    location.assign("/login.html");
  }

  // The pages, in the order the navigation shows them; `admin` pages only for administrators.
  const pages = [
    { href: "/", label: "Terminals" },
    { href: "/punches.html", label: "Punches" },
    { href: "/people.html", label: "People" },
    { href: "/timesheets.html", label: "Timesheets" },
    { href: "/calendar.html", label: "Holidays and leave" },
    { href: "/reports.html", label: "Reports" },
    { href: "/backups.html", label: "Backups", admin: true },
    { href: "/accounts.html", label: "Accounts", admin: true },
    { href: "/audit.html", label: "Audit trail", admin: true },
  ];

  // The pages this account may open, who is signed in, "Change password" and "Sign out"; drawn
  // once session() has told who is signed in.
  function renderNavigation() {
    const nav = document.getElementById("site-nav");
    if (!nav) return;
    const administrator = isAdministrator();
    const list = document.createElement("ul");
    const here = location.pathname === "/index.html" ? "/" : location.pathname;
    for (const page of pages) {
      if (page.admin && !administrator) continue;
      const link = document.createElement("a");
      link.href = page.href;
      link.textContent = page.label;
      if (page.href === here) link.setAttribute("aria-current", "page");
      list.appendChild(document.createElement("li")).appendChild(link);
    }
    const account = document.createElement("p");
    account.className = "signed-in";
    if (user) {
      const who = document.createElement("span");
      who.id = "signed-in-user";
      who.textContent = user.user_name + " (" + user.role + ")";
      account.append("Signed in as ", who, " · ");
    }
    const change = document.createElement("a");
    change.href = "/login.html?change=1&next=" + encodeURIComponent(location.pathname);
    change.textContent = "Change password";
    const out = document.createElement("button");
    out.type = "button";
    out.id = "sign-out";
    out.textContent = "Sign out";
    out.addEventListener("click", signOut);
    account.append(change, " ", out);
    nav.replaceChildren(list, account);
  }

  // The company's sites ([{ id, name, ... }]), read once per page; empty for a company with one
  // office, whose pages then show no site at all.
  let siteList = null;
  async function sites(reload = false) {
    if (siteList && !reload) return siteList;
    const { data } = await api("GET", "/api/sites");
    siteList = data.ok ? data.sites : [];
    return siteList;
  }

  // Fills a <select> with the sites after `first` options (e.g. "All sites", value ""), keeps
  // its choice where it still exists, and hides `container` while there are no sites.
  function fillSitePicker(select, list, first, container) {
    const chosen = select.value;
    const options = first.map(([value, label]) => new Option(label, value));
    for (const site of list) options.push(new Option(site.name, String(site.id)));
    select.replaceChildren(...options);
    if ([...select.options].some((o) => o.value === chosen)) select.value = chosen;
    if (container) container.hidden = list.length === 0;
  }

  // "&site=3" for the chosen site of a filter, "" for all sites.
  function siteQuery(select) {
    return select && select.value ? "&site=" + encodeURIComponent(select.value) : "";
  }

  return { api, fetchWithSession, keepRequestToken, session, isAdministrator, signOut, pages, renderNavigation,
           sites, fillSitePicker, siteQuery };
})();
