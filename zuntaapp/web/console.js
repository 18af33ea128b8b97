// The device console: talks only to the service that served it. Every text from the service
// or a terminal is put into the page as text, never as markup.
"use strict";

const state = { terminals: [], selected: null, editing: null, shownJob: null, polling: new Set(), sort: null,
                sites: [], editingSite: null };
const POLL_MS = 500;
const $ = (id) => document.getElementById(id);

const api = zunta.api;

function showPageError(text) {
  const box = $("page-error");
  box.textContent = text || "";
  box.hidden = !text;
}

function cell(row, text) {
  const td = document.createElement("td");
  td.textContent = text === null || text === undefined ? "" : String(text);
  row.appendChild(td);
  return td;
}

// A cell of administrator buttons: [label, class name, click handler] each.
function actionCell(row, buttons) {
  const actions = document.createElement("td");
  for (const [label, className, handler] of buttons) {
    const button = document.createElement("button");
    button.type = "button";
    button.textContent = label;
    button.className = className;
    button.dataset.admin = "";
    button.addEventListener("click", handler);
    actions.appendChild(button);
  }
  row.appendChild(actions);
}

function formatSeconds(ms) { return (ms / 1000).toFixed(1) + " s"; }

// What each request is called on the page; the service's names are for programs.
const KIND_WORDS = {
  "device-test": "connection test", "set-time": "clock setting", "users-fast": "reading users",
  "users-seeded": "reading users (thorough)", "logs": "attendance pull", "user-biometrics": "user biometrics",
  "capture-card": "card capture", "upsert-users": "sending employees", "clear-card": "clearing a card",
  "enroll-finger": "finger enrolment", "biometrics-batch": "biometrics of several users",
  "biometric-stats": "biometric statistics", "clear-cards": "clearing cards", "clear-logs": "clearing the attendance log",
  "clear-all": "clearing all data", "probe": "address probe",
};
function kindWords(kind) { return KIND_WORDS[kind] || kind; }

// Terminals know two levels that matter: 0 is an ordinary user, anything else may administer it.
function privilegeWords(value) { return Number(value) === 0 ? "user" : "administrator"; }

// "2026-12-16T09:30:00Z" in this computer's local time, as people read it.
function localTime(stamp) {
  if (!stamp) return "";
  if (stamp === "now") return "now";
  const date = new Date(stamp);
  return isNaN(date) ? String(stamp) : date.toLocaleString();
}

function lastPullText(pulls) {
  const last = pulls && pulls.last_pull;
  if (!last) return "never";
  if (last.ok) return localTime(last.at) + ": " + last.new + " new";
  return localTime(last.at) + ": failed (" + last.error + ")" + (last.explanation ? " " + last.explanation : "");
}

function clockText(clock) {
  if (!clock) return "not checked";
  if (clock.drift_seconds === null) return clock.device_time;
  const drift = clock.drift_seconds;
  const off = drift === 0 ? "same as this computer" : Math.abs(drift) + " s " + (drift > 0 ? "ahead" : "behind");
  return clock.device_time + " (" + off + ")";
}

// --- terminals ---

async function loadTerminals() {
  const { data } = await api("GET", "/api/terminals?" + zunta.siteQuery($("site-filter")).slice(1));
  if (!data.ok) { showPageError("Terminals could not be read: " + data.error); return; }
  state.terminals = data.terminals;
  renderTerminals();
}

// The list in the order the administrator picked (a header clicked again reverses it); by id
// until then.
function sortedTerminals() {
  const list = [...state.terminals];
  if (!state.sort) return list;
  const { key, descending } = state.sort;
  list.sort((a, b) => {
    const x = a[key], y = b[key];
    const order = typeof x === "number" ? x - y : String(x).localeCompare(String(y), undefined, { numeric: true });
    return descending ? -order : order;
  });
  return list;
}

function sortBy(key) {
  state.sort = { key, descending: state.sort && state.sort.key === key ? !state.sort.descending : false };
  for (const button of document.querySelectorAll("#terminals button.sort")) {
    const th = button.parentElement;
    if (button.dataset.sort === key) th.setAttribute("aria-sort", state.sort.descending ? "descending" : "ascending");
    else th.removeAttribute("aria-sort");
  }
  renderTerminals();
}

