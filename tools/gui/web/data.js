// The page's data panel: logging every sample to a file on the server, parameter sets (saved,
// checked against the running image with a diff, written on confirmation), the session's fault
// history, and flashing a board through OpenOCD. Uses api(), say(), field() and fmt() of app.js.
'use strict';

const data = { check: null, set: null, faults: [], log: null, flash: null };
window.morvaneData = data; // for the browser tests

function el(tag, attrs, text) {
  const e = document.createElement(tag);
  for (const k in attrs || {}) e.setAttribute(k, attrs[k]);
  if (text !== undefined) e.textContent = text;
  return e;
}

function download(name, text, type) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(new Blob([text], { type: type }));
  a.download = name;
  document.body.appendChild(a); a.click(); a.remove();
}

function stamp() { return new Date().toISOString().replace(/[:.]/g, '-'); }

function shown(path, v) {
  if (v === null || v === undefined) return '–';
  const i = state.index[path];
  return i === undefined ? JSON.stringify(v) : fmt(state.meta.fields[i], v);
}

// ---- logging ----------------------------------------------------------------------------------

function showLog(s) {
  data.log = s;
  $('btn-log-start').disabled = s.active;
  $('btn-log-stop').disabled = !s.active;
  const mb = (s.bytes / 1048576).toFixed(2);
  let t = s.active ? 'logging to ' : (s.path ? 'last log: ' : 'not logging; files go to ' + s.dir);
  $('log-path').textContent = s.path || '';
  $('log-state').textContent = t;
  $('log-info').textContent = s.path ? s.rows + ' samples, ' + mb + ' MB in ' + s.files.length + ' file(s); a new file every ' +
    (s.rotate_bytes / 1048576).toFixed(0) + ' MB' : '';
  if (s.error) say(s.error, 'error');
}

function logRequest(body) {
  return api('/api/log', body).then(r => {
    if (!r.body.ok) { say('logging: ' + r.body.message, 'error'); return; }
    showLog(r.body);
    say(r.body.active ? 'logging every sample to ' + r.body.path : 'logging stopped: ' + r.body.rows + ' samples in ' + r.body.path);
  });
}

// ---- parameter sets ---------------------------------------------------------------------------

function saveSet() {
  api('/api/params').then(r => {
    if (!r.body.ok) { say('parameter set: ' + r.body.message, 'error'); return; }
    const set = r.body; delete set.ok;
    set.saved = new Date().toISOString();
    download('morvane-params-' + stamp() + '.json', JSON.stringify(set, null, 1), 'application/json');
    say('saved a parameter set of ' + set.fields.length + ' settings');
  });
}

function checkSet(set) {
  data.set = set;
  api('/api/params/check', { set: set }).then(r => {
    if (!r.body.ok) { say('not a parameter set this GUI reads: ' + r.body.message, 'error'); return; }
    data.check = r.body;
    showDiff(r.body);
  });
}

function showDiff(c) {
  const box = $('params-diff');
  box.hidden = false;
  const tb = $('params-table').querySelector('tbody');
  tb.textContent = '';
  for (const row of c.rows) {
    const tr = el('tr', { class: 'set-' + row.verdict, 'data-path': row.path });
    const tick = el('td');
    if (row.verdict === 'write') {
      const cb = el('input', { type: 'checkbox', class: 'set-pick' });
      cb.checked = true;
      tick.appendChild(cb);
    }
    tr.appendChild(tick);
    tr.appendChild(el('td', {}, row.path));
    tr.appendChild(el('td', { class: 'num' }, shown(row.path, row.now)));
    tr.appendChild(el('td', { class: 'num' }, shown(row.path, row.value)));
    const verdict = { write: 'differs: will be written', same: 'same', refused: 'refused: ', absent: 'not in the set' }[row.verdict] || row.verdict;
    tr.appendChild(el('td', {}, verdict + (row.verdict === 'refused' ? row.why : '') + (row.warning ? ' (' + row.warning + ')' : '')));
    tb.appendChild(tr);
  }
  $('params-summary').textContent = c.to_write + ' to write, ' + c.refused + ' refused, ' +
    c.rows.filter(r => r.verdict === 'same').length + ' the same';
  writable();
}

// Writing a set, like every control, needs a target that answers and runs the page's image.
function writable() {
  const ok = state.connected && state.writable;
  $('btn-params-write').disabled = !ok || !data.check || data.check.to_write === 0;
}

function writeSet() {
  const paths = [...document.querySelectorAll('#params-table tr.set-write')]
    .filter(tr => tr.querySelector('.set-pick').checked).map(tr => tr.dataset.path);
  api('/api/params/apply', { set: data.set, confirm: true, paths: paths }).then(r => {
    const failed = (r.body.results || []).filter(x => x.verdict === 'write' && paths.includes(x.path) && !x.written);
    if (r.body.ok) say('parameter set: wrote ' + r.body.written + ' field(s)');
    else say('parameter set: ' + (r.body.message || failed.map(x => x.path + ': ' + x.message).join('; ')), 'error');
    $('params-diff').hidden = true;
    data.check = null;
  });
}

// ---- fault history ----------------------------------------------------------------------------

function showFaults(list) {
  if (list.length === data.faults.length && (list.length === 0 || list[list.length - 1].seq === data.faults[data.faults.length - 1].seq)) return;
  data.faults = list;
  const tb = $('faults').querySelector('tbody');
  tb.textContent = '';
  for (const e of list.slice().reverse()) {
    const tr = el('tr', { class: /acknowledge|cleared/.test(e.event) ? 'ack' : 'trip' });
    for (const [v, num] of [[e.utc.substring(11, 23), false], [e.t_s.toFixed(2), true], [e.event, false], [e.bus_v.toFixed(2), true],
                            [e.current_a.toFixed(2), true], [e.speed_rpm.toFixed(0), true], [e.duty_pct + ' / ' + e.target_pct, true],
                            [e.motor_state, false]])
      tr.appendChild(el('td', num ? { class: 'num' } : {}, v));
    tr.title = e.changes;
    tb.appendChild(tr);
  }
  $('faults-count').textContent = list.length + ' event(s) this session';
}

