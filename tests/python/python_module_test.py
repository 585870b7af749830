"""The Python module talvo against the programs: every example deck run by
talvo.run gives the events, the scan, the summary, the peak table and the
listing of the command-line run; deck_from_structure gives talvo-deck's
deck; errors are the programs' messages; the installed package imports.

Run by CTest with Debian's python3 (PYTHONPATH: the module in the build
folder; TALVO_BINARY, TALVO_DECK_BINARY: the programs).  Exit status 77
(a skipped test) where the module is not built.
"""

import csv
import faulthandler
import fcntl
import glob
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import unittest

import numpy

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
EXAMPLES = os.path.join(SOURCE, "examples")
STRUCTURES = os.path.join(SOURCE, "tests", "fixtures", "structures")
TALVO = os.environ.get("TALVO_BINARY", os.path.join(SOURCE, "build", "talvo"))
TALVO_DECK = os.environ.get("TALVO_DECK_BINARY", os.path.join(SOURCE, "build", "talvo-deck"))

try:
    import talvo
except ImportError as e:  # the module is not built
    talvo = None
    IMPORT_ERROR = e


def example_decks():
    return sorted(glob.glob(os.path.join(EXAMPLES, "*.deck")))


def read_csv(path):
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    return rows[0], rows[1:]


CLOCK = re.compile(r"^ {31}(Date|Time): .*$|^ CPU-time since program start:.*$", re.M)


def command_line_run(deck, folder):
    """talvo --csv -o folder deck, run from the deck's folder: (listing, base)."""
    p = subprocess.run([TALVO, "--csv", "-o", folder, os.path.basename(deck)], cwd=os.path.dirname(deck),
                       capture_output=True, text=True, errors="replace")
    assert p.returncode == 0, p.stderr
    with open(os.path.join(folder, os.path.splitext(os.path.basename(deck))[0] + ".json")) as f:
        summary = json.load(f)
    return p.stdout, summary["files"]["json"][:-len(".json")], summary


class PythonRun(unittest.TestCase):
    """talvo.run on every example deck equals the command-line run."""

    def check_deck(self, deck, threads):
        with tempfile.TemporaryDirectory() as cli, tempfile.TemporaryDirectory() as py:
            listing, base, summary = command_line_run(deck, cli)
            r = talvo.run(deck, directory=py, threads=threads)
            # Events: the columns and names of BASE.events.csv, the values as
            # read back from their shortest-decimal text.
            names, rows = read_csv(base + ".events.csv")
            self.assertEqual(list(r.events.dtype.names), names)
            self.assertEqual(len(r.events), len(rows))
            self.assertGreater(len(rows), 0)
            for i, name in enumerate(names):
                column = r.events[name]
                text = [row[i] for row in rows]
                if column.dtype.kind == "U":
                    self.assertEqual(list(column), text, name)
                elif column.dtype.kind == "i":
                    numpy.testing.assert_array_equal(column, numpy.array([int(t) for t in text]), name)
                else:
                    self.assertEqual(column.dtype, numpy.float32, name)
                    # An empty field (the energy of a neutron line) is NaN.
                    values = [t if t else "nan" for t in text]
                    numpy.testing.assert_array_equal(column, numpy.array(values, dtype=numpy.float32), name)
            # The scan: psi, calculated, measured (empty: NaN).
            names, rows = read_csv(base + ".scan.csv")
            self.assertEqual(names, ["psi", "calculated", "measured"])
            self.assertEqual(len(r.scan), len(rows))
            numpy.testing.assert_array_equal(r.scan.psi, numpy.array([x[0] for x in rows], dtype=numpy.float32))
            numpy.testing.assert_array_equal(r.scan.calculated,
                                             numpy.array([x[1] for x in rows], dtype=numpy.float32))
            measured = [x[2] for x in rows]
            if any(measured):
                expected = numpy.array([m if m else "nan" for m in measured], dtype=numpy.float32)
                numpy.testing.assert_array_equal(r.scan.measured, expected)
            else:
                self.assertIsNone(r.scan.measured)
            # The summary: BASE.json, its files in the run's own folder.
            for s in (summary, r.summary):
                s["files"] = {kind: os.path.basename(path) for kind, path in s["files"].items()}
            self.assertEqual(r.summary, summary)
            # The listing, but for its clock lines.
            self.assertEqual(CLOCK.sub("<clock>", r.listing), CLOCK.sub("<clock>", listing))
            # The peak table of a measured scan.
            if os.path.exists(base + ".peaks.csv"):
                names, rows = read_csv(base + ".peaks.csv")
                self.assertIsNotNone(r.peaks)
                self.assertEqual(list(r.peaks.dtype.names), names)
                self.assertEqual(len(r.peaks), len(rows))
                for i, name in enumerate(names):
                    for value, text in zip(r.peaks[name], (row[i] for row in rows)):
                        if isinstance(value, str):
                            self.assertEqual(value, text)
                        elif text == "":
                            self.assertTrue(numpy.isnan(value), name)
                        else:
                            self.assertEqual(value, float(text), name)
            else:
                self.assertIsNone(r.peaks)
            # The files of the run are in the folder given.
            for kind, path in r.files:
                self.assertEqual(os.path.dirname(path), py, kind)
                self.assertTrue(os.path.isfile(path), path)

    def test_every_example_deck_equals_the_command_line_run(self):
        decks = example_decks()
        self.assertGreaterEqual(len(decks), 5)
        for deck in decks:
            with self.subTest(deck=os.path.basename(deck)):
                self.check_deck(deck, threads=None)

    def test_refinement_says_when_its_values_cannot_be_trusted(self):
        # The refinement of talvo --refine, with the same verdict in the
        # summary: the cell alone is measured; the wavelength and the cell
        # together cannot be told apart.
        deck = os.path.join(EXAMPLES, "gaas200_sync_scan.deck")
        for refine, listed, trusted in (("offset,cell", "offset,cell", True),
                                        (["offset", "wavelength", "cell"], "offset,wavelength,cell", False)):
            with self.subTest(refine=refine):
                r = talvo.run(deck, refine=refine)
                with tempfile.TemporaryDirectory() as folder:
                    p = subprocess.run([TALVO, "-q", "--csv", "--refine", listed, "-o", folder,
                                        os.path.basename(deck)], cwd=EXAMPLES, capture_output=True, text=True)
                    self.assertEqual(p.returncode, 0, p.stderr)
                    with open(os.path.join(folder, "gaas200_sync_scan.json")) as f:
                        expected = json.load(f)["peak_indexing"]
                got = r.summary["peak_indexing"]
                self.assertEqual(got, expected)
                self.assertIs(got["trusted"], trusted)
                self.assertIn("a", got["refined"])
                if trusted:
                    self.assertIsNone(got["reason"])
                else:
                    self.assertIn("wavelength-a correlation 1.00", got["reason"])

    def test_thread_counts_give_the_same_arrays(self):
        deck = os.path.join(EXAMPLES, "si222_cu_cad4.deck")
        one = talvo.run(deck, threads=1)
        two = talvo.run(deck, threads=2)
        numpy.testing.assert_array_equal(one.events, two.events)
        numpy.testing.assert_array_equal(one.scan.calculated, two.scan.calculated)

    def test_deck_text_and_path_give_the_same_run(self):
        # A deck given as text reads its measured-data file from the current
        # folder, as the program does.
        deck = os.path.join(EXAMPLES, "si222_cu_cad4.deck")
        with open(deck, encoding="latin-1") as f:
            text = f.read()
        here = os.getcwd()
        try:
            os.chdir(EXAMPLES)
            from_text = talvo.run(text)
        finally:
            os.chdir(here)
        from_path = talvo.run(deck)
        numpy.testing.assert_array_equal(from_text.events, from_path.events)
        numpy.testing.assert_array_equal(from_text.scan.measured, from_path.scan.measured)
        self.assertIsNotNone(from_path.peaks)

    def test_without_a_folder_no_file_is_made(self):
        # A run without a folder, in a process whose current folder and
        # TMPDIR are empty folders of this test, leaves both empty, and its
        # results are those of a run that writes its files: the same events,
        # scan, peak table and summary (but for the files it names).
        deck = os.path.join(EXAMPLES, "si222_cu_cad4.deck")
        script = (
            "import json, sys, talvo\n"
            "r = talvo.run(sys.argv[1])\n"
            "json.dump({'files': r.files, 'summary': r.summary, 'events': r.events['psi'].tolist(),\n"
            "           'calculated': r.scan.calculated.tolist(), 'measured': r.scan.measured.tolist(),\n"
            "           'peaks': r.peaks['psi_measured'].tolist()}, sys.stdout)\n")
        with tempfile.TemporaryDirectory() as here, tempfile.TemporaryDirectory() as tmp, \
                tempfile.TemporaryDirectory() as folder:
            environment = dict(os.environ, TMPDIR=tmp)
            p = subprocess.run([sys.executable, "-c", script, deck], cwd=here, env=environment,
                               capture_output=True, text=True)
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertEqual(os.listdir(here), [])
            self.assertEqual(os.listdir(tmp), [])
            # Nothing on standard error: the peak indexing's line would name
            # no file, and the results carry what it says.
            self.assertEqual(p.stderr, "")
            memory = json.loads(p.stdout)
            written = talvo.run(deck, directory=folder)
            self.assertGreater(len(os.listdir(folder)), 0)
        self.assertEqual(memory["files"], [])
        self.assertEqual(memory["summary"]["files"], {})
        expected = dict(written.summary, files={})
        self.assertEqual(json.loads(json.dumps(expected)), memory["summary"])
        self.assertEqual(memory["events"], written.events["psi"].tolist())
        self.assertEqual(memory["calculated"], written.scan.calculated.tolist())
        numpy.testing.assert_array_equal(numpy.array(memory["measured"]), written.scan.measured)
        numpy.testing.assert_array_equal(numpy.array(memory["peaks"]), written.peaks["psi_measured"])

    def test_checked_deck_and_counted_events_agree_with_the_run(self):
        deck = os.path.join(EXAMPLES, "nacl111_neutron.deck")
        with open(deck, encoding="latin-1") as f:
            psia, psie, zsw, _, drumin = [float(x) for x in f.read().splitlines()[5].split()[:5]]
        v = talvo.check_deck(deck)
        self.assertEqual((v.psi_start, v.psi_end, v.steps_per_degree), (psia, psie, zsw))
        self.assertAlmostEqual(v.listing_threshold, drumin, places=6)
        self.assertEqual(v.radiation_kind, 3)
        c = talvo.count_events(deck, threads=2)
        above = ((c["intensity"] >= numpy.float32(v.listing_threshold)) & (c["psi"] >= v.psi_start)
                 & (c["psi"] <= v.psi_end))
        r = talvo.run(deck)
        self.assertGreater(len(r.events), 0)
        self.assertEqual(sorted(zip(c["h"][above], c["k"][above], c["l"][above], c["psi"][above])),
                         sorted(zip(r.events["hs"], r.events["ks"], r.events["ls"], r.events["psi"])))

    def test_no_peaks(self):
        deck = os.path.join(EXAMPLES, "si222_cu_cad4.deck")
        with tempfile.TemporaryDirectory() as folder:
            r = talvo.run(deck, peaks=False, directory=folder)
            self.assertIsNone(r.peaks)
            self.assertFalse(any(kind.startswith("peaks") for kind, _ in r.files))
            self.assertNotIn("peak_indexing", r.summary)
            self.assertIn("plot", dict(r.files))

    def test_interpreter_is_free_while_the_engine_runs(self):
        # The engine waits for its deck on a FIFO that this thread writes,
        # which it can only while the engine runs without the interpreter's
        # lock.  Held, both would wait for ever: the watchdog ends the test.
        with open(os.path.join(EXAMPLES, "si222_cu.deck"), encoding="latin-1") as f:
            text = f.read()
        with tempfile.TemporaryDirectory() as folder:
            fifo = os.path.join(folder, "si222_cu.deck")
            os.mkfifo(fifo)
            result = {}

            def work():
                result["run"] = talvo.run(fifo, directory=folder)

            faulthandler.dump_traceback_later(int(os.environ.get("TALVO_GIL_WATCHDOG", "300")), exit=True)
            try:
                worker = threading.Thread(target=work)
                worker.start()
                with open(fifo, "w", encoding="latin-1") as f:
                    f.write(text)
                worker.join()
            finally:
                faulthandler.cancel_dump_traceback_later()
        self.assertGreater(len(result["run"].events), 0)

    def test_to_pandas(self):
        try:
            import pandas  # noqa: F401
        except ImportError:
            self.skipTest("pandas is not installed")
        r = talvo.run(os.path.join(EXAMPLES, "si222_cu_cad4.deck"))
        frames = r.to_pandas()
        self.assertEqual(list(frames["events"].columns), list(r.events.dtype.names))
        self.assertEqual(len(frames["scan"]), len(r.scan))