function renderTerminals() {
  const body = $("terminals").tBodies[0];
  body.replaceChildren();
  for (const t of sortedTerminals()) {
    const row = document.createElement("tr");
    row.dataset.id = t.id;
    if (state.selected === t.id) row.classList.add("selected");
    const pick = document.createElement("button");
    pick.type = "button";
    pick.textContent = "Select";
    pick.className = "select-terminal";
    pick.addEventListener("click", () => selectTerminal(t.id));
    row.appendChild(document.createElement("td")).appendChild(pick);
    const nameCell = cell(row, t.name);
    const site = state.sites.find((s) => s.id === t.site_id);
    if (site) {
      const siteName = document.createElement("span");
      siteName.className = "hint terminal-site";
      siteName.textContent = " · " + site.name;
      nameCell.appendChild(siteName);
    }
    cell(row, t.ip);
    cell(row, t.port);
    cell(row, t.machine_no);
    cell(row, t.comm_key_set ? "set" : "none");
    cell(row, t.attendance_count).className = "attendance-count";
    const unreachable = t.pulls && t.pulls.unreachable;
    const stateCell = cell(row, t.busy ? "busy" : unreachable ? "unreachable" : "idle");
    stateCell.className = "terminal-state" + (unreachable ? " error" : "");
    cell(row, lastPullText(t.pulls)).className = "last-pull";
    cell(row, t.pulls && t.pulls.next_pull_at ? localTime(t.pulls.next_pull_at) : "off").className = "next-pull";
    const clock = cell(row, clockText(t.clock));
    clock.className = "clock" + (t.clock && t.clock.drifted ? " error drifted" : "");
    if (t.clock && t.clock.drifted) clock.textContent += " — more than a minute off";
    actionCell(row, [["Edit", "edit-terminal", () => editTerminal(t)],
                     ["Remove", "remove-terminal", () => removeTerminal(t)]]);
    body.appendChild(row);
  }
  $("no-terminals").hidden = state.terminals.length > 0;
  const current = state.terminals.find((t) => t.id === state.selected);
  $("device").hidden = !current;
  if (current) {
    $("device-name").textContent = (current.name || current.ip) + " (" + current.ip + ":" + current.port + ")";
    $("show-attendance").href = "/punches.html?terminal_id=" + current.id;
    $("device-clock").textContent = "Clock: " + clockText(current.clock) + (current.clock && current.clock.drifted ? " — more than a minute off" : "");
    const pulls = current.pulls || {};
    $("pull-status").textContent = "Last pull: " + lastPullText(pulls) + ". Next automatic pull: " +
      (pulls.next_pull_at ? localTime(pulls.next_pull_at) : "off") + "." +
      (pulls.unreachable ? " Unreachable: the last " + pulls.failures_in_row + " pulls failed; pulls go on." : "");
    if (document.activeElement !== $("pull-interval")) $("pull-interval").value = pulls.interval_minutes || 0;
  }
}

function selectTerminal(id) {
  state.selected = id;
  renderTerminals();
}

function terminalFormBody() {
  const body = {
    name: $("t-name").value.trim(),
    ip: $("t-ip").value.trim(),
    port: Number($("t-port").value || 4370),
    machine_no: Number($("t-machine").value || 1),
  };
  const key = $("t-key").value.trim();
  // When editing, an empty key keeps the stored one.
  if (key !== "" || state.editing === null) body.comm_key = Number(key || 0);
  if (state.sites.length > 0) body.site_id = $("t-site").value ? Number($("t-site").value) : null;
  return body;
}

function showFormError(data) {
  const error = $("form-error");
  error.textContent = data.error === "terminal_exists" ? "A terminal with this address and port is already listed."
                    : data.error === "busy" ? "The terminal is busy with a request; try again when it has ended."
                    : (data.message || data.error);
  error.hidden = false;
}

function resetTerminalForm() {
  state.editing = null;
  for (const field of ["t-name", "t-ip", "t-key"]) $(field).value = "";
  $("t-port").value = 4370;
  $("t-machine").value = 1;
  $("t-site").value = "";
  $("terminal-form-title").textContent = "Add a terminal";
  $("add-terminal").textContent = "Add terminal";
  $("cancel-edit").hidden = true;
  $("edit-hint").hidden = true;
}

function editTerminal(t) {
  state.editing = t.id;
  $("t-name").value = t.name;
  $("t-ip").value = t.ip;
  $("t-port").value = t.port;
  $("t-machine").value = t.machine_no;
  $("t-site").value = t.site_id ? String(t.site_id) : "";
  $("t-key").value = "";
  $("terminal-form-title").textContent = "Edit terminal " + (t.name || t.ip);
  $("add-terminal").textContent = "Save changes";
  $("cancel-edit").hidden = false;
  $("edit-hint").hidden = false;
  $("form-error").hidden = true;
  $("t-name").focus();
}

