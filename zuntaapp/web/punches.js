// The stored punches of all terminals or one, newest first, filtered by person and dates. Pages
// follow a cursor (the last punch shown), so a page deep into a year costs what the first does.
// Every text from a terminal goes in as text, never as markup.
"use strict";

const $ = (id) => document.getElementById(id);

// The terminal's codes in words; a code the terminal makers did not document stays a number.
const VERIFY_WORDS = { 0: "password", 1: "fingerprint", 2: "card", 15: "face" };
const INOUT_WORDS = { 0: "check-in", 1: "check-out", 2: "break out", 3: "break in", 4: "overtime in", 5: "overtime out" };
function words(table, code) { return code in table ? table[code] : "other (" + code + ")"; }

// cursors[i] is the cursor that gives page i (null for the first).
// The total is counted with the first page only.
const view = { filters: null, cursors: [null], page: 0, total: 0 };

function showPageError(text) {
  $("page-error").textContent = text || "";
  $("page-error").hidden = !text;
}

function filtersFromForm() {
  return { site: $("p-site").value, terminal_id: $("p-terminal").value, user_id: $("p-user").value.trim(), from: $("p-from").value,
           to: $("p-to").value, limit: $("p-limit").value };
}

async function loadTerminals(selected) {
  const { data } = await zunta.api("GET", "/api/terminals");
  if (!data.ok) { showPageError("Terminals could not be read: " + data.error); return; }
  const select = $("p-terminal");
  for (const t of data.terminals) {
    const option = document.createElement("option");
    option.value = String(t.id);
    option.textContent = (t.name || t.ip) + " (" + t.ip + ")";
    select.appendChild(option);
  }
  if (selected) select.value = selected;
}

async function showPage() {
  const query = new URLSearchParams();
  for (const [key, value] of Object.entries(view.filters)) if (value) query.set(key, value);
  const cursor = view.cursors[view.page];
  if (cursor !== null) query.set("after", String(cursor));
  $("filter-error").hidden = true;
  const { data } = await zunta.api("GET", "/api/punches?" + query.toString());
  if (!data.ok) {
    $("filter-error").textContent = data.message || data.error;
    $("filter-error").hidden = false;
    return;
  }
  const body = $("punch-table").tBodies[0];
  body.replaceChildren();
  for (const r of data.records) {
    const row = body.insertRow();
    const terminal = r.terminal_name + (r.terminal_removed ? " (removed)" : "");
    for (const text of [r.punch_time, r.device_user_id, terminal, words(VERIFY_WORDS, r.verify_mode),
                        words(INOUT_WORDS, r.inout_mode), r.work_code]) {
      row.insertCell().textContent = String(text);
    }
  }
  view.cursors.length = view.page + 1;
  if (data.next_after !== null) view.cursors.push(data.next_after);
  if (data.total !== null) view.total = data.total;
  const pages = Math.max(1, Math.ceil(view.total / Number(view.filters.limit)));
  $("punch-summary").textContent = view.total + " punches, newest first.";
  $("p-page").textContent = "Page " + (view.page + 1) + " of " + pages;
  $("no-punches").hidden = data.records.length > 0;
  $("p-newer").disabled = view.page === 0;
  $("p-older").disabled = data.next_after === null;
  document.body.dataset.loaded = String(Date.now());
}

function showFromFilters(event) {
  if (event) event.preventDefault();
  view.filters = filtersFromForm();
  view.cursors = [null];
  view.page = 0;
  return showPage();
}

async function start() {
  try {
    if (!(await zunta.session())) throw new Error("no session");
    zunta.renderNavigation();
    const wanted = new URLSearchParams(location.search);
    zunta.fillSitePicker($("p-site"), await zunta.sites(), [["", "All sites"]], $("p-site-label"));
    await loadTerminals(wanted.get("terminal_id"));
    if (wanted.get("user_id")) $("p-user").value = wanted.get("user_id");
    await showFromFilters();
  } catch (e) {
    showPageError("The application does not answer: " + e.message);
    return;
  }
  $("punch-filters").addEventListener("submit", showFromFilters);
  $("p-newer").addEventListener("click", () => { if (view.page > 0) { view.page--; showPage(); } });
  $("p-older").addEventListener("click", () => { if (view.cursors.length > view.page + 1) { view.page++; showPage(); } });
  document.body.dataset.ready = "true";
}

document.addEventListener("DOMContentLoaded", start);