class PythonDeck(unittest.TestCase):
    """deck_from_structure gives talvo-deck's deck for the same options."""

    CASES = [
        ("silicon_origin1.cif", (2, 2, 2), "Cu", {}, []),
        ("rocksalt_ions.cif", (2, 0, 0), "Mo", {"psi": (-10, 20), "steps_per_degree": 40, "drumin": 0.5},
         ["--psi", "-10", "20", "--steps-per-degree", "40", "--drumin", "0.5"]),
        ("corundum_hexagonal.cif", (0, 0, 6), "neutron:1.5",
         {"divergence": (0.1, 0.2), "mosaic": 0.05, "crystal_radius": 500, "title": "corundum 006"},
         ["--divergence", "0.1", "0.2", "--mosaic", "0.05", "--crystal-radius", "500",
          "--title", "corundum 006"]),
        ("monoclinic_p21c.cif", (0, 2, 0), "Cu", {"energy": 10.0, "plot": "p21c.ps", "interference": 0},
         ["--energy", "10.0", "--plot", "p21c.ps", "--interference", "0"]),
    ]

    def test_same_deck_as_talvo_deck(self):
        for name, primary, radiation, options, args in self.CASES:
            with self.subTest(structure=name):
                path = os.path.join(STRUCTURES, name)
                command = [TALVO_DECK, path, "--primary"] + [str(i) for i in primary]
                if "energy" not in options:
                    command += ["--radiation", radiation]
                p = subprocess.run(command + args, capture_output=True, text=True)
                self.assertEqual(p.returncode, 0, p.stderr)
                with warnings_kept() as notes:
                    deck = talvo.deck_from_structure(path, primary, radiation=radiation, **options)
                self.assertEqual(deck, p.stdout)
                self.assertEqual(["talvo-deck: warning: " + n for n in notes],
                                 [l for l in p.stderr.splitlines() if l])

    def test_the_deck_runs(self):
        deck = talvo.deck_from_structure(os.path.join(STRUCTURES, "silicon_origin1.cif"), (2, 2, 2),
                                         psi=(-5, 5))
        with tempfile.TemporaryDirectory() as folder:
            r = talvo.run(deck, directory=folder)
        self.assertEqual(r.summary["primary"]["h"], 2)
        self.assertGreater(len(r.events), 0)


class warnings_kept:
    """The texts of the warnings raised inside the block."""

    def __enter__(self):
        import warnings
        self._catch = warnings.catch_warnings(record=True)
        self._list = self._catch.__enter__()
        warnings.simplefilter("always")
        self.notes = []
        return self.notes

    def __exit__(self, *exc):
        self.notes.extend(str(w.message) for w in self._list)
        return self._catch.__exit__(*exc)


