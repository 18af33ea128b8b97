// The database's backups, with a download of each. The download goes through the service's
// call (it needs the page token), then is handed to the browser as a file.
"use strict";

const $ = (id) => document.getElementById(id);

const KIND_WORDS = { "daily": "daily", "before-update": "before an update" };

function sizeText(bytes) {
  if (bytes >= 1048576) return (bytes / 1048576).toFixed(1) + " MiB";
  if (bytes >= 1024) return (bytes / 1024).toFixed(0) + " KiB";
  return bytes + " bytes";
}

function showPageError(text) {
  $("page-error").textContent = text || "";
  $("page-error").hidden = !text;
}

async function download(name) {
  const state = $("download-state");
  state.textContent = "Downloading " + name + " …";
  const response = await zunta.fetchWithSession("/api/backups/download?name=" + encodeURIComponent(name));
  if (!response.ok) {
    const data = await response.json().catch(() => ({ error: "HTTP " + response.status }));
    state.textContent = "The download failed: " + (data.message || data.error);
    return;
  }
  const url = URL.createObjectURL(await response.blob());
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
  state.textContent = "Downloaded " + name + ".";
}

async function loadBackups() {
  const { data } = await zunta.api("GET", "/api/backups");
  if (!data.ok) { showPageError("Backups could not be listed: " + (data.message || data.error)); return; }
  // The data lives on a database server: its own backups apply.
  const server = data.server_backups === true;
  $("local-backups").hidden = server;
  $("server-backups").hidden = !server;
  if (server) {
    $("server-backups-text").textContent = data.message;
    $("server-last-reached").textContent = data.server_last_reached_at
      ? "The application last reached the database server at " + data.server_last_reached_at + " (UTC)."
      : "The application has not reached the database server since it started.";
    return;
  }
  $("daily-kept").textContent = String(data.daily_kept);
  const body = $("backup-table").tBodies[0];
  body.replaceChildren();
  for (const b of data.backups) {
    const row = body.insertRow();
    row.insertCell().textContent = b.name;
    row.insertCell().textContent = KIND_WORDS[b.kind] || b.kind;
    row.insertCell().textContent = sizeText(b.size);
    const button = document.createElement("button");
    button.type = "button";
    button.className = "download-backup";
    button.textContent = "Download";
    button.addEventListener("click", () => download(b.name));
    row.insertCell().appendChild(button);
  }
  $("no-backups").hidden = data.backups.length > 0;
}

async function start() {
  try {
    if (!(await zunta.session())) throw new Error("no session");
    zunta.renderNavigation();
    await loadBackups();
  } catch (e) {
    showPageError("The application does not answer: " + e.message);
    return;
  }
  document.body.dataset.ready = "true";
}

document.addEventListener("DOMContentLoaded", start);
