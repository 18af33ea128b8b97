// Public holidays (entered, copied to the next year, imported from a file), leave entered as a
// range of days or a half day, and the leave types with their colours.
"use strict";

(() => {
  const $ = (id) => document.getElementById(id);
  const { api } = zunta;
  const T = attendanceTables;
  let people = [];
  let types = [];

  function showError(box, text) {
    box.textContent = text || "";
    box.hidden = !text;
  }

  // Only a colour "#rrggbb" is ever put into a style.
  function swatch(colour) {
    const mark = document.createElement("span");
    mark.className = "swatch";
    if (/^#[0-9a-f]{6}$/i.test(colour || "")) mark.style.backgroundColor = colour;
    return mark;
  }

  function button(text, className, onClick) {
    const b = document.createElement("button");
    b.type = "button";
    b.className = className;
    b.textContent = text;
    b.dataset.admin = "";
    b.addEventListener("click", onClick);
    return b;
  }

  function cells(row, texts) {
    for (const text of texts) row.appendChild(document.createElement("td")).textContent = text;
  }

  async function showHolidays(event) {
    if (event) event.preventDefault();
    const { data } = await api("GET", "/api/holidays?year=" + encodeURIComponent($("h-year").value));
    const body = $("holidays-table").tBodies[0];
    body.replaceChildren();
    if (!data.ok) { $("holiday-status").textContent = T.errorText(data); return; }
    for (const h of data.holidays) {
      const row = document.createElement("tr");
      cells(row, [h.date, h.name, h.department_id ? h.department : "Whole company"]);
      row.appendChild(document.createElement("td")).appendChild(button("Remove", "remove-holiday", async () => {
        const { data: answer } = await api("POST", "/api/holidays/" + h.id + "/delete", {});
        showError($("holiday-error"), answer.ok ? "" : T.errorText(answer));
        await showHolidays();
      }));
      body.appendChild(row);
    }
    $("holiday-status").textContent = (data.holidays.length === 1 ? "1 holiday" : data.holidays.length + " holidays") +
      " in " + $("h-year").value + ".";
  }

  function showSkipped(list) {
    const box = $("holiday-skipped");
    box.replaceChildren();
    for (const s of (list || [])) box.appendChild(document.createElement("li")).textContent = s.message;
  }

  async function addHoliday(event) {
    event.preventDefault();
    const body = { date: $("h-date").value, name: $("h-name").value };
    if ($("h-department").value) body.department_id = Number($("h-department").value);
    const { data } = await api("POST", "/api/holidays", body);
    showError($("holiday-error"), data.ok ? "" : T.errorText(data));
    if (!data.ok) return;
    $("h-name").value = "";
    $("h-year").value = data.holiday.date.slice(0, 4);
    await showHolidays();
  }

  async function copyYear() {
    const year = Number($("h-year").value);
    const { data } = await api("POST", "/api/holidays/copy-year", { year });
    showError($("holiday-error"), data.ok ? "" : T.errorText(data));
    if (!data.ok) return;
    $("h-year").value = String(year + 1);
    await showHolidays();
    $("holiday-status").textContent = data.added.length + " holidays copied to " + (year + 1) + ". " + $("holiday-status").textContent;
    showSkipped(data.skipped);
  }

  async function importFile(event) {
    event.preventDefault();
    const file = $("i-file").files[0];
    showError($("import-error"), "");
    $("import-problems").replaceChildren();
    if (!file) return;
    if (file.size > 512 * 1024) { showError($("import-error"), "The file is larger than 512 KB; a holiday calendar is much smaller."); return; }
    const body = { content: await file.text() };
    if ($("i-department").value) body.department_id = Number($("i-department").value);
    const { data } = await api("POST", "/api/holidays/import", body);
    if (!data.ok) {
      showError($("import-error"), data.error === "invalid_file" ? "Nothing was imported. Lines that cannot be read:" : T.errorText(data));
      for (const problem of (data.problems || [])) $("import-problems").appendChild(document.createElement("li")).textContent = problem;
      return;
    }
    if (data.added.length) $("h-year").value = data.added[0].date.slice(0, 4);
    await showHolidays();
    $("holiday-status").textContent = data.added.length + " holidays imported. " + $("holiday-status").textContent;
    showSkipped(data.skipped);
  }

  function personName(id) {
    const p = people.find((x) => x.id === id);
    return p ? p.device_user_id + " " + p.name : "#" + id;
  }

  // The first and last day as entered, with the half day said in words.
  function rangeDays(range) {
    if (range.from === range.to) return [range.from, range.first_part === "whole" ? range.to : "the " + range.first_part];
    return [range.from + (range.first_part === "afternoon" ? " from noon" : ""),
            range.to + (range.last_part === "morning" ? " until noon" : "")];
  }

  async function showLeave(event) {
    if (event) event.preventDefault();
    const { data } = await api("GET", "/api/leave?month=" + encodeURIComponent($("l-month").value));
    const body = $("leave-table").tBodies[0];
    body.replaceChildren();
    showError($("leave-list-error"), data.ok ? "" : T.errorText(data));
    for (const range of (data.leave || [])) {
      const row = document.createElement("tr");
      cells(row, [personName(range.person_id), ...rangeDays(range)]);
      const type = row.appendChild(document.createElement("td"));
      type.append(swatch(range.colour), " " + range.leave_type);
      cells(row, [range.reason, range.created_by]);
      row.appendChild(document.createElement("td")).appendChild(button("Remove", "remove-leave", async () => {
        const { data: answer } = await api("POST", "/api/leave/" + range.id + "/delete", {});
        showError($("leave-list-error"), answer.ok ? "" : T.errorText(answer));
        await showLeave();
      }));
      body.appendChild(row);
    }
    if (!(data.leave || []).length) cells(body.appendChild(document.createElement("tr")), ["No leave in this month."]);
  }

  async function addLeave(event) {
    event.preventDefault();
    const from = $("l-from").value, to = $("l-to").value || from;
    const body = { person_id: Number($("l-person").value), leave_type_id: Number($("l-type").value), from, to,
                   reason: $("l-reason").value, replace: $("l-replace").checked };
    if (from === to) body.part = $("l-part").value;
    else {
      if ($("l-first-afternoon").checked) body.first_part = "afternoon";
      if ($("l-last-morning").checked) body.last_part = "morning";
    }
    const { data } = await api("POST", "/api/leave", body);
    showError($("leave-error"), data.ok ? "" : T.errorText(data));
    $("leave-status").textContent = data.ok
      ? "Entered: " + data.days_counted + " working days of " + data.leave.leave_type + " for " + personName(data.leave.person_id) + "."
      : "";
    if (!data.ok) return;
    $("l-reason").value = "";
    $("l-replace").checked = false;
    $("l-month").value = from.slice(0, 7);
    await showLeave();
  }

  async function loadTypes() {
    const { data } = await api("GET", "/api/leave-types");
    types = data.leave_types || [];
    const keep = $("l-type").value;
    $("l-type").replaceChildren();
    for (const t of types) if (!t.hidden) T.option($("l-type"), String(t.id), t.name);
    if (keep) $("l-type").value = keep;
    const body = $("types-table").tBodies[0];
    body.replaceChildren();
    for (const t of types) {
      const row = document.createElement("tr");
      const name = document.createElement("input");
      name.value = t.name;
      name.maxLength = 60;
      name.setAttribute("aria-label", "Name of " + t.name);
      row.appendChild(document.createElement("td")).appendChild(name);
      const colour = document.createElement("input");
      colour.type = "color";
      colour.value = t.colour;
      colour.setAttribute("aria-label", "Colour of " + t.name);
      row.appendChild(document.createElement("td")).append(swatch(t.colour), " ", colour);
      cells(row, [t.kind === "other" ? "other absence" : t.kind]);
      const offered = document.createElement("input");
      offered.type = "checkbox";
      offered.checked = !t.hidden;
      offered.setAttribute("aria-label", "Offer " + t.name + " for new leave");
      row.appendChild(document.createElement("td")).appendChild(offered);
      const actions = row.appendChild(document.createElement("td"));
      actions.appendChild(button("Save", "save-type", async () => {
        const { data: answer } = await api("POST", "/api/leave-types/" + t.id + "/update",
                                           { name: name.value, colour: colour.value, hidden: !offered.checked });
        showError($("type-error"), answer.ok ? "" : T.errorText(answer));
        await loadTypes();
      }));
      actions.appendChild(button("Delete", "delete-type", async () => {
        const { data: answer } = await api("POST", "/api/leave-types/" + t.id + "/delete", {});
        showError($("type-error"), answer.ok ? "" : T.errorText(answer));
        await loadTypes();
      }));
      body.appendChild(row);
    }
  }

  async function addType(event) {
    event.preventDefault();
    const { data } = await api("POST", "/api/leave-types", { name: $("t-name").value, colour: $("t-colour").value, kind: $("t-kind").value });
    showError($("type-error"), data.ok ? "" : T.errorText(data));
    if (data.ok) $("t-name").value = "";
    await loadTypes();
  }

  document.addEventListener("DOMContentLoaded", async () => {
    if (!(await zunta.session())) return;  // on its way to the sign-in page
    zunta.renderNavigation();
    const today = new Date();
    $("h-year").value = String(today.getFullYear());
    $("l-month").value = today.getFullYear() + "-" + String(today.getMonth() + 1).padStart(2, "0");
    $("year-form").addEventListener("submit", showHolidays);
    $("copy-year").addEventListener("click", copyYear);
    $("holiday-form").addEventListener("submit", addHoliday);
    $("import-form").addEventListener("submit", importFile);
    $("leave-form").addEventListener("submit", addLeave);
    $("leave-month-form").addEventListener("submit", showLeave);
    $("type-form").addEventListener("submit", addType);
    await T.fillDepartments($("h-department"), "Whole company");
    await T.fillDepartments($("i-department"), "Whole company (or as the file says)");
    const { data } = await api("GET", "/api/people");
    people = data.people || [];
    for (const p of people) T.option($("l-person"), String(p.id), p.device_user_id + " " + p.name);
    await loadTypes();
    await Promise.all([showHolidays(), showLeave()]);
    document.body.dataset.ready = "true";
  });
})();
