// Tables of the attendance pages: sorted by a clicked column header, shown a page at a time,
// every cell put in as text. Headers are buttons, so sorting works from the keyboard too.
"use strict";

const attendanceTables = (() => {
  // columns: [{ key, label, value(row) -> text, sort(row) -> number|text (optional) }]
  function create({ table, pager, columns, pageSize = 50, emptyText = "Nothing to show." }) {
    const state = { rows: [], sortKey: null, ascending: true, page: 0 };
    const head = table.tHead || table.createTHead();
    const body = table.tBodies[0] || table.createTBody();

    function renderHead() {
      const row = document.createElement("tr");
      for (const column of columns) {
        const th = document.createElement("th");
        th.scope = "col";
        if (column.sortable === false) {
          th.textContent = column.label;
        } else {
          const button = document.createElement("button");
          button.type = "button";
          button.className = "sort";
          button.textContent = column.label;
          button.addEventListener("click", () => {
            state.ascending = state.sortKey === column.key ? !state.ascending : true;
            state.sortKey = column.key;
            state.page = 0;
            render();
          });
          th.appendChild(button);
          th.setAttribute("aria-sort", state.sortKey !== column.key ? "none" : state.ascending ? "ascending" : "descending");
        }
        row.appendChild(th);
      }
      head.replaceChildren(row);
    }

    function sorted() {
      const column = columns.find((c) => c.key === state.sortKey);
      if (!column) return state.rows;
      const keyOf = column.sort || column.value;
      const list = state.rows.slice();
      list.sort((a, b) => {
        const x = keyOf(a), y = keyOf(b);
        const order = typeof x === "number" && typeof y === "number" ? x - y
          : String(x ?? "").localeCompare(String(y ?? ""), undefined, { numeric: true });
        return state.ascending ? order : -order;
      });
      return list;
    }

    function render() {
      renderHead();
      const list = sorted();
      const pages = Math.max(1, Math.ceil(list.length / pageSize));
      state.page = Math.min(state.page, pages - 1);
      const shown = list.slice(state.page * pageSize, (state.page + 1) * pageSize);
      body.replaceChildren();
      for (const item of shown) {
        const row = document.createElement("tr");
        for (const column of columns) {
          const td = document.createElement("td");
          if (column.render) column.render(td, item);
          else td.textContent = column.value(item) ?? "";
          if (column.className) td.className = column.className;
          row.appendChild(td);
        }
        body.appendChild(row);
      }
      if (!shown.length) {
        const row = document.createElement("tr");
        const td = document.createElement("td");
        td.colSpan = columns.length;
        td.className = "hint";
        td.textContent = emptyText;
        row.appendChild(td);
        body.appendChild(row);
      }
      if (pager) renderPager(pages, list.length);
    }

    function renderPager(pages, count) {
      const previous = document.createElement("button");
      previous.type = "button";
      previous.textContent = "Previous page";
      previous.disabled = state.page === 0;
      previous.addEventListener("click", () => { state.page -= 1; render(); });
      const next = document.createElement("button");
      next.type = "button";
      next.textContent = "Next page";
      next.disabled = state.page >= pages - 1;
      next.addEventListener("click", () => { state.page += 1; render(); });
      const where = document.createElement("span");
      where.className = "page-position";
      where.textContent = "Page " + (state.page + 1) + " of " + pages + " (" + count + " rows)";
      pager.replaceChildren(previous, where, next);
    }

    return {
      setRows(rows) { state.rows = rows; render(); },
      rows() { return state.rows; },
    };
  }

  // "7:30"; "-0:45" for a negative balance.
  function hours(minutes) {
    const whole = Math.round(minutes || 0);
    const m = Math.abs(whole);
    return (whole < 0 ? "-" : "") + Math.floor(m / 60) + ":" + String(m % 60).padStart(2, "0");
  }

  function option(select, value, text) {
    const item = document.createElement("option");
    item.value = value;
    item.textContent = text;
    select.appendChild(item);
    return item;
  }

  // Fills a department filter or choice: a first entry, then every department by name.
  async function fillDepartments(select, firstText) {
    const { data } = await zunta.api("GET", "/api/departments");
    const keep = select.value;
    select.replaceChildren();
    option(select, "", firstText);
    for (const department of (data.departments || [])) option(select, String(department.id), department.name);
    select.value = keep;
    return data.departments || [];
  }

  // Follows a device request until it ends; `onProgress(job)` sees every state. Bounded by the
  // request's own limit and a margin.
  async function followJob(job, onProgress) {
    const deadline = Date.now() + (job.limit_ms || 60000) + 30000;
    let current = job;
    while (current.state === "running" && Date.now() < deadline) {
      onProgress(current);
      await new Promise((resolve) => setTimeout(resolve, 500));
      const { data } = await zunta.api("GET", "/api/jobs/" + encodeURIComponent(job.id));
      if (data.ok) current = data.job;
    }
    onProgress(current);
    return current;
  }

  // Downloads a CSV export with the session cookie, showing how much has arrived, then hands it
  // to the browser as a file.
  async function downloadCsv(path, fallbackName, status) {
    status.textContent = "Preparing the file…";
    const response = await zunta.fetchWithSession(path);
    if (!response.ok) {
      const data = await response.json().catch(() => ({}));
      status.textContent = "The export failed: " + (data.message || data.error || ("HTTP " + response.status));
      return false;
    }
    const reader = response.body.getReader();
    const parts = [];
    let received = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      parts.push(value);
      received += value.length;
      status.textContent = "Received " + Math.round(received / 1024) + " KB…";
    }
    const disposition = response.headers.get("Content-Disposition") || "";
    const match = /filename="([^"]+)"/.exec(disposition);
    const link = document.createElement("a");
    link.href = URL.createObjectURL(new Blob(parts, { type: "text/csv" }));
    link.download = match ? match[1] : fallbackName;
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
    status.textContent = "Downloaded " + link.download + " (" + Math.round(received / 1024) + " KB).";
    return true;
  }

  function errorText(data) {
    return data.message || data.error || "the service did not answer";
  }

  return { create, hours, option, fillDepartments, followJob, downloadCsv, errorText };
})();
