"""The page of a run (talvo --html): its embedded data equal the CSV files
of the same run for every example deck, it names no external address, and
in headless Chromium it loads offline without errors, draws the plot with
a mark per listed event, opens an event's tooltip and is no blank picture.

Run by CTest with Debian's python3 (TALVO_BINARY: the program).  The tests
in the browser exit with status 77 (skipped) where chromium is missing.
"""

import csv
import glob
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
EXAMPLES = os.path.join(SOURCE, "examples")
TALVO = os.environ.get("TALVO_BINARY", os.path.join(SOURCE, "build", "talvo"))
TALVO_SWEEP = os.environ.get("TALVO_SWEEP_BINARY", os.path.join(SOURCE, "build", "talvo-sweep"))
CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")


def read_csv(path):
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    return rows[0], rows[1:]


def value(text):
    """A CSV field as the page's JSON holds it."""
    if text == "":
        return None
    try:
        return int(text)
    except ValueError:
        pass
    try:
        return float(text)
    except ValueError:
        return text


def make_page(deck, folder):
    """talvo --csv --html -o folder deck from the deck's folder: BASE."""
    p = subprocess.run([TALVO, "-q", "--csv", "--html", "-o", folder, os.path.basename(deck)],
                       cwd=os.path.dirname(deck), capture_output=True, text=True)
    assert p.returncode == 0, p.stderr
    return os.path.join(folder, os.path.splitext(os.path.basename(deck))[0])


def page_data(html):
    m = re.search(r'<script type="application/json" id="talvo-data">\n(.*?)\n</script>', html, re.S)
    assert m, "no embedded data"
    return json.loads(m.group(1))


class PageData(unittest.TestCase):
    """The page's data are the run's CSV files; nothing is fetched."""

    def test_embedded_data_equal_the_csv_files(self):
        decks = sorted(glob.glob(os.path.join(EXAMPLES, "*.deck")))
        self.assertGreaterEqual(len(decks), 5)
        for deck in decks:
            with self.subTest(deck=os.path.basename(deck)), tempfile.TemporaryDirectory() as folder:
                base = make_page(deck, folder)
                with open(base + ".html", encoding="utf-8") as f:
                    html = f.read()
                data = page_data(html)
                self.assertEqual(data["kind"], "psi-scan")
                names, rows = read_csv(base + ".events.csv")
                self.assertEqual(data["events"]["columns"], names)
                self.assertEqual(data["events"]["rows"], [[value(t) for t in r] for r in rows])
                names, rows = read_csv(base + ".scan.csv")
                for i, name in enumerate(names):
                    column = data["scan"][name]
                    if name == "measured" and not any(r[2] for r in rows):
                        self.assertIsNone(column)
                        continue
                    self.assertEqual(column, [value(r[i]) for r in rows], name)
                if os.path.exists(base + ".peaks.csv"):
                    names, rows = read_csv(base + ".peaks.csv")
                    self.assertEqual(data["peaks"]["columns"], names)
                    self.assertEqual(data["peaks"]["rows"], [[value(t) for t in r] for r in rows])
                else:
                    self.assertIsNone(data["peaks"])
                with open(base + ".json", encoding="utf-8") as f:
                    summary = json.load(f)
                for key in ("title", "radiation", "cell", "space_group", "psi_range", "primary", "events"):
                    self.assertEqual(data["summary"][key], summary[key], key)
                # Self-contained: no address of anything outside the page.
                self.assertIsNone(re.search(r"https?:|//[a-z0-9.-]+\.[a-z]{2,}/|\bsrc=|\bhref=\"?[a-z]+:", html),
                                  "an external address in the page")
                self.assertIn("uPlot 1.6.32", html)

    def test_page_named_among_the_files_or_among_those_not_written(self):
        with tempfile.TemporaryDirectory() as folder:
            deck = os.path.join(EXAMPLES, "si222_cu.deck")
            base = make_page(deck, folder)
            with open(base + ".json", encoding="utf-8") as f:
                kinds = list(json.load(f)["files"])
            self.assertIn("html", kinds)
            # A page that cannot be written (a folder of its name): named
            # among the files not written, exit status 3, the other files
            # written.
            os.remove(base + ".html")
            os.mkdir(base + ".html")
            p = subprocess.run([TALVO, "-q", "--csv", "--html", "-o", folder, os.path.basename(deck)],
                               cwd=EXAMPLES, capture_output=True, text=True)
            self.assertEqual(p.returncode, 3)
            self.assertIn("talvo: %s.html cannot be written: " % base, p.stderr)
            with open(base + ".json", encoding="utf-8") as f:
                kinds = list(json.load(f)["files"])
            self.assertNotIn("html", kinds)
            self.assertIn("scan_csv", kinds)