class PythonSimulate(unittest.TestCase):
    """simulate and the deck edits of run: the same as talvo-deck and
    talvo with the options of the same names."""

    def assert_same_run(self, r, py, listing, base, summary):
        for name in (".events.csv", ".scan.csv"):
            with open(base + name) as f, open(os.path.join(py, os.path.basename(base) + name)) as g:
                self.assertEqual(g.read(), f.read(), name)
        for s in (summary, r.summary):
            s["files"] = {kind: os.path.basename(path) for kind, path in s["files"].items()}
        self.assertEqual(r.summary, summary)
        self.assertEqual(CLOCK.sub("<clock>", r.listing), CLOCK.sub("<clock>", listing))

    def test_simulate_from_a_cif_equals_talvo_deck_then_talvo(self):
        cif = os.path.join(EXAMPLES, "silicon.cif")
        with tempfile.TemporaryDirectory() as cli, tempfile.TemporaryDirectory() as py:
            deck = os.path.join(cli, "silicon.deck")
            p = subprocess.run([TALVO_DECK, cif, "--primary", "2", "2", "2", "-o", deck],
                               capture_output=True, text=True)
            self.assertEqual(p.returncode, 0, p.stderr)
            p = subprocess.run([TALVO, "--energy", "9.65", "--csv", "-o", cli, deck], cwd=cli,
                               capture_output=True, text=True)
            self.assertEqual(p.returncode, 0, p.stderr)
            with open(os.path.join(cli, "silicon.json")) as f:
                summary = json.load(f)
            r = talvo.simulate(cif, (2, 2, 2), energy_kev=9.65, directory=py)
            self.assertGreater(len(r.events), 0)
            self.assertAlmostEqual(r.summary["radiation"]["energies_kev"][0], 9.65, places=5)
            self.assertAlmostEqual(float(r.events["energy_kev"][0]), 9.65, places=4)
            self.assert_same_run(r, py, p.stdout, os.path.join(cli, "silicon"), summary)

    # Keywords of run and the talvo options they stand for.
    EDITS = [
        ("si222_cu.deck", {"primary": (0, 0, 4), "psi": (-20, 40), "steps_per_degree": 10},
         ["--primary", "0", "0", "4", "--psi", "-20", "40", "--steps-per-degree", "10"]),
        ("si222_cu.deck", {"wavelength": 1.3, "polarization": "pi", "azimuthal_reference": (1, 0, 0)},
         ["--wavelength", "1.3", "--polarization", "pi", "--azimuthal-reference", "1", "0", "0"]),
        ("nacl111_neutron.deck", {"wavelength": 1.5}, ["--wavelength", "1.5"]),
    ]

    def test_run_keywords_equal_talvos_options(self):
        for name, keywords, options in self.EDITS:
            with self.subTest(deck=name, options=options), tempfile.TemporaryDirectory() as cli, \
                    tempfile.TemporaryDirectory() as py:
                deck = os.path.join(EXAMPLES, name)
                p = subprocess.run([TALVO] + options + ["--csv", "-o", cli, name], cwd=EXAMPLES,
                                   capture_output=True, text=True)
                self.assertEqual(p.returncode, 0, p.stderr)
                base = os.path.join(cli, os.path.splitext(name)[0])
                with open(base + ".json") as f:
                    summary = json.load(f)
                r = talvo.run(deck, directory=py, **keywords)
                self.assert_same_run(r, py, p.stdout, base, summary)
                # simulate from a deck: the same edits and run.
                edits = {k: v for k, v in keywords.items() if k != "steps_per_degree"}
                if edits == keywords:
                    self.assertEqual(CLOCK.sub("", talvo.simulate(deck, **edits).listing), CLOCK.sub("", r.listing))

    def test_bad_edits_raise_talvos_message(self):
        cases = [
            ("nacl111_neutron.deck", {"energy_kev": 9}, ["--energy", "9"]),
            ("si222_cu.deck", {"psi": (30, -30)}, ["--psi", "30", "-30"]),
            ("si222_cu.deck", {"azimuthal_reference": (1, 1, 1)}, ["--azimuthal-reference", "1", "1", "1"]),
            ("si222_cu.deck", {"polarization": "circular"}, ["--polarization", "circular"]),
        ]
        for name, keywords, options in cases:
            with self.subTest(options=options):
                p = subprocess.run([TALVO] + options + [name], cwd=EXAMPLES, capture_output=True, text=True)
                self.assertEqual(p.returncode, 2)
                with self.assertRaises(ValueError) as c:
                    talvo.run(os.path.join(EXAMPLES, name), **keywords)
                self.assertEqual("talvo: " + str(c.exception), p.stderr.strip())

    def test_edit_deck_gives_the_written_deck(self):
        with tempfile.TemporaryDirectory() as folder:
            written = os.path.join(folder, "as_run.deck")
            p = subprocess.run([TALVO, "--energy", "8", "--primary", "1", "1", "1", "--write-deck", written, "-q",
                                "-o", folder, "si222_cu.deck"], cwd=EXAMPLES, capture_output=True, text=True)
            self.assertEqual(p.returncode, 0, p.stderr)
            with open(written, encoding="latin-1") as f:
                expected = f.read()
        self.assertEqual(talvo.edit_deck(os.path.join(EXAMPLES, "si222_cu.deck"), energy_kev=8,
                                         primary=(1, 1, 1)), expected)

    def test_structure_without_primary_and_version(self):
        with self.assertRaises(ValueError):
            talvo.simulate(os.path.join(EXAMPLES, "silicon.cif"))
        p = subprocess.run([TALVO, "--version"], capture_output=True, text=True)
        self.assertIn(talvo.__version__, p.stdout)
        self.assertRegex(talvo.__version__, r"^[0-9]+\.[0-9]+\.[0-9]+$")


TALVO_SWEEP = os.environ.get("TALVO_SWEEP_BINARY", os.path.join(SOURCE, "build", "talvo-sweep"))


def shortest(value):
    """A 32-bit real as the CSV writer gives it (the shortest decimal that
    reads back as the same value, fixed or scientific, whichever is
    shorter, fixed on a tie)."""
    x = numpy.float32(value)
    if numpy.isnan(x):
        return "nan"
    if numpy.isinf(x):
        return "inf" if x > 0 else "-inf"
    fixed = numpy.format_float_positional(x, unique=True, trim="-")
    scientific = numpy.format_float_scientific(x, unique=True, trim="-", exp_digits=2)
    return fixed if len(fixed) <= len(scientific) else scientific


def eight(value):
    """An energy or wavelength of the plan's tables: 8 significant digits."""
    return "%.8g" % value


def csv_lines(table, formats):
    """The rows of a table formatted column by column as the CSV writer
    formats them (formats: name -> function of a value)."""
    return [",".join(formats[name](row[name]) for name in table.dtype.names) for row in table]


def event_formats(names):
    formats = {}
    for name in names:
        if name in ("energy", "wavelength"):
            formats[name] = eight
        elif name in ("hs", "ks", "ls", "hc", "kc", "lc", "pass"):
            formats[name] = str
        elif name == "direction":
            formats[name] = str
        else:
            formats[name] = shortest
    return formats


def window_formats():
    three = lambda v: "%.3f" % v
    optional = lambda f: (lambda v: "" if numpy.isnan(v) else f(v))
    return {"psi_from": three, "psi_to": three, "width": three, "energy_from": eight, "energy_to": eight,
            "rank": str, "edge_event": str, "edge_event_intensity": optional(shortest),
            "edge_event_distance": optional(three), "max_deviation": shortest, "deviation_unit": str}


