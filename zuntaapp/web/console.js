// The device console: talks only to the service that served it. Every text from the service
// or a terminal is put into the page as text, never as markup.
"use strict";

const state = { terminals: [], selected: null, shownJob: null, polling: new Set() };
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

function formatSeconds(ms) { return (ms / 1000).toFixed(1) + " s"; }

// --- terminals ---

async function loadTerminals() {
  const { data } = await api("GET", "/api/terminals");
  if (!data.ok) { showPageError("Terminals could not be read: " + data.error); return; }
  state.terminals = data.terminals;
  renderTerminals();
}

function renderTerminals() {
  const body = $("terminals").tBodies[0];
  body.replaceChildren();
  for (const t of state.terminals) {
    const row = document.createElement("tr");
    row.dataset.id = t.id;
    if (state.selected === t.id) row.classList.add("selected");
    const pick = document.createElement("button");
    pick.type = "button";
    pick.textContent = "Select";
    pick.className = "select-terminal";
    pick.addEventListener("click", () => selectTerminal(t.id));
    row.appendChild(document.createElement("td")).appendChild(pick);
    cell(row, t.name);
    cell(row, t.ip);
    cell(row, t.port);
    cell(row, t.machine_no);
    cell(row, t.comm_key_set ? "set" : "none");
    cell(row, t.attendance_count).className = "attendance-count";
    cell(row, t.busy ? "busy" : "idle").className = "terminal-state";
    const remove = document.createElement("button");
    remove.type = "button";
    remove.textContent = "Remove";
    remove.className = "remove-terminal";
    remove.dataset.admin = "";
    remove.addEventListener("click", () => removeTerminal(t));
    row.appendChild(document.createElement("td")).appendChild(remove);
    body.appendChild(row);
  }
  $("no-terminals").hidden = state.terminals.length > 0;
  const current = state.terminals.find((t) => t.id === state.selected);
  $("device").hidden = !current;
  if (current) $("device-name").textContent = (current.name || current.ip) + " (" + current.ip + ":" + current.port + ")";
}

function selectTerminal(id) {
  state.selected = id;
  renderTerminals();
}

async function addTerminal(event) {
  event.preventDefault();
  const error = $("form-error");
  error.hidden = true;
  const body = {
    name: $("t-name").value.trim(),
    ip: $("t-ip").value.trim(),
    port: Number($("t-port").value || 4370),
    machine_no: Number($("t-machine").value || 1),
    comm_key: Number($("t-key").value || 0),
  };
  const { data } = await api("POST", "/api/terminals", body);
  if (!data.ok) {
    error.textContent = data.error === "terminal_exists" ? "A terminal with this address and port is already listed."
                                                         : (data.message || data.error);
    error.hidden = false;
    return;
  }
  for (const field of ["t-name", "t-ip", "t-key"]) $(field).value = "";
  state.selected = data.terminal.id;
  await loadTerminals();
}

async function removeTerminal(t) {
  if (!confirm("Remove terminal " + (t.name || t.ip) + " and the punches stored from it?")) return;
  const { data } = await api("POST", "/api/terminals/" + t.id + "/delete", {});
  if (!data.ok) showPageError(data.error === "busy" ? "The terminal is busy with a request." : data.error);
  if (state.selected === t.id) state.selected = null;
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
    case "set-time": body.target_time = $("f-target-time").value.trim(); break;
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
  const { status, data } = await api("POST", "/api/terminals/" + state.selected + "/requests", body);
  if (!data.ok) {
    if (data.error === "busy" && data.job) {
      showJobRefusal(kind, "busy", "The terminal is busy with another request (" + data.job.kind + "); wait until it ends.");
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
  $("job-kind").textContent = job.kind;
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
                         job.stored.total + " stored for this terminal.";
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
    cell(row, typeof value === "object" && value !== null ? JSON.stringify(value) : value);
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
      cell(row, typeof v === "object" && v !== null ? JSON.stringify(v) : v);
    }
  }
  rows.appendChild(table);
}

async function showAttendance() {
  if (state.selected === null) return;
  const { data } = await api("GET", "/api/terminals/" + state.selected + "/attendance?limit=200");
  if (!data.ok) { showPageError(data.error); return; }
  $("attendance").hidden = false;
  $("attendance-total").textContent = "(" + data.total + ", newest first)";
  const body = $("attendance-table").tBodies[0];
  body.replaceChildren();
  for (const r of data.records) {
    const row = body.insertRow();
    for (const v of [r.device_user_id, r.punch_time, r.verify_mode, r.inout_mode, r.work_code, r.source]) cell(row, v);
  }
}

async function start() {
  try {
    const info = await (await fetch("/api/system/info", { cache: "no-store" })).json();
    $("version").textContent = info.version;
    $("data-root").textContent = info.data_root;
    if (!(await zunta.session())) return;  // on its way to the sign-in page
    zunta.renderNavigation();
    await loadTerminals();
  } catch (e) {
    showPageError("The application does not answer: " + e.message);
    return;
  }
  $("terminal-form").addEventListener("submit", addTerminal);
  for (const button of document.querySelectorAll("button[data-kind]")) {
    button.addEventListener("click", () => startRequest(button.dataset.kind));
  }
  $("show-attendance").addEventListener("click", showAttendance);
  document.body.dataset.ready = "true";
}

document.addEventListener("DOMContentLoaded", start);
