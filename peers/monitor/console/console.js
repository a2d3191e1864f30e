// The console: one event stream from the monitor (/events, two events a second) updates
// every part of the page; nothing is reloaded and nothing comes from elsewhere.
"use strict";

const TAIL_KEPT = 500;
const RATE_POINTS = 600;  // one a second: the monitor's history is as long
const tail = [];
const ratePoints = [];  // [{time, rates: {pd: rate}}], one a second, oldest first
const changes = [];  // the log of state changes, oldest first
const CHANGES_SHOWN = 50;
const palette = ["#1565c0", "#ef6c00", "#6a1b9a", "#2e7d32", "#ad1457"];
let rateChart = null;
let serviceChart = null;

function text(el, value) {
  if (el.textContent !== value) el.textContent = value;
}

// Times in UTC unless the page is switched to local time.
function timeText(t, millis) {
  const d = new Date(t * 1000);
  if (document.getElementById("local-time").checked) {
    const text = d.toLocaleTimeString([], { hour12: false });
    return millis ? text + "." + String(d.getMilliseconds()).padStart(3, "0") : text;
  }
  return d.toISOString().substring(11, millis ? 23 : 19) + (millis ? "" : " UTC");
}

function durationText(s) {
  if (s === null || s === undefined) return "-";
  if (s < 120) return Math.floor(s) + " s";
  if (s < 7200) return Math.floor(s / 60) + " min";
  return Math.floor(s / 3600) + " h " + Math.floor((s % 3600) / 60) + " min";
}

function ageText(s) {
  if (s === null || s === undefined) return "-";
  return s < 10 ? s.toFixed(1) + " s" : Math.round(s) + " s";
}

function ensureRow(pd) {
  const body = document.querySelector("#pds tbody");
  let row = body.querySelector(`tr[data-pd="${pd}"]`);
  if (row) return row;
  row = document.createElement("tr");
  row.dataset.pd = pd;
  for (const name of ["pd", "status", "state", "age", "r3", "r4", "r5", "pfm", "requests", "total",
                      "restarts", "uptime"]) {
    const td = document.createElement("td");
    td.className = name;
    if (name.startsWith("r") || ["total", "age", "uptime"].includes(name)) td.classList.add("num");
    row.appendChild(td);
  }
  row.querySelector("td.status").appendChild(document.createElement("span"));
  text(row.querySelector("td.pd"), pd);
  body.appendChild(row);
  const option = document.createElement("option");
  option.value = option.textContent = pd;
  document.getElementById("filter-pd").appendChild(option);
  return row;
}

function showRows(ev) {
  for (const p of ev.pds) {
    const row = ensureRow(p.pd);
    const status = row.querySelector("td.status span");
    text(status, p.status);
    status.className = p.status;
    text(row.querySelector("td.state"), p.state || "-");
    text(row.querySelector("td.age"), ageText(p.age_s));
    text(row.querySelector("td.r3"), p.rates.state.toFixed(2));
    text(row.querySelector("td.r4"), p.rates.container.toFixed(2));
    text(row.querySelector("td.r5"), p.rates.module.toFixed(2));
    text(row.querySelector("td.pfm"), p.pf_manager);
    const r = ev.requests[p.pd];
    text(row.querySelector("td.requests"), r && r.rate !== null ? r.rate.toFixed(1) : "-");
    text(row.querySelector("td.total"), r ? String(r.total) : "-");
    row.querySelector("td.requests").id = "rate-" + p.pd;
    text(row.querySelector("td.restarts"), p.restarts === undefined ? "-" : String(p.restarts));
    text(row.querySelector("td.uptime"), durationText(p.uptime_s));
  }
}

function showHealth(ev) {
  const h = ev.health;
  const badge = document.getElementById("health");
  text(badge, h.status === "up" ? "all up" : "not all up");
  badge.className = "badge " + h.status;
  text(document.getElementById("reasons"), h.reasons.join("; "));
}

// Without news from the monitor nothing on the page is known any more: the badge and every
// row say "unknown" at once (an event comes twice a second; the next one sets them again).
const STALE_AFTER_MS = 1500;
let lastEventAt = 0;
let stale = false;

function showStale(why) {
  stale = true;
  const badge = document.getElementById("health");
  text(badge, "unknown");
  badge.className = "badge unknown";
  text(document.getElementById("reasons"), why);
  for (const span of document.querySelectorAll("#pds td.status span")) {
    text(span, "unknown");
    span.className = "unknown";
  }
  text(document.getElementById("link"), why);
}