class PythonPlan(unittest.TestCase):
    """talvo.plan gives the tables talvo-sweep plan writes for the same
    options: the README's GaAs 2 0 0 over a short energy range, and the weak
    primary ZnO 0 0 1 across the Zn K edge on the absolute scale; without
    out no file at all is written; index_scan is the run's indexing."""

    def command_plan(self, deck, options, folder):
        p = subprocess.run([TALVO_SWEEP, "plan", deck, "--out", folder] + options, capture_output=True, text=True)
        self.assertEqual(p.returncode, 0, p.stderr)
        return p.stdout

    def lines(self, folder, name):
        with open(os.path.join(folder, name)) as f:
            return f.read().splitlines()

    def assert_tables_equal_files(self, plan, folder):
        names = list(plan.events.dtype.names)
        head = self.lines(folder, "events.csv")
        self.assertEqual(head[0].split(","), names)
        self.assertEqual(csv_lines(plan.events, event_formats(names)), head[1:])
        self.assertGreater(len(plan.events), 0)
        columns = ["energy", "wavelength", "fcalc", "phase", "intensity"]
        primary = plan.primary[columns]
        formats = dict(energy=eight, wavelength=eight, fcalc=shortest, phase=shortest, intensity=shortest)
        self.assertEqual(["energy,wavelength,fcalc,phase,intensity"] + csv_lines(primary, formats),
                         self.lines(folder, "primary.csv"))
        # f' and f'' of each type beside the primary: those of dispersion.csv.
        dispersion = [l.split(",") for l in self.lines(folder, "dispersion.csv")[1:]]
        types = sorted({t for _, t, _, _ in dispersion})
        self.assertGreater(len(types), 0)
        for energy, kind, fp, fpp in dispersion:
            row = plan.primary[[eight(e) == energy for e in plan.primary["energy"]]][0]
            self.assertEqual((shortest(row["fp " + kind]), shortest(row["fpp " + kind])), (fp, fpp))
        formats = dict(energy=eight, type=str, fp=shortest, fpp=shortest)
        self.assertEqual(self.lines(folder, "dispersion.csv")[1:], csv_lines(plan.dispersion, formats))
        for name in ("windows", "best_windows"):
            lines = self.lines(folder, name + ".csv")
            table = getattr(plan, name)
            self.assertEqual(lines[0].split(","), list(table.dtype.names), name)
            self.assertEqual(csv_lines(table, window_formats()), lines[1:], name)
        self.assertEqual([l for l in self.lines(folder, "warnings.txt")], plan.warnings)
        # The map: map.csv's rows energy by energy, psi step by psi step.
        rows = [l.split(",") for l in self.lines(folder, "map.csv")[1:]]
        self.assertEqual(plan.map.shape, (len(plan.energy), len(plan.psi)))
        self.assertEqual(len(rows), plan.map.size)
        expected = [[shortest(p), eight(e), shortest(v)] for e, line in zip(plan.energy, plan.map)
                    for p, v in zip(plan.psi, line)]
        self.assertEqual(expected, rows)
        for psi, table in plan.glitches.items():
            name = "glitches_%s.csv" % eight(psi)
            formats = dict(energy=eight, intensity=shortest, events=str, deviation=shortest)
            self.assertEqual(["energy,intensity,events,deviation"] + csv_lines(table, formats),
                             self.lines(folder, name))

    def test_gaas_tables_equal_the_files_of_talvo_sweep_plan(self):
        deck = os.path.join(EXAMPLES, "gaas200_sync.deck")
        with tempfile.TemporaryDirectory() as folder:
            out = os.path.join(folder, "plan")
            self.command_plan(deck, ["--energy", "10.30:10.33:0.002", "--at-psi", "23.8", "--at-psi", "-10"], out)
            p = talvo.plan(deck, energy_kev=(10.30, 10.33, 0.002), at_psi=(23.8, -10))
            self.assertEqual(sorted(p.glitches), [-10.0, 23.8])
            self.assertEqual(p.scale, "relative")
            self.assertEqual(p.scale_reason, "")
            self.assertEqual(p.files, [])
            self.assert_tables_equal_files(p, out)
            frames = p.to_pandas()
            self.assertEqual(list(frames["events"].columns), list(p.events.dtype.names))
            self.assertEqual(len(p.windows.to_pandas()), len(p.windows))

    def test_weak_primary_on_the_absolute_scale_equals_talvo_sweep_plan(self):
        with tempfile.TemporaryDirectory() as folder:
            deck = os.path.join(folder, "zno.deck")
            p = subprocess.run([TALVO_DECK, os.path.join(STRUCTURES, "zinc_oxide.cif"), "--primary", "0", "0", "1",
                                "--energy", "9.6", "--psi", "-60", "60", "-o", deck], capture_output=True, text=True)
            self.assertEqual(p.returncode, 0, p.stderr)
            out = os.path.join(folder, "plan")
            stdout = self.command_plan(deck, ["--energy", "9.60:9.70:0.005", "--scale", "absolute",
                                              "--at-psi", "5", "--min-width", "0.2", "--margin", "0.05"], out)
            plan = talvo.plan(deck, energy_kev=(9.60, 9.70, 0.005), scale="absolute", at_psi=5, min_width=0.2,
                              margin=0.05)
            self.assert_tables_equal_files(plan, out)
            self.assertEqual(plan.scale, "absolute")
            self.assertIn("talvo-sweep: map on the " + plan.scale_reason + "\n", stdout)
            self.assertIn("weak", plan.scale_reason)
            self.assertEqual([e[0] for e in plan.edges], ["Zn"])
            self.assertGreater(len(plan.windows), 0)
            # The same from the structure file in one call.
            same = talvo.plan(os.path.join(STRUCTURES, "zinc_oxide.cif"), (9.60, 9.70, 0.005), primary=(0, 0, 1),
                              psi=(-60, 60), scale="absolute", at_psi=5, min_width=0.2, margin=0.05)
        numpy.testing.assert_array_equal(same.map, plan.map)
        numpy.testing.assert_array_equal(same.windows, plan.windows)

    def test_out_writes_the_files_of_talvo_sweep_plan(self):
        deck = os.path.join(EXAMPLES, "gaas200_sync.deck")
        options = ["--energy", "10.30:10.31:0.002", "--at-psi", "20"]
        with tempfile.TemporaryDirectory() as folder:
            ours, theirs = os.path.join(folder, "ours"), os.path.join(folder, "theirs")
            self.command_plan(deck, options, theirs)
            p = talvo.plan(deck, (10.30, 10.31, 0.002), at_psi=[20], out=ours)
            self.assertEqual(sorted(os.listdir(ours)), sorted(os.listdir(theirs)))
            for name in os.listdir(theirs):
                if name == "sweep.lock":
                    continue
                with open(os.path.join(ours, name), "rb") as a, open(os.path.join(theirs, name), "rb") as b:
                    self.assertEqual(a.read(), b.read(), name)
            self.assertIn(os.path.join(ours, "windows.csv"), p.files)
            self.assertTrue(all(os.path.isfile(f) for f in p.files))

    def test_without_out_no_file_is_made(self):
        deck = os.path.join(EXAMPLES, "gaas200_sync.deck")
        script = ("import sys, talvo\n"
                  "p = talvo.plan(sys.argv[1], (10.30, 10.31, 0.002), at_psi=[20])\n"
                  "print(len(p.events), p.map.shape, len(p.glitches[20.0]))\n")
        with tempfile.TemporaryDirectory() as here, tempfile.TemporaryDirectory() as tmp:
            environment = dict(os.environ, TMPDIR=tmp)
            p = subprocess.run([sys.executable, "-c", script, deck], cwd=here, env=environment,
                               capture_output=True, text=True)
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertEqual(os.listdir(here), [])
            self.assertEqual(os.listdir(tmp), [])
        self.assertEqual(p.stderr, "")
        self.assertRegex(p.stdout, r"^[1-9][0-9]* \(6, [0-9]+\) 6$")

    def test_bad_settings_raise_value_errors(self):
        deck = os.path.join(EXAMPLES, "gaas200_sync.deck")
        cases = [(dict(energy_kev=(10.3, 10.2, 0.01)), "STOP not below START"),
                 (dict(energy_kev=(10.3, 10.4)), "energy_kev must be"),
                 (dict(energy_kev=(10.3, 10.4, 0.01), scale="log"), "scale must be"),
                 (dict(energy_kev=(10.3, 10.4, 0.01), at_psi=[80]), "outside the psi range"),
                 (dict(energy_kev=(10.3, 10.4, 0.01), min_width=-1), "min_width"),
                 (dict(energy_kev=(10.3, 10.4, 0.01), psi=(10, -10)), "psi needs")]
        for kwargs, message in cases:
            with self.subTest(kwargs=kwargs):
                with self.assertRaises(ValueError) as caught:
                    talvo.plan(deck, **kwargs)
                self.assertIn(message, str(caught.exception))
        with self.assertRaises(ValueError):
            talvo.plan(os.path.join(STRUCTURES, "zinc_oxide.cif"), (9.6, 9.7, 0.01))

    def test_plot_draws_the_map_the_windows_and_the_primary(self):
        try:
            import matplotlib
        except ImportError:
            self.skipTest("no matplotlib")
        matplotlib.use("Agg")
        cases = [("relative", talvo.plan(os.path.join(EXAMPLES, "gaas200_sync.deck"), (10.30, 10.33, 0.002))),
                 ("absolute", talvo.plan(os.path.join(STRUCTURES, "zinc_oxide.cif"), (9.60, 9.62, 0.005),
                                         primary=(0, 0, 1), psi=(-60, 60)))]
        for scale, p in cases:
            with self.subTest(scale=scale):
                self.assertEqual(p.scale, scale)
                # Every psi step drawn: the cells are the map's values, over
                # the primary's on the relative scale.
                figure, (axes, panel) = p.plot(columns=len(p.psi))
                cells = axes.collections[0].get_array().reshape(p.map.shape)
                if scale == "relative":
                    expected = p.map / p.primary["intensity"][:, None].astype(numpy.float64)
                    low, high = 0.1, 10.0
                else:
                    expected = p.map.astype(numpy.float64)
                    high = 10.0 ** numpy.ceil(numpy.log10(p.map.max()))
                    low = high / 1e4
                numpy.testing.assert_allclose(cells, numpy.clip(expected, low, high), rtol=1e-12)
                self.assertEqual((axes.collections[0].norm.vmin, axes.collections[0].norm.vmax), (low, high))
                spans = [c for c in axes.patches]
                self.assertEqual(len(spans), len(p.windows))
                for patch, w in zip(spans, p.windows):
                    xs = patch.get_xy()[:, 0]
                    self.assertEqual((min(xs), max(xs)), (w["psi_from"], w["psi_to"]))
                line = panel.get_lines()[0]
                numpy.testing.assert_array_equal(line.get_ydata(), p.energy)
                if scale == "relative":
                    numpy.testing.assert_array_equal(line.get_xdata(), p.primary["intensity"])
                self.assertEqual(axes.get_xlabel(), "psi (degrees)")
                self.assertIn("%d %d %d" % p.primary_reflection, axes.get_title(loc="left"))
                # Fewer cells than psi steps: a narrow event keeps its value.
                figure, (axes, panel) = p.plot(columns=50)
                reduced = axes.collections[0].get_array()
                self.assertLessEqual(reduced.shape[-1] if reduced.ndim > 1 else reduced.size // len(p.energy), 50)
                if scale == "absolute":
                    self.assertEqual(reduced.max(), min(p.map.max(), high))
                else:
                    far = numpy.abs(numpy.log(numpy.clip(expected, low, high)))
                    self.assertAlmostEqual(numpy.abs(numpy.log(reduced)).max(), far.max(), places=12)

    def test_index_scan_is_the_indexing_of_the_run(self):
        deck = os.path.join(EXAMPLES, "gaas200_sync_scan.deck")
        r = talvo.run(deck)
        i = talvo.index_scan(deck)
        self.assertEqual(i.indexing, r.summary["peak_indexing"])
        self.assertEqual(i.peaks.dtype, r.peaks.dtype)
        for name in r.peaks.dtype.names:
            numpy.testing.assert_array_equal(i.peaks[name], r.peaks[name], name)
        with self.assertRaises(talvo.DeckError):
            talvo.index_scan(os.path.join(EXAMPLES, "si222_cu.deck"))


def si222_event_deck():
    """The silicon example scanned over a tenth of a degree about the event
    of -1 -1 1 (its text)."""
    with open(os.path.join(EXAMPLES, "si222_cu.deck")) as f:
        return f.read().replace("\n-30. 30. 20.", "\n-29.95 -29.85 20.")


class PythonDynamical(unittest.TestCase):
    """talvo.run(dynamical=True): Result.dynamical holds the arrays of
    BASE.dynamical.csv and BASE.dynamical_beams.csv, also without a folder
    (then no file is made); surface= and thickness= are talvo's --surface
    and --thickness; bad values are ValueErrors, a neutron deck talvo's
    message."""

    def test_arrays_equal_the_tables_and_no_file_without_a_folder(self):
        deck = si222_event_deck()
        with tempfile.TemporaryDirectory() as folder:
            written = talvo.run(deck, directory=folder, dynamical=True)
            names, rows = read_csv(os.path.join(folder, "si222_cu.dynamical.csv"))
            beam_names, beam_rows = read_csv(os.path.join(folder, "si222_cu.dynamical_beams.csv"))
        self.assertEqual(names, ["psi", "r_sigma", "r_pi", "r_beam", "peak_sigma", "peak_pi", "beams",
                                 "h", "k", "l", "geometry", "r_averaged", "spread"])
        d = written.dynamical
        self.assertIsInstance(d, talvo.DynamicalScan)
        self.assertEqual(len(d), len(rows))
        column = {n: i for i, n in enumerate(names)}
        for name in ("psi", "r_sigma", "r_pi", "r_beam", "peak_sigma", "peak_pi", "r_averaged", "spread"):
            numpy.testing.assert_allclose(getattr(d, name), [float(r[column[name]]) for r in rows],
                                          rtol=1e-8, atol=1e-7 if name == "psi" else 0, err_msg=name)
        self.assertEqual(d.beams.tolist(), [int(r[column["beams"]]) for r in rows])
        self.assertEqual(d.hkl.shape, (len(rows), 3))
        self.assertEqual([list(map(int, r[7:10])) if r[7] else [0, 0, 0] for r in rows], d.hkl.tolist())
        self.assertEqual(d.geometry, [r[column["geometry"]] for r in rows])
        self.assertEqual(list(d.beam_table.dtype.names), beam_names)
        self.assertEqual(len(d.beam_table), len(beam_rows))
        numpy.testing.assert_allclose(d.beam_table["r_beam"], [float(r[6]) for r in beam_rows], rtol=1e-8)
        self.assertEqual(d.beam_table["h"].tolist(), [int(r[1]) for r in beam_rows])
        self.assertIn(("dynamical", os.path.join(folder, "si222_cu.dynamical.csv")), written.files)
        # The strongest point: the event of -1 -1 1.
        best = int(numpy.nanargmax(d.r_beam))
        self.assertEqual(d.hkl[best].tolist(), [-1, -1, 1])
        script = ("import json, sys, talvo\n"
                  "r = talvo.run(sys.stdin.read(), dynamical=True)\n"
                  "json.dump({'files': r.files, 'r_beam': r.dynamical.r_beam.tolist(),\n"
                  "           'rows': len(r.dynamical.beam_table), 'dynamical': r.summary['dynamical']}, sys.stdout)\n")
        with tempfile.TemporaryDirectory() as here, tempfile.TemporaryDirectory() as tmp:
            p = subprocess.run([sys.executable, "-c", script], cwd=here, env=dict(os.environ, TMPDIR=tmp),
                               input=deck, capture_output=True, text=True)
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertEqual(os.listdir(here), [])
            self.assertEqual(os.listdir(tmp), [])
        memory = json.loads(p.stdout)
        self.assertEqual(memory["files"], [])
        self.assertEqual(memory["r_beam"], d.r_beam.tolist())
        self.assertEqual(memory["rows"], len(d.beam_table))
        self.assertEqual(memory["dynamical"]["files"], {})
        self.assertEqual(memory["dynamical"]["psi_points"], len(d))

    def test_surface_and_thickness_as_the_options(self):
        deck = si222_event_deck()
        r = talvo.run(deck, dynamical=True, surface=(1, 1, 1), thickness=50)
        self.assertEqual(r.summary["dynamical"]["surface"], [1, 1, 1])
        self.assertTrue(r.summary["dynamical"]["surface_given"])
        self.assertEqual(r.summary["dynamical"]["thickness_um"], 50)
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "si.deck")
            with open(path, "w") as f:
                f.write(deck)
            p = subprocess.run([TALVO, "-q", "--dynamical", "--surface", "1", "1", "1", "--thickness", "50", "si.deck"],
                               cwd=folder, capture_output=True, text=True)
            self.assertEqual(p.returncode, 0, p.stderr)
            _, rows = read_csv(os.path.join(folder, "si222_cu.dynamical.csv"))
        numpy.testing.assert_allclose(r.dynamical.r_beam, [float(x[3]) if x[3] else numpy.nan for x in rows], rtol=1e-8)
        self.assertIsNone(talvo.run(deck).dynamical)

    def test_bad_values_and_a_neutron_deck(self):
        deck = si222_event_deck()
        for kwargs in ({"surface": (1, 1, 1)}, {"thickness": 5}, {"dynamical": True, "surface": (0, 0, 0)},
                       {"dynamical": True, "surface": (1, 1)}, {"dynamical": True, "thickness": -1}):
            with self.assertRaises(ValueError, msg=str(kwargs)):
                talvo.run(deck, **kwargs)
        with self.assertRaises(talvo.Error) as e:
            talvo.run(os.path.join(EXAMPLES, "nacl111_neutron.deck"), dynamical=True)
        self.assertIn("--dynamical computes the diffraction of X-rays; this deck is a neutron deck", str(e.exception))


