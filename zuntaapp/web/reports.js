// The monthly summary of everyone, and CSV downloads of timesheets, punches and the summary.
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
    ],
  });

  function summaryQuery() {
    const query = new URLSearchParams({ month: $("m-month").value });
    if ($("m-department").value) query.set("department_id", $("m-department").value);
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

  document.addEventListener("DOMContentLoaded", async () => {
    if (!(await zunta.session())) return;  // on its way to the sign-in page
    zunta.renderNavigation();
    const today = new Date();
    const month = today.getFullYear() + "-" + String(today.getMonth() + 1).padStart(2, "0");
    $("m-month").value = month;
    $("e-from").value = month + "-01";
    $("e-to").value = month + "-" + String(today.getDate()).padStart(2, "0");
    $("summary-form").addEventListener("submit", showSummary);
    $("download-summary").addEventListener("click", (e) =>
      download(e.currentTarget, "/api/exports/summary.csv?" + summaryQuery(), "summary.csv", $("summary-status")));
    $("download-timesheets").addEventListener("click", (e) =>
      download(e.currentTarget, "/api/exports/timesheets.csv?" + exportQuery(false), "timesheets.csv", $("export-status")));
    $("download-punches").addEventListener("click", (e) =>
      download(e.currentTarget, "/api/exports/punches.csv?" + exportQuery(true), "punches.csv", $("export-status")));
    await T.fillDepartments($("m-department"), "All departments");
    await T.fillDepartments($("e-department"), "All departments");
    const { data } = await api("GET", "/api/terminals");
    T.option($("e-terminal"), "", "All terminals");
    for (const t of (data.terminals || [])) T.option($("e-terminal"), String(t.id), (t.name || t.ip) + " (" + t.ip + ")");
    await showSummary();
  });
})();
