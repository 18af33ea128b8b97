// The people list: who works here, in which department, on which terminals; filled from
// terminal rosters and edited by hand. Every text from a terminal is put in as text.
"use strict";

(() => {
  const $ = (id) => document.getElementById(id);
  const { api } = zunta;
  const T = attendanceTables;
  const chosen = new Set();
  let people = [];
  let sites = [];

  function showError(box, text) {
    box.textContent = text || "";
    box.hidden = !text;
  }

  function terminalsText(person) {
    return person.terminals.map((t) => (t.terminal_name || ("terminal " + t.terminal_id)) +
      (t.name_on_terminal && t.name_on_terminal !== person.name ? " (as \u201c" + t.name_on_terminal + "\u201d)" : "")).join(", ");
  }

  const table = T.create({
    table: $("people-table"),
    pager: $("people-pager"),
    emptyText: "Nobody yet. Read the people of a terminal or add a person below.",
    columns: [
      { key: "choose", label: "Choose", sortable: false, render(td, p) {
        const box = document.createElement("input");
        box.type = "checkbox";
        box.className = "choose-person";
        box.checked = chosen.has(p.id);
        box.setAttribute("aria-label", "Choose " + (p.name || p.device_user_id));
        box.addEventListener("change", () => { if (box.checked) chosen.add(p.id); else chosen.delete(p.id); });
        td.appendChild(box);
      } },
      { key: "id", label: "User ID", value: (p) => p.device_user_id, sort: (p) => Number(p.device_user_id) || p.device_user_id },
      { key: "name", label: "Name", value: (p) => p.name },
      { key: "code", label: "Employee code", value: (p) => p.employee_code },
      { key: "department", label: "Department", value: (p) => p.department },
      { key: "card", label: "Card", value: (p) => p.card_no },
      { key: "enabled", label: "Enabled", value: (p) => (p.enabled ? "yes" : "no") },
      { key: "terminals", label: "Terminals", value: terminalsText },
      { key: "conflict", label: "Names on terminals", render(td, p) {
        if (!p.conflict) return;
        td.className = "conflict";
        td.textContent = "Terminals disagree: " + [...new Set(p.terminals.map((t) => t.name_on_terminal).filter(Boolean))].join(" / ");
      }, value: (p) => (p.conflict ? "conflict" : "") },
      { key: "edit", label: "", sortable: false, render(td, p) {
        const edit = document.createElement("button");
        edit.type = "button";
        edit.className = "edit-person";
        edit.dataset.admin = "";
        edit.textContent = "Edit";
        edit.setAttribute("aria-label", "Edit " + (p.name || p.device_user_id));
        edit.addEventListener("click", () => editPerson(p));
        td.appendChild(edit);
      } },
    ],
  });

  function filtered() {
    const text = $("people-filter").value.trim().toLowerCase();
    const department = $("people-department").value;
    const site = $("people-site").value;
    return people.filter((p) => (!department || String(p.department_id) === department) &&
      (!site || String(p.home_site_id) === site) &&
      (!text || [p.device_user_id, p.name, p.employee_code].some((v) => String(v).toLowerCase().includes(text))));
  }

  async function loadPeople() {
    const { data } = await api("GET", "/api/people");
    if (!data.ok) { showError($("page-error"), "People could not be read: " + T.errorText(data)); return; }
    people = data.people;
    table.setRows(filtered());
  }

  async function loadDepartments() {
    const list = await T.fillDepartments($("people-department"), "All departments");
    await T.fillDepartments($("p-department"), "No department");
    const body = $("departments-table").tBodies[0];
    body.replaceChildren();
    for (const department of list) {
      const row = document.createElement("tr");
      const name = document.createElement("td");
      const input = document.createElement("input");
      input.value = department.name;
      input.maxLength = 100;
      input.readOnly = !zunta.isAdministrator();
      input.setAttribute("aria-label", "Name of the department " + department.name);
      name.appendChild(input);
      const count = document.createElement("td");
      count.textContent = String(department.people);
      const actions = document.createElement("td");
      const rename = document.createElement("button");
      rename.type = "button";
      rename.textContent = "Rename";
      rename.addEventListener("click", async () => {
        const { data } = await api("POST", "/api/departments/" + department.id + "/update", { name: input.value.trim() });
        showError($("department-error"), data.ok ? "" : T.errorText(data));
        await refresh();
      });
      const remove = document.createElement("button");
      remove.type = "button";
      remove.textContent = "Remove";
      remove.addEventListener("click", async () => {
        if (!confirm("Remove the department \u201c" + department.name + "\u201d? Its people stay, without a department from today; earlier days keep the department and its working time.")) return;
        const { data } = await api("POST", "/api/departments/" + department.id + "/delete", {});
        showError($("department-error"), data.ok ? "" : T.errorText(data));
        await refresh();
      });
      rename.dataset.admin = remove.dataset.admin = "";
      actions.append(rename, remove);
      row.append(name, count, actions);
      body.appendChild(row);
    }
  }

  async function loadTerminals() {
    const { data } = await api("GET", "/api/terminals");
    const select = $("roster-terminal");
    select.replaceChildren();
    for (const t of (data.terminals || [])) T.option(select, String(t.id), (t.name || t.ip) + " (" + t.ip + ":" + t.port + ")");
    const none = !(data.terminals || []).length;
    $("read-roster").disabled = none;
    $("push-people").disabled = none;
    if (none) $("roster-status").textContent = "No terminal yet: add one on the Terminals page.";
  }

  // The site filter and the home site picker, shown only when the company has sites.
  async function loadSites() {
    sites = await zunta.sites();
    zunta.fillSitePicker($("people-site"), sites, [["", "All sites"]], $("people-site-label"));
    zunta.fillSitePicker($("p-site"), sites, [["", "No site"]], $("p-site-label"));
  }

  async function refresh() {
    await loadSites();
    await loadDepartments();
    await loadPeople();
  }

  function editPerson(p) {
    $("p-id").value = p ? String(p.id) : "";
    $("p-device-id").value = p ? p.device_user_id : "";
    $("p-name").value = p ? p.name : "";
    $("p-code").value = p ? p.employee_code : "";
    $("p-department").value = p && p.department_id ? String(p.department_id) : "";
    $("p-site").value = p && p.home_site_id ? String(p.home_site_id) : "";
    $("p-card").value = p ? p.card_no : "";
    $("p-enabled").checked = p ? p.enabled : true;
    $("p-department-from").value = "";
    $("p-employed-from").value = p ? p.employed_from : "";
    $("p-employed-until").value = p ? p.employed_until : "";
    $("delete-person").disabled = !p;
    showError($("person-error"), "");
    $("p-name").focus();
  }

  async function savePerson(event) {
    event.preventDefault();
    const id = $("p-id").value;
    const body = {
      device_user_id: $("p-device-id").value.trim(),
      name: $("p-name").value.trim(),
      employee_code: $("p-code").value.trim(),
      department_id: $("p-department").value ? Number($("p-department").value) : null,
      card_no: $("p-card").value.trim(),
      enabled: $("p-enabled").checked,
      employed_from: $("p-employed-from").value,
      employed_until: $("p-employed-until").value,
    };
    if (sites.length > 0) body.home_site_id = $("p-site").value ? Number($("p-site").value) : null;
    // A move to another department applies from this date (today when empty); earlier days keep the old one.
    if ($("p-department-from").value) body.department_from = $("p-department-from").value;
    const { data } = await api("POST", id ? "/api/people/" + id + "/update" : "/api/people", body);
    if (!data.ok) { showError($("person-error"), T.errorText(data)); return; }
    editPerson(data.person);
    await refresh();
  }

  async function deletePerson() {
    const id = $("p-id").value;
    if (!id || !confirm("Remove this person from the list? Their punches, corrections and day marks stay stored, " +
        "and the days they worked stay in timesheets and exports under their id and name. Adding the same id again brings their history back.")) return;
    const { data } = await api("POST", "/api/people/" + id + "/delete", {});
    if (!data.ok) { showError($("person-error"), T.errorText(data)); return; }
    editPerson(null);
    await refresh();
  }

  async function runOnTerminal(body, describe) {
    const terminal = $("roster-terminal").value;
    const status = $("roster-status");
    const progress = $("roster-progress");
    const { data } = await api("POST", "/api/terminals/" + terminal + "/requests", body);
    if (!data.ok) {
      status.textContent = data.error === "busy" ? "The terminal is busy with another request; try again when it ends."
        : "The request was refused: " + T.errorText(data);
      return null;
    }
    progress.hidden = false;
    const job = await T.followJob(data.job, (j) => {
      progress.max = j.steps || 1;
      progress.value = j.step || 0;
      status.textContent = describe + ": " + (j.message || j.state);
    });
    progress.hidden = true;
    if (job.state !== "succeeded") {
      status.textContent = describe + " failed: " + (job.explanation || job.error || job.state);
      return null;
    }
    return job;
  }

  async function readRoster() {
    const job = await runOnTerminal({ kind: "users-fast" }, "Reading the terminal's people");
    if (!job) return;
    const s = job.stored || {};
    let text = "Read " + (s.received ?? 0) + " people: " + (s.people_added ?? 0) + " new, " + (s.people_updated ?? 0) + " updated.";
    if (s.complete === false) text += " The read was incomplete, so nobody was taken off this terminal.";
    if (s.left_terminal) text += " " + s.left_terminal + " no longer on this terminal.";
    if (s.conflicts && s.conflicts.length) text += " Names differ between terminals for user ID " + s.conflicts.join(", ") + ".";
    $("roster-status").textContent = text;
    await loadPeople();
  }

  async function pushPeople() {
    const list = people.filter((p) => chosen.has(p.id));
    if (!list.length) { $("roster-status").textContent = "Choose people in the list first."; return; }
    const employees = list.map((p) => ({ device_user_id: p.device_user_id, employee_code: p.employee_code, name: p.name,
                                         privilege: p.privilege, card_no: p.card_no }));
    const job = await runOnTerminal({ kind: "upsert-users", employees }, "Sending " + list.length + " people");
    if (job) $("roster-status").textContent = "Sent " + (job.result && job.result.sent) + " people to the terminal.";
  }

  document.addEventListener("DOMContentLoaded", async () => {
    if (!(await zunta.session())) return;  // on its way to the sign-in page
    zunta.renderNavigation();
    $("people-filter").addEventListener("input", () => table.setRows(filtered()));
    $("people-department").addEventListener("change", () => table.setRows(filtered()));
    $("people-site").addEventListener("change", () => table.setRows(filtered()));
    $("person-form").addEventListener("submit", savePerson);
    $("new-person").addEventListener("click", () => editPerson(null));
    $("delete-person").addEventListener("click", deletePerson);
    $("read-roster").addEventListener("click", readRoster);
    $("push-people").addEventListener("click", pushPeople);
    $("department-form").addEventListener("submit", async (event) => {
      event.preventDefault();
      const { data } = await api("POST", "/api/departments", { name: $("d-name").value.trim() });
      showError($("department-error"), data.ok ? "" : T.errorText(data));
      if (data.ok) $("d-name").value = "";
      await refresh();
    });
    await Promise.all([refresh(), loadTerminals()]);
  });
})();