function watchStaleness() {
  setInterval(() => {
    if (!stale && lastEventAt && performance.now() - lastEventAt > STALE_AFTER_MS) {
      showStale("no news from the monitor for " + (STALE_AFTER_MS / 1000) + " s: retrying");
    }
  }, 250);
}

// The clients' figures: one column per family of ev.clients that has a title, in the order
// the monitor sends them; a histogram shows its median and 99th percentile bucket.
function quantileText(bounds, counts, q) {
  const total = counts.reduce((a, b) => a + b, 0);
  if (!total) return null;
  let seen = 0;
  for (let i = 0; i < counts.length; i++) {
    seen += counts[i];
    if (seen >= q * total) {
      return i < bounds.length ? "≤ " + +(bounds[i] * 1000).toPrecision(3) + " ms"
                               : "> " + bounds[bounds.length - 1] * 1000 + " ms";
    }
  }
  return null;
}

function figureText(family, pd) {
  if (family.type === "histogram") {
    const s = family.series.find((x) => x.labels.pd === pd);
    if (!s) return "-";
    const p50 = quantileText(family.bounds, s.counts, 0.5);
    const p99 = quantileText(family.bounds, s.counts, 0.99);
    return p50 ? `p50 ${p50}, p99 ${p99}` : "-";
  }
  const number = (v) => (Number.isInteger(v) ? String(v) : v.toFixed(1));
  const mine = family.samples.filter((x) => x.labels.pd === pd);
  if (!mine.length) return "-";
  // A family with more labels than pd: its non-zero samples by their other labels.
  const others = (x) => Object.entries(x.labels).filter(([k]) => k !== "pd").map(([, v]) => v).join(" ");
  if (mine.length === 1 && !others(mine[0])) return number(mine[0].value);
  const shown = mine.filter((x) => x.value);
  return shown.length ? shown.map((x) => `${others(x)} ${number(x.value)}`).join(", ") : "0";
}

function showClients(ev) {
  const families = ((ev.clients || {}).families || []).filter((f) => f.title);
  const head = document.querySelector("#clients thead tr");
  const key = families.map((f) => f.name).join(",");
  if (head.dataset.key !== key) {
    head.dataset.key = key;
    head.replaceChildren(head.firstElementChild, ...families.map((f) => {
      const th = document.createElement("th");
      th.textContent = f.title;
      th.title = f.help;
      th.dataset.name = f.name;
      return th;
    }));
    document.querySelector("#clients tbody").replaceChildren();
  }
  const body = document.querySelector("#clients tbody");
  for (const p of ev.pds) {
    let row = body.querySelector(`tr[data-pd="${p.pd}"]`);
    if (!row) {
      row = document.createElement("tr");
      row.dataset.pd = p.pd;
      const td = document.createElement("td");
      td.textContent = p.pd;
      row.appendChild(td);
      for (const f of families) {
        const cell = document.createElement("td");
        cell.className = "num";
        cell.dataset.name = f.name;
        row.appendChild(cell);
      }
      body.appendChild(row);
    }
    families.forEach((f, i) => text(row.children[i + 1], figureText(f, p.pd)));
  }
}

function makeCharts() {
  if (typeof Chart === "undefined") return;
  rateChart = new Chart(document.getElementById("rates"), {
    type: "line",
    data: { labels: [], datasets: [] },
    options: { animation: false, maintainAspectRatio: false,
               scales: { x: { ticks: { display: false }, grid: { display: false } },
                         y: { beginAtZero: true, suggestedMax: 25, title: { display: true, text: "requests/s" } } } },
  });
  serviceChart = new Chart(document.getElementById("service"), {
    type: "bar",
    data: { labels: [], datasets: [
      { label: "answers since start (all clients)", data: [], backgroundColor: "#1565c0" },
      { label: "in the last minute", data: [], backgroundColor: "#ef6c00" }] },
    options: { animation: false, maintainAspectRatio: false,
               scales: { y: { beginAtZero: true, title: { display: true, text: "answers" } } } },
  });
}

function addRatePoint(time, rates) {
  const last = ratePoints[ratePoints.length - 1];
  if (last && time - last.time < 0.95) return;  // one a second, as the monitor keeps them
  ratePoints.push({ time, rates });
  while (ratePoints.length > RATE_POINTS) ratePoints.shift();
}

