// The monthly summary of everyone, CSV downloads of timesheets, punches and the summary, and the
// payroll export in saved layouts (administrators save them).
"use strict";

(() => {
  const $ = (id) => document.getElementById(id);
  const { api } = zunta;
  const T = attendanceTables;

  const summary = T.create({
    table: $("summary-table"),
    pager: $("summary-pager"),
    emptyText: "No summary shown yet.",
    columns: [
      { key: "id", label: "User ID", value: (r) => r.device_user_id, sort: (r) => Number(r.device_user_id) || r.device_user_id },
      { key: "name", label: "Name", value: (r) => r.name },
      { key: "department", label: "Department", value: (r) => r.department },
      { key: "present", label: "Days present", value: (r) => String(r.days_present), sort: (r) => r.days_present },
      { key: "absent", label: "Days absent", value: (r) => String(r.days_absent), sort: (r) => r.days_absent },
      { key: "late", label: "Late (times)", value: (r) => String(r.late_count), sort: (r) => r.late_count },
      { key: "lateMinutes", label: "Late (min)", value: (r) => String(r.late_minutes), sort: (r) => r.late_minutes },
      { key: "early", label: "Early leave (min)", value: (r) => String(r.early_leave_minutes), sort: (r) => r.early_leave_minutes },
      { key: "missing", label: "Missing punches", value: (r) => String(r.missing_punch_days), sort: (r) => r.missing_punch_days },
      { key: "off", label: "Leave / holiday / sick", value: (r) => r.leave_days + " / " + r.holiday_days + " / " + r.sick_days },
      { key: "worked", label: "Worked hours", value: (r) => T.hours(r.worked_minutes), sort: (r) => r.worked_minutes },
      { key: "expected", label: "Expected", value: (r) => T.hours(r.expected_minutes), sort: (r) => r.expected_minutes },
      { key: "overtime", label: "Overtime", value: (r) => T.hours(r.overtime_minutes + r.weekly_overtime_minutes),
        sort: (r) => r.overtime_minutes + r.weekly_overtime_minutes },
      { key: "balance", label: "Balance", value: (r) => T.hours(r.balance_minutes), sort: (r) => r.balance_minutes },
      { key: "leaveTotal", label: "Leave days (by type)", sort: (r) => r.leave_days_total,
        value: (r) => String(r.leave_days_total) + (Object.keys(r.leave_days_by_type || {}).length
          ? " (" + Object.entries(r.leave_days_by_type).map(([type, days]) => type + " " + days).join(", ") + ")" : "") },
    ],
  });

  function summaryQuery() {
    const query = new URLSearchParams({ month: $("m-month").value });
    if ($("m-department").value) query.set("department_id", $("m-department").value);
    if ($("m-site").value) query.set("site", $("m-site").value);
    return query;
  }

  async function showSummary(event) {
    if (event) event.preventDefault();
    $("summary-status").textContent = "Computing…";
    const { data } = await api("GET", "/api/summary?" + summaryQuery());
    if (!data.ok) { $("summary-status").textContent = "The summary could not be computed: " + T.errorText(data); return; }
    summary.setRows(data.people);
    $("summary-status").textContent = data.people.length + " people, " + data.from + " to " + data.to + ".";
  }

  function exportQuery(withTerminal) {
    const query = new URLSearchParams({ from: $("e-from").value, to: $("e-to").value || $("e-from").value });
    if ($("e-department").value) query.set("department_id", $("e-department").value);
    if ($("e-site").value) query.set("site", $("e-site").value);
    if (withTerminal && $("e-terminal").value) query.set("terminal_id", $("e-terminal").value);
    return query;
  }

  async function download(button, path, name, status) {
    button.disabled = true;
    try {
      await T.downloadCsv(path, name, status);
    } catch (error) {
      status.textContent = "The download failed: " + error.message;
    } finally {
      button.disabled = false;
    }
  }

  // The export dates follow the summary's month.
  function followMonth() {
    const month = $("m-month").value;
    if (!month) return;
    const [year, number] = month.split("-").map(Number);
    $("e-from").value = month + "-01";
    $("e-to").value = month + "-" + String(new Date(year, number, 0).getDate()).padStart(2, "0");
  }

  let columnLabels = {};
  let chosenColumns = [];

  function renderChosenColumns() {
    const list = $("pl-columns");
    list.replaceChildren();
    chosenColumns.forEach((key, index) => {
      const item = list.appendChild(document.createElement("li"));
      item.dataset.key = key;
      item.append(columnLabels[key] || (key.startsWith("leave_type:") ? "Leave days: " + key.slice(11) : key));
      const move = (text, label, to) => {
        const b = item.appendChild(document.createElement("button"));
        b.type = "button";
        b.textContent = text;
        b.setAttribute("aria-label", label + " " + (columnLabels[key] || key));
        b.disabled = to < 0 || to >= chosenColumns.length;
        b.addEventListener("click", () => {
          const [moved] = chosenColumns.splice(index, 1);
          chosenColumns.splice(to, 0, moved);
          renderChosenColumns();
        });
      };
      move("↑", "Move up", index - 1);
      move("↓", "Move down", index + 1);
      const remove = item.appendChild(document.createElement("button"));
      remove.type = "button";
      remove.textContent = "Remove";
      remove.addEventListener("click", () => { chosenColumns.splice(index, 1); renderChosenColumns(); });
    });
  }

  function addColumn(key) {
    if (key && !chosenColumns.includes(key)) chosenColumns.push(key);
    renderChosenColumns();
  }

  async function loadLayouts(choose) {
    const { data } = await api("GET", "/api/payroll/layouts");
    if (!data.ok) { $("payroll-status").textContent = "The layouts could not be read: " + T.errorText(data); return; }
    columnLabels = Object.fromEntries(data.columns.map((c) => [c.key, c.label]));
    const add = $("pl-add");
    if (!add.options.length) for (const c of data.columns) T.option(add, c.key, c.label);
    const select = $("p-layout");
    const keep = choose || select.value;
    select.replaceChildren();
    if (!data.layouts.length) T.option(select, "", "No layout saved yet");
    for (const layout of data.layouts) {
      T.option(select, layout.name, layout.name + " (" + (layout.separator === ";" ? "semicolons" : "commas") + ", " +
               (layout.hours === "decimal" ? "decimal hours" : "hours:minutes") + ")");
    }
    if (keep && data.layouts.some((l) => l.name === keep)) select.value = keep;
    $("download-payroll").disabled = !data.layouts.length;
  }

  async function saveLayout(event) {
    event.preventDefault();
    const body = { name: $("pl-name").value, columns: chosenColumns, hours: $("pl-hours").value,
                   separator: $("pl-separator").value, decimal_mark: $("pl-decimal-mark").value };
    if ($("pl-replace").checked) body.replace = true;
    const { data } = await api("POST", "/api/payroll/layouts", body);
    showLayoutError(data.ok ? "" : T.errorText(data));
    if (data.ok) await loadLayouts(data.layout.name);
  }

  async function removeLayout() {
    if (!$("p-layout").value) return;
    const { data } = await api("POST", "/api/payroll/layouts/remove", { name: $("p-layout").value });
    showLayoutError(data.ok ? "" : T.errorText(data));
    await loadLayouts();
  }

  function showLayoutError(text) {
    $("layout-error").textContent = text;
    $("layout-error").hidden = !text;
  }

  document.addEventListener("DOMContentLoaded", async () => {
    if (!(await zunta.session())) return;  // on its way to the sign-in page
    zunta.renderNavigation();
    const today = new Date();
    const month = today.getFullYear() + "-" + String(today.getMonth() + 1).padStart(2, "0");
    $("m-month").value = month;
    $("e-from").value = month + "-01";
    $("e-to").value = month + "-" + String(today.getDate()).padStart(2, "0");
    $("summary-form").addEventListener("submit", showSummary);
    $("m-month").addEventListener("change", followMonth);
    $("download-payroll").addEventListener("click", (e) => {
      const query = exportQuery(false);
      query.set("layout", $("p-layout").value);
      download(e.currentTarget, "/api/exports/payroll.csv?" + query, "payroll.csv", $("payroll-status"));
    });
    $("pl-add-column").addEventListener("click", () => addColumn($("pl-add").value));
    $("pl-add-leave-type").addEventListener("click", () => {
      const type = $("pl-leave-type").value.trim();
      if (type) addColumn("leave_type:" + type);
      $("pl-leave-type").value = "";
    });
    $("layout-form").addEventListener("submit", saveLayout);
    $("remove-layout").addEventListener("click", removeLayout);
    $("download-summary").addEventListener("click", (e) =>
      download(e.currentTarget, "/api/exports/summary.csv?" + summaryQuery(), "summary.csv", $("summary-status")));
    $("download-timesheets").addEventListener("click", (e) =>
      download(e.currentTarget, "/api/exports/timesheets.csv?" + exportQuery(false), "timesheets.csv", $("export-status")));
    $("download-punches").addEventListener("click", (e) =>
      download(e.currentTarget, "/api/exports/punches.csv?" + exportQuery(true), "punches.csv", $("export-status")));
    await T.fillDepartments($("m-department"), "All departments");
    await T.fillDepartments($("e-department"), "All departments");
    const sites = await zunta.sites();
    zunta.fillSitePicker($("m-site"), sites, [["", "All sites"]], $("m-site-label"));
    zunta.fillSitePicker($("e-site"), sites, [["", "All sites"]], $("e-site-label"));
    const { data } = await api("GET", "/api/terminals");
    T.option($("e-terminal"), "", "All terminals");
    for (const t of (data.terminals || [])) T.option($("e-terminal"), String(t.id), (t.name || t.ip) + " (" + t.ip + ")");
    await loadLayouts();
    await showSummary();
    document.body.dataset.ready = "true";
  });
})();