class PythonNotebook(unittest.TestCase):
    """Result.plot draws the run page's curves and marks; the inline page
    is the run's page; the example notebook runs under nbconvert."""

    def test_plot_draws_the_scans_and_a_mark_per_event(self):
        try:
            import matplotlib
        except ImportError:
            self.skipTest("no matplotlib")
        matplotlib.use("Agg")
        r = talvo.run(os.path.join(EXAMPLES, "si222_cu_cad4.deck"))
        figure, axes = r.plot()
        lines = {l.get_label(): l for l in axes.get_lines()}
        numpy.testing.assert_array_equal(lines["calculated"].get_xdata(), r.scan.psi)
        numpy.testing.assert_array_equal(lines["calculated"].get_ydata(), r.scan.calculated)
        numpy.testing.assert_array_equal(lines["measured"].get_ydata(), r.scan.measured)
        marks = [c for c in axes.collections if c.get_label().startswith("event ")]
        drawn = sorted(float(s.vertices[0][0]) for c in marks for s in c.get_paths())
        self.assertEqual(drawn, sorted(float(p) for p in r.events["psi"]))
        self.assertEqual(axes.get_xlabel(), "psi (degrees)")
        self.assertIn("counts per second", axes.get_ylabel())

    def test_inline_page_is_the_run_page(self):
        import html as html_text
        with tempfile.TemporaryDirectory() as folder:
            p = subprocess.run([TALVO, "-q", "--html", "-o", folder, "si222_cu.deck"], cwd=EXAMPLES,
                               capture_output=True, text=True)
            self.assertEqual(p.returncode, 0, p.stderr)
            with open(os.path.join(folder, "si222_cu.html"), encoding="utf-8") as f:
                page = f.read()
        r = talvo.run(os.path.join(EXAMPLES, "si222_cu.deck"))
        data = re.compile(r'<script type="application/json" id="talvo-data">\n(.*?)\n</script>', re.S)
        ours, theirs = (json.loads(data.search(t).group(1)) for t in (r.html, page))
        # The same page but for the files the summary names (none here).
        theirs["summary"]["files"] = {}
        self.assertEqual(ours, theirs)
        self.assertEqual(data.sub("", r.html), data.sub("", page))
        inline = r._repr_html_()
        self.assertTrue(inline.startswith("<iframe "))
        srcdoc = re.search(r'srcdoc="([^"]*)"', inline).group(1)
        self.assertEqual(html_text.unescape(srcdoc), r.html)
        self.assertNotRegex(r.html, r'<script[^>]+src=|<link[^>]+href="?http')

    def test_inline_plan_page_is_the_map_page(self):
        import html.parser
        deck = os.path.join(EXAMPLES, "gaas200_sync.deck")
        with tempfile.TemporaryDirectory() as folder:
            p = subprocess.run([TALVO_SWEEP, "plan", deck, "--energy", "10.30:10.33:0.002", "--html", "--out",
                                folder], capture_output=True, text=True)
            self.assertEqual(p.returncode, 0, p.stderr)
            with open(os.path.join(folder, "map.html"), encoding="utf-8") as f:
                page = f.read()
        plan = talvo.plan(deck, energy_kev=(10.30, 10.33, 0.002))
        self.assertEqual(plan.html, page)

        class Frames(html.parser.HTMLParser):
            def __init__(self):
                super().__init__()
                self.frames = []

            def handle_starttag(self, tag, attrs):
                if tag == "iframe":
                    self.frames.append(dict(attrs))

        frames = Frames()
        frames.feed(plan._repr_html_())
        frames.close()
        self.assertEqual(len(frames.frames), 1)
        frame = frames.frames[0]
        self.assertEqual(frame["sandbox"], "allow-scripts")
        self.assertEqual(frame["srcdoc"], plan.html)
        data = re.search(r'<script type="application/json" id="talvo-data">\n(.*?)\n</script>', plan.html, re.S)
        shown = json.loads(data.group(1))
        self.assertEqual(shown["kind"], "psi-energy map")
        numpy.testing.assert_allclose(shown["energies"], plan.energy, rtol=1e-12)
        numpy.testing.assert_array_equal(numpy.array(shown["primary_intensity"], dtype=numpy.float32),
                                         plan.primary["intensity"])
        self.assertEqual(shown["map"]["psi_steps"], len(plan.psi))
        self.assertEqual(shown["windows"]["columns"], list(plan.windows.dtype.names))
        self.assertEqual(len(shown["windows"]["rows"]), len(plan.windows))
        self.assertEqual(shown["scale"]["kind"], plan.scale)
        self.assertNotRegex(plan.html, r'<script[^>]+src=|<link[^>]+href="?http')

    def test_example_notebook_runs_under_nbconvert(self):
        if shutil.which("jupyter-nbconvert") is None:
            self.skipTest("no jupyter-nbconvert")
        with tempfile.TemporaryDirectory() as folder:
            for name in ("notebook.ipynb", "silicon.cif"):
                shutil.copy(os.path.join(EXAMPLES, name), folder)
            environment = dict(os.environ)
            environment.pop("MPLBACKEND", None)   # the notebook's own inline backend
            p = subprocess.run(["jupyter-nbconvert", "--execute", "--to", "notebook", "--output", "ran.ipynb",
                                "notebook.ipynb"], cwd=folder, capture_output=True, text=True, env=environment)
            self.assertEqual(p.returncode, 0, p.stderr)
            with open(os.path.join(folder, "ran.ipynb")) as f:
                ran = json.load(f)
            outputs = [o for c in ran["cells"] if c["cell_type"] == "code" for o in c["outputs"]]
            self.assertEqual([o for o in outputs if o["output_type"] == "error"], [])
            kinds = {k for o in outputs for k in o.get("data", {})}
            self.assertIn("image/png", kinds)
            pages = ["".join(o["data"]["text/html"]) for o in outputs if "text/html" in o.get("data", {})]
            # The run's page, then the plan's.
            self.assertEqual(len(pages), 2)
            self.assertTrue(all("srcdoc=" in page for page in pages))
            self.assertIn('title="talvo psi-scan"', pages[0])
            self.assertIn('title="talvo psi-energy map"', pages[1])
            self.assertIn("psi-energy map", pages[1])
            text = "".join("".join(o.get("text", "")) for o in outputs)
            self.assertIn("[9.65] keV", text)
            self.assertIn("Plan(51 energies from 9.6 to 9.7 keV", text)
            self.assertIn("absolute scale, the primary being weak", text)
            for picture in ("notebook-scan.png", "notebook-plan.png"):
                self.assertTrue(os.path.getsize(os.path.join(folder, picture)) > 1000, picture)


