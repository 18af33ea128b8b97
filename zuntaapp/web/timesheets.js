// Daily timesheets from the stored punches of all terminals, corrections by an administrator,
// and the working-time schedules they are measured against.
"use strict";

(() => {
  const $ = (id) => document.getElementById(id);
  const { api } = zunta;
  const T = attendanceTables;
  const DAY_NAMES = ["Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"];
  let people = [];
  let departments = [];
  const leaveColours = Object.create(null);

  function showError(box, text) {
    box.textContent = text || "";
    box.hidden = !text;
  }

  function isoDate(date) {
    return date.getFullYear() + "-" + String(date.getMonth() + 1).padStart(2, "0") + "-" + String(date.getDate()).padStart(2, "0");
  }

  // A value from a correction is shown in italics with a star, and says so to a screen reader.
  function maybeCorrected(td, text, corrected) {
    td.textContent = text || "";
    if (corrected && text) {
      td.classList.add("corrected");
      td.textContent = text + " *";
      td.title = "corrected";
    }
  }

  function notes(row) {
    const list = [];
    if (row.missing_punch) list.push("missing punch");
    if (row.reason) list.push(row.reason);
    return list.join("; ");
  }

  // The timesheet, grouped by person: a heading row, the person's days and a totals row each.
  // Everyone's view shows a page of people at a time and asks only for the days of those.
  const PEOPLE_PER_PAGE = 10;
  const SHEET_COLUMNS = ["Date", "Status", "First in", "Last out", "Worked", "Expected", "Overtime", "Balance",
                         "Late (min)", "Early leave (min)", "Punches", "Notes", ""];
  let sheetPeople = [];  // the people of the period (the summary's lines), in order
  let sheetPage = 0;

  function dayStatus(r) {
    let text = r.status;
    if (r.holiday_name) text = "holiday: " + r.holiday_name;
    else if (r.leave_type && r.status !== "present") text = r.status + ": " + r.leave_type;
    if (r.mark_part && r.mark_part !== "whole") text += " (" + r.mark_part + ")";
    return text;
  }

  function dayRow(r, name) {
    const row = document.createElement("tr");
    const cell = (text, className) => {
      const td = row.appendChild(document.createElement("td"));
      td.textContent = text ?? "";
      if (className) td.className = className;
      return td;
    };
    cell(r.date);
    const status = cell(dayStatus(r), r.status === "absent" ? "absent" : "");
    // Leave in its type's colour; only a "#rrggbb" colour reaches the style.
    const colour = r.leave_type && leaveColours[r.leave_type];
    if (colour && /^#[0-9a-f]{6}$/i.test(colour)) { status.classList.add("leave-type"); status.style.borderLeftColor = colour; status.title = r.leave_type; }
    maybeCorrected(cell(), r.first_in, r.first_in_corrected);
    maybeCorrected(cell(), r.last_out, r.last_out_corrected);
    maybeCorrected(cell(), T.hours(r.worked_minutes), r.worked_corrected);
    cell(T.hours(r.expected_minutes));
    cell(T.hours(r.overtime_minutes + r.weekly_overtime_minutes));
    cell(T.hours(r.balance_minutes));
    cell(String(r.late_minutes));
    cell(String(r.early_leave_minutes));
    cell(String(r.punches));
    cell(notes(r));
    const actions = cell();
    if (r.person_id) {
      const open = document.createElement("button");
      open.type = "button";
      open.className = "open-day";
      open.textContent = "Day";
      open.setAttribute("aria-label", "Punches and changes of " + name + " on " + r.date);
      open.addEventListener("click", () => showDay(r.person_id, r.date, name));
      actions.appendChild(open);
    }
    return row;
  }

  function totalsRow(rows) {
    const sum = (key) => rows.reduce((total, r) => total + (r[key] || 0), 0);
    const row = document.createElement("tr");
    row.className = "totals";
    const label = row.appendChild(document.createElement("th"));
    label.scope = "row";
    label.colSpan = 4;
    const absent = rows.filter((r) => r.status === "absent").length;
    label.textContent = "Totals: " + rows.filter((r) => r.status === "present").length + " days present, " + absent + " absent";
    for (const text of [T.hours(sum("worked_minutes")), T.hours(sum("expected_minutes")),
                        T.hours(sum("overtime_minutes") + sum("weekly_overtime_minutes")), T.hours(sum("balance_minutes")),
                        String(sum("late_minutes")), String(sum("early_leave_minutes")), String(sum("punches")), "", ""]) {
      row.appendChild(document.createElement("td")).textContent = text;
    }
    return row;
  }

  function personGroup(person, rows) {
    const group = document.createElement("tbody");
    group.className = "person-group";
    const heading = group.appendChild(document.createElement("tr"));
    const th = heading.appendChild(document.createElement("th"));
    th.scope = "rowgroup";
    th.colSpan = SHEET_COLUMNS.length;
    th.textContent = person.device_user_id + " " + person.name + (person.department ? " · " + person.department : "");
    if (person.person_id) {
      const link = document.createElement("a");
      link.className = "person-timecard";
      link.href = "/timecard.html?" + new URLSearchParams({ person_id: person.person_id, from: $("s-from").value, to: $("s-to").value });
      link.textContent = "Timecard";
      th.append(" · ", link);
    }
    if (rows === null) {
      const note = group.appendChild(document.createElement("tr")).appendChild(document.createElement("td"));
      note.colSpan = SHEET_COLUMNS.length;
      note.className = "hint";
      note.textContent = "Not in the people list: " + T.hours(person.worked_minutes) + " worked; the days are in the timesheet export.";
      return group;
    }
    for (const r of rows) group.appendChild(dayRow(r, person.name));
    group.appendChild(totalsRow(rows));
    return group;
  }

  function sheetQuery(extra) {
    const query = new URLSearchParams({ from: $("s-from").value, to: $("s-to").value || $("s-from").value });
    if ($("s-department").value) query.set("department_id", $("s-department").value);
    if ($("s-site").value) query.set("site", $("s-site").value);
    for (const [key, value] of Object.entries(extra || {})) query.set(key, value);
    return query;
  }

  async function daysOf(personId) {
    const { data } = await api("GET", "/api/timesheets?" + sheetQuery({ person_id: personId }));
    if (!data.ok) throw new Error(T.errorText(data));
    return data.rows;
  }

  function renderPager() {
    const pager = $("sheet-pager");
    pager.replaceChildren();
    const pages = Math.ceil(sheetPeople.length / PEOPLE_PER_PAGE);
    if (pages <= 1) return;
    const button = (text, page, disabled) => {
      const b = document.createElement("button");
      b.type = "button";
      b.textContent = text;
      b.disabled = disabled;
      b.addEventListener("click", () => { sheetPage = page; showPage(); });
      return b;
    };
    const where = document.createElement("span");
    where.className = "page-position";
    const first = sheetPage * PEOPLE_PER_PAGE;
    where.textContent = "People " + (first + 1) + "–" + Math.min(first + PEOPLE_PER_PAGE, sheetPeople.length) + " of " + sheetPeople.length;
    pager.append(button("Previous people", sheetPage - 1, sheetPage === 0), where, button("Next people", sheetPage + 1, sheetPage >= pages - 1));
  }

  function renderHead() {
    const row = document.createElement("tr");
    for (const label of SHEET_COLUMNS) {
      const th = row.appendChild(document.createElement("th"));
      th.scope = "col";
      th.textContent = label;
    }
    $("sheet-table").tHead.replaceChildren(row);
  }

  async function showPage() {
    const shown = sheetPeople.slice(sheetPage * PEOPLE_PER_PAGE, (sheetPage + 1) * PEOPLE_PER_PAGE);
    const groups = await Promise.all(shown.map(async (person) => personGroup(person, person.person_id ? await daysOf(person.person_id) : null)));
    const table = $("sheet-table");
    for (const old of [...table.tBodies]) old.remove();
    for (const group of groups) table.appendChild(group);
    if (!groups.length) {
      const empty = table.appendChild(document.createElement("tbody")).appendChild(document.createElement("tr")).appendChild(document.createElement("td"));
      empty.colSpan = SHEET_COLUMNS.length;
      empty.className = "hint";
      empty.textContent = "Nobody has days in this period.";
    }
    renderPager();
  }

  async function showSheet(event) {
    if (event) event.preventDefault();
    $("sheet-status").textContent = "Computing…";
    const personId = $("s-person").value;
    const link = sheetQuery(personId ? { person_id: personId } : {});
    $("timecard-link").href = "/timecard.html?" + link;
    $("timecard-link").textContent = personId ? "Timecard to print" : "Print all timecards";
    try {
      if (personId) {
        const person = people.find((p) => String(p.id) === personId) || { id: Number(personId), device_user_id: "", name: "" };
        sheetPeople = [{ person_id: person.id, device_user_id: person.device_user_id, name: person.name, department: person.department }];
      } else {
        // Who has days in the period, in order: the summary's lines, one per person.
        const { data } = await api("GET", "/api/summary?" + sheetQuery());
        if (!data.ok) throw new Error(T.errorText(data));
        sheetPeople = data.people;
      }
      if (event) sheetPage = 0;
      sheetPage = Math.min(sheetPage, Math.max(0, Math.ceil(sheetPeople.length / PEOPLE_PER_PAGE) - 1));
      await showPage();
    } catch (error) {
      $("sheet-status").textContent = "The timesheet could not be computed: " + error.message;
      return;
    }
    $("sheet-status").textContent = sheetPeople.length + (sheetPeople.length === 1 ? " person" : " people") +
      " from " + $("s-from").value + " to " + ($("s-to").value || $("s-from").value) + ".";
    await loadCorrections();
    if (shownDay) await showDay(shownDay.personId, shownDay.date, shownDay.name);
  }

  function monthRange(month) {
    const [year, number] = month.split("-").map(Number);
    const last = new Date(year, number, 0).getDate();
    return [month + "-01", month + "-" + String(last).padStart(2, "0")];
  }

  const ACTION_WORDS = {
    "attendance:correction-add": "added a correction",
    "attendance:correction-remove": "removed a correction",
    "attendance:person-add": "added the person",
    "attendance:person-rejoin": "added the person again",
    "attendance:person-update": "changed the person",
    "attendance:person-remove": "removed the person",
    "attendance:schedule-save": "saved their own working time",
    "attendance:schedule-remove": "ended their own working time",
    "attendance:rota-assign": "assigned a rota",
  };

  function changeText(entry) {
    const d = entry.detail || {};
    const what = (d.after && d.after.kind) || (d.before && d.before.kind) || "";
    let text = entry.at + " – " + entry.user_name + " " + (ACTION_WORDS[entry.action] || entry.action);
    if (what) text += " (" + (what === "punch" ? "added punch " + ((d.after || d.before).punch_time || "") : what === "ignore" ? "ignored punch" : what) + ")";
    if (d.reason) text += ": " + d.reason;
    return text;
  }

  let shownDay = null;
  async function showDay(personId, date, name) {
    shownDay = { personId, date, name };
    const { data } = await api("GET", "/api/timesheets/day?" + new URLSearchParams({ person_id: personId, date }));
    $("day-section").hidden = false;
    $("day-title").textContent = "Day: " + name + ", " + date;
    if (!data.ok) { showError($("day-error"), T.errorText(data)); return; }
    showError($("day-error"), "");
    $("day-closed").hidden = !data.closed;
    const punches = $("day-punches").tBodies[0];
    punches.replaceChildren();
    for (const p of data.punches) {
      const row = document.createElement("tr");
      for (const text of [p.time, p.terminal_name || String(p.terminal_id), p.ignored ? "ignored" : "yes"]) {
        row.appendChild(document.createElement("td")).textContent = text;
      }
      const cell = row.appendChild(document.createElement("td"));
      if (!p.ignored && !data.closed) {
        const ignore = document.createElement("button");
        ignore.type = "button";
        ignore.textContent = "Ignore this punch";
        ignore.dataset.admin = "";
        ignore.addEventListener("click", async () => {
          const reason = $("c-reason").value.trim();
          if (!reason) { showError($("day-error"), "Write the reason in the correction form's Reason field first."); return; }
          const { data: answer } = await api("POST", "/api/corrections", { person_id: personId, kind: "ignore", punch_id: p.id, reason });
          if (!answer.ok) { showError($("day-error"), T.errorText(answer)); return; }
          $("c-reason").value = "";
          await showSheet();
        });
        cell.appendChild(ignore);
      }
      punches.appendChild(row);
    }
    const changes = $("day-changes");
    changes.replaceChildren();
    for (const entry of data.changes) changes.appendChild(document.createElement("li")).textContent = changeText(entry);
    if (!data.changes.length) changes.appendChild(document.createElement("li")).textContent = "Nobody changed this day.";
  }

  async function loadPeriods() {
    const { data } = await api("GET", "/api/periods");
    const body = $("periods-table").tBodies[0];
    body.replaceChildren();
    for (const p of (data.periods || [])) {
      const row = document.createElement("tr");
      for (const text of [p.first_day, p.last_day, p.closed ? "closed" : "reopened", p.closed_by + ", " + p.closed_at,
                          p.closed ? "" : p.reopened_by + ", " + p.reopened_at + ": " + p.reopen_reason]) {
        row.appendChild(document.createElement("td")).textContent = text;
      }
      const cell = row.appendChild(document.createElement("td"));
      if (p.closed) {
        const reopen = document.createElement("button");
        reopen.type = "button";
        reopen.className = "reopen-period";
        reopen.textContent = "Reopen";
        reopen.dataset.admin = "";
        reopen.addEventListener("click", async () => {
          const { data: answer } = await api("POST", "/api/periods/" + p.id + "/reopen", { reason: $("reopen-reason").value });
          showError($("period-error"), answer.ok ? "" : T.errorText(answer));
          if (answer.ok) $("reopen-reason").value = "";
          await loadPeriods();
        });
        cell.appendChild(reopen);
      }
      body.appendChild(row);
    }
  }

  async function closePeriod(event) {
    event.preventDefault();
    const { data } = await api("POST", "/api/periods", { month: $("period-month").value });
    showError($("period-error"), data.ok ? "" : T.errorText(data));
    await loadPeriods();
  }

  async function saveRepeatWindow(event) {
    event.preventDefault();
    const { data } = await api("POST", "/api/settings/attendance", { repeat_window_minutes: Number($("repeat-window").value) });
    showError($("repeat-error"), data.ok ? "" : T.errorText(data));
  }

  async function loadPeople() {
    const { data } = await api("GET", "/api/people");
    people = data.people || [];
    for (const select of [$("s-person"), $("c-person"), $("w-person"), $("a-person")]) {
      const keep = select.value;
      select.replaceChildren();
      if (select.id === "s-person") T.option(select, "", "Everyone");
      if (select.id === "w-person" || select.id === "a-person") T.option(select, "", "—");
      for (const p of people) T.option(select, String(p.id), p.device_user_id + " " + p.name);
      select.value = keep;
    }
  }

  async function loadCorrections() {
    const query = new URLSearchParams({ from: $("s-from").value, to: $("s-to").value || $("s-from").value });
    const { data } = await api("GET", "/api/corrections?" + query);
    const body = $("corrections-table").tBodies[0];
    body.replaceChildren();
    for (const c of (data.corrections || [])) {
      const person = people.find((p) => p.id === c.person_id);
      const row = document.createElement("tr");
      for (const text of [c.date, person ? person.device_user_id + " " + person.name : String(c.person_id),
                          c.kind === "punch" ? "added punch" : c.kind === "ignore" ? "ignored punch" : c.kind,
                          c.punch_time, c.reason, c.created_by]) {
        const td = document.createElement("td");
        td.textContent = text || "";
        row.appendChild(td);
      }
      const remove = document.createElement("button");
      remove.type = "button";
      remove.textContent = "Remove";
      remove.dataset.admin = "";
      remove.addEventListener("click", async () => {
        const { data: answer } = await api("POST", "/api/corrections/" + c.id + "/delete", {});
        showError($("correction-error"), answer.ok ? "" : T.errorText(answer));
        await showSheet();
      });
      row.appendChild(document.createElement("td")).appendChild(remove);
      body.appendChild(row);
    }
  }

  async function addCorrection(event) {
    event.preventDefault();
    const kind = $("c-kind").value;
    const body = { person_id: Number($("c-person").value), kind, reason: $("c-reason").value.trim() };
    if ($("c-replace").checked) body.replace = true;
    if (kind === "punch") body.punch_time = $("c-date").value + " " + $("c-time").value;
    else body.date = $("c-date").value;
    const { data } = await api("POST", "/api/corrections", body);
    if (!data.ok) { showError($("correction-error"), T.errorText(data)); return; }
    showError($("correction-error"), "");
    $("c-reason").value = "";
    $("c-replace").checked = false;
    await showSheet();
  }

  function scheduleFor(id) {
    return departments.find((d) => String(d.id) === String(id));
  }

  async function loadSchedules() {
    const { data } = await api("GET", "/api/schedules");
    const body = $("schedules-table").tBodies[0];
    body.replaceChildren();
    for (const s of (data.schedules || [])) {
      const row = document.createElement("tr");
      const department = s.department_id === null ? null : scheduleFor(s.department_id);
      const person = s.person_id === null ? null : people.find((p) => p.id === s.person_id);
      const owner = s.person_id !== null ? (person ? person.device_user_id + " " + person.name : "person " + s.person_id)
        : s.department_id === null ? "Company default" : (department ? department.name : "department " + s.department_id);
      for (const text of [owner, s.valid_from || "the beginning",
                          s.working_days.map((d) => DAY_NAMES[d - 1].slice(0, 3)).join(", "), s.start, s.end,
                          s.grace_late + " min", s.grace_early + " min", s.day_change_hour + ":00"]) {
        const td = document.createElement("td");
        td.textContent = text;
        row.appendChild(td);
      }
      const actions = document.createElement("td");
      const edit = document.createElement("button");
      edit.type = "button";
      edit.textContent = "Edit";
      edit.dataset.admin = "";
      edit.addEventListener("click", () => fillScheduleForm(s));
      actions.appendChild(edit);
      if (s.department_id !== null || s.person_id !== null) {
        const remove = document.createElement("button");
        remove.type = "button";
        remove.textContent = s.person_id !== null ? "Use the department's from the date above" : "Use the company default from the date above";
        remove.dataset.admin = "";
        remove.addEventListener("click", async () => {
          const { data: answer } = await api("POST", "/api/schedules/remove",
            { department_id: s.department_id, person_id: s.person_id, valid_from: $("w-from").value || null });
          showError($("schedule-error"), answer.ok ? "" : T.errorText(answer));
          await loadSchedules();
        });
        actions.appendChild(remove);
      }
      row.appendChild(actions);
      body.appendChild(row);
    }
  }

  function fillScheduleForm(s) {
    $("w-department").value = s.department_id === null ? "" : String(s.department_id);
    $("w-person").value = s.person_id === null ? "" : String(s.person_id);
    for (const box of $("w-days").querySelectorAll("input")) box.checked = s.working_days.includes(Number(box.value));
    $("w-start").value = s.start;
    $("w-end").value = s.end;
    $("w-grace-late").value = s.grace_late;
    $("w-grace-early").value = s.grace_early;
    $("w-day-change").value = s.day_change_hour;
    for (const [id, name] of RULE_FIELDS) $(id).value = String(s[name]);
    $("w-start").focus();
  }

  const RULE_FIELDS = [["w-break", "break_minutes"], ["w-auto-break", "auto_break_minutes"],
    ["w-auto-break-after", "auto_break_after_minutes"], ["w-rounding-step", "rounding_step"],
    ["w-rounding-favour", "rounding_favour"], ["w-overtime-threshold", "overtime_threshold_minutes"],
    ["w-weekly-limit", "weekly_limit_minutes"]];

  // "06:00-14:00/30" is a shift with a 30-minute break; "off" (or empty) a day off.
  function rotaDays(text) {
    return text.split(",").map((entry) => entry.trim()).map((entry) => {
      const shift = /^(\d\d:\d\d)-(\d\d:\d\d)(?:\/(\d+))?$/.exec(entry);
      return shift ? { start: shift[1], end: shift[2], break_minutes: Number(shift[3] || 0) } : null;
    });
  }

  function rotaDaysText(days) {
    return days.map((d) => d === null ? "off" : d.start + "-" + d.end + (d.break_minutes ? "/" + d.break_minutes : "")).join(", ");
  }

  async function loadRotas() {
    const { data } = await api("GET", "/api/rotas");
    const body = $("rotas-table").tBodies[0];
    body.replaceChildren();
    $("a-rota").replaceChildren(new Option("none (the working time)", ""));
    for (const r of (data.rotas || [])) {
      $("a-rota").appendChild(new Option(r.name, String(r.id)));
      const owners = (data.assignments || []).filter((a) => a.rota_id === r.id).map((a) => {
        const person = a.person_id === null ? null : people.find((p) => p.id === a.person_id);
        const department = a.department_id === null ? null : scheduleFor(a.department_id);
        return (person ? person.name || person.device_user_id : department ? department.name : "?") + " from " + a.valid_from;
      });
      const row = document.createElement("tr");
      for (const text of [r.name, r.cycle, rotaDaysText(r.days), owners.join("; ")]) {
        const td = document.createElement("td");
        td.textContent = text;
        row.appendChild(td);
      }
      body.appendChild(row);
    }
  }

  async function saveRota(event) {
    event.preventDefault();
    const { data } = await api("POST", "/api/rotas",
      { name: $("r-name").value, cycle: $("r-cycle").value, days: rotaDays($("r-days").value) });
    showError($("rota-error"), data.ok ? "" : T.errorText(data));
    await loadRotas();
  }

  async function assignRota(event) {
    event.preventDefault();
    const { data } = await api("POST", "/api/rotas/assign", {
      rota_id: $("a-rota").value ? Number($("a-rota").value) : null,
      department_id: $("a-person").value ? null : ($("a-department").value ? Number($("a-department").value) : null),
      person_id: $("a-person").value ? Number($("a-person").value) : null,
      valid_from: $("a-from").value || null,
    });
    showError($("rota-assign-error"), data.ok ? "" : T.errorText(data));
    await loadRotas();
  }

  let warnedBody = null;  // the schedule whose day-change warning was shown: saving it again keeps it
  async function saveSchedule(event) {
    event.preventDefault();
    const body = {
      department_id: $("w-person").value ? null : ($("w-department").value ? Number($("w-department").value) : null),
      person_id: $("w-person").value ? Number($("w-person").value) : null,
      valid_from: $("w-from").value || null,
      working_days: [...$("w-days").querySelectorAll("input:checked")].map((box) => Number(box.value)),
      start: $("w-start").value,
      end: $("w-end").value,
      grace_late: Number($("w-grace-late").value || 0),
      grace_early: Number($("w-grace-early").value || 0),
      day_change_hour: Number($("w-day-change").value || 0),
    };
    for (const [id, name] of RULE_FIELDS) body[name] = name === "rounding_favour" ? $(id).value : Number($(id).value || 0);
    if (warnedBody && JSON.stringify(warnedBody) === JSON.stringify(body)) body.confirmed = true;
    const { data } = await api("POST", "/api/schedules", body);
    warnedBody = data.error === "day_change_warning" ? { ...body } : null;
    showError($("schedule-error"), data.ok ? "" : T.errorText(data));
    await loadSchedules();
  }

  document.addEventListener("DOMContentLoaded", async () => {
    if (!(await zunta.session())) return;  // on its way to the sign-in page
    zunta.renderNavigation();
    const today = new Date();
    $("s-month").value = today.getFullYear() + "-" + String(today.getMonth() + 1).padStart(2, "0");
    [$("s-from").value, $("s-to").value] = monthRange($("s-month").value);
    $("s-month").addEventListener("change", () => {
      if ($("s-month").value) [$("s-from").value, $("s-to").value] = monthRange($("s-month").value);
    });
    for (const id of ["s-from", "s-to"]) $(id).addEventListener("change", () => { $("s-month").value = ""; });
    renderHead();
    $("c-date").value = isoDate(today);
    DAY_NAMES.forEach((name, index) => {
      const label = document.createElement("label");
      const box = document.createElement("input");
      box.type = "checkbox";
      box.value = String(index + 1);
      box.checked = index < 5;
      label.append(box, " " + name);
      $("w-days").appendChild(label);
    });
    $("c-kind").addEventListener("change", () => { $("c-time").disabled = $("c-kind").value !== "punch"; });
    $("sheet-form").addEventListener("submit", showSheet);
    $("correction-form").addEventListener("submit", addCorrection);
    $("schedule-form").addEventListener("submit", saveSchedule);
    $("rota-form").addEventListener("submit", saveRota);
    $("rota-assign-form").addEventListener("submit", assignRota);
    $("period-form").addEventListener("submit", closePeriod);
    $("repeat-form").addEventListener("submit", saveRepeatWindow);
    const lastMonth = new Date(today.getFullYear(), today.getMonth() - 1, 1);
    $("period-month").value = lastMonth.getFullYear() + "-" + String(lastMonth.getMonth() + 1).padStart(2, "0");
    api("GET", "/api/settings/attendance").then(({ data }) => { if (data.ok) $("repeat-window").value = data.repeat_window_minutes; });
    departments = await T.fillDepartments($("s-department"), "All departments");
    zunta.fillSitePicker($("s-site"), await zunta.sites(), [["", "All sites"]], $("s-site-label"));
    await T.fillDepartments($("w-department"), "Company default");
    await T.fillDepartments($("a-department"), "—");
    await loadPeople();
    const { data: leaveTypes } = await api("GET", "/api/leave-types");
    for (const type of (leaveTypes.leave_types || [])) leaveColours[type.name] = type.colour;
    await Promise.all([showSheet(), loadSchedules(), loadPeriods(), loadRotas()]);
  });
})();
