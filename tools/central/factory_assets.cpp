// SPDX-License-Identifier: GPL-3.0-or-later
// The overview's script and the pages' style sheet, served from /static/ by the program
// itself: factory networks have no internet, and the Content-Security-Policy allows only
// scripts and styles from this server.

namespace clocktest::factory {

// Holds the browser side of the dashboard as two string literals compiled into the program. The
// script stops at once on a page without the benches table; elsewhere it builds a fresh set of
// rows from the JSON and swaps them in with one call. If the fetch, the parsing or the row
// building throws, the old rows stay and the time stamp gets the class stale, which the style
// sheet colours red. Class names and JSON field names tie the script, the style sheet and the
// server together, so a rename has to be made in step.
extern const char* const kAppJs;
// A const object at namespace scope has internal linkage by default. Without these extern
// declarations the definitions below could not be linked from other source files.
extern const char* const kStyleCss;

// Polls /api/v1/benches every second and rewrites the overview's rows. Everything from the
// server goes in as textContent, never as markup.
const char* const kAppJs = R"js('use strict';
(function () {
  const table = document.getElementById('benches');
  if (!table) return;
  const body = table.tBodies[0];
  const stamp = document.getElementById('updated');
  const fmtPct = (v) => (v === null || v === undefined) ? '—' : v.toFixed(2) + '%';
  const fmtLag = (ms) => {
    if (ms === null || ms === undefined) return '—';
    if (ms < 1000) return '不到 1 秒';
    if (ms < 60000) return Math.floor(ms / 1000) + ' 秒';
    if (ms < 3600000) return Math.floor(ms / 60000) + ' 分钟';
    return Math.floor(ms / 3600000) + ' 小时';
  };
  const cell = (row, text, cls) => {
    const td = document.createElement('td');
    td.textContent = text;
    if (cls) td.className = cls;
    row.appendChild(td);
    return td;
  };
  function render(doc) {
    const rows = [];
    for (const b of doc.benches) {
      const tr = document.createElement('tr');
      tr.dataset.bench = b.id;
      tr.className = b.online ? 'online' : 'offline';
      const name = document.createElement('td');
      const a = document.createElement('a');
      a.href = '/benches/' + encodeURIComponent(b.id);
      a.textContent = b.name;
      name.appendChild(a);
      tr.appendChild(name);
      cell(tr, b.online ? '在线' : '离线，自 ' + b.last_heard_local, 'state');
      const s = b.session;
      cell(tr, s ? ('#' + s.number + ' ' + s.port + (s.running ? '（运行中）' : '（已结束）')) : '—', 'session');
      const t = b.today, sh = b.shift;
      cell(tr, String(t.units ?? 0), 'units-today');
      cell(tr, fmtPct(t.unit_yield_percent), 'yield-today');
      cell(tr, String(sh.units ?? 0), 'units-shift');
      cell(tr, fmtPct(sh.unit_yield_percent), 'yield-shift');
      const f = b.last_fail;
      cell(tr, f ? (f.local + ' 通道' + f.channel + ' ' + f.text + (f.unit_serial ? ' ' + f.unit_serial : '')) : '—', 'last-fail');
      cell(tr, fmtLag(b.lag_ms), 'lag');
      rows.push(tr);
    }
    body.replaceChildren(...rows);
    stamp.textContent = new Date(doc.now_utc_ms).toLocaleTimeString('zh-CN', { hour12: false });
    stamp.dataset.polls = String(Number(stamp.dataset.polls || '0') + 1);
    stamp.classList.remove('stale');
  }
  async function poll() {
    try {
      const r = await fetch('/api/v1/benches', { credentials: 'same-origin', cache: 'no-store' });
      if (!r.ok) throw new Error(String(r.status));
      render(await r.json());
    } catch (e) {
      stamp.classList.add('stale');
    }
  }
  setInterval(poll, 1000);
  poll();
})();
)js";

// The rules for tr.online, tr.offline, td.state and .stale match class names that the script sets,
// and .PASS and .FAIL are spelled like the verdicts in the database. The nowrap on cells keeps a
// row one line high, so a long text widens the table instead. In the header, which is a flex row,
// the automatic left margin pushes the form to the right edge.
const char* const kStyleCss = R"css(
body { font-family: "Noto Sans CJK SC", "WenQuanYi Micro Hei", "AR PL UMing CN", sans-serif; margin: 0; color: #222; background: #f6f7f9; }
header { background: #1f3a5f; color: #fff; padding: 8px 16px; display: flex; gap: 24px; align-items: center; }
header a { color: #fff; text-decoration: none; font-weight: bold; }
header form { margin-left: auto; }
header input[type=search] { width: 16em; padding: 4px; }
main { padding: 12px 16px; }
h1 { font-size: 1.4em; margin: 4px 0 12px; }
h2 { font-size: 1.15em; margin: 18px 0 6px; }
table { border-collapse: collapse; background: #fff; }
th, td { border: 1px solid #ccd; padding: 4px 8px; text-align: left; white-space: nowrap; }
th { background: #e8ecf2; }
tr.online td.state { color: #0a7a2a; font-weight: bold; }
tr.offline td.state { color: #b00020; font-weight: bold; }
tr.offline { background: #fbecec; }
.PASS { color: #0a7a2a; font-weight: bold; }
.FAIL { color: #b00020; font-weight: bold; }
.note { color: #555; }
.stale { color: #b00020; }
.big { font-size: 1.6em; }
.error { color: #b00020; font-weight: bold; }
svg { background: #fff; border: 1px solid #ccd; }
)css";

}  // namespace clocktest::factory