class PythonErrors(unittest.TestCase):
    """Errors raise exceptions with the programs' one-line messages."""

    def program_message(self, command, cwd=None):
        p = subprocess.run(command, capture_output=True, text=True, cwd=cwd)
        self.assertNotEqual(p.returncode, 0)
        lines = [l for l in p.stderr.splitlines() if l]
        return p.returncode, lines

    def test_deck_error_has_the_program_message(self):
        with open(os.path.join(EXAMPLES, "si222_cu.deck"), encoding="latin-1") as f:
            lines = f.read().splitlines()
        lines = lines[:3] + ["this is not a number"] + lines[4:]
        with tempfile.TemporaryDirectory() as folder:
            deck = os.path.join(folder, "bad.deck")
            with open(deck, "w", encoding="latin-1") as f:
                f.write("\n".join(lines) + "\n")
            status, stderr = self.program_message([TALVO, "-q", "-o", folder, deck])
            self.assertEqual(status, 1)
            with self.assertRaises(talvo.DeckError) as c:
                talvo.run(deck, directory=folder)
            with self.assertRaises(talvo.DeckError) as checked:
                talvo.check_deck(deck)
        self.assertIn("talvo: " + str(c.exception), stderr)
        self.assertEqual((c.exception.status, checked.exception.status), (1, 1))
        self.assertIn(str(checked.exception), str(c.exception))

    def test_a_caught_error_prints_nothing_and_lines_become_warnings(self):
        # A DeckError caught by the caller is all that is said: nothing on
        # standard error.  A line the program writes there for a run that
        # ends well is a Python warning.
        script = (
            "import sys, warnings, talvo\n"
            "try:\n"
            "    talvo.run('bad line\\nx.ps\\n5.4 5.4 abc 90. 90. 90.\\nCu\\n')\n"
            "except talvo.DeckError as e:\n"
            "    print(e)\n"
            "with warnings.catch_warnings(record=True) as notes:\n"
            "    warnings.simplefilter('always')\n"
            "    talvo.run(sys.argv[1], refine='offset')\n"
            "print([str(n.message) for n in notes])\n")
        deck = os.path.join(EXAMPLES, "si222_cu.deck")
        p = subprocess.run([sys.executable, "-c", script, deck], capture_output=True, text=True)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stderr, "")
        with tempfile.TemporaryDirectory() as folder:
            program = subprocess.run([TALVO, "-q", "--refine", "offset", "-o", folder, deck], capture_output=True,
                                     text=True)
        self.assertEqual(p.stdout.splitlines(),
                         ["deck error: read-error in the third line of the input-file",
                          repr([program.stderr.strip()[len("talvo: "):]])])

    def test_a_file_not_written_is_an_output_error(self):
        # A folder where the profile file belongs: the run goes to its end
        # and names the file with its cause, as the program does.
        deck = os.path.join(EXAMPLES, "si222_cu.deck")
        with tempfile.TemporaryDirectory() as cli, tempfile.TemporaryDirectory() as py:
            for folder in (cli, py):
                os.mkdir(os.path.join(folder, "si222_cu.cal"))
            status, stderr = self.program_message([TALVO, "-q", "-o", cli, deck])
            self.assertEqual(status, 3)
            with self.assertRaises(talvo.OutputError) as c:
                talvo.run(deck, directory=py)
        self.assertIsInstance(c.exception, OSError)
        self.assertEqual(c.exception.status, 3)
        told = [l for l in stderr if "si222_cu.cal cannot be written" in l]
        self.assertEqual(len(told), 1, stderr)
        self.assertEqual(told[0].replace(cli, py), "talvo: " + str(c.exception))

    def test_unreadable_deck_and_structure_file(self):
        missing = os.path.join(tempfile.gettempdir(), "no-such-folder-talvo", "x.deck")
        status, stderr = self.program_message([TALVO, missing])
        self.assertEqual(status, 2)
        with self.assertRaises(talvo.Error) as c:
            talvo.run(missing)
        self.assertEqual(["talvo: " + str(c.exception)], stderr)
        cif = os.path.join(STRUCTURES, "silicon_origin1.cif")
        with self.assertRaises(talvo.Error) as c:
            talvo.run(cif)
        self.assertIn("is a CIF structure file, not a deck", str(c.exception))

    def test_bad_arguments(self):
        deck = os.path.join(EXAMPLES, "si222_cu.deck")
        for threads in (0, 257, -1, 1.5, "2", True, numpy.int64(0), numpy.float64(2)):
            with self.subTest(threads=threads):
                with self.assertRaises(ValueError) as c:
                    talvo.run(deck, threads=threads)
                self.assertIn("is not a whole number from 1 to 256", str(c.exception))
        for options, message in (({"refine": "offset,lattice"}, "refine: 'lattice' is none of offset, wavelength, cell"),
                                 ({"refine": ""}, "refine: '' is none of offset, wavelength, cell"),
                                 ({"refine": ["cell"], "peaks": False},
                                  "refine refines from the peak indexing, which peaks=False switches off")):
            with self.subTest(**{k: str(v) for k, v in options.items()}):
                with self.assertRaises(ValueError) as c:
                    talvo.run(deck, **options)
                self.assertEqual(str(c.exception), message)
        with self.assertRaises(talvo.Error) as c:
            talvo.run(deck, directory="/no/such/folder")
        self.assertEqual(str(c.exception), "output folder '/no/such/folder' does not exist or is not a folder")

    def test_integers_of_any_type_are_thread_counts(self):
        deck = os.path.join(EXAMPLES, "si222_cu.deck")
        plain = talvo.run(deck, threads=3)
        for threads in (numpy.int64(3), numpy.int32(3), numpy.uint8(3)):
            with self.subTest(threads=type(threads).__name__):
                numpy.testing.assert_array_equal(talvo.run(deck, threads=threads).events, plain.events)

    def test_a_path_with_a_nul_byte_is_no_path(self):
        # As Python's own open: ValueError, never a file of the name cut at
        # the NUL (here the example deck itself).
        deck = os.path.join(EXAMPLES, "si222_cu.deck")
        with self.assertRaises(ValueError):
            open(deck + "\0.x")
        cif = os.path.join(STRUCTURES, "silicon_origin1.cif")
        with tempfile.TemporaryDirectory() as folder:
            calls = [
                lambda: talvo.run(deck + "\0.x"),
                lambda: talvo.run(deck.encode() + b"\0.x"),
                lambda: talvo.run(deck, directory=folder + "\0x"),
                lambda: talvo.deck_from_structure(cif + "\0.x", (2, 2, 2)),
                lambda: talvo.deck_from_structure(cif, (2, 2, 2), plot="a\0.ps"),
            ]
            for i, call in enumerate(calls):
                with self.subTest(call=i):
                    with self.assertRaises(ValueError) as c:
                        call()
                    self.assertIn("embedded null byte", str(c.exception))
            self.assertEqual(os.listdir(folder), [])

    def test_deck_from_structure_errors(self):
        cif = os.path.join(STRUCTURES, "silicon_origin1.cif")
        status, stderr = self.program_message([TALVO_DECK, cif, "--primary", "2", "2", "2", "--mosaic", "20"])
        with self.assertRaises(ValueError) as c:
            talvo.deck_from_structure(cif, (2, 2, 2), mosaic=20)
        self.assertEqual(["talvo-deck: " + str(c.exception)], stderr)
        status, stderr = self.program_message([TALVO_DECK, cif, "--primary", "1", "0", "0"])
        with self.assertRaises(talvo.Error) as c:
            talvo.deck_from_structure(cif, (1, 0, 0))
        self.assertEqual(["talvo-deck: " + str(c.exception)], stderr)
        with self.assertRaises(TypeError):
            talvo.deck_from_structure(cif, (2, 2, 2), output="x.deck")