function drawRates() {
  if (!rateChart) return;
  const pds = [...new Set(ratePoints.flatMap((p) => Object.keys(p.rates)))].sort();
  rateChart.data.labels = ratePoints.map((p) => timeText(p.time, false));
  const sets = rateChart.data.datasets;
  pds.forEach((pd, i) => {
    // Each client's line its own dash and width: equal rates do not hide one under the other.
    if (!sets[i]) {
      sets.push({ label: pd, data: [], borderColor: palette[i % palette.length], pointRadius: 0,
                  borderWidth: Math.max(1.5, 4 - i), borderDash: i ? [8 - i, 3 + i] : [] });
    }
    sets[i].label = pd;
    sets[i].data = ratePoints.map((p) => (p.rates[pd] === undefined ? null : p.rates[pd]));
  });
  rateChart.update();
}

function showCharts(ev) {
  const rates = {};
  for (const [pd, r] of Object.entries(ev.requests)) {
    if (r.rate !== null) rates[pd] = r.rate;
  }
  if (Object.keys(rates).length) addRatePoint(ev.time, rates);
  drawRates();
  if (!rateChart) return;
  const b = ev.service.buckets || [];
  const labels = b.map((s, i) => (i === 0 ? "≤ " : (b[i - 1] * 1000) + "–") + s * 1000 + " ms");
  labels.push("> " + (b.length ? b[b.length - 1] * 1000 : 0) + " ms");
  serviceChart.data.labels = labels;
  serviceChart.data.datasets[0].data = ev.service.counts || [];
  serviceChart.data.datasets[1].data = ev.service.recent || [];
  serviceChart.update();
}

function lineText(l) {
  const t = timeText(l.time, true);
  const own = l.pd && l.text.startsWith(l.pd + ": ");  // the monitor's own lines name it
  return own ? `${t} ${l.text}` : `${t} ${l.pd || "-"} ${l.text}`;
}

function showErrors(ev) {
  const list = document.getElementById("errors");
  const last = ev.errors.slice(-20);
  const key = last.map((l) => l.seq).join(",");
  if (list.dataset.key === key) return;
  list.dataset.key = key;
  list.replaceChildren(...last.reverse().map((l) => {
    const li = document.createElement("li");
    li.textContent = lineText(l);
    return li;
  }));
}

function showTail(ev) {
  for (const l of ev.tail) tail.push(l);
  while (tail.length > TAIL_KEPT) tail.shift();
  if (document.getElementById("pause").checked) return;
  const pd = document.getElementById("filter-pd").value;
  const kind = document.getElementById("filter-kind").value;
  const shown = tail.filter((l) => (!pd || l.pd === pd) && (!kind || l.kind === kind));
  const pre = document.getElementById("tail");
  text(pre, shown.map(lineText).join("\n"));
  pre.scrollTop = pre.scrollHeight;
}

function showChanges(ev) {
  const newest = changes.length ? changes[changes.length - 1].seq : 0;
  for (const c of ev.changes || []) {
    if (c.seq > newest) changes.push(c);
  }
  while (changes.length > CHANGES_SHOWN) changes.shift();
  const list = document.getElementById("changes");
  const key = (changes.length ? changes[changes.length - 1].seq : 0) + "," + localTime();
  if (list.dataset.key === key) return;
  list.dataset.key = key;
  list.replaceChildren(...changes.slice().reverse().map((c) => {
    const li = document.createElement("li");
    li.textContent = `${timeText(c.time, false)} ${c.text}`;
    return li;
  }));
}

function localTime() {
  return document.getElementById("local-time").checked;
}

// What the monitor kept before this page was opened (or reloaded).
function loadHistory() {
  fetch("/api/history").then((r) => r.json()).then((h) => {
    const kept = ratePoints.splice(0);
    for (const p of h.points || []) addRatePoint(p.time, p.rates);
    for (const p of kept) addRatePoint(p.time, p.rates);
    drawRates();
  }).catch(() => {});
}

function connect() {
  const source = new EventSource("/events");
  const link = document.getElementById("link");
  source.onopen = () => text(link, "live");
  source.onerror = () => showStale("connection to the monitor lost: retrying");
  source.onmessage = (message) => {
    const ev = JSON.parse(message.data);
    lastEventAt = performance.now();
    stale = false;
    showRows(ev);
    showHealth(ev);
    showClients(ev);
    showCharts(ev);
    showErrors(ev);
    showChanges(ev);
    showTail(ev);
    text(link, "live, updated " + timeText(ev.time, false));
  };
}

makeCharts();
loadHistory();
watchStaleness();
document.getElementById("local-time").addEventListener("change", () => {
  drawRates();
  showChanges({});
  showTail({ tail: [] });
});
for (const id of ["filter-pd", "filter-kind", "pause"]) {
  document.getElementById(id).addEventListener("change", () => showTail({ tail: [] }));
}
connect();
