// The shared script of talvo's pages: the embedded data, a tooltip, zoom
// with the wheel and pan with the dragged mouse (shift key) or the arrow
// keys on a uPlot chart, and small DOM helpers.
"use strict";
window.talvoData = JSON.parse(document.getElementById("talvo-data").textContent);

const talvo = {
  el(tag, attrs, ...children) {
    const e = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs || {})) {
      if (k === "class") e.className = v; else e.setAttribute(k, v);
    }
    for (const c of children) e.append(c instanceof Node ? c : document.createTextNode(String(c)));
    return e;
  },
  fmt(v, digits) {
    if (v === null || v === undefined) return "";
    if (typeof v !== "number") return String(v);
    return digits === undefined ? String(v) : v.toFixed(digits);
  },
  tooltip: null,
  showTip(text, x, y) {
    if (!this.tooltip) {
      this.tooltip = this.el("div", {class: "tooltip", id: "tooltip"});
      document.body.append(this.tooltip);
    }
    this.tooltip.textContent = text;
    this.tooltip.style.display = "block";
    const w = this.tooltip.offsetWidth, h = this.tooltip.offsetHeight;
    this.tooltip.style.left = Math.max(0, Math.min(x + 12, window.innerWidth - w - 4)) + "px";
    this.tooltip.style.top = Math.max(0, Math.min(y + 12, window.innerHeight - h - 4)) + "px";
  },
  hideTip() { if (this.tooltip) this.tooltip.style.display = "none"; },
  // Wheel: zoom the x scale about the pointer; shift + drag: pan;
  // double click: the whole range (uPlot's own).  Drag alone selects a
  // range to zoom into (uPlot's own).
  zoomPan(u, xmin, xmax) {
    const over = u.over;
    const clamp = (lo, hi) => {
      const w = Math.min(hi - lo, xmax - xmin);
      if (lo < xmin) { lo = xmin; hi = lo + w; }
      if (hi > xmax) { hi = xmax; lo = hi - w; }
      return [lo, hi];
    };
    over.addEventListener("wheel", e => {
      e.preventDefault();
      const {min, max} = u.scales.x;
      const at = u.posToVal(e.offsetX, "x");
      const f = e.deltaY < 0 ? 0.8 : 1.25;
      const [lo, hi] = clamp(at - (at - min) * f, at + (max - at) * f);
      u.setScale("x", {min: lo, max: hi});
    }, {passive: false});
    over.addEventListener("mousedown", e => {
      if (!e.shiftKey) return;
      e.stopPropagation();
      e.preventDefault();
      const x0 = e.clientX, {min, max} = u.scales.x;
      const per = (max - min) / u.bbox.width * devicePixelRatio;
      const move = m => {
        const [lo, hi] = clamp(min - (m.clientX - x0) * per, max - (m.clientX - x0) * per);
        u.setScale("x", {min: lo, max: hi});
      };
      const up = () => { document.removeEventListener("mousemove", move); document.removeEventListener("mouseup", up); };
      document.addEventListener("mousemove", move);
      document.addEventListener("mouseup", up);
    }, true);
    document.addEventListener("keydown", e => {
      if (e.key !== "ArrowLeft" && e.key !== "ArrowRight") return;
      const {min, max} = u.scales.x;
      const step = (max - min) * 0.1 * (e.key === "ArrowLeft" ? -1 : 1);
      const [lo, hi] = clamp(min + step, max + step);
      u.setScale("x", {min: lo, max: hi});
    });
  },
  // A table of items with named columns ({name, value(item)}; a value is a
  // number, a text or {text, key}), sorted by a column when its header is
  // clicked: ascending first, descending on the next click.  The header
  // of the sorted column carries aria-sort and an arrow.
  sortableTable(columns, items, id) {
    const shown = v => (v !== null && typeof v === "object" ? v.text : this.fmt(v));
    const key = v => (v !== null && typeof v === "object" ? v.key : [v]);
    const compare = (a, b) => {
      for (let i = 0; i < Math.max(a.length, b.length); ++i) {
        const x = a[i], y = b[i];
        if (x === y) continue;
        if (x === null || x === undefined) return 1;
        if (y === null || y === undefined) return -1;
        if (typeof x === "number" && typeof y === "number") return x - y;
        return String(x) < String(y) ? -1 : 1;
      }
      return 0;
    };
    const heads = columns.map((c, i) => this.el("th", {"data-column": i, title: "sort by " + c.name}, c.name));
    const tab = this.el("table", {id, class: "sortable"}, this.el("thead", {}, this.el("tr", {}, ...heads)));
    const body = this.el("tbody");
    tab.append(body);
    const rows = items.map(item => {
      const values = columns.map(c => c.value(item));
      return {values, tr: this.el("tr", {}, ...values.map(v => this.el("td", {}, shown(v))))};
    });
    const fill = () => { for (const r of rows) body.append(r.tr); };
    let sorted = -1, ascending = true;
    heads.forEach((h, i) => h.addEventListener("click", () => {
      ascending = sorted === i ? !ascending : true;
      sorted = i;
      // Stable: equal values keep the order of the listing.
      rows.sort((a, b) => (ascending ? 1 : -1) * compare(key(a.values[i]), key(b.values[i])));
      for (const g of heads) { g.removeAttribute("aria-sort"); g.dataset.arrow = ""; }
      h.setAttribute("aria-sort", ascending ? "ascending" : "descending");
      h.dataset.arrow = ascending ? "up" : "down";
      fill();
    }));
    fill();
    return tab;
  },
  // A table element from {columns, rows}.
  table(t, id) {
    const head = this.el("tr", {}, ...t.columns.map(c => this.el("th", {}, c)));
    const tab = this.el("table", {id}, this.el("thead", {}, head));
    const body = this.el("tbody");
    for (const r of t.rows) body.append(this.el("tr", {}, ...r.map(v => this.el("td", {}, this.fmt(v)))));
    tab.append(body);
    return tab;
  },
};