async function submitTerminal(event) {
  event.preventDefault();
  $("form-error").hidden = true;
  const editing = state.editing;
  const path = editing === null ? "/api/terminals" : "/api/terminals/" + editing + "/update";
  const { data } = await api("POST", path, terminalFormBody());
  if (!data.ok) { showFormError(data); return; }
  resetTerminalForm();
  state.selected = data.terminal.id;
  await loadTerminals();
}

// Asks the candidate address before it is added: the answer shows what is there.
// --- sites ---

async function loadSites() {
  state.sites = await zunta.sites(true);
  zunta.fillSitePicker($("site-filter"), state.sites, [["", "All sites"]], $("site-filter-row"));
  zunta.fillSitePicker($("t-site"), state.sites, [["", "No site"]], $("t-site-label"));
  const body = $("site-table").tBodies[0];
  body.replaceChildren();
  for (const site of state.sites) {
    const row = body.insertRow();
    row.dataset.id = site.id;
    cell(row, site.name).className = "site-name";
    cell(row, site.terminals);
    cell(row, site.people);
    actionCell(row, [["Rename", "rename-site", () => editSite(site)],
                     ["Remove", "remove-site", () => removeSite(site)]]);
  }
  $("site-table").hidden = state.sites.length === 0;
}

function showSiteError(text) {
  $("site-error").textContent = text || "";
  $("site-error").hidden = !text;
}

function resetSiteForm() {
  state.editingSite = null;
  $("site-name").value = "";
  $("site-form-label").textContent = "New site";
  $("save-site").textContent = "Add site";
  $("cancel-site").hidden = true;
}

function editSite(site) {
  state.editingSite = site.id;
  $("site-name").value = site.name;
  $("site-form-label").textContent = "New name of " + site.name;
  $("save-site").textContent = "Rename site";
  $("cancel-site").hidden = false;
  showSiteError("");
  $("site-name").focus();
}

async function submitSite(event) {
  event.preventDefault();
  showSiteError("");
  const path = state.editingSite === null ? "/api/sites" : "/api/sites/" + state.editingSite + "/update";
  const { data } = await api("POST", path, { name: $("site-name").value });
  if (!data.ok) { showSiteError(data.message || data.error); return; }
  resetSiteForm();
  await loadSites();
  await loadTerminals();
}

async function removeSite(site) {
  showSiteError("");
  const { data } = await api("POST", "/api/sites/" + site.id + "/delete", {});
  if (!data.ok) { showSiteError(data.message || data.error); return; }
  await loadSites();
}

async function probeAddress() {
  const result = $("probe-result");
  $("form-error").hidden = true;
  result.hidden = false;
  result.textContent = "Asking " + $("t-ip").value.trim() + " …";
  const { data } = await api("POST", "/api/discovery/probe", { ip: $("t-ip").value.trim(), port: Number($("t-port").value || 4370) });
  if (!data.ok) { result.hidden = true; showFormError(data); return; }
  let job = data.job;
  const deadline = Date.now() + job.limit_ms + 5000;
  while (job.state === "running" && Date.now() < deadline) {
    await new Promise((resolve) => setTimeout(resolve, POLL_MS));
    const answer = await api("GET", "/api/jobs/" + job.id);
    if (!answer.data.ok) break;
    job = answer.data.job;
  }
  if (job.state === "succeeded") {
    const r = job.result || {};
    result.textContent = "A terminal answers: " + [r.product, r.serial_no && "serial " + r.serial_no, r.firmware,
      r.user_count !== undefined && r.user_count + " users", r.device_time && "clock " + r.device_time].filter(Boolean).join(", ") + ".";
  } else {
    result.textContent = "No terminal answered: " + (job.error || job.state) + (job.explanation ? ". " + job.explanation : "");
  }
  result.dataset.state = job.state;
}

function removeTerminal(t) {
  const dialog = $("remove-dialog");
  $("remove-name").textContent = t.name || t.ip;
  $("remove-count").textContent = String(t.attendance_count);
  $("remove-punches").checked = false;
  dialog.returnValue = "";
  dialog.onclose = async () => {
    if (dialog.returnValue !== "remove") return;
    const deletePunches = $("remove-punches").checked;
    if (deletePunches && !confirm("Delete the " + t.attendance_count + " stored punches of " + (t.name || t.ip) + " for good?")) return;
    const { data } = await api("POST", "/api/terminals/" + t.id + "/delete", { delete_punches: deletePunches });
    if (!data.ok) showPageError(data.error === "busy" ? "The terminal is busy with a request." : (data.message || data.error));
    if (state.selected === t.id) state.selected = null;
    await loadTerminals();
  };
  dialog.showModal();
  $("remove-cancel").focus();
}