class PythonThreads(unittest.TestCase):
    """Decks made and run on two Python threads at once are those of serial calls."""

    JOBS = [
        ("rocksalt_ions.cif", (2, 0, 0), "Cu", {"psi": (-10, 10)}),
        ("monoclinic_p21n.cif", (0, 2, 0), "1.2", {"psi": (0, 15)}),
    ]

    def make_and_run(self, job, folder):
        name, primary, radiation, options = job
        deck = talvo.deck_from_structure(os.path.join(STRUCTURES, name), primary,
                                         radiation=radiation, **options)
        r = talvo.run(deck, directory=folder, threads=2)
        return deck, CLOCK.sub("", r.listing), r.events, r.scan.calculated

    def test_two_threads_give_the_serial_results(self):
        with tempfile.TemporaryDirectory() as root:
            folders = [os.path.join(root, str(i)) for i in range(2 * len(self.JOBS))]
            for folder in folders:
                os.mkdir(folder)
            together = [None] * len(self.JOBS)
            failures = []
            start = threading.Barrier(len(self.JOBS))

            def work(i):
                try:
                    start.wait()
                    together[i] = self.make_and_run(self.JOBS[i], folders[i])
                except Exception as e:  # reported by the test's thread
                    failures.append(e)

            threads = [threading.Thread(target=work, args=(i,)) for i in range(len(self.JOBS))]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            self.assertEqual(failures, [])
            for i, job in enumerate(self.JOBS):
                with self.subTest(structure=job[0]):
                    deck, listing, events, calculated = self.make_and_run(job, folders[len(self.JOBS) + i])
                    self.assertGreater(len(events), 0)
                    self.assertEqual(together[i][0], deck)
                    self.assertEqual(together[i][1], listing)
                    numpy.testing.assert_array_equal(together[i][2], events)
                    numpy.testing.assert_array_equal(together[i][3], calculated)


class PythonRunsAtOnce(unittest.TestCase):
    """Runs of several threads in one folder: each result is that run's own,
    and a run whose output files another run is writing is refused."""

    def deck_titled(self, title):
        with open(os.path.join(EXAMPLES, "si222_cu.deck"), encoding="latin-1") as f:
            lines = f.read().splitlines()
        return "\n".join([title] + lines[1:]) + "\n"

    def test_each_thread_gets_its_own_summary_or_is_refused(self):
        # Every deck writes si222_cu.*; their titles tell the runs apart.
        outcomes = []
        with tempfile.TemporaryDirectory() as folder:
            def work(n):
                for k in range(6):
                    title = "Silicon run %d.%d" % (n, k)
                    try:
                        r = talvo.run(self.deck_titled(title), directory=folder, threads=1)
                        outcomes.append((title, r.summary["title"], r.listing))
                    except talvo.Error as e:
                        outcomes.append((title, None, str(e)))
            workers = [threading.Thread(target=work, args=(n,)) for n in range(6)]
            for w in workers:
                w.start()
            for w in workers:
                w.join()
            self.assertEqual(sorted(os.listdir(folder)), ["si222_cu.cal", "si222_cu.events.csv",
                                                          "si222_cu.json", "si222_cu.ps", "si222_cu.scan.csv"])
        self.assertEqual(len(outcomes), 36)
        refusal = ("another run is writing the output files %s.* (it holds %s.lock): wait until it has "
                   "ended, or give this run another folder" % ((os.path.join(folder, "si222_cu"),) * 2))
        for title, summary_title, text in outcomes:
            if summary_title is None:
                self.assertEqual(text, refusal)
            else:
                self.assertEqual(summary_title, title)
                self.assertIn(title, text)
        self.assertTrue(any(t is not None for _, t, _ in outcomes))

    def test_refused_while_another_holds_the_lock(self):
        deck = os.path.join(EXAMPLES, "si222_cu.deck")
        with tempfile.TemporaryDirectory() as folder:
            lock = os.path.join(folder, "si222_cu.lock")
            with open(lock, "w") as held:
                fcntl.flock(held, fcntl.LOCK_EX)
                with self.assertRaises(talvo.Error) as c:
                    talvo.run(deck, directory=folder)
                self.assertIn("another run is writing the output files", str(c.exception))
                self.assertEqual(os.listdir(folder), ["si222_cu.lock"])
                # Another output base in the same folder is free.
                other = talvo.run(self.deck_titled("Silicon").replace("si222_cu.ps", "other.ps", 1),
                                  directory=folder)
                self.assertEqual(other.summary["title"], "Silicon")
            os.unlink(lock)   # the lock ends with its file's closing
            r = talvo.run(deck, directory=folder)
            self.assertEqual(r.summary["status"], "ok")
            self.assertNotIn("si222_cu.lock", os.listdir(folder))


class PythonInterrupt(unittest.TestCase):
    """Ctrl-C (SIGINT) during a run ends it: KeyboardInterrupt, no result
    files, the folder free for the next run."""

    def test_sigint_ends_the_run(self):
        deck = os.path.join(SOURCE, "bench", "cubic25_mo.deck")
        with open(deck, encoding="latin-1") as f:
            text = f.read().replace("bench/cubic25_mo.ps", "cubic.ps", 1)
        with tempfile.TemporaryDirectory() as folder:
            # The engine reads its deck from a FIFO: the signal comes once
            # it has the deck, while it runs.
            fifo = os.path.join(folder, "cubic.deck")
            os.mkfifo(fifo)

            def feed():
                with open(fifo, "w", encoding="latin-1") as f:
                    f.write(text)
                os.kill(os.getpid(), signal.SIGINT)

            feeder = threading.Thread(target=feed)
            feeder.start()
            try:
                with self.assertRaises(KeyboardInterrupt):
                    talvo.run(fifo, directory=folder)
            finally:
                feeder.join()
            self.assertEqual(os.listdir(folder), ["cubic.deck"])
            os.unlink(fifo)
            r = talvo.run(os.path.join(EXAMPLES, "si222_cu.deck"), directory=folder)
            self.assertEqual(r.summary["status"], "ok")


