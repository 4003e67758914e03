// The morvane GUI page: controls for the host's settings, readouts, lamps and live charts, fed by
// the server's sample stream. Every write goes through /api/write with the page's token.
'use strict';

const TOKEN = document.querySelector('meta[name="morvane-token"]').content;
const KEEP_S = 600;        // recorded for charts and CSV: the last 10 minutes

const state = {
  meta: null, index: {}, latest: null, bench: null, paused: false,
  rows: [],                // [t, values...] as received
  benchRows: [],           // [t, board speed, vbus, ibus] on the bench
  frames: 0, samples: 0, fps: 0, lastFpsT: performance.now(), lastFpsFrames: 0,
  connected: null, writable: null, warnings: [],
};
window.morvane = state; // for the browser tests and for a curious engineer's console

function $(id) { return document.getElementById(id); }

// What the firmware and the board make of a setting (the field's type allows more; such values
// are written and warned about).
const MEANINGFUL = {
  pulseWidth: '0..100', pwmFreq: '611..65535', deadTime_ns: '0..51187', csaRef: '0..6600',
  adcExternalVRef: '0..3300', rShunt_mohm: '1..2047', accRate: '0..65535',
};

function api(path, body) {
  const init = { headers: { 'X-Morvane-Token': TOKEN } };
  if (body !== undefined) {
    init.method = 'POST';
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  return fetch(path, init).then(r => r.json().then(j => ({ status: r.status, body: j })));
}

function say(text, cls) {
  const m = $('message');
  m.textContent = text;
  m.className = 'message ' + (cls || '');
}

function field(path) { return state.meta.fields[state.index[path]]; }
function value(path) {
  const i = state.index[path];
  return state.latest && i !== undefined ? state.latest[i + 1] : undefined;
}

function enumName(f, v) {
  for (const e of f.enumerators) if (e.value === v) return e.name;
  return null;
}

function fmt(f, v) {
  if (v === undefined || v === null) return '–';
  if (f.kind === 'enum') { const n = enumName(f, v); return n !== null ? n : v + ' (no name)'; }
  if (f.kind === 'bool') return v ? 'true' : 'false';
  if (f.kind === 'float' || f.iq >= 0) return Number(v).toFixed(3);
  return String(v);
}

function write(path, val) {
  return api('/api/write', { path: path, value: val }).then(r => {
    if (r.body.ok) say('wrote ' + path + ' = ' + val + (r.body.warning ? ' — ' + r.body.warning : ''), r.body.warning ? 'warn' : '');
    else say('not written: ' + r.body.message, 'error');
    return r.body.ok;
  }).catch(e => say('not written: ' + e, 'error'));
}

function benchReq(body) {
  return api('/api/bench', body).then(r => {
    if (r.body.ok) say(r.body.message); else say(r.body.message, 'error');
  });
}

// ---- controls ---------------------------------------------------------------------------------

function control(f) {
  let el;
  if (f.kind === 'enum') {
    el = document.createElement('select');
    for (const e of f.enumerators) {
      const o = document.createElement('option');
      o.value = String(e.value); o.textContent = e.name + ' (' + e.value + ')';
      el.appendChild(o);
    }
    const other = document.createElement('option');
    other.value = 'other'; other.textContent = 'other value…';
    el.appendChild(other);
    el.addEventListener('change', () => {
      let v = el.value;
      if (v === 'other') {
        v = window.prompt(f.path + ': a number ' + f.min + '..' + f.max + ' (outside the names: the firmware decides what it does)');
        if (v === null) { sync(f, el, true); return; }
      }
      write(f.path, v);
    });
  } else if (f.kind === 'bool') {
    el = document.createElement('input');
    el.type = 'checkbox';
    el.addEventListener('change', () => write(f.path, el.checked));
  } else {
    el = document.createElement('input');
    el.type = 'number';
    if (f.min !== undefined) el.min = f.min;
    if (f.max !== undefined) el.max = f.max;
    el.step = f.iq >= 0 || f.kind === 'float' ? 'any' : '1';
    el.title = f.type + (f.min !== undefined ? ', ' + f.min + '..' + f.max : '');
    el.addEventListener('change', () => write(f.path, el.value));
  }
  el.id = 'ctl-' + f.path;
  el.dataset.path = f.path;
  el.disabled = true; // until a target answers
  if (el.tagName === 'SELECT') el.selectedIndex = -1;
  return el;
}

// Shows the value in force on a control, unless the person is editing it.
function sync(f, el, force) {
  const v = value(f.path);
  if (v === undefined) return;
  if (!force && document.activeElement === el) return;
  if (f.kind === 'enum') {
    let has = false;
    for (const o of el.options) if (o.value === String(v)) has = true;
    if (!has) {
      const o = document.createElement('option');
      o.value = String(v); o.textContent = v + ' (no name)'; o.dataset.extra = '1';
      el.insertBefore(o, el.lastChild);
    }
    el.value = String(v);
    el.classList.toggle('offenum', enumName(f, v) === null);
  } else if (f.kind === 'bool') {
    el.checked = !!v;
  } else if (el.value !== String(v)) {
    el.value = String(v);
  }
}

function buildSettings() {
  const tb = $('settings').querySelector('tbody');
  for (const f of state.meta.fields) {
    if (f.var !== 'guiVar') continue;
    const tr = document.createElement('tr');
    tr.id = 'row-' + f.name;
    const name = document.createElement('td');
    name.textContent = f.name + (f.unit ? ' (' + f.unit + ')' : '');
    name.title = f.type;
    const c = document.createElement('td');
    c.appendChild(control(f));
    if (f.kind !== 'enum' && f.kind !== 'bool') {
      const hint = document.createElement('span');
      hint.className = 'small';
      hint.textContent = ' ' + (MEANINGFUL[f.name] || (f.min + '..' + f.max)) + (f.unit ? ' ' + f.unit : '');
      c.appendChild(hint);
    }
    const inforce = document.createElement('td');
    inforce.className = 'inforce'; inforce.id = 'inforce-' + f.name;
    const mark = document.createElement('td');
    mark.className = 'mark'; mark.id = 'mark-' + f.name;
    tr.append(name, c, inforce, mark);
    tb.appendChild(tr);
  }
  const lt = $('limits').querySelector('tbody');
  for (const p of ['guiOverVoltageLimit', 'guiUnderVoltageLimit', 'guiOverCurrentLimit', 'guiMotorPoles']) {
    if (state.index[p] === undefined) continue;
    const f = field(p);
    const tr = document.createElement('tr');
    const name = document.createElement('td');
    name.textContent = p + (f.unit ? ' (' + f.unit + ')' : '');
    const c = document.createElement('td');
    c.appendChild(control(f));
    if (p !== 'guiMotorPoles') c.append(' meaningful 0..2047');
    tr.append(name, c);
    lt.appendChild(tr);
  }
  const quick = [['btn-run', 'guiVar.stopMotor', 'MOTOR_STATE_RUN'], ['btn-stop', 'guiVar.stopMotor', 'MOTOR_STATE_STOP'],
    ['btn-fwd', 'guiVar.motorDirection', 'MOTOR_DIR_FORWARD'], ['btn-rev', 'guiVar.motorDirection', 'MOTOR_DIR_REVERSE'],
    ['btn-coast', 'guiVar.motorBraketype', 'MOTOR_BRAKE_TYPE_COAST'], ['btn-brake', 'guiVar.motorBraketype', 'MOTOR_BRAKE_TYPE_BRAKE'],
    ['btn-awake', 'guiVar.nsleepSignal', 'DRV8323_DRV_NSLEEP_AWAKE'], ['btn-sleep', 'guiVar.nsleepSignal', 'DRV8323_DRV_NSLEEP_SLEEP']];
  for (const [id, path, name] of quick) {
    const b = $(id);
    b.dataset.path = path; b.dataset.name = name;
    b.addEventListener('click', () => write(path, name));
  }
  const slider = $('duty-slider');
  slider.addEventListener('input', () => { $('duty-text').textContent = slider.value + ' %'; });
  slider.addEventListener('change', () => write('guiVar.pulseWidth', slider.value));
  $('btn-ack').addEventListener('click', () => write('fault.Reset', true));
}

// The emergency stop: the header's button, and the Escape key from any focus (caught before any
// control sees it).
function estop() { write('guiVar.stopMotor', 'MOTOR_STATE_STOP'); }
function buildEstop() {
  $('btn-estop').addEventListener('click', estop);
  document.addEventListener('keydown', e => {
    if (e.key === 'Escape') { e.preventDefault(); estop(); }
  }, true);
}

// Readouts that show a value no longer current: all of them while the link to the server or
// the target is down; the measurements while a gate-driver fault holds the PWM timer's counter
// (nothing is converted: they keep the last values from before the fault).
const MEASURED = ['ro-vbus', 'ro-ibus', 'ro-va', 'ro-vb', 'ro-vc'];
function markStale(linkDown, frozen) {
  $('readouts-panel').classList.toggle('stale', linkDown);
  $('settings-panel').classList.toggle('stale', linkDown);
  for (const id of MEASURED) {
    $(id).classList.toggle('stale', frozen && !linkDown);
    $(id).title = linkDown ? 'not current: the link is down' : frozen ? 'not measured during a gate-driver fault: the PWM timer stands, nothing is converted' : '';
  }
  if (linkDown) {
    for (const el of document.querySelectorAll('[id^="ctl-"], .buttons button[data-path], #duty-slider, #btn-ack')) el.disabled = true;
  }
}

function buildAllVars() {
  const tb = $('allvars').querySelector('tbody');
  for (const v of state.meta.variables) {
    const fs = state.meta.fields.filter(f => f.var === v);
    for (const f of fs) {
      const tr = document.createElement('tr');
      tr.className = 'var-' + v;
      const n = document.createElement('td'); n.textContent = f.path;
      const t = document.createElement('td'); t.textContent = f.type + (f.unit ? ', ' + f.unit : ''); t.className = 'small';
      const val = document.createElement('td'); val.className = 'num'; val.id = 'val-' + f.path;
      const o = document.createElement('td'); o.textContent = f.writable ? 'host' : 'firmware'; o.className = 'small';
      tr.append(n, t, val, o);
      tb.appendChild(tr);
    }
  }
}

function buildBench() {
  $('bench-panel').hidden = false;
  $('bench-load').addEventListener('change', e => benchReq({ what: 'load', value: Number(e.target.value) }));
  $('bench-supply').addEventListener('change', e => benchReq({ what: 'supply', value: Number(e.target.value) }));
  $('bench-drvfault').addEventListener('change', e => benchReq({ what: 'driver_fault', value: e.target.checked }));
  const hall = () => {
    let low = 0, high = 0;
    for (let k = 0; k < 3; ++k) {
      const v = $('bench-hall-' + k).value;
      if (v === 'low') low |= 1 << k;
      if (v === 'high') high |= 1 << k;
    }
    benchReq({ what: 'hall_stuck', low: low, high: high });
  };
  for (let k = 0; k < 3; ++k) $('bench-hall-' + k).addEventListener('change', hall);
}

// ---- charts -----------------------------------------------------------------------------------

const charts = {};
window.morvaneCharts = charts;
function makeChart(id, labels, colors) {
  const g = new Dygraph($(id), [[0].concat(labels.slice(1).map(() => null))], {
    labels: labels, colors: colors, legend: 'always', labelsSeparateLines: false,
    xlabel: '', axisLabelFontSize: 11, connectSeparatedPoints: false, drawPoints: false,
    labelsKMB: false, animatedZooms: false, rightGap: 5, xValueParser: Number,
  });
  MorvaneCharts.attach(g); // live zoom and pan, cursors, the window's statistics, readable ticks
  charts[id] = g;
  return g;
}

function buildCharts() {
  const speedLabels = ['t', 'guiMotorSpeed'];
  const speedColors = ['#1565c0'];
  if (state.meta.bench) { speedLabels.push('board speed'); speedColors.push('#9e9e9e'); }
  makeChart('chart-speed', speedLabels, speedColors);
  makeChart('chart-current', ['t', 'reading.busCurrent'], ['#c62828']);
  makeChart('chart-vbus', ['t', 'reading.busVoltage'], ['#2e7d32']);
  makeChart('chart-duty', ['t', 'target (guiVar)', 'in force (firmVar)'], ['#9e9e9e', '#6a1b9a']);
  $('btn-pause').addEventListener('click', () => {
    state.paused = !state.paused;
    $('btn-pause').textContent = state.paused ? 'Resume' : 'Pause';
    $('btn-pause').classList.toggle('active', state.paused);
  });
  $('btn-csv').addEventListener('click', exportCsv);
}

function drawCharts() {
  if (state.paused || !state.meta || state.rows.length === 0) return;
  const w = Number($('chart-window').value);
  const ix = p => state.index[p];
  // Signed by the direction in force (hall.js); the board's own speed is signed too.
  const speedCols = [i => morvaneHall.signedSpeed(state.rows[i], state.index)];
  if (state.meta.bench) speedCols.push(i => (state.benchRows[i] ?? null));
  const sets = [['chart-speed', speedCols], ['chart-current', [ix('reading.busCurrent')]],
    ['chart-vbus', [ix('reading.busVoltage')]], ['chart-duty', [ix('guiVar.pulseWidth'), ix('firmVar.pulseWidth')]]];
  const tEnd = state.rows[state.rows.length - 1][0];
  for (const [id, cols] of sets) {
    MorvaneCharts.render(charts[id], tEnd, w, (lo, hi) => MorvaneCharts.slice(state.rows, lo, hi,
      (r, i) => [r[0]].concat(cols.map(c => (typeof c === 'function' ? c(i) : r[c + 1])))));
  }
}

function exportCsv() {
  const f = state.meta.fields;
  let csv = 't_s,' + f.map(x => x.path).join(',') + (state.meta.bench ? ',board.speed_rpm' : '') + '\n';
  state.rows.forEach((r, i) => {
    csv += r.join(',') + (state.meta.bench ? ',' + (state.benchRows[i] ?? '') : '') + '\n';
  });
  const a = document.createElement('a');
  a.href = URL.createObjectURL(new Blob([csv], { type: 'text/csv' }));
  a.download = 'morvane-' + new Date().toISOString().replace(/[:.]/g, '-') + '.csv';
  document.body.appendChild(a); a.click(); a.remove();
  say('exported ' + state.rows.length + ' samples');
}

// ---- live update ------------------------------------------------------------------------------

function lamp(id, on) { $(id).classList.toggle('on', !!on); }

function render() {
  if (!state.latest) return;
  const v = p => value(p);
  for (const f of state.meta.fields) {
    const cell = $('val-' + f.path);
    if (cell) cell.textContent = fmt(f, v(f.path));
    const ctl = $('ctl-' + f.path);
    if (ctl) sync(f, ctl, false);
    if (f.var === 'guiVar') {
      const inF = state.index['firmVar.' + f.name];
      if (inF === undefined) continue;
      const fv = state.latest[inF + 1];
      $('inforce-' + f.name).textContent = fmt(state.meta.fields[inF], fv);
      const differs = fv !== v(f.path);
      $('mark-' + f.name).textContent = differs ? '≠' : '';
      $('mark-' + f.name).title = differs ? 'not in force yet (or not followed)' : '';
      $('row-' + f.name).classList.toggle('differs', differs);
    }
  }
  const slider = $('duty-slider');
  // The slider follows the target unless a person holds it; the text always follows both.
  if (document.activeElement !== slider) slider.value = Math.min(100, v('guiVar.pulseWidth'));
  $('duty-text').textContent = (document.activeElement === slider ? slider.value : v('guiVar.pulseWidth')) +
    ' %  (in force ' + v('firmVar.pulseWidth') + ' %)';
  for (const b of document.querySelectorAll('.buttons button[data-path]')) {
    const f = field(b.dataset.path);
    b.classList.toggle('active', enumName(f, v(b.dataset.path)) === b.dataset.name);
  }
  morvaneHall.render(state);
  $('ro-state').textContent = fmt(field('motorState'), v('motorState'));
  $('ro-vbus').textContent = Number(v('reading.busVoltage')).toFixed(2);
  $('ro-ibus').textContent = Number(v('reading.busCurrent')).toFixed(2);
  $('ro-va').textContent = Number(v('reading.voltagePhaseA')).toFixed(2);
  $('ro-vb').textContent = Number(v('reading.voltagePhaseB')).toFixed(2);
  $('ro-vc').textContent = Number(v('reading.voltagePhaseC')).toFixed(2);
  for (const n of ['overVoltage', 'underVoltage', 'overCurrent', 'drvFault', 'ledIndiaction']) lamp('lamp-' + n, v('fault.' + n));
  markStale(!state.connected, !!v('fault.drvFault'));
  // The LED: the board's pin on the bench; on a board the firmware lights it exactly when tripped.
  lamp('lamp-led', state.bench ? state.bench.led : v('fault.ledIndiaction'));
  if (state.bench) {
    const b = state.bench;
    $('bench-load-now').textContent = b.load_nm + ' Nm';
    $('bench-supply-now').textContent = b.supply_v + ' V';
    if (document.activeElement !== $('bench-drvfault')) $('bench-drvfault').checked = b.driver_fault;
    $('bench-info').textContent = 'board: ' + b.speed_rpm.toFixed(0) + ' rpm, bus ' + b.vbus.toFixed(2) + ' V, ' +
      b.ibus.toFixed(2) + ' A; nFAULT ' + (b.nfault ? 'high' : 'LOW') + '; shoot-through ' + b.shoot_through +
      '; simulated ' + b.sim_s.toFixed(1) + ' s at ' + b.realtime.toFixed(2) + '× wall time';
  }
  const wb = $('warnings');
  const text = state.warnings.map(w => w.text).join('\n');
  if (wb.dataset.text !== text) {
    wb.dataset.text = text;
    wb.replaceChildren(...state.warnings.map(w => { const d = document.createElement('div'); d.textContent = '⚠ ' + w.text; d.dataset.path = w.path; return d; }));
  }
  for (const el of document.querySelectorAll('[id^="ctl-"]')) el.classList.toggle('warned', state.warnings.some(w => w.path === el.dataset.path));
  const now = performance.now();
  if (now - state.lastFpsT > 1000) {
    state.fps = (state.frames - state.lastFpsFrames) * 1000 / (now - state.lastFpsT);
    state.lastFpsT = now; state.lastFpsFrames = state.frames;
  }
  $('chart-info').textContent = state.rows.length + ' samples recorded, ' + state.fps.toFixed(0) + ' frames/s' + (state.paused ? ' (paused)' : '');
}

function onFrame(ev) {
  const fr = JSON.parse(ev.data);
  const st = fr.status;
  const s = $('status');
  s.textContent = st.message || (st.connected ? 'connected' : 'not connected');
  s.className = 'status ' + (st.connected ? (st.writes_allowed ? 'ok' : 'warn') : 'bad');
  if (state.connected !== st.connected || state.writable !== st.writes_allowed) {
    // Controls act only on a target that answers and runs the image the page knows.
    for (const el of document.querySelectorAll('[id^="ctl-"], .buttons button[data-path], #duty-slider, #btn-ack'))
      el.disabled = !(st.connected && st.writes_allowed);
  }
  state.connected = st.connected;
  state.writable = st.writes_allowed;
  state.bench = fr.bench;
  state.hall = fr.hall;
  state.warnings = fr.warnings.concat(morvaneHall.warnings(fr.hall));
  for (const r of fr.samples) {
    state.rows.push(r);
    if (state.meta.bench) state.benchRows.push(fr.bench ? fr.bench.speed_rpm : null);
  }
  if (fr.samples.length > 0) state.latest = fr.samples[fr.samples.length - 1];
  state.samples += fr.samples.length;
  // Keep the last KEEP_S seconds.
  if (state.rows.length > 0) {
    const tEnd = state.rows[state.rows.length - 1][0];
    let cut = 0;
    while (cut < state.rows.length && state.rows[cut][0] < tEnd - KEEP_S) ++cut;
    if (cut > 1000) { state.rows.splice(0, cut); state.benchRows.splice(0, cut); }
  }
  ++state.frames;
  render();
  MorvaneCharts.onFrame(fr, drawCharts); // draws the charts within the page's time budget
}

function start() {
  api('/api/meta').then(r => {
    if (!r.body.ok) { say('the server refused the page: ' + r.body.message + ' — reload it', 'error'); return; }
    state.meta = r.body;
    state.meta.fields.forEach((f, i) => { state.index[f.path] = i; });
    $('target').textContent = r.body.target;
    $('elf').textContent = '(' + r.body.variables.length + ' variables from ' + r.body.elf + ', sampled at ' + r.body.sample_hz + ' Hz)';
    buildSettings();
    buildEstop();
    buildAllVars();
    buildCharts();
    MorvaneCharts.start(state, TOKEN);
    if (r.body.bench) buildBench();
    const es = new EventSource('/api/stream?token=' + encodeURIComponent(TOKEN));
    es.onmessage = onFrame;
    es.onerror = () => {
      state.connected = false;
      markStale(true, false);
      const s = $('status');
      s.className = 'status bad';
      s.textContent = 'lost the GUI server (stopped?); retrying…';
      // A restarted server has a new token: this page can no longer talk to it.
      api('/api/meta').then(r => {
        if (r.status === 403) { es.close(); s.textContent = 'the GUI server was restarted: reload the page'; }
      }).catch(() => {});
    };
  }).catch(e => say('cannot reach the GUI server: ' + e, 'error'));
}

start();
