// Charts on the morvane page: tick labels that stay distinct and readable at any zoom, live zoom
// and pan that hold while samples arrive (until "follow"), two cursors with Δt and Δvalue, the
// visible window's min/mean/max per trace; and the variable browser with the person's own plots
// (any global of the image, several traces on two y axes, XY plots), kept in localStorage.
// app.js feeds it: MorvaneCharts.attach/render for its fixed charts, start() and onFrame().
'use strict';

const MorvaneCharts = (() => {
  const MAX_POINTS = 2500;
  const KEEP_S = 600;
  const STORE = 'morvane.plots.v1';
  const COLORS = ['#1565c0', '#c62828', '#2e7d32', '#6a1b9a', '#ef6c00', '#00838f', '#5d4037', '#ad1457'];
  const PREFIX = { '-12': 'p', '-9': 'n', '-6': 'µ', '-3': 'm', '0': '', '3': 'k', '6': 'M', '9': 'G' };

  // ---- numbers --------------------------------------------------------------------------------

  // Labels for a set of tick values: decimals from the step between ticks (so neighbours never
  // print alike), an SI prefix for very large or small values instead of an exponent.
  function tickLabels(values) {
    const vs = values.filter(v => Number.isFinite(v));
    if (vs.length === 0) return values.map(String);
    let step = Infinity;
    const sorted = vs.slice().sort((a, b) => a - b);
    for (let i = 1; i < sorted.length; ++i) if (sorted[i] > sorted[i - 1]) step = Math.min(step, sorted[i] - sorted[i - 1]);
    const maxAbs = Math.max(...vs.map(Math.abs));
    if (!Number.isFinite(step)) step = maxAbs || 1;
    let exp = 0;
    if (maxAbs >= 1e4 || (maxAbs > 0 && maxAbs < 1e-2)) exp = Math.max(-12, Math.min(9, 3 * Math.floor(Math.log10(maxAbs) / 3)));
    const scale = Math.pow(10, -exp);
    const s = step * scale;
    let d = Math.max(0, Math.ceil(-Math.log10(s) - 1e-9));
    // Enough decimals that each label reads back within a hundredth of the step.
    for (; d < 12; ++d) {
      if (values.every(v => !Number.isFinite(v) || Math.abs(Number((v * scale).toFixed(d)) - v * scale) <= s * 0.01)) break;
    }
    return values.map(v => {
      if (!Number.isFinite(v)) return String(v);
      let t = (v * scale).toFixed(d);
      if (/^-0(\.0*)?$/.test(t)) t = t.slice(1);
      return t + (exp !== 0 ? PREFIX[String(exp)] : '');
    });
  }

  // One value for a legend or a readout: four significant digits, an SI prefix when needed.
  function fmt(v) {
    if (v === null || v === undefined || !Number.isFinite(v)) return '–';
    const a = Math.abs(v);
    if (a === 0) return '0';
    let exp = 0;
    if (a >= 1e4 || a < 1e-2) exp = Math.max(-12, Math.min(9, 3 * Math.floor(Math.log10(a) / 3)));
    const x = v / Math.pow(10, exp);
    const digits = Math.max(0, 3 - Math.floor(Math.log10(Math.abs(x))));
    let t = x.toFixed(Math.min(6, digits));
    if (t.indexOf('.') >= 0) t = t.replace(/0+$/, '').replace(/\.$/, '');
    return t + (exp !== 0 ? PREFIX[String(exp)] : '');
  }

  function fmtTime(dt) {
    const a = Math.abs(dt);
    if (a < 1) return (dt * 1000).toFixed(a < 0.01 ? 2 : 1) + ' ms';
    return dt.toFixed(3) + ' s';
  }

  function ticker(min, max, pixels, opts, g, vals) {
    const ticks = Dygraph.numericTicks(min, max, pixels, opts, g, vals);
    const labels = tickLabels(ticks.map(t => t.v));
    return ticks.map((t, i) => ({ v: t.v, label: labels[i] }));
  }

  function axisOptions() {
    const y = { ticker: ticker, valueFormatter: v => fmt(v), axisLabelWidth: 56 };
    // The right axis ticks at its own round values, not at the left axis's positions.
    return { x: { ticker: ticker, valueFormatter: x => Number(x).toFixed(3) + ' s' }, y: y, y2: Object.assign({ independentTicks: true, drawGrid: false }, y) };
  }

  // ---- live view, cursors, statistics (any time chart) ------------------------------------------

  function lowerBound(rows, t) {
    let lo = 0, hi = rows.length;
    while (lo < hi) { const m = (lo + hi) >> 1; if (rows[m][0] < t) lo = m + 1; else hi = m; }
    return lo;
  }

  // Rows [t, v...] of `rows` between lo and hi (a sample either side kept, so lines reach the edges).
  function slice(rows, lo, hi, map) {
    if (rows.length === 0) return [];
    const a = Math.max(0, lowerBound(rows, lo) - 1);
    const b = Math.min(rows.length, lowerBound(rows, hi) + 1);
    const out = [];
    for (let i = a; i < b; ++i) out.push(map(rows[i], i));
    return out;
  }

  function attach(g, options) {
    const mc = { follow: true, set: null, cursors: [], rows: [], xy: !!(options && options.xy) };
    g.mc = mc;
    const div = g.maindiv_;
    const info = document.createElement('div');
    info.className = 'mc-info';
    const bar = document.createElement('div');
    bar.className = 'mc-bar';
    const follow = document.createElement('button');
    follow.className = 'mc-follow';
    follow.textContent = 'follow';
    follow.title = 'back to the live view (also: double-click the chart)';
    follow.hidden = true;
    follow.addEventListener('click', () => setFollow(g));
    const clear = document.createElement('button');
    clear.className = 'mc-clear';
    clear.textContent = 'clear cursors';
    clear.hidden = true;
    clear.addEventListener('click', () => { mc.cursors = []; g.updateOptions({}); showInfo(g); });
    const hint = document.createElement('span');
    hint.className = 'small';
    hint.textContent = mc.xy ? 'drag: zoom, double-click: all' : 'drag: zoom, shift-drag: pan, ctrl+wheel: zoom time, click: cursor, double-click: follow';
    const cursorText = document.createElement('span');
    cursorText.className = 'mc-cursors';
    bar.append(follow, clear, cursorText, hint);
    const stats = document.createElement('table');
    stats.className = 'mc-stats';
    info.append(bar, stats);
    div.insertAdjacentElement('afterend', info);
    mc.el = { info, follow, clear, cursorText, stats };

    const model = Object.assign({}, Dygraph.defaultInteractionModel);
    model.dblclick = () => (mc.xy ? g.resetZoom() : setFollow(g));
    // A drag-zoom leaves the live view at once; a pan is seen at the next frame (render).
    const opts = { interactionModel: model, axes: axisOptions(), zoomCallback: () => { if (!mc.xy) unfollow(g); } };
    if (!mc.xy) {
      opts.clickCallback = (e, x) => {
        if (mc.cursors.length < 2) mc.cursors.push(x);
        else {
          const k = Math.abs(mc.cursors[0] - x) <= Math.abs(mc.cursors[1] - x) ? 0 : 1;
          mc.cursors[k] = x;
        }
        g.updateOptions({});
        showInfo(g);
      };
      opts.underlayCallback = (ctx, area, gg) => {
        mc.cursors.forEach((t, k) => {
          const x = gg.toDomXCoord(t);
          if (x < area.x || x > area.x + area.w) return;
          ctx.save();
          ctx.strokeStyle = k === 0 ? '#d81b60' : '#00897b';
          ctx.setLineDash([5, 3]);
          ctx.beginPath(); ctx.moveTo(x, area.y); ctx.lineTo(x, area.y + area.h); ctx.stroke();
          ctx.fillStyle = ctx.strokeStyle;
          ctx.font = 'bold 11px sans-serif';
          ctx.fillText(k === 0 ? 'A' : 'B', x + 3, area.y + 11);
          ctx.restore();
        });
      };
      // Ctrl + wheel zooms the time axis around the pointer and leaves the live view; the
      // plain wheel still scrolls the page.
      div.addEventListener('wheel', e => {
        if (!e.ctrlKey) return;
        const r = g.xAxisRange();
        const x = g.toDataXCoord(e.offsetX);
        if (!Number.isFinite(x)) return;
        e.preventDefault();
        const f = e.deltaY < 0 ? 0.8 : 1.25;
        unfollow(g);
        g.updateOptions({ dateWindow: [x - (x - r[0]) * f, x + (r[1] - x) * f] });
      }, { passive: false });
    }
    g.updateOptions(opts);
    return g;
  }

  function unfollow(g) {
    if (!g.mc.follow) return;
    g.mc.follow = false;
    g.mc.el.follow.hidden = false;
    g.maindiv_.classList.add('mc-held');
  }

  function setFollow(g) {
    const mc = g.mc;
    mc.follow = true;
    mc.set = null;
    mc.el.follow.hidden = true;
    g.maindiv_.classList.remove('mc-held');
    // Back to the y ranges the data asks for as well.
    if (g.axes_) for (const a of g.axes_) delete a.valueRange;
    if (mc.last) render(g, mc.last.tEnd, mc.last.w, mc.last.get, true);
  }

  // Draws a time chart: the last `w` seconds while following, else the range the person chose
  // (with a window either side to pan into). get(lo, hi) gives full-rate rows [t, v...].
  function render(g, tEnd, w, get, force) {
    const mc = g.mc;
    mc.last = { tEnd, w, get };
    if (mc.follow && mc.set) {
      const r = g.xAxisRange();
      if (Math.abs(r[0] - mc.set[0]) > 1e-9 || Math.abs(r[1] - mc.set[1]) > 1e-9) unfollow(g);
    }
    const view = mc.follow ? [tEnd - w, tEnd] : g.xAxisRange();
    const span = view[1] - view[0];
    const rows = mc.follow ? get(view[0], view[1]) : get(view[0] - span, view[1] + span);
    if (rows.length === 0) return;
    mc.rows = rows;
    mc.view = view;
    const o = { file: peaks(rows, MAX_POINTS) };
    if (mc.follow) { o.dateWindow = view; mc.set = view; }
    g.updateOptions(o);
    if (force || !mc.shownAt || performance.now() - mc.shownAt > 200) showInfo(g);
  }

  // At most about `max` rows for drawing, as a scope's peak detection makes them: each bucket
  // of samples gives two rows, every trace's minimum then its maximum, so a spike of one sample
  // stays on the chart in a 5-minute window.
  function peaks(rows, max) {
    if (rows.length <= max) return rows;
    const b = Math.ceil(rows.length / Math.floor(max / 2));
    const n = rows[0].length - 1;
    const out = [];
    for (let i = 0; i < rows.length; i += b) {
      const end = Math.min(rows.length, i + b);
      const lo = new Array(n).fill(null), hi = new Array(n).fill(null);
      for (let j = i; j < end; ++j) {
        const r = rows[j];
        for (let k = 0; k < n; ++k) {
          const v = r[k + 1];
          if (v === null || v === undefined || !Number.isFinite(v)) continue;
          if (lo[k] === null || v < lo[k]) lo[k] = v;
          if (hi[k] === null || v > hi[k]) hi[k] = v;
        }
      }
      out.push([rows[i][0]].concat(lo), [rows[Math.min(end - 1, i + (b >> 1))][0]].concat(hi));
    }
    return out;
  }

  function valueAt(rows, t, k) {
    if (rows.length === 0) return null;
    let i = lowerBound(rows, t);
    if (i >= rows.length) i = rows.length - 1;
    if (i > 0 && Math.abs(rows[i - 1][0] - t) < Math.abs(rows[i][0] - t)) --i;
    return rows[i][k + 1];
  }

  // Min, mean and max of each trace over the visible window; the cursors' values and deltas.
  function showInfo(g) {
    const mc = g.mc;
    mc.shownAt = performance.now();
    const labels = g.getLabels().slice(1);
    const rows = mc.rows;
    const view = mc.xy ? [-Infinity, Infinity] : (mc.view || g.xAxisRange());
    const st = labels.map(() => ({ n: 0, sum: 0, min: Infinity, max: -Infinity }));
    for (const r of rows) {
      if (r[0] < view[0] || r[0] > view[1]) continue;
      for (let k = 0; k < labels.length; ++k) {
        const v = r[k + 1];
        if (v === null || !Number.isFinite(v)) continue;
        const s = st[k];
        ++s.n; s.sum += v;
        if (v < s.min) s.min = v;
        if (v > s.max) s.max = v;
      }
    }
    const c = mc.cursors;
    const head = ['trace', 'min', 'mean', 'max'];
    if (c.length > 0) head.push('A');
    if (c.length > 1) head.push('B', 'B − A');
    const tr = cells => { const r = document.createElement('tr'); for (const x of cells) { const td = document.createElement('td'); td.textContent = x; r.appendChild(td); } return r; };
    const trs = [tr(head)];
    trs[0].className = 'head';
    labels.forEach((name, k) => {
      const s = st[k];
      const cells = [name, s.n ? fmt(s.min) : '–', s.n ? fmt(s.sum / s.n) : '–', s.n ? fmt(s.max) : '–'];
      const a = c.length > 0 ? valueAt(rows, c[0], k) : null;
      const b = c.length > 1 ? valueAt(rows, c[1], k) : null;
      if (c.length > 0) cells.push(fmt(a));
      if (c.length > 1) cells.push(fmt(b), a !== null && b !== null ? fmt(b - a) : '–');
      const row = tr(cells);
      row.dataset.trace = name;
      trs.push(row);
    });
    mc.el.stats.replaceChildren(...trs);
    mc.el.clear.hidden = c.length === 0;
    mc.el.cursorText.textContent = c.length === 0 ? '' :
      'A ' + c[0].toFixed(3) + ' s' + (c.length > 1 ? '   B ' + c[1].toFixed(3) + ' s   Δt ' + fmtTime(c[1] - c[0]) : '');
    mc.stats = labels.map((name, k) => ({ name, n: st[k].n, min: st[k].min, max: st[k].max, mean: st[k].n ? st[k].sum / st[k].n : null }));
  }

  // ---- the person's own plots and the variable browser -----------------------------------------

  const my = {
    state: null, plots: [], graphs: {}, gen: -1, index: {}, byGen: {}, units: {}, watched: [], rows: [], catalogue: null,
    serverGen: -1, posting: false, note: '',
  };

  function $(id) { return document.getElementById(id); }

  function api(path, body) {
    const init = { headers: { 'X-Morvane-Token': my.token } };
    if (body !== undefined) {
      init.method = 'POST';
      init.headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(body);
    }
    return fetch(path, init).then(r => r.json().then(j => ({ status: r.status, body: j })));
  }

  function load() {
    try {
      const s = JSON.parse(localStorage.getItem(STORE) || 'null');
      if (s && Array.isArray(s.plots)) return s.plots.filter(p => p && Array.isArray(p.traces));
    } catch (e) { /* a broken entry: start empty */ }
    return [];
  }
  function save() { localStorage.setItem(STORE, JSON.stringify({ plots: my.plots })); }

  function isBase(path) { return my.state.index[path] !== undefined; }

  // The watch list is every plotted path that is not one of the nineteen.
  function syncWatches() {
    const want = [];
    for (const p of my.plots) {
      for (const t of p.traces) if (!isBase(t.path) && want.indexOf(t.path) < 0) want.push(t.path);
      if (p.x && !isBase(p.x) && want.indexOf(p.x) < 0) want.push(p.x);
    }
    if (my.gen >= 0 && want.length === my.watched.length && want.every((p, k) => p === my.watched[k])) return Promise.resolve();
    my.watched = want;
    my.posting = true;
    return api('/api/watch', { paths: want }).then(r => {
      my.posting = false;
      if (!r.body.ok) { note('not sampled: ' + r.body.message, true); return; }
      const known = Object.keys(my.units).length;
      adopt(r.body);
      note('');
      if (Object.keys(my.units).length !== known) rebuildPlots();
    }).catch(e => { my.posting = false; note('watch list not set: ' + e, true); });
  }

  function adopt(w) {
    my.gen = w.gen;
    my.index = {};
    w.watches.forEach((f, k) => { my.index[f.path] = k; if (f.unit) my.units[f.path] = f.unit; });
    // Samples taken under an earlier list keep their meaning: a plot added later leaves the
    // history of the others in place.
    my.byGen[w.gen] = my.index;
    const missing = my.watched.filter(p => my.index[p] === undefined);
    if (missing.length) note('not sampled now (the server\'s watch list changed: another page set it, or the target did not read it): ' + missing.join(', '), true);
  }

  function note(text, bad) {
    const n = $('plots-note');
    if (!n) return;
    n.textContent = text;
    n.className = 'small' + (bad ? ' mc-bad' : '');
  }

  // The value of `path` in buffered sample i: one of the nineteen, or an extra.
  function getter(path) {
    const bi = my.state.index[path];
    if (bi !== undefined) return r => r[0][bi + 1];
    return r => {
      const ix = r[1] ? my.byGen[r[1][0]] : undefined;
      const k = ix ? ix[path] : undefined;
      return k !== undefined ? r[1][k + 1] : null;
    };
  }

  // Drawing takes at most half the page's time: on a slow or loaded machine the charts draw
  // every other frame or less, instead of frames queueing up behind them until the page stalls.
  const budget = { cost: 0, end: 0, drawn: 0, skipped: 0 };

  function onFrame(fr, drawFixed) {
    if (!my.state) return;
    const ex = fr.extra || [];
    fr.samples.forEach((s, i) => my.rows.push([s, ex[i] || null]));
    if (my.rows.length > 0) {
      const tEnd = my.rows[my.rows.length - 1][0][0];
      let cut = 0;
      while (cut < my.rows.length && my.rows[cut][0][0] < tEnd - KEEP_S) ++cut;
      if (cut > 1000) my.rows.splice(0, cut);
    }
    if (fr.watch_gen !== undefined && fr.watch_gen !== my.gen && !my.posting && fr.watch_gen !== my.serverGen) {
      my.serverGen = fr.watch_gen;
      api('/api/watch').then(r => { if (r.body.ok) adopt(r.body); });
    }
    const now = performance.now();
    if (now - budget.end >= budget.cost) {
      if (drawFixed) drawFixed();
      if (!my.state.paused) drawPlots();
      budget.end = performance.now();
      budget.cost = budget.end - now;
      ++budget.drawn;
    } else {
      ++budget.skipped;
    }
    refreshBrowserValues();
  }

  function drawPlots() {
    if (my.rows.length === 0) return;
    const w = Number($('chart-window') ? $('chart-window').value : 10);
    const tEnd = my.rows[my.rows.length - 1][0][0];
    for (const p of my.plots) {
      const g = my.graphs[p.id];
      if (!g) continue;
      const gets = p.traces.map(t => getter(t.path));
      if (p.kind === 'xy') {
        const gx = getter(p.x);
        const lo = lowerBound2(tEnd - w);
        const pts = [];
        for (let i = lo; i < my.rows.length; ++i) {
          const x = gx(my.rows[i]);
          if (x === null || x === undefined) continue;
          pts.push([x].concat(gets.map(f => { const v = f(my.rows[i]); return v === undefined ? null : v; })));
        }
        pts.sort((a, b) => a[0] - b[0]);
        const step = Math.max(1, Math.ceil(pts.length / MAX_POINTS));
        const file = step === 1 ? pts : pts.filter((_, i) => i % step === 0);
        if (file.length > 0) {
          g.mc.rows = file;
          g.updateOptions({ file: file });
          if (!g.mc.shownAt || performance.now() - g.mc.shownAt > 200) showInfo(g);
        }
        continue;
      }
      render(g, tEnd, w, (lo, hi) => {
        const a = Math.max(0, lowerBound2(lo) - 1);
        const b = Math.min(my.rows.length, lowerBound2(hi) + 1);
        const out = [];
        for (let i = a; i < b; ++i) {
          const r = my.rows[i];
          out.push([r[0][0]].concat(gets.map(f => { const v = f(r); return v === undefined ? null : v; })));
        }
        return out;
      });
    }
  }

  function lowerBound2(t) {
    let lo = 0, hi = my.rows.length;
    while (lo < hi) { const m = (lo + hi) >> 1; if (my.rows[m][0][0] < t) lo = m + 1; else hi = m; }
    return lo;
  }

  function unit(path) {
    const i = my.state.index[path];
    const u = i !== undefined ? my.state.meta.fields[i].unit : my.units[path];
    return u ? ' (' + u + ')' : '';
  }

  function newId() { return 'p' + Date.now().toString(36) + Math.floor(Math.random() * 1e4).toString(36); }

  function buildPlot(p) {
    const box = document.createElement('div');
    box.className = 'mc-plot';
    box.id = 'plot-' + p.id;
    const head = document.createElement('div');
    head.className = 'mc-plot-head';
    const title = document.createElement('b');
    title.textContent = p.kind === 'xy' ? 'XY' : 'time';
    head.appendChild(title);
    if (p.kind === 'xy') {
      const x = document.createElement('span');
      x.className = 'mc-chip mc-x';
      x.textContent = 'x: ' + (p.x ? p.x + unit(p.x) : '(choose "as x" in the browser)');
      head.appendChild(x);
    }
    p.traces.forEach((t, k) => {
      const chip = document.createElement('span');
      chip.className = 'mc-chip';
      chip.style.borderColor = COLORS[k % COLORS.length];
      chip.dataset.path = t.path;
      const name = document.createElement('span');
      name.textContent = t.path + unit(t.path);
      const axis = document.createElement('button');
      axis.className = 'mc-axis';
      axis.textContent = t.axis === 'y2' ? 'right' : 'left';
      axis.title = 'the y axis this trace is drawn against';
      axis.addEventListener('click', () => { t.axis = t.axis === 'y2' ? 'y' : 'y2'; changed(); });
      const rm = document.createElement('button');
      rm.className = 'mc-rm';
      rm.textContent = '×';
      rm.title = 'remove this trace';
      rm.addEventListener('click', () => { p.traces.splice(k, 1); changed(); });
      chip.append(name, axis, rm);
      head.appendChild(chip);
    });
    const csv = document.createElement('button');
    csv.className = 'mc-csv';
    csv.textContent = 'CSV';
    csv.title = 'every buffered sample of this chart\'s variables (the last 10 min), at the full rate';
    csv.addEventListener('click', () => exportPlot(p));
    head.appendChild(csv);
    const del = document.createElement('button');
    del.className = 'mc-del';
    del.textContent = 'remove chart';
    del.addEventListener('click', () => { my.plots = my.plots.filter(q => q !== p); changed(); });
    head.appendChild(del);
    const chart = document.createElement('div');
    chart.className = 'chart mc-chart';
    chart.id = 'plotchart-' + p.id;
    box.append(head, chart);
    $('plots').appendChild(box);
    if (p.traces.length === 0 || (p.kind === 'xy' && !p.x)) {
      chart.classList.add('mc-empty');
      chart.textContent = p.kind === 'xy' ? 'an XY plot: choose "as x" and "+ left" (y) in the browser' : 'add traces with "+ left" or "+ right" in the browser';
      return;
    }
    const labels = [p.kind === 'xy' ? p.x : 't'].concat(p.traces.map(t => t.path));
    const series = {};
    p.traces.forEach(t => { series[t.path] = { axis: t.axis === 'y2' ? 'y2' : 'y' }; });
    const left = p.traces.filter(t => t.axis !== 'y2').map(t => t.path + unit(t.path));
    const right = p.traces.filter(t => t.axis === 'y2').map(t => t.path + unit(t.path));
    const init = [[0].concat(p.traces.map(() => null))];
    const g = new Dygraph(chart, init, {
      labels: labels, colors: p.traces.map((_, k) => COLORS[k % COLORS.length]), legend: 'always',
      axisLabelFontSize: 11, rightGap: 5, series: series, animatedZooms: false,
      ylabel: left.length && right.length ? 'left: ' + left.join(', ') : '', y2label: right.length ? 'right: ' + right.join(', ') : '',
      drawPoints: p.kind === 'xy', strokeWidth: p.kind === 'xy' ? 0 : 1, pointSize: 1.5, xlabel: p.kind === 'xy' ? p.x + unit(p.x) : '',
    });
    attach(g, { xy: p.kind === 'xy' });
    if (p.kind === 'xy') g.updateOptions({ axes: Object.assign(axisOptions(), { x: { ticker: ticker, valueFormatter: v => fmt(v) } }) });
    my.graphs[p.id] = g;
  }

  function exportPlot(p) {
    const paths = (p.kind === 'xy' && p.x ? [p.x] : []).concat(p.traces.map(t => t.path));
    const gets = paths.map(getter);
    let text = 't_s,' + paths.join(',') + '\n';
    for (const r of my.rows) {
      const vs = gets.map(f => f(r));
      if (vs.every(v => v === null || v === undefined)) continue;
      text += r[0][0] + ',' + vs.map(v => (v === null || v === undefined ? '' : v)).join(',') + '\n';
    }
    const a = document.createElement('a');
    a.href = URL.createObjectURL(new Blob([text], { type: 'text/csv' }));
    a.download = 'morvane-plot-' + new Date().toISOString().replace(/[:.]/g, '-') + '.csv';
    document.body.appendChild(a); a.click(); a.remove();
  }

  function rebuildPlots() {
    for (const id in my.graphs) my.graphs[id].destroy();
    my.graphs = {};
    $('plots').replaceChildren();
    my.plots.forEach(buildPlot);
    const sel = $('vb-target');
    const keep = sel.value;
    sel.replaceChildren();
    my.plots.forEach((p, k) => {
      const o = document.createElement('option');
      o.value = p.id;
      o.textContent = 'chart ' + (k + 1) + ' (' + (p.kind === 'xy' ? 'XY' : 'time') + (p.traces.length ? ': ' + p.traces.map(t => t.path).join(', ') : '') + ')';
      sel.appendChild(o);
    });
    for (const [v, text] of [['new', 'a new time chart'], ['newxy', 'a new XY plot']]) {
      const o = document.createElement('option');
      o.value = v; o.textContent = text;
      sel.appendChild(o);
    }
    sel.value = [...sel.options].some(o => o.value === keep) ? keep : (my.plots.length ? my.plots[my.plots.length - 1].id : 'new');
  }

  function changed() {
    save();
    rebuildPlots();
    syncWatches();
    drawPlots();
  }

  // Adds `path` to the chosen chart: as a trace on the left or right axis, or as an XY plot's x.
  function add(path, how) {
    const sel = $('vb-target');
    let p = my.plots.find(q => q.id === sel.value);
    if (!p) {
      p = { id: newId(), kind: sel.value === 'newxy' || how === 'x' ? 'xy' : 'time', traces: [], x: null };
      my.plots.push(p);
    }
    if (how === 'x') {
      if (p.kind !== 'xy') {
        p = { id: newId(), kind: 'xy', traces: [], x: null };
        my.plots.push(p);
      }
      p.x = path;
    } else if (!p.traces.some(t => t.path === path)) {
      if (p.traces.length >= COLORS.length) { note('a chart holds ' + COLORS.length + ' traces', true); return; }
      p.traces.push({ path: path, axis: how === 'right' ? 'y2' : 'y' });
    }
    changed();
    sel.value = p.id;
  }

  // ---- the browser --------------------------------------------------------------------------------

  function hex(a) { return '0x' + Number(a).toString(16).padStart(8, '0'); }

  const leafTypes = {};
  function leaf(path, type, addr) {
    leafTypes[path] = type;
    const row = document.createElement('div');
    row.className = 'vb-row vb-leaf';
    row.dataset.path = path;
    const n = document.createElement('span'); n.className = 'vb-name'; n.textContent = path.replace(/^.*?(?=(\.[^.[]*|\[\d+\])$)/, '') || path;
    n.title = path;
    const t = document.createElement('span'); t.className = 'vb-type small'; t.textContent = type.desc;
    const a = document.createElement('span'); a.className = 'vb-addr small'; a.textContent = hex(addr);
    const v = document.createElement('span'); v.className = 'vb-value num';
    row.append(n, t, a, v);
    if (type.scalar) {
      for (const [how, text, tip] of [['left', '+ left', 'add to the chart, left y axis'], ['right', '+ right', 'add to the chart, right y axis'], ['x', 'as x', 'the x of an XY plot']]) {
        const b = document.createElement('button');
        b.className = 'vb-add vb-' + how;
        b.textContent = text; b.title = tip;
        b.addEventListener('click', () => add(path, how));
        row.appendChild(b);
      }
    }
    return row;
  }

  // A node of the tree: scalars are leaves; structures and arrays open on a click.
  function node(path, label, typeId, addr) {
    const T = my.catalogue.types;
    const type = T[typeId];
    if (!type || (type.kind !== 'struct' && type.kind !== 'array')) {
      const l = leaf(path, type || { desc: '?', scalar: false }, addr);
      l.querySelector('.vb-name').textContent = label;
      return l;
    }
    const wrap = document.createElement('div');
    wrap.className = 'vb-node';
    const row = document.createElement('div');
    row.className = 'vb-row vb-open';
    row.dataset.path = path;
    const n = document.createElement('span'); n.className = 'vb-name'; n.textContent = '▸ ' + label; n.title = path;
    const t = document.createElement('span'); t.className = 'vb-type small'; t.textContent = type.desc;
    const a = document.createElement('span'); a.className = 'vb-addr small'; a.textContent = hex(addr);
    row.append(n, t, a);
    const kids = document.createElement('div');
    kids.className = 'vb-kids';
    kids.hidden = true;
    row.addEventListener('click', () => {
      if (kids.hidden && kids.childElementCount === 0) {
        if (type.kind === 'struct') {
          for (const m of type.members) kids.appendChild(node(path + '.' + m.name, '.' + m.name, m.type, addr + m.offset));
        } else {
          const count = type.dims[0];
          const shown = Math.min(count, 256);
          for (let i = 0; i < shown; ++i) kids.appendChild(node(path + '[' + i + ']', '[' + i + ']', type.element, addr + i * type.stride));
          if (count > shown) {
            const more = document.createElement('div');
            more.className = 'small';
            more.textContent = (count - shown) + ' more elements: type the path, e.g. ' + path + '[' + shown + '], in the filter';
            kids.appendChild(more);
          }
        }
      }
      kids.hidden = !kids.hidden;
      n.textContent = (kids.hidden ? '▸ ' : '▾ ') + label;
    });
    wrap.append(row, kids);
    return wrap;
  }

  function showBrowser() {
    const list = $('vb-list');
    const f = $('vb-filter').value.trim();
    list.replaceChildren();
    if (!my.catalogue) return;
    const T = my.catalogue.types;
    // A full path (with . or [) is offered as one leaf; a word filters the variables by name.
    if (/[.[]/.test(f)) {
      const v = resolve(f);
      if (v) list.appendChild(node(f, f, v.type, v.address));
      else list.textContent = 'no scalar at ' + f;
      return;
    }
    const lf = f.toLowerCase();
    let n = 0;
    for (const v of my.catalogue.variables) {
      if (lf && v.name.toLowerCase().indexOf(lf) < 0 && (T[v.type].desc || '').toLowerCase().indexOf(lf) < 0) continue;
      list.appendChild(node(v.name, v.name, v.type, v.address));
      ++n;
    }
    $('vb-count').textContent = n + ' of ' + my.catalogue.variables.length + ' variables';
  }

  // A typed path resolved in the page, for the filter (the server checks it again when watched).
  function resolve(path) {
    const T = my.catalogue.types;
    const m = /^([^.[]+)(.*)$/.exec(path);
    if (!m) return null;
    const v = my.catalogue.variables.find(x => x.name === m[1]);
    if (!v) return null;
    let type = v.type, addr = v.address;
    const re = /\.([A-Za-z_]\w*)|\[(\d+)\]/y;
    let rest = m[2], k;
    re.lastIndex = 0;
    let pos = 0;
    while (pos < rest.length) {
      re.lastIndex = pos;
      k = re.exec(rest);
      if (!k) return null;
      pos = re.lastIndex;
      const t = T[type];
      if (k[1] !== undefined) {
        const mem = t.kind === 'struct' ? t.members.find(x => x.name === k[1]) : null;
        if (!mem) return null;
        type = mem.type; addr += mem.offset;
      } else {
        if (t.kind !== 'array' || Number(k[2]) >= t.dims[0]) return null;
        addr += Number(k[2]) * t.stride; type = t.element;
      }
    }
    return { type, address: addr };
  }

  let lastValues = 0;
  function refreshBrowserValues() {
    const now = performance.now();
    if (now - lastValues < 200 || my.rows.length === 0) return;
    lastValues = now;
    const r = my.rows[my.rows.length - 1];
    for (const el of document.querySelectorAll('#vb-list .vb-leaf')) {
      const v = getter(el.dataset.path)(r);
      const t = leafTypes[el.dataset.path];
      const name = t && t.enumerators ? t.enumerators.find(e => e.value === v) : null;
      el.querySelector('.vb-value').textContent = v === null || v === undefined ? '' : name ? name.name : fmt(v);
    }
  }

  function buildPanel() {
    const sec = document.createElement('section');
    sec.id = 'plots-panel';
    sec.className = 'panel wide';
    sec.innerHTML =
      '<h2>Any variable <small>every global of the image from its debug information; plotted ones are sampled with the nineteen</small></h2>' +
      '<div class="mc-split"><div class="vb">' +
      '<div class="buttons"><input id="vb-filter" type="search" placeholder="filter by name or type, or a path like adcResult[2].value" size="44">' +
      '<span id="vb-count" class="small"></span></div>' +
      '<div class="buttons"><span class="small">add to</span><select id="vb-target"></select></div>' +
      '<div id="vb-list" class="vb-list"></div></div>' +
      '<div class="mc-plots"><div id="plots-note" class="small"></div><div id="plots"></div></div></div>';
    const after = $('charts-panel');
    if (after) after.insertAdjacentElement('afterend', sec); else document.querySelector('main').appendChild(sec);
    $('vb-filter').addEventListener('input', showBrowser);
  }

  function start(state, token) {
    my.state = state;
    my.token = token;
    buildPanel();
    my.plots = load();
    rebuildPlots();
    api('/api/symbols').then(r => {
      if (!r.body.ok) { $('vb-list').textContent = r.body.message; return; }
      my.catalogue = r.body;
      showBrowser();
    }).catch(e => { $('vb-list').textContent = 'no catalogue: ' + e; });
    syncWatches();
  }

  const self = { tickLabels, fmt, ticker, axisOptions, attach, render, slice, peaks, setFollow, start, onFrame, my, add, budget };
  window.morvanePlots = self;
  return self;
})();
