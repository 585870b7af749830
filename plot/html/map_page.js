// The psi-energy page of a plan (talvo-sweep plan/map --html): the
// calculated intensity over psi and energy relative to the primary's at
// each energy, on the grey scale of the PostScript map (logarithmic, 1/10
// to 10), the windows shaded, the plan's warnings above it, a tooltip with psi, energy and the
// intensity under the pointer; the primary's intensity over the energy in
// a chart of its own; the table of the windows, each row showing its window.
"use strict";
(function () {
  const data = window.talvoData;
  const page = document.getElementById("page");
  const map = data.map;
  const energies = data.energies;
  const nx = map.psi_cells, ny = map.energy_cells;
  const cells = Uint8Array.from(atob(map.grey), c => c.charCodeAt(0));
  const ratio = Uint8Array.from(atob(map.level), c => c.charCodeAt(0));

  page.append(talvo.el("h2", {}, "Calculated intensity over psi and energy"));
  (data.warnings || []).forEach(w => page.append(talvo.el("p", {class: "warning"}, "Warning: " + w)));
  const scale = data.scale || {kind: "relative"};
  const absolute = scale.kind === "absolute";
  // The floor and top of the absolute scale are powers of ten: written as
  // numbers are ("1", "10000", "0.001"), not with three decimals.
  const cps = v => String(Number(v.toPrecision(4)));
  if (absolute) page.append(talvo.el("p", {class: "scale-note"}, scale.reason));
  page.append(talvo.el("p", {class: "help"},
    (absolute ? `Grey: the calculated intensity in counts per second, from ${cps(scale.floor)} (white) ` +
                `to ${cps(scale.top)} (black) on a logarithmic scale;`
              : "Grey: the calculated intensity over the primary's at the same energy, from 1/10 (white) to 10 " +
                "(black) on a logarithmic scale;") + " green: the windows, free of events and within the tolerance of the primary's " +
    "intensity at every energy. Point at the map for psi, energy and the " +
    "intensity there; click a window in the table to mark it."));
  const W = Math.min(900, Math.max(400, window.innerWidth - 120)), H = 420;
  const box = talvo.el("div", {class: "plot-box", id: "map"});
  const canvas = talvo.el("canvas", {id: "map-canvas", width: W, height: H});
  box.append(canvas);
  page.append(box);
  const ctx = canvas.getContext("2d");
  const image = ctx.createImageData(nx, ny);
  for (let j = 0; j < ny; ++j) {
    for (let i = 0; i < nx; ++i) {
      const g = cells[j * nx + i];
      const p = 4 * ((ny - 1 - j) * nx + i);   // the lowest energy at the bottom
      image.data[p] = image.data[p + 1] = image.data[p + 2] = g;
      image.data[p + 3] = 255;
    }
  }
  const off = document.createElement("canvas");
  off.width = nx;
  off.height = ny;
  off.getContext("2d").putImageData(image, 0, 0);
  ctx.imageSmoothingEnabled = false;
  ctx.drawImage(off, 0, 0, W, H);
  const psiFrom = map.psi_from, psiTo = map.psi_to;
  const eFrom = map.energy_from, eTo = map.energy_to;
  const xOf = psi => (psi - psiFrom) / (psiTo - psiFrom) * W;
  const windowLayer = talvo.el("div", {class: "mark-layer", id: "window-marks"});
  box.append(windowLayer);
  const windowMarks = data.windows.rows.map((r, i) => {
    const from = r[0], to = r[1];
    const m = talvo.el("div", {class: "window-mark", "data-window": i});
    m.style.left = xOf(from) + "px";
    m.style.width = Math.max(1, xOf(to) - xOf(from)) + "px";
    windowLayer.append(m);
    return m;
  });
  // Ticks of psi under the map and of the energy to its left, at round steps.
  const niceStep = (span, n) => {
    const raw = span / n, p = Math.pow(10, Math.floor(Math.log10(raw)));
    return [1, 2, 5, 10].map(k => k * p).find(s => s >= raw) || 10 * p;
  };
  const addTicks = (from, to, n, place) => {
    if (!(to > from)) return;
    const step = niceStep(to - from, n);
    const digits = Math.max(0, -Math.floor(Math.log10(step) + 1e-9));
    for (let v = Math.ceil(from / step - 1e-9) * step; v <= to + 1e-9 * step; v += step) place(v, v.toFixed(digits));
  };
  const axes = talvo.el("div", {class: "map-axes", id: "map-axes"});
  box.before(axes);
  axes.append(box);
  const mark = (cls, left, top) => {
    const m = talvo.el("div", {class: cls});
    m.style.left = left + "px";
    m.style.top = top + "px";
    axes.append(m);
    return m;
  };
  // The map's box lies 64 px from the left and 20 px from the top of axes.
  addTicks(psiFrom, psiTo, 8, (v, text) => {
    mark("tick-line tick-line-psi", 64 + xOf(v), 20 + H);
    mark("tick tick-psi", 64 + xOf(v), 20 + H + 7).textContent = text;
  });
  addTicks(eFrom, eTo, 6, (v, text) => {
    const y = 20 + H - (v - eFrom) / (eTo - eFrom) * H;
    mark("tick-line tick-line-energy", 58, y);
    mark("tick tick-energy", 0, y - 8).textContent = text;
  });
  axes.append(talvo.el("div", {class: "axis-label axis-psi"}, "psi (degrees)"));
  axes.append(talvo.el("div", {class: "axis-label axis-energy"}, "energy (keV)"));
  canvas.addEventListener("mousemove", ev => {
    const i = Math.min(nx - 1, Math.max(0, Math.floor(ev.offsetX / W * nx)));
    const j = Math.min(ny - 1, Math.max(0, Math.floor((H - 1 - ev.offsetY) / H * ny)));
    const psi = psiFrom + (i + 0.5) / nx * (psiTo - psiFrom);
    const e = eFrom + (j + 0.5) / ny * (eTo - eFrom);
    const level = ratio[j * nx + i];
    let r;
    if (absolute) {
      const decades = Math.log10(scale.top / scale.floor);
      r = (level === 0 ? `below ${talvo.fmt(scale.floor, 3)}` : level === 255 ? `${talvo.fmt(scale.top, 3)} or more` :
        talvo.fmt(scale.floor * Math.pow(10, (level - 1) / 253 * decades), 3)) + " cps";
    } else {
      r = (level === 0 ? "below 1/10" : level === 255 ? "above 10" :
        talvo.fmt(Math.pow(10, (level - 1) / 253 * 2 - 1), 3)) + " times the primary";
    }
    talvo.showTip(`psi ${talvo.fmt(psi, 3)} deg   energy ${talvo.fmt(e, 4)} keV\n` +
                  `strongest in the cell: ${r}`, ev.clientX, ev.clientY);
  });
  canvas.addEventListener("mouseleave", () => talvo.hideTip());
  page.append(talvo.el("p", {class: "help"},
    `psi from ${psiFrom} to ${psiTo} deg (left to right), energy from ${eFrom} to ${eTo} keV ` +
    `(bottom to top); ${energies.length} energies, ${map.psi_steps} psi steps, shown in ${nx} x ${ny} cells ` +
    "(each the strongest value it covers)."));

  // The primary over the energy.
  page.append(talvo.el("h2", {}, "The primary over the energy"));
  const pbox = talvo.el("div", {class: "plot-box", id: "primary"});
  page.append(pbox);
  // On the absolute scale (a weak or forbidden primary) logarithmic, as the
  // map, with values below its floor drawn at the floor.
  const primaryValues = absolute ? data.primary_intensity.map((v) => Math.max(v, scale.floor))
                                 : data.primary_intensity;
  if (absolute) {
    page.append(talvo.el("p", {class: "help"},
      `Logarithmic, as the map: values below ${cps(scale.floor)} cps are drawn at that floor, on the map's range.`));
  }
  const u = new uPlot({
    width: W, height: 260,
    // absolute: the map's own range, floor to top, as map.ps draws the
    // primary's panel (a primary of zero lies at the floor, not in a
    // range of its own)
    scales: absolute ? {x: {time: false}, y: {distr: 3, log: 10, range: [scale.floor, scale.top]}} : {x: {time: false}},
    series: [{label: "energy (keV)"}, {label: "primary (cps)", stroke: "#d9480f", width: 1.5}],
    axes: [{label: "energy (keV)"}, {label: absolute ? "intensity (cps, logarithmic)" : "intensity (cps)", size: 70}],
  }, [energies, primaryValues], pbox);
  talvo.zoomPan(u, energies[0], energies[energies.length - 1] > energies[0] ? energies[energies.length - 1] : energies[0] + 1);

  // The windows.
  page.append(talvo.el("h2", {}, "Windows"));
  if (data.windows.rows.length === 0) {
    page.append(talvo.el("p", {}, "No window holds: every psi of the range comes within the margin of an event " +
                                  "or departs from the primary's intensity by more than the tolerance " +
                                  "(best_windows.csv names the nearest)."));
  } else {
    const tab = talvo.table(data.windows, "windows");
    tab.querySelectorAll("tbody tr").forEach((tr, i) => {
      tr.style.cursor = "pointer";
      tr.addEventListener("click", () => {
        tab.querySelectorAll("tr.selected").forEach(x => x.classList.remove("selected"));
        windowMarks.forEach(m => m.classList.remove("selected"));
        tr.classList.add("selected");
        windowMarks[i].classList.add("selected");
      });
    });
    page.append(tab);
  }
  document.body.dataset.ready = "yes";
})();