async function saveSchedule() {
  if (state.selected === null) return;
  const error = $("schedule-error");
  error.hidden = true;
  const { data } = await api("POST", "/api/terminals/" + state.selected + "/schedule",
                             { interval_minutes: Number($("pull-interval").value || 0) });
  if (!data.ok) { error.textContent = data.message || data.error; error.hidden = false; return; }
  await loadTerminals();
}

// --- device requests ---

const DANGER = {
  "clear-logs": "Erase the terminal's whole attendance log? Pull it first if you still need it.",
  "clear-all": "Delete every user, fingerprint, card and the attendance log from the terminal?",
  "clear-cards": "Remove the cards of the terminal's users?",
};

function userIds() {
  return $("f-user-ids").value.split(",").map((s) => s.trim()).filter((s) => s.length > 0);
}

function requestBody(kind) {
  const body = { kind };
  const id = $("f-user-id").value.trim();
  const name = $("f-user-name").value.trim();
  switch (kind) {
    case "users-fast": case "users-seeded": case "biometrics-batch": case "biometric-stats": case "clear-cards":
      body.device_user_ids = userIds(); break;
    case "user-biometrics": Object.assign(body, { device_user_id: id, name, create_if_missing: false }); break;
    case "clear-card": body.device_user_id = id; break;
    case "capture-card": Object.assign(body, { device_user_id: id, name, timeout_seconds: Number($("f-wait").value || 15) }); break;
    case "enroll-finger":
      Object.assign(body, { device_user_id: id, name, finger_index: Number($("f-finger").value || 0),
                            timeout_seconds: Number($("f-wait").value || 45) });
      break;
    case "upsert-users": {
      let list;
      try { list = JSON.parse($("f-employees").value); } catch (_) { throw new Error("The employee list is not valid JSON."); }
      body.employees = Array.isArray(list) ? list : [list];
      break;
    }
  }
  return body;
}

async function startRequest(kind) {
  if (state.selected === null) return;
  if (DANGER[kind] && !confirm(DANGER[kind])) return;
  let body;
  try { body = requestBody(kind); } catch (e) { showJobRefusal(kind, e.message, ""); return; }
  await startJob(kind, "/api/terminals/" + state.selected + "/requests", body);
}

async function setClock() {
  if (state.selected === null) return;
  await startJob("set-time", "/api/terminals/" + state.selected + "/clock", {});
}

async function startJob(kind, path, body) {
  const { status, data } = await api("POST", path, body);
  if (!data.ok) {
    if (data.error === "busy" && data.job) {
      showJobRefusal(kind, "busy", "The terminal is busy with another request (" + kindWords(data.job.kind) + "); wait until it ends.");
      follow(data.job.id);
    } else {
      showJobRefusal(kind, data.error, data.message || ("The request was refused (HTTP " + status + ")."));
    }
    return;
  }
  state.shownJob = data.job.id;
  renderJob(data.job);
  $("job").scrollIntoView({ block: "nearest" });
  follow(data.job.id);
  loadTerminals();
}

function showJobRefusal(kind, error, explanation) {
  state.shownJob = null;
  renderJob({ kind, state: "failed", message: "not started", elapsed_ms: 0, limit_ms: 0, step: 0, steps: 0,
              error, explanation, result: null, stored: null });
}

async function follow(id) {
  if (state.polling.has(id)) return;
  state.polling.add(id);
  try {
    for (;;) {
      const { data } = await api("GET", "/api/jobs/" + id);
      if (!data.ok) break;
      if (state.shownJob === id) renderJob(data.job);
      if (data.job.state !== "running") break;
      await new Promise((resolve) => setTimeout(resolve, POLL_MS));
    }
  } catch (e) {
    showPageError("The application stopped answering: " + e.message);
  } finally {
    state.polling.delete(id);
    loadTerminals();
  }
}

