// The Hall monitor on the page and the signed speed. The server reads the Hall lines with the
// variables and judges them (tools/gui/hall_monitor.h); this only shows its report: the three
// levels, the state, the expected sequence for the direction in force with the present state in
// it, and the warnings. The speed is guiMotorSpeed (a magnitude) signed by the direction in force
// (firmVar.motorDirection): negative while reverse is in force.
'use strict';

window.morvaneHall = (() => {
  const el = id => document.getElementById(id);
  const number = new Intl.NumberFormat('en-US', { maximumFractionDigits: 0 });
  let benchBuilt = false;

  // The signed speed of a sample row ([t, values...]) by the page's field index.
  function signedSpeed(row, index) {
    if (!row) return null;
    const speed = row[index['guiMotorSpeed'] + 1];
    const dir = row[index['firmVar.motorDirection'] + 1];
    if (speed === undefined || speed === null) return null;
    return dir === 0 || dir === undefined ? speed : -speed;
  }

  // "1,234" forwards, "−1,234" (a real minus sign) in reverse.
  function speedText(v) {
    if (v === null || v === undefined) return '–';
    return (v < 0 ? '\u2212' : '') + number.format(Math.abs(v));
  }

  function directionText(row, index) {
    const dir = row ? row[index['firmVar.motorDirection'] + 1] : undefined;
    if (dir === undefined) return '';
    return dir === 0 ? 'forward' : 'reverse';
  }

  function buildBench() {
    const sel = el('bench-hall-wiring');
    if (!sel || benchBuilt) return;
    benchBuilt = true;
    sel.addEventListener('change', () => {
      const lines = sel.value.split(',').map(Number);
      benchReq({ what: 'hall_wiring', value: lines });
    });
  }

  function renderSequence(h) {
    const seq = el('hall-seq');
    const key = h.sequence.join(',');
    if (seq.dataset.key !== key) {
      seq.dataset.key = key;
      seq.replaceChildren(...h.sequence.map((s, i) => {
        const span = document.createElement('span');
        span.textContent = String(s);
        span.dataset.pos = String(i);
        return span;
      }));
    }
    for (const span of seq.children) span.classList.toggle('here', Number(span.dataset.pos) === h.position);
  }

  // Called by the page at every frame with its state (latest sample, field index, the frame's
  // Hall report and bench state).
  function render(state) {
    if (!state.meta) return;
    const v = signedSpeed(state.latest, state.index);
    el('ro-speed').textContent = speedText(v);
    el('ro-speed').dataset.value = v === null ? '' : String(v);
    el('ro-dir').textContent = directionText(state.latest, state.index);
    if (state.bench) {
      buildBench();
      const w = state.bench.hall_wiring;
      const sel = el('bench-hall-wiring');
      if (w && sel && document.activeElement !== sel) sel.value = w.join(',');
    }
    const h = state.hall;
    el('hall-panel').classList.toggle('absent', !h);
    if (!h) {
      el('hall-note').textContent = 'no Hall levels from this target';
      return;
    }
    for (let k = 0; k < 3; ++k) {
      const lamp = el('hall-' + 'ABC'[k]);
      lamp.classList.toggle('high', !!h.levels[k]);
      lamp.textContent = 'ABC'[k] + ' ' + (h.levels[k] ? '1' : '0');
    }
    el('hall-state').textContent = String(h.state);
    el('hall-state').classList.toggle('invalid', h.position < 0);
    el('hall-dirname').textContent = h.forward ? 'forward' : 'reverse';
    renderSequence(h);
    el('hall-note').textContent = h.order_judged
      ? 'order judged (up to ' + number.format(h.judge_max_rpm) + ' rpm at this sample rate)'
      : h.order_note;
    const box = el('hall-warnings');
    const text = h.warnings.map(w => w.kind + w.text).join('\n');
    if (box.dataset.text !== text) {
      box.dataset.text = text;
      box.replaceChildren(...h.warnings.map(w => {
        const d = document.createElement('div');
        d.className = 'hallwarn';
        d.dataset.kind = w.kind;
        d.textContent = '⚠ ' + w.text;
        return d;
      }));
    }
  }

  // The monitor's warnings, for the page's list of warnings at the top.
  function warnings(hall) {
    return hall ? hall.warnings.map(w => ({ path: 'hall.' + w.kind, text: w.text })) : [];
  }

  return { signedSpeed, speedText, render, warnings };
})();