class PythonInstructionSet(unittest.TestCase):
    """simd= chooses the instruction set of the vector sums for run,
    simulate, count_events, index_scan and plan (None: TALVO_SIMD, read as
    talvo reads it); the results are the same on every one, and the summary
    names the one that ran."""

    def test_scalar_and_the_best_give_the_same_results(self):
        deck = os.path.join(EXAMPLES, "si222_cu_cad4.deck")
        best = talvo.run(deck, simd="auto")
        scalar = talvo.run(deck, simd="scalar")
        self.assertEqual(scalar.summary["simd"], "scalar")
        self.assertNotEqual(best.summary["simd"], "scalar")
        numpy.testing.assert_array_equal(best.events, scalar.events)
        numpy.testing.assert_array_equal(best.scan.calculated, scalar.scan.calculated)
        self.assertEqual(repr(best.peaks.tolist()), repr(scalar.peaks.tolist()))   # NaN where no event
        self.assertEqual(CLOCK.sub("", best.listing), CLOCK.sub("", scalar.listing))
        self.assertEqual(dict(best.summary, simd=""), dict(scalar.summary, simd=""))
        for name in ("pass", "h", "k", "l", "psi", "intensity"):
            numpy.testing.assert_array_equal(talvo.count_events(deck, simd="scalar")[name],
                                             talvo.count_events(deck)[name])
        self.assertEqual(talvo.index_scan(deck, simd="scalar").indexing, talvo.index_scan(deck).indexing)
        gaas = os.path.join(EXAMPLES, "gaas200_sync.deck")
        plans = [talvo.plan(gaas, energy_kev=(10.30, 10.31, 0.002), simd=simd) for simd in ("scalar", None)]
        numpy.testing.assert_array_equal(plans[0].map, plans[1].map)
        numpy.testing.assert_array_equal(plans[0].events, plans[1].events)
        numpy.testing.assert_array_equal(plans[0].windows, plans[1].windows)
        r = talvo.simulate(os.path.join(EXAMPLES, "silicon.cif"), (2, 2, 2), energy_kev=9.65, simd="scalar")
        self.assertEqual(r.summary["simd"], "scalar")

    def test_talvo_simd_of_the_environment_is_honoured(self):
        script = ("import json, sys, talvo\n"
                  "r = talvo.run(sys.argv[1])\n"
                  "print(json.dumps(r.summary['simd']))\n")
        deck = os.path.join(EXAMPLES, "si222_cu.deck")
        for value, expected in (("scalar", "scalar"), ("sse4", "sse4")):
            p = subprocess.run([sys.executable, "-W", "error", "-c", script, deck],
                               env=dict(os.environ, TALVO_SIMD=value), capture_output=True, text=True)
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertEqual(json.loads(p.stdout), expected)
        # A value that names none: talvo's line as a warning, and the best.
        p = subprocess.run([sys.executable, "-c", script, deck], env=dict(os.environ, TALVO_SIMD="avx9"),
                           capture_output=True, text=True)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertNotEqual(json.loads(p.stdout), "avx9")
        self.assertIn('UserWarning: TALVO_SIMD="avx9" is not an instruction set of this build (auto, ', p.stderr)
        self.assertNotIn("talvo: TALVO_SIMD", p.stderr)

    def test_a_name_none_has_is_a_value_error(self):
        deck = os.path.join(EXAMPLES, "si222_cu.deck")
        message = 'the instruction set "avx9" is not an instruction set of this build (auto, '
        calls = [lambda: talvo.run(deck, simd="avx9"), lambda: talvo.count_events(deck, simd="avx9"),
                 lambda: talvo.index_scan(deck, simd="avx9"),
                 lambda: talvo.plan(deck, energy_kev=(10.3, 10.31, 0.01), simd="avx9"),
                 lambda: talvo.simulate(os.path.join(EXAMPLES, "silicon.cif"), (2, 2, 2), simd="avx9")]
        for call in calls:
            with self.assertRaises(ValueError) as caught:
                call()
            self.assertTrue(str(caught.exception).startswith(message), str(caught.exception))
        with self.assertRaises(ValueError):
            talvo.run(deck, simd=2)


class PythonPlanInterrupt(unittest.TestCase):
    """Ctrl-C (SIGINT) during a long plan ends it between energies:
    KeyboardInterrupt, no table kept in its folder, the folder free for the
    next plan."""

    def test_sigint_ends_the_plan(self):
        deck = os.path.join(EXAMPLES, "gaas200_sync.deck")
        with tempfile.TemporaryDirectory() as folder:
            out = os.path.join(folder, "plan")
            # 4001 energies on one thread: many seconds of work; the signal
            # comes once the plan has begun.
            timer = threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT))
            timer.start()
            try:
                with self.assertRaises(KeyboardInterrupt):
                    talvo.plan(deck, energy_kev=(10.0, 12.0, 0.0005), out=out, threads=1)
            finally:
                timer.cancel()
            kept = os.listdir(out) if os.path.isdir(out) else []
            for table in ("events.csv", "primary.csv", "map.csv", "windows.csv", "map.ps"):
                self.assertNotIn(table, kept)
            p = talvo.plan(deck, energy_kev=(10.30, 10.31, 0.002), out=out)
            self.assertIn(os.path.join(out, "windows.csv"), p.files)
        # Without a folder too.
        timer = threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT))
        timer.start()
        try:
            with self.assertRaises(KeyboardInterrupt):
                talvo.plan(deck, energy_kev=(10.0, 12.0, 0.0005), threads=1)
        finally:
            timer.cancel()


class PythonInstall(unittest.TestCase):
    """cmake --install into a fresh prefix: the package imports from its
    site folder with Debian's python3."""

    def test_the_stub_names_what_the_package_has(self):
        # The stub beside the package (__init__.pyi) parses, names every
        # public name of the package, and the fields it gives DeckValues
        # are those of a checked deck.
        import ast
        stub_path = os.path.join(os.path.dirname(talvo.__file__), "__init__.pyi")
        with open(stub_path) as f:
            stub = ast.parse(f.read())
        named = {n.name for n in stub.body if isinstance(n, (ast.ClassDef, ast.FunctionDef))}
        self.assertEqual(set(talvo.__all__) - named, set())
        fields = [n.target.id for c in stub.body if isinstance(c, ast.ClassDef) and c.name == "DeckValues"
                  for n in c.body if isinstance(n, ast.AnnAssign)]
        self.assertGreater(len(fields), 0)
        v = talvo.check_deck(os.path.join(EXAMPLES, "si222_cu.deck"))
        for name in fields:
            self.assertTrue(hasattr(v, name), name)
        self.assertEqual(sorted(fields), sorted(n for n in dir(v) if not n.startswith("_")))

    def test_import_after_install(self):
        build = os.environ.get("TALVO_BUILD_DIR")
        if not build:
            self.skipTest("TALVO_BUILD_DIR is not set")
        with tempfile.TemporaryDirectory() as prefix:
            p = subprocess.run(["cmake", "--install", build, "--prefix", prefix], capture_output=True, text=True)
            self.assertEqual(p.returncode, 0, p.stderr)
            site = os.path.join(prefix, "lib", "python3", "dist-packages")
            env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
            env["PYTHONPATH"] = site
            deck = os.path.join(EXAMPLES, "si222_cu.deck")
            p = subprocess.run(["/usr/bin/python3", "-c",
                                "import sys, talvo; print(talvo.__file__); print(len(talvo.run(sys.argv[1]).events))",
                                deck], capture_output=True, text=True, env=env, cwd=prefix)
            self.assertEqual(p.returncode, 0, p.stderr)
            where, events = p.stdout.split()
            self.assertTrue(where.startswith(site), where)
            self.assertGreater(int(events), 0)

    def test_import_from_the_debian_package(self):
        # The package of the same build (cpack), unpacked: Debian's python3
        # imports the module from its /usr/lib/python3/dist-packages.
        build = os.environ.get("TALVO_BUILD_DIR")
        if not build or shutil.which("cpack") is None or shutil.which("dpkg-deb") is None:
            self.skipTest("no build folder, cpack or dpkg-deb")
        with tempfile.TemporaryDirectory() as folder:
            p = subprocess.run(["cpack", "--config", os.path.join(build, "CPackConfig.cmake"), "-B", folder],
                               capture_output=True, text=True)
            self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
            debs = glob.glob(os.path.join(folder, "*.deb"))
            self.assertEqual(len(debs), 1)
            root = os.path.join(folder, "root")
            subprocess.run(["dpkg-deb", "-x", debs[0], root], check=True)
            site = os.path.join(root, "usr", "lib", "python3", "dist-packages")
            env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
            env["PYTHONPATH"] = site
            p = subprocess.run(["/usr/bin/python3", "-c", "import talvo; print(talvo.__file__)"],
                               capture_output=True, text=True, env=env, cwd=folder)
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertTrue(p.stdout.startswith(site), p.stdout)


if __name__ == "__main__":
    if talvo is None:
        print("the module talvo is not built: %s" % IMPORT_ERROR)
        sys.exit(77)
    unittest.main()