function renderJob(job) {
  $("job").hidden = false;
  $("job").dataset.jobId = job.id || "";
  $("job").dataset.kind = job.kind;
  $("job-kind").textContent = kindWords(job.kind) + (job.automatic ? " (automatic)" : "");
  const stateBox = $("job-state");
  stateBox.textContent = job.state;
  stateBox.className = "state " + job.state;
  $("job-message").textContent = job.steps > 1 ? job.message + " (" + job.step + " of " + job.steps + ")" : job.message;
  const progress = $("job-progress");
  // Elapsed time against the limit while running; full once it succeeded.
  progress.value = job.state === "succeeded" ? 1000
                 : job.limit_ms > 0 ? Math.min(1000, Math.round(1000 * job.elapsed_ms / job.limit_ms)) : 0;
  $("job-time").textContent = job.limit_ms > 0 ? formatSeconds(job.elapsed_ms) + " of at most " + formatSeconds(job.limit_ms) : "";
  const error = $("job-error");
  error.textContent = job.error ? "Error: " + job.error : "";
  error.hidden = !job.error;
  const explanation = $("job-explanation");
  explanation.textContent = job.explanation || "";
  explanation.hidden = !job.explanation;
  const stored = $("job-stored");
  if (job.stored) {
    stored.textContent = "Received " + job.stored.received + " punches, " + job.stored.new + " new; " +
                         job.stored.total + " stored for this terminal." +
                         (job.stored.skipped > 0 ? " " + job.stored.skipped + " records were no valid punches and were not stored." : "");
  }
  stored.hidden = !job.stored;
  renderResult(job.result);
}

// Plain members as a two-column table; the first list of objects (users, batches) as a table.
function renderResult(result) {
  const summary = $("job-summary").tBodies[0];
  summary.replaceChildren();
  const rows = $("job-rows");
  rows.replaceChildren();
  if (!result || typeof result !== "object") return;
  let list = null;
  for (const [key, value] of Object.entries(result)) {
    if (Array.isArray(value) && value.length > 0 && typeof value[0] === "object" && value[0] !== null && !list) {
      list = { key, value };
      continue;
    }
    const row = document.createElement("tr");
    const th = document.createElement("th");
    th.textContent = key;
    row.appendChild(th);
    cell(row, key === "privilege" && value !== null ? privilegeWords(value)
            : typeof value === "object" && value !== null ? JSON.stringify(value) : value);
    summary.appendChild(row);
  }
  if (!list) return;
  const shown = list.value.slice(0, 1000);
  const columns = [...new Set(shown.flatMap((r) => Object.keys(r || {})))];
  const table = document.createElement("table");
  const caption = table.createCaption();
  caption.textContent = list.key + ": " + list.value.length + (list.value.length > shown.length ? " (first 1000 shown)" : "");
  const head = table.createTHead().insertRow();
  for (const c of columns) { const th = document.createElement("th"); th.textContent = c; head.appendChild(th); }
  const body = table.createTBody();
  for (const r of shown) {
    const row = body.insertRow();
    for (const c of columns) {
      const v = r ? r[c] : undefined;
      if (c === "privilege" && v !== undefined && v !== null) { cell(row, privilegeWords(v)); continue; }
      cell(row, typeof v === "object" && v !== null ? JSON.stringify(v) : v);
    }
  }
  rows.appendChild(table);
}

async function start() {
  try {
    const info = await (await fetch("/api/system/info", { cache: "no-store" })).json();
    $("version").textContent = info.version;
    $("data-root").textContent = info.data_root;
    if (!(await zunta.session())) return;  // on its way to the sign-in page
    zunta.renderNavigation();
    await loadSites();
    await loadTerminals();
  } catch (e) {
    showPageError("The application does not answer: " + e.message);
    return;
  }
  $("terminal-form").addEventListener("submit", submitTerminal);
  $("site-form").addEventListener("submit", submitSite);
  $("cancel-site").addEventListener("click", () => { resetSiteForm(); showSiteError(""); });
  $("site-filter").addEventListener("change", loadTerminals);
  $("cancel-edit").addEventListener("click", resetTerminalForm);
  $("probe-address").addEventListener("click", probeAddress);
  $("set-clock").addEventListener("click", setClock);
  $("save-schedule").addEventListener("click", saveSchedule);
  for (const button of document.querySelectorAll("#terminals button.sort")) {
    button.addEventListener("click", () => sortBy(button.dataset.sort));
  }
  for (const button of document.querySelectorAll("button[data-kind]")) {
    button.addEventListener("click", () => startRequest(button.dataset.kind));
  }
  // Automatic pulls happen without anyone asking: the list follows them.
  setInterval(() => { if (!document.hidden) loadTerminals(); }, 5000);
  document.body.dataset.ready = "true";
}

document.addEventListener("DOMContentLoaded", start);
