/*
 * Serves one static page whose script polls status.json every two seconds, asking for no cache,
 * and redraws itself from the reply: the target and listener lines, a grid of counter cards, a
 * two-line rate graph and a table of live connections. Every value is put in with textContent,
 * never as markup, and each refresh clears and rebuilds the cards and rows. A failed fetch
 * replaces the update line with a notice, and the next poll still follows because finally
 * schedules it either way.
 */
#include "status/StatusPage.h"

namespace relvane {

// The text is a string literal, so the pointer stays valid for the whole program and no call ever
// frees it.
const char* StatusPageHtml() {
    return R"HTML(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Relvane status</title>
<style>
body{font-family:system-ui,-apple-system,"Segoe UI",Roboto,Arial,sans-serif;margin:0;padding:12px;background:#f6f7f9;color:#1b1f24}
h1{font-size:1.25em;margin:0 0 4px}
h2{font-size:1em;margin:16px 0 6px}
.sub{color:#57606a;font-size:.9em}
.cards{display:grid;grid-template-columns:repeat(auto-fill,minmax(140px,1fr));gap:8px}
.card{background:#fff;border:1px solid #d0d7de;border-radius:6px;padding:8px}
.card b{display:block;font-size:1.3em}
.card span{color:#57606a;font-size:.8em}
.scroll{overflow-x:auto}
table{border-collapse:collapse;width:100%;background:#fff;font-size:.9em}
th,td{border:1px solid #d0d7de;padding:4px 6px;text-align:left;white-space:nowrap}
th{background:#eef1f4}
svg{width:100%;height:120px;background:#fff;border:1px solid #d0d7de;border-radius:6px}
.legend{font-size:.8em;color:#57606a}
.c{color:#0969da}.s{color:#cf222e}
</style>
</head>
<body>
<h1>Relvane</h1>
<div class="sub" id="target">Target: (waiting for the relay)</div>
<div class="sub" id="listeners"></div>
<h2>Counters</h2>
<div class="cards" id="counters"></div>
<h2>Datagrams a second, last 10 minutes</h2>
<svg id="graph" viewBox="0 0 600 100" preserveAspectRatio="none"><polyline id="fromClients" fill="none" stroke="#0969da" stroke-width="1.5" points=""/><polyline id="fromServers" fill="none" stroke="#cf222e" stroke-width="1.5" stroke-dasharray="4 3" points=""/></svg>
<div class="legend"><span class="c">&#9632; from clients</span> &nbsp; <span class="s">&#9632; from servers (dashed)</span> &nbsp; peak <span id="peak">0</span>/s</div>
<h2>Players (<span id="playerCount">0</span>)</h2>
<div class="scroll"><table>
<thead><tr><th>Kind</th><th>Client</th><th>Server</th><th>Pool</th><th>Since (UTC)</th><th>Datagrams in/out</th><th>Bytes in/out</th></tr></thead>
<tbody id="players"></tbody>
</table></div>
<div class="sub" id="taken"></div>
<script>
"use strict";
function text(id, value) { document.getElementById(id).textContent = value; }
function cell(row, value) { const td = document.createElement("td"); td.textContent = value; row.appendChild(td); }
function card(parent, id, value, label) {
  const div = document.createElement("div"); div.className = "card";
  const b = document.createElement("b"); b.id = id; b.textContent = value;
  const span = document.createElement("span"); span.textContent = label;
  div.appendChild(b); div.appendChild(span); parent.appendChild(div);
}
function line(id, rates, index, peak) {
  const offset = 600 - rates.length;
  const points = rates.map((r, i) => (offset + i) + "," + (100 - 96 * r[index] / peak).toFixed(1));
  document.getElementById(id).setAttribute("points", points.join(" "));
}
function show(s) {
  const t = s.target;
  text("target", "Target: " + (t.server || "none") + ":" + t.port +
       (t.set_by ? " (set by " + t.set_by + (t.source ? " from " + t.source : "") + ")" : ""));
  text("listeners", "Listening: " + s.listeners.map(l => l.family + " " + l.address).join(", ") +
       " \u00b7 " + s.loops + " " + s.loop_backend + " loop(s) \u00b7 version " + s.version);
  const c = s.counters, counters = document.getElementById("counters");
  counters.textContent = "";
  card(counters, "datagramsFromClients", c.datagrams_from_clients, "datagrams from clients");
  card(counters, "datagramsFromServers", c.datagrams_from_servers, "datagrams from servers");
  card(counters, "netquake", c.netquake, "NetQuake connections");
  card(counters, "quakeworld", c.quakeworld, "QuakeWorld sessions");
  card(counters, "ipx", c.ipx, "IPX connections");
  card(counters, "flows", c.flows, "flows");
  card(counters, "dropped", c.dropped_flow_bound + c.dropped_address_share + c.dropped_query_budget +
       c.dropped_bad_shape + c.dropped_send_error, "datagrams dropped");
  card(counters, "lookups", c.name_lookups + " / " + c.name_lookup_failures, "name lookups / failed");
  const body = document.getElementById("players");
  body.textContent = "";
  for (const p of s.connections) {
    const row = document.createElement("tr"); row.className = "player";
    cell(row, p.kind); cell(row, p.client); cell(row, p.server); cell(row, p.pool === "0.0.0.0" ? "any" : p.pool);
    cell(row, p.since.replace("T", " ").replace("Z", ""));
    cell(row, p.datagrams_from_client + " / " + p.datagrams_from_server);
    cell(row, p.bytes_from_client + " / " + p.bytes_from_server);
    body.appendChild(row);
  }
  text("playerCount", s.connections.length);
  let peak = 1;
  for (const r of s.rates) peak = Math.max(peak, r[0], r[1]);
  line("fromClients", s.rates, 0, peak);
  line("fromServers", s.rates, 1, peak);
  text("peak", Math.round(peak));
  text("taken", "Updated " + s.taken.replace("T", " ").replace("Z", " UTC"));
}
function refresh() {
  fetch("status.json", {cache: "no-store"}).then(r => r.json()).then(show)
    .catch(() => text("taken", "The relay does not answer"))
    .finally(() => setTimeout(refresh, 2000));
}
refresh();
</script>
</body>
</html>
)HTML";
}

}  // namespace relvane
