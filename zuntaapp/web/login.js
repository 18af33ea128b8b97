// The sign-in page: signs in, and asks for a new password where the account must choose one
// (the first sign-in with the initial password, or after an administrator reset it).
"use strict";

const $ = (id) => document.getElementById(id);
const params = new URLSearchParams(location.search);
let typedPassword = "";  // the password just used to sign in, for a forced change

// Only a page of this service: never another site. The target is read as the browser reads it,
// which takes "/\host" and "/<tab>/host" for another site too.
function nextPage() {
  let target;
  try { target = new URL(params.get("next") || "/", location.origin); } catch (_) { return "/"; }
  if (target.origin !== location.origin || target.pathname.startsWith("/login.html")) return "/";
  return target.pathname + target.search + target.hash;
}

function show(id, text) {
  const box = $(id);
  box.textContent = text || "";
  box.hidden = !text;
}

// The session's request token, which every API call carries beside the cookie; kept where only
// pages of this origin can read it (common.js reads it on the other pages).
const TOKEN_KEY = "zunta.requestToken";
function requestToken() {
  try { return localStorage.getItem(TOKEN_KEY) || ""; } catch (_) { return ""; }
}

async function call(method, path, body) {
  const init = { method, headers: { "X-Zunta-Token": requestToken() }, cache: "no-store", credentials: "same-origin" };
  if (body !== undefined) {
    init.headers["Content-Type"] = "application/json";
    init.body = JSON.stringify(body);
  }
  const response = await fetch(path, init);
  const data = await response.json().catch(() => ({ ok: false, error: "HTTP " + response.status }));
  return { status: response.status, data };
}

function showChange(user, forced) {
  $("sign-in-form").hidden = true;
  $("change-form").hidden = false;
  $("change-reason").textContent = forced
    ? "The account \u201c" + user.user_name + "\u201d must choose a new password before going on."
    : "Signed in as " + user.user_name + ".";
  // After signing in just now, the current password is known already.
  $("current-label").hidden = forced && typedPassword !== "";
  $("new-password").focus();
}

async function signIn(event) {
  event.preventDefault();
  show("sign-in-error", "");
  $("sign-in").disabled = true;
  const password = $("password").value;
  const { status, data } = await call("POST", "/api/auth/login", { user_name: $("user-name").value, password });
  $("sign-in").disabled = false;
  if (status === 200 && data.ok) {
    $("password").value = "";
    try { localStorage.setItem(TOKEN_KEY, data.request_token); } catch (_) { /* the next call asks to sign in */ }
    if (data.user.must_change_password) {
      typedPassword = password;
      showChange(data.user, true);
    } else {
      location.assign(nextPage());
    }
    return;
  }
  show("sign-in-error", data.message || "Sign-in failed: " + (data.error || status));
}

async function changePassword(event) {
  event.preventDefault();
  show("change-error", "");
  const next = $("new-password").value;
  if (next !== $("new-password-again").value) { show("change-error", "The two new passwords differ."); return; }
  const current = $("current-label").hidden ? typedPassword : $("current-password").value;
  const { status, data } = await call("POST", "/api/auth/password", { current_password: current, new_password: next });
  if (status === 200 && data.ok) {
    typedPassword = "";
    location.assign(nextPage());
    return;
  }
  if (status === 401) { location.reload(); return; }
  show("change-error", data.message || "The password was not changed: " + (data.error || status));
}

async function start() {
  $("sign-in-form").addEventListener("submit", signIn);
  $("change-form").addEventListener("submit", changePassword);
  fetch("/api/system/info", { cache: "no-store" }).then((r) => r.json())
    .then((info) => { $("version").textContent = info.version; }).catch(() => {});
  const { status, data } = await call("GET", "/api/auth/me");
  if (status === 200 && data.ok) {
    if (data.user.must_change_password || params.get("change")) showChange(data.user, data.user.must_change_password);
    else location.assign(nextPage());
  } else {
    $("sign-in-form").hidden = false;
    $("user-name").focus();
  }
  document.body.dataset.ready = "true";
}

document.addEventListener("DOMContentLoaded", start);
