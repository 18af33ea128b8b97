// The audit trail page (administrators), one page of entries at a time.
"use strict";

const $ = (id) => document.getElementById(id);
const PAGE = 50;
let offset = 0;

async function load() {
  const { data } = await zunta.api("GET", "/api/audit?limit=" + PAGE + "&offset=" + offset);
  if (!data.ok) { $("page-error").textContent = data.message || data.error; $("page-error").hidden = false; return; }
  const body = $("audit").tBodies[0];
  body.replaceChildren();
  for (const e of data.entries) {
    const row = body.insertRow();
    for (const text of [e.at, e.user_name, e.action, e.terminal_id === null ? "" : e.terminal_id, e.detail, e.outcome]) {
      row.insertCell().textContent = String(text);
    }
  }
  const last = Math.min(offset + data.entries.length, data.total);
  $("audit-position").textContent = data.total ? (offset + 1) + "\u2013" + last + " of " + data.total : "no entries";
  $("newer").disabled = offset === 0;
  $("older").disabled = last >= data.total;
}

async function start() {
  if (!(await zunta.session())) return;
  zunta.renderNavigation();
  $("newer").addEventListener("click", () => { offset = Math.max(0, offset - PAGE); load(); });
  $("older").addEventListener("click", () => { offset += PAGE; load(); });
  await load();
  document.body.dataset.ready = "true";
}

document.addEventListener("DOMContentLoaded", start);