function exportFaults(format) {
  if (format === 'json') {
    download('morvane-faults-' + stamp() + '.json', JSON.stringify(data.faults, null, 1), 'application/json');
    return;
  }
  fetch('/api/faults?format=csv', { headers: { 'X-Morvane-Token': TOKEN } }).then(r => r.text())
    .then(t => download('morvane-faults-' + stamp() + '.csv', t, 'text/csv'));
}

// ---- flashing ---------------------------------------------------------------------------------

function showFlash(f) {
  data.flash = f;
  $('flash-box').hidden = !f.available && !f.running && !f.finished;
  if (!f.available) return;
  $('flash-elf').textContent = f.elf;
  $('btn-flash').disabled = f.running;
  $('flash-progress').value = f.step;
  $('flash-progress').max = f.steps;
  $('flash-info').textContent = f.running ? 'step ' + f.step + ' of ' + f.steps + ': ' + f.message :
    (f.finished ? (f.success ? 'done: ' : 'FAILED: ') + f.message : '');
  $('flash-info').className = f.finished && !f.success ? 'error' : '';
  $('flash-lines').textContent = f.lines.join('\n');
}

function flash() {
  if (!window.confirm('Program the board with ' + data.flash.elf + '? The motor stops and the core is reset.')) return;
  api('/api/flash', { confirm: true }).then(r => {
    if (!r.body.ok) { say('flash: ' + r.body.message, 'error'); return; }
    say(r.body.message);
    pollFlash();
  });
}

function pollFlash() {
  api('/api/flash').then(r => {
    showFlash(r.body);
    if (r.body.running) setTimeout(pollFlash, 300);
  });
}

// ---- the panel --------------------------------------------------------------------------------

function buildData() {
  const p = $('data-panel');
  p.innerHTML = `
  <h2>Data</h2>
  <div class="data-grid">
    <div>
      <h3>Logging to file <small>every sample, on the server</small></h3>
      <div class="buttons">name <input id="log-name" value="morvane" maxlength="40" pattern="[A-Za-z0-9_-]+" size="14">
        <button id="btn-log-start">Start logging</button><button id="btn-log-stop" disabled>Stop logging</button></div>
      <div><span id="log-state" class="small"></span> <code id="log-path"></code></div>
      <div id="log-info" class="small"></div>
      <h3>Parameter set <small>the host settings with their types</small></h3>
      <div class="buttons"><button id="btn-params-save">Save set (download)</button>
        <label class="small">load a set <input type="file" id="params-file" accept=".json,application/json"></label></div>
    </div>
    <div>
      <h3>Fault history <small id="faults-count">0 events this session</small></h3>
      <div class="buttons"><button id="btn-faults-csv">Export CSV</button><button id="btn-faults-json">Export JSON</button></div>
      <div class="faults-scroll"><table id="faults" class="vars"><thead><tr><th>UTC</th><th>t (s)</th><th>event</th><th>bus V</th><th>A</th><th>rpm</th><th>duty / target %</th><th>motor</th></tr></thead><tbody></tbody></table></div>
      <div id="flash-box" hidden>
        <h3>Flash the board <small>through OpenOCD</small></h3>
        <div class="small">image: <code id="flash-elf"></code></div>
        <div class="buttons"><button id="btn-flash" class="halt">Program, verify, reset</button><progress id="flash-progress" value="0" max="5"></progress></div>
        <div id="flash-info"></div>
        <pre id="flash-lines" class="small"></pre>
      </div>
    </div>
  </div>
  <div id="params-diff" hidden>
        <h3>The loaded set against the target <small>ticked fields are written on "Write"</small></h3>
        <div id="params-summary" class="small"></div>
        <table id="params-table" class="vars"><thead><tr><th></th><th>setting</th><th>on the target now</th><th>in the set</th><th></th></tr></thead><tbody></tbody></table>
        <div class="buttons"><button id="btn-params-write" class="go">Write the ticked fields</button><button id="btn-params-cancel">Cancel</button></div>
  </div>
  `;
  $('btn-log-start').onclick = () => logRequest({ action: 'start', name: $('log-name').value });
  $('btn-log-stop').onclick = () => logRequest({ action: 'stop' });
  $('btn-params-save').onclick = saveSet;
  $('params-file').onchange = ev => {
    const f = ev.target.files[0];
    if (!f) return;
    f.text().then(t => {
      let set;
      try { set = JSON.parse(t); } catch (e) { say(f.name + ' is not JSON: ' + e.message, 'error'); return; }
      checkSet(set);
    });
    ev.target.value = '';
  };
  $('btn-params-write').onclick = writeSet;
  $('btn-params-cancel').onclick = () => { $('params-diff').hidden = true; data.check = null; };
  $('btn-faults-csv').onclick = () => exportFaults('csv');
  $('btn-faults-json').onclick = () => exportFaults('json');
  $('btn-flash').onclick = flash;
  setInterval(writable, 250);
  const poll = () => {
    api('/api/log').then(r => { if (r.body.ok) showLog(r.body); }).catch(() => {});
    api('/api/faults').then(r => { if (r.body.ok) showFaults(r.body.events); }).catch(() => {});
  };
  poll();
  setInterval(poll, 1000);
  pollFlash();
}

(function waitForMeta() {
  if (window.morvane && window.morvane.meta && $('data-panel')) buildData();
  else setTimeout(waitForMeta, 100);
})();