def png_pixels(path):
    """(width, height, rows of RGB(A) bytes) of a PNG of 8-bit RGB or RGBA."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, width = 8, b"", 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and colour in (2, 6), (depth, colour)
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, prior = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = prior[i]
            c = prior[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prior = line
    return width, height, channels, rows


def chromium(args, url, folder):
    """Headless Chromium on the page, without any network."""
    command = [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
               "--user-data-dir=" + os.path.join(folder, "profile"),
               "--host-resolver-rules=MAP * ~NOTFOUND", "--proxy-server=127.0.0.1:9",
               "--hide-scrollbars", "--window-size=1400,1000", "--virtual-time-budget=5000"] + args + [url]
    return subprocess.run(command, capture_output=True, text=True, timeout=120, cwd=folder)


class PageInBrowser(unittest.TestCase):
    """The page of examples/si222_cu_cad4.deck in headless Chromium."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="talvo-html-")
        cls.base = make_page(os.path.join(EXAMPLES, "si222_cu_cad4.deck"), cls.folder)
        cls.url = "file://" + cls.base + ".html"
        _, cls.events = read_csv(cls.base + ".events.csv")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def dom(self, fragment=""):
        p = chromium(["--dump-dom"], self.url + fragment, self.folder)
        self.assertEqual(p.returncode, 0, p.stderr[-2000:])
        return p.stdout

    def test_loads_offline_without_errors_with_plot_and_marks(self):
        dom = self.dom()
        self.assertIn('data-ready="yes"', dom)
        self.assertNotIn("data-errors", dom)
        self.assertEqual(len(re.findall(r"<canvas", dom)), 1)
        self.assertIn('class="uplot', dom)
        marks = re.findall(r'<div class="event-mark [^"]*" data-event="([0-9]+)"', dom)
        self.assertEqual(sorted(int(m) for m in marks), list(range(len(self.events))))
        self.assertIn('<table id="peaks">', dom)
        self.assertGreater(len(re.findall(r'class="feature-mark', dom)), 0)
        self.assertIn('<dl class="summary" id="summary">', dom)

    def test_an_event_tooltip_gives_its_reflections(self):
        n = len(self.events) // 2
        e = self.events[n - 1]
        dom = self.dom("#event=%d" % n)
        m = re.search(r'<div class="tooltip" id="tooltip"[^>]*>(.*?)</div>', dom, re.S)
        self.assertIsNotNone(m, "no tooltip")
        tip = m.group(1)
        self.assertIn("secondary  %s %s %s" % (e[0], e[1], e[2]), tip)
        self.assertIn("coupling   %s %s %s" % (e[5], e[6], e[7]), tip)
        self.assertIn("triplet phase", tip)
        self.assertNotIn("display: none", m.group(0))

    def test_screenshot_is_not_blank(self):
        png = os.path.join(self.folder, "page.png")
        p = chromium(["--screenshot=" + png], self.url + "#event=20", self.folder)
        self.assertEqual(p.returncode, 0, p.stderr[-2000:])
        width, height, channels, rows = png_pixels(png)
        self.assertEqual((width, height), (1400, 1000))
        colours = set()
        for row in rows[::4]:
            for x in range(0, len(row), channels * 4):
                colours.add(row[x:x + 3])
        # Text, the two scans, the marks and the tooltip: many colours.
        self.assertGreater(len(colours), 20)
        white = sum(1 for row in rows[::4] for x in range(0, len(row), channels * 4) if row[x:x + 3] == b"\xff\xff\xff")
        self.assertLess(white, 0.97 * len(rows[::4]) * (width // 4))

    def test_legend_names_the_marks_and_the_axis_its_unit(self):
        dom = self.dom()
        m = re.search(r'<div class="legend" id="marks-legend">(.*?)</div>', dom, re.S)
        self.assertIsNotNone(m, "no legend of the marks")
        legend = re.sub(r"<[^>]+>", "|", m.group(1))
        # Each pass of the listing with its wavelength, from the events file.
        names, _ = read_csv(self.base + ".events.csv")
        passes = sorted({(int(r[names.index("pass")]), r[names.index("lambda")]) for r in self.events})
        self.assertEqual([p for p, _ in passes], [1, 2])
        for p, lam in passes:
            self.assertIn("pass %d (lambda %s A)" % (p, lam), legend)
            self.assertIn('<span class="key-mark pass-%d i-o">' % p, m.group(1))
        self.assertIn("solid: i-o, the point leaves the Ewald sphere as psi increases", legend)
        self.assertIn("striped: o-i, it enters", legend)
        self.assertIn('<span class="key-mark direction o-i">', m.group(1))
        # The intensity axis names its unit, as the scan file does (the
        # chart draws its axis titles on the canvas: read from the chart).
        dom = self.dom_after("document.body.dataset.axes = JSON.stringify(window.talvoPlot.axes.map(a => a.label));")
        m = re.search(r'data-axes="([^"]*)"', dom)
        self.assertIsNotNone(m, "no axes read")
        self.assertEqual(json.loads(m.group(1).replace("&quot;", '"')),
                         ["psi (degrees)", "intensity (counts per second)"])

    def dom_after(self, script):
        """The page after a script that runs once the page's own have (a
        copy of the page with the script at its end)."""
        with open(self.base + ".html", encoding="utf-8") as f:
            html = f.read()
        copy = self.base + ".scripted.html"
        with open(copy, "w", encoding="utf-8") as f:
            f.write(html.replace("</body>", "<script>%s</script>\n</body>" % script))
        p = chromium(["--dump-dom"], "file://" + copy, self.folder)
        self.assertEqual(p.returncode, 0, p.stderr[-2000:])
        self.assertFalse("data-errors" in p.stdout, "the page or the script failed")
        return p.stdout

    def sorted_dom(self, header, clicks):
        """The page after clicking the events table's header `header`
        `clicks` times, as a user does."""
        return self.dom_after("const h = [...document.querySelectorAll('#events th')]"
                              ".find(t => t.textContent === %s); for (let i = 0; i < %d; ++i) h.click();"
                              % (json.dumps(header), clicks))

    def events_table(self, dom):
        m = re.search(r'<table id="events" class="sortable">(.*?)</table>', dom, re.S)
        self.assertIsNotNone(m, "no events table")
        heads = re.findall(r"<th(?:\s[^>]*)?>(.*?)</th>", m.group(1))
        rows = [re.findall(r"<td>(.*?)</td>", r) for r in re.findall(r"<tr>(.*?)</tr>", m.group(1))]
        return m.group(1), heads, [r for r in rows if r]

    def test_events_table_has_named_columns_and_sorts_by_a_clicked_header(self):
        names, _ = read_csv(self.base + ".events.csv")
        col = {n: i for i, n in enumerate(names)}
        _, heads, rows = self.events_table(self.dom())
        self.assertEqual(heads[:6], ["#", "psi (deg)", "direction", "pass", "lambda (A)", "secondary"])
        self.assertIn("Italvo (cps)", heads)
        self.assertIn("triplet phase (deg)", heads)
        self.assertNotIn("hs", heads)
        # Unsorted: the order of the listing.
        self.assertEqual([r[0] for r in rows], [str(i + 1) for i in range(len(self.events))])
        number = {i + 1: e for i, e in enumerate(self.events)}
        # Sorted by a column, the order Python's stable sort gives the rows
        # of the events file (ties keep the listing's order); the second
        # click turns it.
        cases = [
            ("Italvo (cps)", 1, lambda e: float(e[col["italvo"]]), False, "ascending"),
            ("Italvo (cps)", 2, lambda e: float(e[col["italvo"]]), True, "descending"),
            ("psi (deg)", 1, lambda e: float(e[col["psi"]]), False, "ascending"),
            ("secondary", 1, lambda e: tuple(int(e[col[c]]) for c in ("hs", "ks", "ls")), False, "ascending"),
        ]
        for header, clicks, key, reverse, order in cases:
            with self.subTest(header=header, clicks=clicks):
                table, _, rows = self.events_table(self.sorted_dom(header, clicks))
                if reverse:
                    # Descending, ties still in the listing's order.
                    want = sorted(number, key=lambda n: -key(number[n]))
                else:
                    want = sorted(number, key=lambda n: key(number[n]))
                self.assertEqual([int(r[0]) for r in rows], want)
                self.assertIn('aria-sort="%s"' % order, table)
                self.assertEqual(len(re.findall("aria-sort", table)), 1)

    def test_summary_gives_the_fitted_offset_where_the_deviation_stands(self):
        with open(self.base + ".json", encoding="utf-8") as f:
            summary = json.load(f)
        p = summary["peak_indexing"]
        self.assertIsNotNone(p["offset"])
        dom = self.dom()
        m = re.search(r"<dt>psi offset</dt><dd>(.*?)</dd>", dom)
        self.assertIsNotNone(m, "no psi offset in the summary")
        self.assertEqual(m.group(1),
                         "%.4f +/- %.4f deg (measured - calculated), fitted from %d matched features; "
                         "the listing's deviation between calculated and measured psi: %s deg"
                         % (p["offset"], p["offset_uncertainty"], p["pairs"], summary["psi_deviation"]))
        self.assertFalse("<dt>psi deviation</dt>" in dom)
        # The two are one quantity of opposite signs.
        self.assertLess(p["offset"] * summary["psi_deviation"], 0)

    def test_summary_of_a_scan_without_an_offset_or_without_a_measurement(self):
        # A measured scan with nothing to index: "not fitted", the listing's
        # deviation beside it; no measured scan: neither line.
        cases = [("nacl111_neutron_scan.deck", "not fitted; the listing's deviation between calculated and "
                  "measured psi: %s deg"), ("si222_cu.deck", None)]
        for deck, line in cases:
            with self.subTest(deck=deck):
                base = make_page(os.path.join(EXAMPLES, deck), self.folder)
                with open(base + ".json", encoding="utf-8") as f:
                    summary = json.load(f)
                p = chromium(["--dump-dom"], "file://" + base + ".html", self.folder)
                self.assertEqual(p.returncode, 0, p.stderr[-2000:])
                m = re.search(r"<dt>psi offset</dt><dd>(.*?)</dd>", p.stdout)
                if line is None:
                    self.assertIsNone(summary["psi_deviation"])
                    self.assertIsNone(m)
                else:
                    self.assertIsNotNone(m, "no psi offset in the summary")
                    self.assertEqual(m.group(1), line % summary["psi_deviation"])
                self.assertFalse("<dt>psi deviation</dt>" in p.stdout)


class DynamicalPage(unittest.TestCase):
    """talvo --dynamical --html: the page carries the dynamical scan of
    BASE.dynamical.csv and draws it beside the mosaic model's on a scale of
    its own (microradians, the right axis), each curve named in the legend
    with its unit; in headless Chromium without errors, and no blank
    picture."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="talvo-html-dynamical-")
        with open(os.path.join(EXAMPLES, "si222_cu.deck")) as f:
            deck = f.read().replace("\n-30. 30. 20.", "\n-29.95 -29.85 200.")
        with open(os.path.join(cls.folder, "si222_cu.deck"), "w") as f:
            f.write(deck)
        p = subprocess.run([TALVO, "-q", "--csv", "--html", "--dynamical", "si222_cu.deck"], cwd=cls.folder,
                           capture_output=True, text=True)
        assert p.returncode == 0, p.stderr
        cls.base = os.path.join(cls.folder, "si222_cu")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def test_data_are_those_of_the_table(self):
        with open(self.base + ".html", encoding="utf-8") as f:
            data = page_data(f.read())
        names, rows = read_csv(self.base + ".dynamical.csv")
        dyn = data["dynamical"]
        self.assertEqual(sorted(dyn), ["psi", "r_averaged", "r_beam", "r_pi", "r_sigma"])
        for name in dyn:
            i = names.index(name)
            self.assertEqual(dyn[name], [value(r[i]) for r in rows], name)
        # a run without --dynamical has no such member
        plain = os.path.join(self.folder, "plain")
        os.mkdir(plain)
        with open(os.path.join(plain, "si222_cu.deck"), "w") as f, \
                open(os.path.join(self.folder, "si222_cu.deck")) as g:
            f.write(g.read())
        with open(make_page(os.path.join(plain, "si222_cu.deck"), plain) + ".html", encoding="utf-8") as f:
            self.assertNotIn("dynamical", page_data(f.read()))

    def test_in_the_browser_with_its_legend_and_axes(self):
        if not CHROMIUM:
            self.skipTest("chromium is not installed")
        with open(self.base + ".html", encoding="utf-8") as f:
            html = f.read()
        copy = self.base + ".scripted.html"
        script = ("document.body.dataset.axes = JSON.stringify(window.talvoPlot.axes.map(a => a.label));"
                  "document.body.dataset.series = JSON.stringify(window.talvoPlot.series.map(s => s.label));")
        with open(copy, "w", encoding="utf-8") as f:
            f.write(html.replace("</body>", "<script>%s</script>\n</body>" % script))
        p = chromium(["--dump-dom"], "file://" + copy, self.folder)
        self.assertEqual(p.returncode, 0, p.stderr[-2000:])
        self.assertIn('data-ready="yes"', p.stdout)
        self.assertNotIn("data-errors", p.stdout)
        axes = json.loads(re.search(r'data-axes="([^"]*)"', p.stdout).group(1).replace("&quot;", '"'))
        self.assertEqual(axes, ["psi (degrees)", "intensity (counts per second)",
                                "integrated reflectivity (microradians)"])
        series = json.loads(re.search(r'data-series="([^"]*)"', p.stdout).group(1).replace("&quot;", '"'))
        self.assertEqual(series, ["psi (deg)", "calculated (mosaic model, counts/s)",
                                  "dynamical, the deck's radiation (microradians)",
                                  "dynamical, averaged over the beam (microradians)"])
        png = os.path.join(self.folder, "dynamical.png")
        p = chromium(["--screenshot=" + png], "file://" + self.base + ".html", self.folder)
        self.assertEqual(p.returncode, 0, p.stderr[-2000:])
        width, height, channels, rows = png_pixels(png)
        # the dynamical curve in black and the averaged one in its colour (#c2255c) are drawn
        pixels = {row[x:x + 3] for row in rows[::2] for x in range(0, len(row), channels)}
        self.assertIn(b"\x00\x00\x00", pixels)
        self.assertTrue(any(abs(c[0] - 0xc2) < 16 and abs(c[1] - 0x25) < 16 and abs(c[2] - 0x5c) < 16 for c in pixels))


class MapPage(unittest.TestCase):
    """The page of a plan (talvo-sweep plan --html): its data are those of
    primary.csv and windows.csv, map of the finished plan writes the same
    page, and in headless Chromium it draws the map and the primary's chart
    without errors."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="talvo-map-html-")
        cls.plan = os.path.join(cls.folder, "plan")
        p = subprocess.run([TALVO_SWEEP, "plan", os.path.join(EXAMPLES, "gaas200_sync.deck"),
                            "--energy", "10.30:10.315:0.003", "--out", cls.plan, "--html"],
                           capture_output=True, text=True)
        assert p.returncode == 0, p.stderr
        with open(os.path.join(cls.plan, "map.html"), encoding="utf-8") as f:
            cls.html = f.read()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def test_data_are_those_of_the_tables(self):
        data = page_data(self.html)
        self.assertEqual(data["kind"], "psi-energy map")
        self.assertEqual(data["primary_reflection"], "2 0 0")
        names, rows = read_csv(os.path.join(self.plan, "primary.csv"))
        self.assertEqual(data["energies"], [float(r[names.index("energy")]) for r in rows])
        self.assertEqual(data["primary_intensity"], [float(r[names.index("intensity")]) for r in rows])
        names, rows = read_csv(os.path.join(self.plan, "windows.csv"))
        self.assertEqual(data["windows"]["columns"], names)
        self.assertEqual(data["windows"]["rows"], [[value(t) for t in r] for r in rows])
        m = data["map"]
        self.assertEqual((m["energy_cells"], m["energy_from"], m["energy_to"]), (6, 10.3, 10.315))
        self.assertGreater(len(rows), 3)
        with open(os.path.join(self.plan, "warnings.txt"), encoding="utf-8") as f:
            self.assertEqual(data["warnings"], f.read().splitlines())
        self.assertTrue(data["warnings"][-1].startswith("talvo: only provisional results at 6 of 6 energies"))
        _, steps = read_csv(os.path.join(self.plan, "map.csv"))
        self.assertEqual(m["psi_steps"] * 6, len(steps))
        self.assertEqual(m["psi_cells"], min(600, m["psi_steps"]))
        import base64
        for key in ("grey", "level"):
            self.assertEqual(len(base64.b64decode(m[key])), m["psi_cells"] * m["energy_cells"], key)
        # A cell at the primary's level is mid-grey; a multiple-diffraction
        # event somewhere makes a darker one.
        level = base64.b64decode(m["level"])
        self.assertIn(1 + round(253 * 0.5), level)
        self.assertGreater(max(level), 1 + round(253 * 0.5))
        self.assertIsNone(re.search(r"https?:|\bsrc=", self.html), "an external address in the page")

    def test_map_of_the_finished_plan_writes_the_same_page(self):
        again = os.path.join(self.folder, "again")
        shutil.copytree(self.plan, again)
        os.remove(os.path.join(again, "map.html"))
        p = subprocess.run([TALVO_SWEEP, "map", again, "--html"], capture_output=True, text=True)
        self.assertEqual(p.returncode, 0, p.stderr)
        with open(os.path.join(again, "map.html"), encoding="utf-8") as f:
            self.assertEqual(f.read(), self.html)

    def test_draws_in_the_browser_without_errors(self):
        if CHROMIUM is None:
            self.skipTest("chromium is not installed")
        url = "file://" + os.path.join(self.plan, "map.html")
        p = chromium(["--dump-dom"], url, self.folder)
        self.assertEqual(p.returncode, 0, p.stderr[-2000:])
        self.assertIn('data-ready="yes"', p.stdout)
        self.assertNotIn("data-errors", p.stdout)
        self.assertEqual(len(re.findall(r"<canvas", p.stdout)), 2)
        data = page_data(self.html)
        self.assertEqual(len(re.findall(r'class="window-mark[^"]*" data-window=', p.stdout)),
                         len(data["windows"]["rows"]))
        self.assertEqual(len(re.findall(r'<p class="warning">Warning: ', p.stdout)), len(data["warnings"]))
        # psi ticks under the map and energy ticks beside it, at round values inside the ranges
        psi = [float(v) for v in re.findall(r'<div class="tick tick-psi"[^>]*>([-0-9.]+)</div>', p.stdout)]
        energy = [float(v) for v in re.findall(r'<div class="tick tick-energy"[^>]*>([-0-9.]+)</div>', p.stdout)]
        self.assertGreaterEqual(len(psi), 3, p.stdout[-3000:])
        self.assertGreaterEqual(len(energy), 2, p.stdout[-3000:])
        m = data["map"]
        self.assertTrue(all(m["psi_from"] - 1e-9 <= v <= m["psi_to"] + 1e-9 for v in psi), psi)
        self.assertTrue(all(m["energy_from"] - 1e-9 <= v <= m["energy_to"] + 1e-9 for v in energy), energy)


if __name__ == "__main__":
    wanted = [a for a in sys.argv[1:] if not a.startswith("-")]
    if CHROMIUM is None and ("PageInBrowser" in wanted or "MapPage" in wanted):
        print("chromium is not installed: the page is not tested in a browser")
        sys.exit(77)
    unittest.main()
