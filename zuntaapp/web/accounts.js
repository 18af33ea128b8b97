// The accounts page (administrators): add accounts, reset a password, disable and delete.
"use strict";

const $ = (id) => document.getElementById(id);
const api = zunta.api;
let resetting = null;

function showError(id, text) {
  $(id).textContent = text || "";
  $(id).hidden = !text;
}

function button(label, action) {
  const b = document.createElement("button");
  b.type = "button";
  b.textContent = label;
  b.addEventListener("click", action);
  return b;
}

async function act(method, path, body) {
  showError("form-error", "");
  const { data } = await api(method, path, body);
  if (!data.ok) showError("form-error", data.message || data.error);
  await load();
  return data.ok;
}

async function load() {
  const { data } = await api("GET", "/api/accounts");
  if (!data.ok) { showError("page-error", data.message || data.error); return; }
  const body = $("accounts").tBodies[0];
  body.replaceChildren();
  for (const a of data.accounts) {
    const row = body.insertRow();
    row.dataset.user = a.user_name;
    for (const text of [a.user_name, a.role,
      (a.enabled ? "enabled" : "disabled") + (a.must_change_password ? ", must change password" : ""), a.created_at]) {
      row.insertCell().textContent = text;
    }
    const actions = row.insertCell();
    actions.append(
      button("Reset password", () => {
        resetting = a;
        $("reset-name").textContent = a.user_name;
        $("reset-form").hidden = false;
        $("reset-password").focus();
      }),
      button(a.enabled ? "Disable" : "Enable", () => act("POST", "/api/accounts/" + a.id + "/update", { enabled: !a.enabled })),
      button("Delete", () => {
        if (confirm("Delete the account \u201c" + a.user_name + "\u201d?")) act("POST", "/api/accounts/" + a.id + "/delete", {});
      }));
  }
}

async function addAccount(event) {
  event.preventDefault();
  const ok = await act("POST", "/api/accounts",
    { user_name: $("a-name").value, password: $("a-password").value, role: $("a-role").value });
  if (ok) $("account-form").reset();
}

async function resetPassword(event) {
  event.preventDefault();
  if (!resetting) return;
  const ok = await act("POST", "/api/accounts/" + resetting.id + "/password", { password: $("reset-password").value });
  if (ok) { $("reset-form").reset(); $("reset-form").hidden = true; resetting = null; }
}

async function start() {
  const user = await zunta.session();
  if (!user) return;
  zunta.renderNavigation();
  $("account-form").addEventListener("submit", addAccount);
  $("reset-form").addEventListener("submit", resetPassword);
  $("reset-cancel").addEventListener("click", () => { $("reset-form").hidden = true; resetting = null; });
  await load();
  document.body.dataset.ready = "true";
}

document.addEventListener("DOMContentLoaded", start);
