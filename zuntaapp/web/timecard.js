// Timecards of one person, a department or everyone for a period: every day with its punches,
// the totals, and lines to sign; printed from the browser, one A4 page per person.
"use strict";

(() => {
  const $ = (id) => document.getElementById(id);
  const { api } = zunta;
  const T = attendanceTables;
  const WEEKDAYS = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"];

  function element(tag, text, className) {
    const node = document.createElement(tag);
    if (text !== undefined && text !== null) node.textContent = text;
    if (className) node.className = className;
    return node;
  }

  // "08:55", or "06:02 (+1)" for a night shift's punch of the next morning.
  function punchText(punch, date) {
    const clock = punch.time.slice(11, 16);
    return punch.time.slice(0, 10) === date ? clock : clock + " (+1)";
  }

  function dayText(day) {
    let text = day.status;
    if (day.holiday_name) text = "holiday: " + day.holiday_name;
    else if (day.leave_type && day.status !== "present") text = day.status + ": " + day.leave_type;
    if (day.mark_part && day.mark_part !== "whole") text += " (" + day.mark_part + ")";
    return text;
  }

  function notesOf(day) {
    const list = [];
    if (day.missing_punch) list.push("missing punch");
    if (day.late_minutes) list.push("late " + day.late_minutes + " min");
    if (day.early_leave_minutes) list.push("left " + day.early_leave_minutes + " min early");
    if (day.break_deducted_minutes) list.push("break " + day.break_deducted_minutes + " min taken off");
    if (day.weekly_overtime_minutes) list.push("weekly overtime " + T.hours(day.weekly_overtime_minutes));
    if (day.holiday_work_minutes) list.push("holiday work " + T.hours(day.holiday_work_minutes));
    if (day.reason) list.push(day.reason);
    return list.join("; ");
  }

  function numberCell(row, text, corrected) {
    const td = row.appendChild(element("td", text, "number"));
    if (corrected) { td.classList.add("corrected"); td.textContent = text + " *"; td.title = "corrected"; }
    return td;
  }

  function renderCard(card, answer) {
    const article = element("article", null, "timecard");
    article.dataset.personId = card.person_id === null ? "" : String(card.person_id);
    article.appendChild(element("h2", "Timecard: " + card.name));
    const head = article.appendChild(element("dl", null, "card-head"));
    const fact = (label, value) => {
      const pair = head.appendChild(element("div"));
      pair.append(element("dt", label), element("dd", value));
      return pair;
    };
    fact("Employee code", card.employee_code || "—");
    fact("User ID", card.device_user_id);
    fact("Department", card.department || "—");
    const period = fact("Period", answer.from + " – " + answer.to).querySelector("dd");
    if (answer.period_state !== "open") {
      period.append(" ", element("span", answer.period_state === "closed" ? "closed" : "partly closed", "closed-mark"));
    }

    const table = article.appendChild(element("table"));
    const headRow = table.createTHead().insertRow();
    for (const [label, number] of [["Date"], ["Punches"], ["Day"], ["Worked", 1], ["Expected", 1], ["Overtime", 1],
                                   ["Balance", 1], ["Notes"]]) {
      const th = headRow.appendChild(element("th", label, number ? "number" : ""));
      th.scope = "col";
    }
    const body = table.createTBody();
    for (const day of card.days) {
      const row = body.insertRow();
      if (!day.working_day) row.className = "off";
      row.appendChild(element("td", WEEKDAYS[day.weekday - 1] + " " + day.date));
      const punches = row.appendChild(element("td"));
      day.punches.forEach((punch, index) => {
        if (index) punches.append(" ");
        const span = punches.appendChild(element("span", punchText(punch, day.date)));
        if (punch.ignored) { span.className = "ignored"; span.title = "set aside by a correction"; }
        else if (punch.corrected) { span.className = "corrected"; span.textContent += " *"; span.title = "added by a correction"; }
      });
      row.appendChild(element("td", dayText(day)));
      numberCell(row, T.hours(day.worked_minutes), day.worked_corrected);
      numberCell(row, T.hours(day.expected_minutes));
      numberCell(row, T.hours(day.overtime_minutes));
      numberCell(row, T.hours(day.balance_minutes));
      row.appendChild(element("td", notesOf(day)));
    }
    const totals = card.totals;
    const foot = table.createTFoot().insertRow();
    const label = foot.appendChild(element("td", "Totals"));
    label.colSpan = 3;
    numberCell(foot, T.hours(totals.worked_minutes)).classList.add("total-worked");
    numberCell(foot, T.hours(totals.expected_minutes));
    numberCell(foot, T.hours(totals.overtime_minutes + totals.weekly_overtime_minutes));
    numberCell(foot, T.hours(totals.balance_minutes));
    foot.appendChild(element("td", ""));

    const leave = Object.entries(totals.leave_days_by_type || {}).map(([type, days]) => type + " " + days).join(", ");
    article.appendChild(element("p",
      "Days present " + totals.days_present + " · absent " + totals.days_absent +
      " · leave days " + totals.leave_days_total + (leave ? " (" + leave + ")" : "") +
      " · sick days " + totals.sick_days + " · holidays " + totals.holiday_days +
      " · holiday work " + T.hours(totals.holiday_work_minutes) +
      " · late " + totals.late_count + " times (" + totals.late_minutes + " min)" +
      " · missing punches " + totals.missing_punch_days, "leave-summary"));
    const signatures = article.appendChild(element("div", null, "signatures"));
    signatures.append(element("div", "Employee: date and signature"), element("div", "Manager: date and signature"));
    return article;
  }

  function monthRange(month) {
    const [year, number] = month.split("-").map(Number);
    const last = new Date(year, number, 0).getDate();
    return [month + "-01", month + "-" + String(last).padStart(2, "0")];
  }

  async function showCards(event) {
    if (event) event.preventDefault();
    const query = new URLSearchParams({ from: $("t-from").value, to: $("t-to").value || $("t-from").value });
    if ($("t-person").value) query.set("person_id", $("t-person").value);
    else if ($("t-department").value) query.set("department_id", $("t-department").value);
    // The site chosen on the Timesheets page comes along in the link.
    const site = new URLSearchParams(location.search).get("site");
    if (site && !$("t-person").value) query.set("site", site);
    history.replaceState(null, "", "?" + query);
    $("card-status").textContent = "Computing…";
    const { data } = await api("GET", "/api/timecards?" + query);
    const cards = $("cards");
    cards.replaceChildren();
    if (!data.ok) { $("card-status").textContent = "The timecards could not be computed: " + T.errorText(data); return; }
    for (const card of data.timecards) cards.appendChild(renderCard(card, data));
    $("card-status").textContent = data.timecards.length + (data.timecards.length === 1 ? " timecard" : " timecards") +
      " from " + data.from + " to " + data.to + ".";
  }

  document.addEventListener("DOMContentLoaded", async () => {
    if (!(await zunta.session())) return;  // on its way to the sign-in page
    zunta.renderNavigation();
    const given = new URLSearchParams(location.search);
    const today = new Date();
    const thisMonth = today.getFullYear() + "-" + String(today.getMonth() + 1).padStart(2, "0");
    const month = given.get("month") || (given.get("from") ? "" : thisMonth);
    $("t-month").value = month;
    const [first, last] = month ? monthRange(month) : [given.get("from"), given.get("to") || given.get("from")];
    $("t-from").value = first;
    $("t-to").value = last;
    $("t-month").addEventListener("change", () => {
      if (!$("t-month").value) return;
      [$("t-from").value, $("t-to").value] = monthRange($("t-month").value);
    });
    await T.fillDepartments($("t-department"), "Everyone");
    const { data } = await api("GET", "/api/people");
    T.option($("t-person"), "", "Everyone of the department");
    for (const p of (data.people || [])) T.option($("t-person"), String(p.id), p.device_user_id + " " + p.name);
    $("t-department").value = given.get("department_id") || "";
    $("t-person").value = given.get("person_id") || "";
    $("card-form").addEventListener("submit", showCards);
    $("print-cards").addEventListener("click", () => window.print());
    await showCards();
    document.body.dataset.ready = "true";
  });
})();
