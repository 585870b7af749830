// The psi-scan page of a run: the calculated and the measured scan (with
// --dynamical the dynamical curves of a perfect crystal beside them), the
// listed events as marks with tooltips and a legend of the marks, the peak
// table linked to its features, the events in a table sortable by each of
// its named columns, the summary with the fitted psi offset.
"use strict";
(function () {
  const data = window.talvoData;
  const page = document.getElementById("page");
  const scan = data.scan;
  const psi = scan.psi;
  const xmin = psi.length ? psi[0] : -1, xmax = psi.length > 1 ? psi[psi.length - 1] : xmin + 1;

  // What the marks are: one colour per wavelength pass, solid for i-o
  // (the point leaves the Ewald sphere as psi increases), striped for o-i
  // (it enters); the height grows with the detour excitation.
  function marksLegend(list) {
    const key = talvo.el("div", {class: "legend", id: "marks-legend"}, "Marks of the events: ");
    const passes = new Map();
    for (const e of list) if (!passes.has(e.pass)) passes.set(e.pass, e.lambda);
    if (passes.size === 0) passes.set(1, null);
    const entry = (classes, text) => key.append(
      talvo.el("span", {class: "legend-entry"}, talvo.el("span", {class: `key-mark ${classes}`}), text));
    for (const [p, lambda] of [...passes.entries()].sort((a, b) => a[0] - b[0])) {
      entry(`pass-${p} i-o`, `pass ${p}` + (lambda === null ? "" : ` (lambda ${lambda} A)`));
    }
    entry("direction i-o", "solid: i-o, the point leaves the Ewald sphere as psi increases");
    entry("direction o-i", "striped: o-i, it enters");
    key.append(talvo.el("span", {class: "legend-entry"}, "height: grows as the square root of Italvo"));
    return key;
  }

  // The fitted offset of the measured psi scale with its uncertainty, and
  // the listing's deviation (calculated minus measured) beside it; null
  // where no measured scan was indexed.
  function psiOffset(summary) {
    const p = summary.peak_indexing;
    if (!p) return null;
    const deviation = summary.psi_deviation === null || summary.psi_deviation === undefined ? ""
      : `; the listing's deviation between calculated and measured psi: ${summary.psi_deviation} deg`;
    if (p.offset === null || p.offset === undefined) return "not fitted" + deviation;
    let text = `${talvo.fmt(p.offset, 4)} +/- ${talvo.fmt(p.offset_uncertainty, 4)} deg (measured - calculated), ` +
      `fitted from ${p.pairs} matched ${p.pairs === 1 ? "feature" : "features"}`;
    if (p.trusted === false && p.reason) text += `; cannot be trusted: ${p.reason}`;
    return text + deviation;
  }

  // The events, one object per row of BASE.events.csv.
  const col = {};
  data.events.columns.forEach((c, i) => { col[c] = i; });
  const events = data.events.rows.map((r, i) => {
    const e = {index: i};
    for (const c of data.events.columns) e[c] = r[col[c]];
    return e;
  });
  const hkl = (h, k, l) => `${h} ${k} ${l}`;
  // The columns of the events table: a name with its unit and the value of
  // an event (numbers sort by value, indices by h, then k, then l).
  const triple = (h, k, l) => ({text: hkl(h, k, l), key: [h, k, l]});
  const eventColumns = [
    {name: "#", value: e => e.index + 1},
    {name: "psi (deg)", value: e => e.psi},
    {name: "direction", value: e => e.direction},
    {name: "pass", value: e => e.pass},
    {name: "lambda (A)", value: e => e.lambda},
    {name: "secondary", value: e => triple(e.hs, e.ks, e.ls)},
    {name: "|F| secondary", value: e => e.fs},
    {name: "phase secondary (deg)", value: e => e.phis},
    {name: "coupling", value: e => triple(e.hc, e.kc, e.lc)},
    {name: "|F| coupling", value: e => e.fc},
    {name: "phase coupling (deg)", value: e => e.phic},
    {name: "Italvo (cps)", value: e => e.italvo},
    {name: "Iaufhe (cps)", value: e => e.iaufhe},
    {name: "p12", value: e => e.p12},
    {name: "abs*", value: e => e.abs},
    {name: "FWHM (deg)", value: e => e.fwhm},
    {name: "beta (deg)", value: e => e.beta},
    {name: "triplet phase (deg)", value: e => e.triplet_phase},
  ];
  const tipText = e =>
    `event ${e.index + 1}   psi ${talvo.fmt(e.psi, 3)} deg   ${e.direction}   pass ${e.pass} (lambda ${e.lambda} A)\n` +
    `secondary  ${hkl(e.hs, e.ks, e.ls).padEnd(12)} |F| ${talvo.fmt(e.fs, 3).padStart(9)}   phase ${talvo.fmt(e.phis, 1)} deg\n` +
    `coupling   ${hkl(e.hc, e.kc, e.lc).padEnd(12)} |F| ${talvo.fmt(e.fc, 3).padStart(9)}   phase ${talvo.fmt(e.phic, 1)} deg\n` +
    `I(talvo) ${talvo.fmt(e.italvo, 4)}   I(aufhellung) ${talvo.fmt(e.iaufhe, 4)}   P12 ${talvo.fmt(e.p12, 4)}\n` +
    `triplet phase ${talvo.fmt(e.triplet_phase, 1)} deg   FWHM ${talvo.fmt(e.fwhm, 4)} deg`;

  // The chart.
  page.append(talvo.el("h2", {}, "psi-scan"));
  page.append(talvo.el("p", {class: "help"},
    "Drag: zoom into a range; wheel: zoom; shift + drag or the arrow keys: pan; double click: the whole scan. " +
    "Each mark above the scan is a listed event: point at it for its reflections."));
  const box = talvo.el("div", {class: "plot-box", id: "plot"});
  page.append(box);
  // With the dynamical psi-scan of a perfect crystal (talvo --dynamical):
  // its curves on a scale of their own (microradians, the right axis), on
  // their own grid joined to the scan's; each curve spans the other grid's
  // points.
  const dyn = data.dynamical;
  const gaps = dyn ? {spanGaps: true, points: {show: false}} : {};
  const series = [{label: "psi (deg)"}, {label: dyn ? "calculated (mosaic model, counts/s)" : "calculated", stroke: "#d9480f", width: 1.5, ...gaps}];
  let columns = [psi, scan.calculated];
  if (scan.measured) {
    series.push({label: dyn ? "measured (counts/s)" : "measured", stroke: "#1c7ed6", width: 1, points: {show: false},
                 ...gaps});
    columns.push(scan.measured);
  }
  const axes = [{label: "psi (degrees)"}, {label: "intensity (counts per second)", size: 70}];
  const scales = {x: {time: false},
                  y: {range: (self, lo, hi) => [Math.min(0, lo), hi > 0 ? hi * 1.3 : 1]}};
  if (dyn) {
    const urad = {scale: "urad", spanGaps: true, points: {show: false}};
    series.push({label: "dynamical, the deck's radiation (microradians)", stroke: "#000000", width: 1.2, ...urad},
                {label: "dynamical, averaged over the beam (microradians)", stroke: "#c2255c", width: 2, ...urad});
    columns = uPlot.join([columns, [dyn.psi, dyn.r_beam, dyn.r_averaged]]);
    scales.urad = {range: (self, lo, hi) => [Math.min(0, lo), hi > 0 ? hi * 1.3 : 1]};
    axes.push({label: "integrated reflectivity (microradians)", scale: "urad", side: 1, size: 70, grid: {show: false}});
  }
  const layer = talvo.el("div", {class: "mark-layer", id: "event-marks"});
  const marks = events.map(e => {
    const m = talvo.el("div", {class: `event-mark pass-${e.pass} ${e.direction}`, "data-event": e.index});
    m.addEventListener("mouseenter", ev => talvo.showTip(tipText(e), ev.clientX, ev.clientY));
    m.addEventListener("mousemove", ev => talvo.showTip(tipText(e), ev.clientX, ev.clientY));
    m.addEventListener("mouseleave", () => talvo.hideTip());
    layer.append(m);
    return m;
  });
  const maxI = Math.max(1e-30, ...events.map(e => Math.abs(e.italvo)));
  const features = [];
  const placeMarks = u => {
    const width = u.bbox.width / devicePixelRatio, height = u.bbox.height / devicePixelRatio;
    events.forEach((e, i) => {
      const x = u.valToPos(e.psi, "x");
      const m = marks[i];
      const visible = x >= 0 && x <= width;
      m.style.display = visible ? "block" : "none";
      m.style.left = x + "px";
      m.style.top = "0px";
      m.style.height = (8 + 22 * Math.sqrt(Math.abs(e.italvo) / maxI)) + "px";
    });
    for (const f of features) {
      const x = u.valToPos(f.psi, "x");
      f.mark.style.display = x >= 0 && x <= width ? "block" : "none";
      f.mark.style.left = x + "px";
      f.mark.style.top = "0px";
      f.mark.style.height = height + "px";
    }
  };
  const width = Math.max(600, Math.min(1400, window.innerWidth - 80));
  const u = new uPlot({
    width, height: 420,
    // Room above the scans for the marks of the events.
    scales,
    axes,
    series,
    cursor: {drag: {x: true, y: false}},
    hooks: {draw: [placeMarks]},
  }, columns, box);
  u.over.append(layer);
  talvo.zoomPan(u, xmin, xmax);
  window.talvoPlot = u;
  page.append(marksLegend(events));

  // The peak table, each feature linked to its place in the scan.
  const selectFeature = f => {
    for (const g of features) {
      g.mark.classList.remove("selected");
      for (const r of g.rows) r.classList.remove("selected");
    }
    for (const m of marks) m.classList.remove("selected");
    f.mark.classList.add("selected");
    for (const r of f.rows) r.classList.add("selected");
    for (const i of f.events) marks[i].classList.add("selected");
    const half = Math.max(0.25, (f.width || 0) * 3);
    u.setScale("x", {min: Math.max(xmin, f.psi - half), max: Math.min(xmax, f.psi + half)});
  };
  if (data.peaks) {
    page.append(talvo.el("h2", {}, "Peak indexing"));
    page.append(talvo.el("p", {class: "help"},
      "Click a feature's number to show it in the scan (the dashed line) with its events; click a dashed line for its row."));
    const pc = {};
    data.peaks.columns.forEach((c, i) => { pc[c] = i; });
    const tab = talvo.table(data.peaks, "peaks");
    const rows = tab.tBodies[0].rows;
    const byPeak = new Map();
    data.peaks.rows.forEach((r, i) => {
      rows[i].cells[pc.kind].className = "kind";
      const n = r[pc.peak];
      if (n === null) return;
      let f = byPeak.get(n);
      if (!f) {
        const mark = talvo.el("div", {class: "feature-mark", "data-peak": n});
        layer.append(mark);
        f = {peak: n, psi: r[pc.psi_measured], width: r[pc.width], mark, rows: [], events: []};
        mark.addEventListener("click", () => { selectFeature(f); f.rows[0].scrollIntoView({block: "center"}); });
        mark.addEventListener("mouseenter", ev => talvo.showTip(
          `feature ${n} (${r[pc.dip] ? "dip" : "peak"})  psi ${r[pc.psi_measured]} deg  ${r[pc.kind]}`, ev.clientX, ev.clientY));
        mark.addEventListener("mouseleave", () => talvo.hideTip());
        byPeak.set(n, f);
        features.push(f);
      }
      f.rows.push(rows[i]);
      if (r[pc.hs] !== null) {
        for (const e of events) {
          if (e.hs === r[pc.hs] && e.ks === r[pc.ks] && e.ls === r[pc.ls] && e.hc === r[pc.hc] &&
              e.kc === r[pc.kc] && e.lc === r[pc.lc] && e.pass === r[pc.pass] &&
              Math.abs(e.psi - r[pc.psi_calculated]) < 2e-3) f.events.push(e.index);
        }
      }
      const cell = rows[i].cells[pc.peak];
      cell.textContent = "";
      cell.append(talvo.el("a", {class: "feature-link", "data-peak": n}, n));
      cell.firstChild.addEventListener("click", () => selectFeature(f));
    });
    page.append(tab);
    placeMarks(u);
  }

  // The events as a table (collapsed) and the summary.
  const ev = talvo.el("details", {}, talvo.el("summary", {}, `Listed events (${events.length})`),
                      talvo.sortableTable(eventColumns, events, "events"));
  page.append(talvo.el("h2", {}, "Events"), ev);
  page.append(talvo.el("h2", {}, "Summary"));
  const s = data.summary, dl = talvo.el("dl", {class: "summary", id: "summary"});
  const item = (k, v) => dl.append(talvo.el("dt", {}, k), talvo.el("dd", {}, v));
  if (s.primary) item("primary", `${s.primary.h} ${s.primary.k} ${s.primary.l}   |F| ${s.primary.fcalc}   theta ${s.primary.theta} deg   d ${s.primary.d_spacing} A`);
  if (s.radiation) item("radiation", `${s.radiation.line}   ${s.radiation.kind}   lambda ${(s.radiation.wavelengths || []).join(", ")} A` +
                                   (s.radiation.energies_kev ? `   E ${s.radiation.energies_kev.join(", ")} keV` : ""));
  if (s.cell) item("cell", `${s.cell.a} ${s.cell.b} ${s.cell.c}   ${s.cell.alpha} ${s.cell.beta} ${s.cell.gamma}`);
  if (s.space_group) item("space group", `${s.space_group.number} ${s.space_group.symbol}`);
  if (s.psi_range) item("psi range", `${s.psi_range.start} to ${s.psi_range.end} deg, ${s.psi_range.steps_per_degree} steps per degree`);
  if (s.events) item("events", `${s.events.found} found, ${s.events.listed} listed`);
  const offset = psiOffset(s);
  if (offset) item("psi offset", offset);
  else if (s.psi_deviation !== null && s.psi_deviation !== undefined) item("psi deviation", `${s.psi_deviation} deg`);
  item("status", s.status);
  page.append(dl, talvo.el("details", {}, talvo.el("summary", {}, "The whole summary (JSON)"),
                           talvo.el("pre", {}, JSON.stringify(s, null, 2))));
  // #event=N (from 1): that event's mark selected and its tooltip open;
  // #peak=N: that feature shown.
  const showFromAddress = () => {
    const m = /^#(event|peak)=([0-9]+)$/.exec(window.location.hash);
    if (!m) {
      document.body.dataset.ready = "yes";
      return;
    }
    const n = Number(m[2]);
    if (m[1] === "peak") {
      const f = features.find(g => g.peak === n);
      if (f) selectFeature(f);
      document.body.dataset.ready = "yes";
      return;
    }
    const e = events[n - 1];
    if (!e) {
      document.body.dataset.ready = "yes";
      return;
    }
    const half = Math.max(1, e.fwhm * 20);
    u.setScale("x", {min: Math.max(xmin, e.psi - half), max: Math.min(xmax, e.psi + half)});
    for (const k of marks) k.classList.remove("selected");
    marks[e.index].classList.add("selected");
    // The tooltip beside the mark once the chart has been drawn anew.
    setTimeout(() => {
      const r = marks[e.index].getBoundingClientRect();
      talvo.showTip(tipText(e), r.left + r.width / 2, r.top + r.height / 2);
      document.body.dataset.ready = "yes";
    }, 50);
  };
  window.addEventListener("hashchange", showFromAddress);
  showFromAddress();
})();
