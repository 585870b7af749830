"""talvo in Python: psi-scan simulation of multiple diffraction.

The same engine as the program talvo, run inside the interpreter:

    >>> import talvo
    >>> r = talvo.run("examples/si222_cu_cad4.deck")
    >>> r.events["psi"], r.scan.calculated, r.summary["primary"]

``run`` returns a :class:`Result`; ``deck_from_structure`` makes the deck of
a structure file as talvo-deck does; ``simulate`` goes from a structure file
or a deck to a :class:`Result` in one call:

    >>> r = talvo.simulate("examples/silicon.cif", (2, 2, 2), energy_kev=9.65)

``plan`` makes the plan of talvo-sweep plan over an energy range, its
tables in a :class:`Plan`:

    >>> p = talvo.plan("examples/gaas200_sync.deck", energy_kev=(10.30, 10.40, 0.002))
    >>> p.windows, p.map, p.plot()

Errors raise :class:`talvo.Error` (or ValueError for a bad argument) with
the programs' one-line messages.
"""

import html
import json
import operator
import os
import warnings

import numpy

from . import _talvo

__all__ = ["run", "simulate", "plan", "index_scan", "edit_deck", "check_deck", "count_events", "deck_from_structure",
           "Result", "Scan", "DynamicalScan", "Plan", "Table", "Indexing", "DeckValues", "Error", "DeckError",
           "OutputError"]

DeckValues = _talvo.DeckValues

__version__ = _talvo.version


# The error of the engine, registered once by the extension: Error, with
# its kinds DeckError (the run ended on an error of the deck or of its data,
# talvo's exit status 1) and OutputError (an output file could not be
# written, exit status 3; also an OSError).  Each carries the program's
# one-line message and, where the engine raised it, status.
Error = _talvo.Error
DeckError = _talvo.DeckError
OutputError = _talvo.OutputError


class Scan:
    """The scan of BASE.scan.csv: psi (degrees), calculated and measured
    (NaN where nothing was measured; None without a measured scan), numpy
    float32 arrays."""

    def __init__(self, psi, calculated, measured):
        self.psi = psi
        self.calculated = calculated
        self.measured = measured

    def __len__(self):
        return len(self.psi)

    def __repr__(self):
        return "Scan(%d points%s)" % (len(self.psi), ", measured" if self.measured is not None else "")


class DynamicalScan:
    """The dynamical psi-scan of a perfect crystal (run with dynamical=True):
    the columns of BASE.dynamical.csv as numpy arrays, one entry per psi of
    the refined grid.

    psi          degrees
    r_sigma, r_pi, r_beam
                 the primary's integrated reflectivity (microradians) for
                 sigma and pi incidence and the deck's radiation; NaN where
                 the incident beam would enter through the back face
    peak_sigma, peak_pi
                 the largest point reflectivity
    beams        the number of beams (0 where not computed)
    hkl          n x 3 int array: the secondary beam of largest flux
                 (0 0 0 where none leaves)
    geometry     list of "bragg", "laue" or "back"
    r_averaged   r_beam averaged over the deck's divergence normal to the
                 scattering plane and its wavelength band (microradians)
    spread       the standard deviation of that spread in psi (degrees)
    beam_table   structured array, the rows of BASE.dynamical_beams.csv:
                 psi, h, k, l, r_sigma, r_pi, r_beam (each secondary beam's
                 integrated flux leaving the crystal, microradians)
    """

    _COLUMNS = ("psi", "r_sigma", "r_pi", "r_beam", "peak_sigma", "peak_pi", "beams", "hkl", "geometry",
                "r_averaged", "spread")

    def __init__(self, arrays):
        for name in self._COLUMNS:
            setattr(self, name, arrays[name])
        table = arrays["beam_table"]
        self.beam_table = _structured([(name, table[name]) for name in
                                       ("psi", "h", "k", "l", "r_sigma", "r_pi", "r_beam")])

    def __len__(self):
        return len(self.psi)

    def __repr__(self):
        return "DynamicalScan(%d points, %d secondary beam rows)" % (len(self.psi), len(self.beam_table))


class Result:
    """What a run gives.

    events   numpy structured array, the columns and names of BASE.events.csv
    scan     :class:`Scan` (psi, calculated, measured)
    summary  dict, the content of BASE.json
    listing  str, the listing
    peaks    numpy structured array, the table of BASE.peaks.csv when a
             measured scan was indexed, else None
    files    list of (kind, path) of the files the run wrote
    html     str, the run's interactive page (the text of BASE.html,
             self-contained); shown inline in a notebook
    dynamical  :class:`DynamicalScan` of a run with dynamical=True, else
             None
    """

    def __init__(self, events, scan, summary, listing, peaks, files, html=None, dynamical=None):
        self.dynamical = dynamical
        self.events = events
        self.scan = scan
        self.summary = summary
        self.listing = listing
        self.peaks = peaks
        self.files = files
        self.html = html

    def _repr_html_(self):
        """The interactive page inline (Jupyter): the page in a frame of its
        own, its script and data within it, nothing fetched."""
        if not self.html:
            return None
        return ('<iframe title="talvo psi-scan" style="width:100%%;height:640px;border:0" '
                'sandbox="allow-scripts" srcdoc="%s"></iframe>' % html.escape(self.html, quote=True))

    def plot(self, ax=None):
        """The scan as the run's page draws it, with matplotlib: the
        calculated scan, the measured one where there is one, and a mark at
        the psi of each listed event (by direction, i-o or o-i; dashed for
        the second pass of a doublet).  ax: the matplotlib Axes to draw in;
        None: a new figure.  Returns (figure, axes)."""
        try:
            import matplotlib.pyplot as pyplot
        except ImportError as e:
            raise ImportError("Result.plot needs matplotlib (Debian: python3-matplotlib)") from e
        if ax is None:
            figure, ax = pyplot.subplots(figsize=(9, 4.5))
        else:
            figure = ax.figure
        s = self.scan
        ax.plot(s.psi, s.calculated, color="#1f4e9c", linewidth=1.2, label="calculated")
        if s.measured is not None:
            ax.plot(s.psi, s.measured, ".", color="#444444", markersize=2.5, label="measured")
        top = ax.get_xaxis_transform()   # x in psi, y in the axes' height
        colours = {"i-o": "#c0392b", "o-i": "#2e8b57"}
        for direction, colour in colours.items():
            for number in (1, 2):
                chosen = (self.events["direction"] == direction) & (self.events["pass"] == number)
                if not chosen.any():
                    continue
                label = "event %s%s" % (direction, "" if number == 1 else ", pass 2")
                ax.vlines(self.events["psi"][chosen], 0.9, 1.0, transform=top, colors=colour,
                          linestyles="solid" if number == 1 else "dashed", linewidth=1, label=label)
        ax.set_xlabel("psi (degrees)")
        ax.set_ylabel("intensity (counts per second)")
        if s.psi is not None and len(s.psi):
            ax.set_xlim(float(s.psi[0]), float(s.psi[-1]))
        title = (self.summary or {}).get("title")
        if title:
            ax.set_title(title.strip())
        ax.legend(loc="upper left", bbox_to_anchor=(1.01, 1.0), fontsize="small", frameon=False)
        figure.tight_layout()
        return figure, ax

    def __repr__(self):
        return "Result(%d events, %d scan points%s)" % (
            len(self.events), len(self.scan), ", peaks indexed" if self.peaks is not None else "")

    def to_pandas(self):
        """The tables as pandas DataFrames: a dict with "events", "scan" and,
        when indexed, "peaks".  Needs pandas (python3-pandas)."""
        try:
            import pandas
        except ImportError as e:
            raise ImportError("Result.to_pandas needs pandas (Debian: python3-pandas)") from e
        scan = {"psi": self.scan.psi, "calculated": self.scan.calculated}
        if self.scan.measured is not None:
            scan["measured"] = self.scan.measured
        out = {"events": pandas.DataFrame(self.events), "scan": pandas.DataFrame(scan)}
        if self.peaks is not None:
            out["peaks"] = pandas.DataFrame(self.peaks)
        return out


def _structured(columns):
    """(name, values) pairs to a structured array: numbers keep their
    dtype, strings become unicode of their longest length."""
    arrays = []
    for name, values in columns:
        if isinstance(values, numpy.ndarray):
            arrays.append((name, values))
        else:
            width = max([len(v) for v in values] + [1])
            arrays.append((name, numpy.array(values, dtype="U%d" % width)))
    dtype = [(name, a.dtype) for name, a in arrays]
    n = len(arrays[0][1]) if arrays else 0
    out = numpy.empty(n, dtype=dtype)
    for name, a in arrays:
        out[name] = a
    return out


def _table(text):
    """A CSV table of the program (no quoted fields) as a structured array:
    a column of whole numbers without empty fields is int64, a column of
    numbers float64 (NaN where a field is empty), any other column str."""
    lines = [l for l in text.splitlines() if l]
    if not lines:
        return None
    names = lines[0].split(",")
    rows = [l.split(",") for l in lines[1:]]
    columns = []
    for i, name in enumerate(names):
        fields = [r[i] if i < len(r) else "" for r in rows]
        present = [f for f in fields if f != ""]
        try:
            ints = [int(f) for f in present]
            if len(present) == len(fields):
                columns.append((name, numpy.array(ints, dtype=numpy.int64)))
                continue
        except ValueError:
            pass
        try:
            columns.append((name, numpy.array([float(f) if f != "" else numpy.nan for f in fields],
                                              dtype=numpy.float64)))
            continue
        except ValueError:
            pass
        columns.append((name, fields))
    return _structured(columns)


def _path(path, what):
    """A path argument as a str; ValueError for one with a NUL byte (no
    file has such a name), as Python's own open raises."""
    path = os.fspath(path)
    if isinstance(path, bytes):
        path = os.fsdecode(path)
    if "\0" in path:
        raise ValueError("%s: embedded null byte" % what)
    return path


def _thread_count(threads):
    """threads as the engine takes it: 0 for None, else a whole number
    (an int or any integer type, numpy's among them) from 1 to 256."""
    if threads is None:
        return 0
    limit = _talvo.max_threads
    try:
        if isinstance(threads, bool):
            raise TypeError
        n = operator.index(threads)
    except TypeError:
        n = None
    if n is None or not 1 <= n <= limit:
        raise ValueError("threads=%s is not a whole number from 1 to %d" % (threads, limit))
    return n


def _instruction_set(simd, stacklevel=3):
    """simd as the engine takes it: None for TALVO_SIMD of the environment,
    read as talvo reads it (a value that names no instruction set of this
    build and processor: a warning, and the best one); else the name of one
    ("avx2", "scalar", "auto", ...), ValueError with talvo's message for a
    name this build does not compile or this processor lacks."""
    if simd is None:
        name, warning = _talvo.instruction_set_setting(os.environ.get("TALVO_SIMD"))
        if warning:
            warnings.warn(warning, stacklevel=stacklevel)
        return name
    if not isinstance(simd, str):
        raise ValueError("simd must be the name of an instruction set (such as 'avx2' or 'scalar'), not %s"
                         % type(simd).__name__)
    _talvo.instruction_set(simd)
    return simd


def _deck_source(deck):
    """(path, text) of the deck argument: a path (str or os.PathLike) or
    the deck's text (a str of more than one line)."""
    if isinstance(deck, bytes):
        deck = deck.decode("latin-1")
    if isinstance(deck, os.PathLike):
        return _path(deck, "deck"), ""
    if not isinstance(deck, str):
        raise TypeError("deck must be a path or the deck's text, not %s" % type(deck).__name__)
    if "\n" in deck:
        return "", deck
    if not deck:
        raise ValueError("the deck name is empty")
    return _path(deck, "deck"), ""


def run(deck, *, energy_kev=None, wavelength=None, primary=None, psi=None, steps_per_degree=None,
        azimuthal_reference=None, polarization=None, dispersion=None, directory=None, threads=None,
        peaks=True, refine=None, dynamical=False, surface=None, thickness=None, simd=None):
    """Runs a deck and returns its :class:`Result`.

    deck       the deck file (a path) or the deck's text
    energy_kev, wavelength, primary, psi, steps_per_degree,
    azimuthal_reference, polarization, dispersion
               the deck edited before the run as talvo's options of the
               same names edit it (see :func:`edit_deck`); the listing
               shows the deck as run
    directory  the folder the output files are written into (as talvo -o,
               with talvo --csv's tables and summary); None: no file at all
               is written, the results are the same
    threads    threads of the event search (as TALVO_THREADS: 1 to 256);
               None: TALVO_THREADS, or else every core
    peaks      index the peaks of a measured scan (as without --no-peaks)
    refine     the parameters the peak indexing refines, as talvo --refine:
               "offset,cell" or a list such as ["offset", "wavelength"];
               None: the offset alone.  Whether the refined values can be
               trusted, and why not: summary["peak_indexing"]["trusted"]
               and ["reason"]
    dynamical  also the psi-scan of a perfect crystal from the N-beam
               dynamical theory, as talvo --dynamical: Result.dynamical
               (and with a directory its tables and page)
    surface    with dynamical: the entrance surface's plane (h, k, l);
               None: the primary's (the symmetric Bragg case)
    thickness  with dynamical: a plate this many micrometres thick; None:
               a semi-infinite crystal
    simd       the instruction set of the vector sums, as TALVO_SIMD takes
               it ("avx3", "avx2", "sse4", "ssse3", "scalar", "auto"); None:
               TALVO_SIMD, or else the best one the processor has.  The
               results are the same on every one; summary["simd"] names it

    The measured-data file a deck names is taken relative to the deck
    file's folder (relative to the current folder for a deck given as
    text).  The interpreter is free for other threads while the engine
    runs.  Raises DeckError, OutputError or Error with the program's
    message; Error also when another run is writing the same output files
    in directory (it holds BASE.lock); KeyboardInterrupt when Ctrl-C stops
    the run.
    """
    # The reference is the run's own setting, as talvo's option is; the
    # other edits change the deck's text.
    edits = dict(energy_kev=energy_kev, wavelength=wavelength, primary=primary, psi=psi,
                 steps_per_degree=steps_per_degree, polarization=polarization, dispersion=dispersion)
    if azimuthal_reference is not None:
        azimuthal_reference = tuple(float(x) for x in azimuthal_reference)
        if len(azimuthal_reference) != 3:
            raise ValueError("azimuthal_reference: expected three components (h, k, l)")
    path, text = _deck_source(deck)
    threads = _thread_count(threads)
    simd = _instruction_set(simd)
    if refine is not None and not isinstance(refine, str):
        refine = ",".join(refine)
    input_dir = os.path.dirname(os.path.abspath(path)) if path else ""
    if directory is not None:
        directory = _path(directory, "directory")
        if not os.path.isdir(directory):
            raise Error("output folder '%s' does not exist or is not a folder" % directory)
    if not dynamical and (surface is not None or thickness is not None):
        raise ValueError("%s needs dynamical=True" % ("surface" if surface is not None else "thickness"))
    if surface is not None:
        surface = _triple(surface, "surface", int)
        if surface == [0, 0, 0]:
            raise ValueError("surface 0 0 0 is no plane")
    thickness_um = 0.0
    if thickness is not None:
        thickness_um = float(thickness)
        if not 0.0 < thickness_um < 1e7:
            raise ValueError("thickness=%s: a plate's thickness must lie in (0, 1e7) micrometres" % thickness)
    source = _edited(_talvo.deck_of(path, text, input_dir), **edits)
    if azimuthal_reference is not None:
        _talvo.check_azimuthal_reference(source, azimuthal_reference)
    r = _talvo.run(source, directory, threads, bool(peaks), refine, azimuthal_reference, bool(dynamical), surface,
                   thickness_um, simd)
    # The run's lines for the user as Python warnings; the peak indexing's
    # line of the files it wrote is in the summary and the files; a failure
    # has been raised with its message alone.
    for line in r.messages.decode("utf-8", errors="replace").splitlines():
        if line and not line.startswith(" peak indexing:"):
            warnings.warn(line[len("talvo: "):] if line.startswith("talvo: ") else line, stacklevel=2)
    # The summary of this run, as it made BASE.json (never read back from a
    # file, which another run may have replaced meanwhile).
    summary = json.loads(r.summary.decode("utf-8")) if r.summary else None
    peaks_table = _table(r.peaks_table) if r.peaks_table else None
    scan = Scan(r.psi, r.calculated, r.measured)
    return Result(events=_structured(r.events), scan=scan, summary=summary,
                  listing=r.listing.decode("utf-8", errors="replace"), peaks=peaks_table,
                  files=[tuple(f) for f in r.files],
                  html=r.html_page.decode("utf-8", errors="replace") or None,
                  dynamical=DynamicalScan(r.dynamical) if r.dynamical is not None else None)


def _triple(value, what, kind):
    """Three numbers of kind (int or float) from a sequence; ValueError else."""
    try:
        items = list(value)
    except TypeError:
        items = None
    if items is None or len(items) != 3:
        raise ValueError("%s must be three numbers (h, k, l)" % what)
    if kind is int:
        try:
            return [operator.index(v) for v in items]
        except TypeError:
            raise ValueError("%s must be three whole numbers (h, k, l)" % what) from None
    return [float(v) for v in items]


def _edited(source, energy_kev=None, wavelength=None, primary=None, psi=None, steps_per_degree=None,
            azimuthal_reference=None, polarization=None, dispersion=None):
    """The engine's deck with the edits of talvo's options applied."""
    if primary is not None:
        primary = _triple(primary, "primary", int)
    if azimuthal_reference is not None:
        azimuthal_reference = _triple(azimuthal_reference, "azimuthal_reference", float)
    if psi is not None:
        try:
            start, stop = psi
        except (TypeError, ValueError):
            raise ValueError("psi must be a pair (FROM, TO) in degrees") from None
        psi = (float(start), float(stop))
    if polarization is not None and not isinstance(polarization, str):
        raise ValueError("polarization must be 'sigma' or 'pi'")
    dispersion = "" if dispersion is None else _path(dispersion, "dispersion")
    numbers = [None if v is None else float(v) for v in (energy_kev, wavelength, steps_per_degree)]
    if (all(v is None for v in numbers) and primary is None and psi is None and azimuthal_reference is None
            and polarization is None and not dispersion):
        return source
    return _talvo.edit_deck(source, numbers[0], numbers[1], primary, psi, numbers[2], azimuthal_reference,
                            polarization, dispersion)


def edit_deck(deck, *, energy_kev=None, wavelength=None, primary=None, psi=None, steps_per_degree=None,
              azimuthal_reference=None, polarization=None, dispersion=None):
    """The deck (a path or its text) edited as talvo's options edit it,
    as text:

    energy_kev          photon energy in keV: a monochromated X-ray line (a
                        tube's deck gets line 4 form 1 with a Si 1 1 1
                        monochromator), f' and f'' of each type at it
    wavelength          the same by the wavelength in Angstrom (the only one
                        a neutron deck takes)
    primary             (h, k, l) of the primary reflection
    psi                 (FROM, TO) in degrees
    steps_per_degree    steps of the profile grid per degree
    azimuthal_reference (h, k, l), reals: psi counted from this
                        reciprocal-lattice direction's part normal to the
                        primary
    polarization        "sigma" or "pi"
    dispersion          a file of f', f'' ("energy_keV type f' f''" lines)
                        instead of Cromer-Liberman at the new energy

    Raises ValueError with talvo's one-line message for an edit that does
    not fit the deck."""
    return _edited(_deck(deck), energy_kev=energy_kev, wavelength=wavelength, primary=primary, psi=psi,
                   steps_per_degree=steps_per_degree, azimuthal_reference=azimuthal_reference,
                   polarization=polarization, dispersion=dispersion).text


_STRUCTURE_ENDINGS = (".cif", ".mmcif", ".pdb", ".ent")


def _is_structure(source):
    """A path (not a deck's text) whose name ends as a structure file's."""
    if isinstance(source, str) and "\n" in source:
        return False
    if not isinstance(source, (str, os.PathLike)):
        return False
    name = os.fsdecode(os.fspath(source)).lower()
    if name.endswith(".gz"):
        name = name[:-3]
    return name.endswith(_STRUCTURE_ENDINGS)


def simulate(structure_or_deck, primary=None, *, energy_kev=None, wavelength=None, psi=None,
             azimuthal_reference=None, polarization=None, directory=None, threads=None, simd=None):
    """A :class:`Result` in one call, from a structure file (CIF, mmCIF,
    PDB, plain or gzipped: the deck talvo-deck makes for it and primary,
    its psi range when psi is given) or from a deck (a path or its text).

    The other keywords edit the deck before the run as :func:`run`'s do;
    primary is required for a structure file and edits a deck's primary.
    directory, threads and simd as for :func:`run`.  The same as talvo-deck
    STRUCTURE --primary H K L [--psi FROM TO] then talvo --energy KEV ...
    """
    simd = _instruction_set(simd)   # once, for the deck's quick count and the run
    deck = structure_or_deck
    edits = dict(energy_kev=energy_kev, wavelength=wavelength, azimuthal_reference=azimuthal_reference,
                 polarization=polarization)
    if _is_structure(deck):
        if primary is None:
            raise ValueError("simulate: a structure file needs the primary reflection (h, k, l)")
        options = {} if psi is None else {"psi": psi}
        deck = deck_from_structure(deck, primary, simd=simd, **options)
    else:
        edits.update(primary=primary, psi=psi)
    return run(deck, directory=directory, threads=threads, simd=simd, **edits)


def _deck(deck):
    path, text = _deck_source(deck)
    return _talvo.deck_of(path, text, os.path.dirname(os.path.abspath(path)) if path else "")


def check_deck(deck):
    """The deck (a path or its text) read and checked as a run reads it
    before its first pass, without opening any file: a :class:`DeckValues`
    (title, wavelength, second_wavelength, cell_lengths, cell_angles,
    space_group, primary, psi_start, psi_end, steps_per_degree,
    listing_threshold, ...).  Raises DeckError with the message the run
    would end on."""
    return _talvo.check_deck(_deck(deck))


def count_events(deck, threads=None, simd=None):
    """The event positions the event search finds near the deck's psi
    range, pass by pass, without listing them or writing any file: a dict
    of numpy arrays "pass", "h", "k", "l", "psi", "intensity".  A run lists
    those at or above the listing threshold within the psi range.  threads
    and simd as for :func:`run`."""
    return _talvo.count_events(_deck(deck), _thread_count(threads), _instruction_set(simd)).positions


def deck_from_structure(path, primary, radiation="Cu", *, simd=None, **options):
    """The deck talvo-deck writes for the structure file path (CIF, mmCIF,
    PDB, plain or gzipped) and the primary reflection (h, k, l).

    The options are talvo-deck's, as keywords (a dash of the option is an
    underscore here; an option of two values takes a pair): energy,
    psi=(FROM, TO), steps_per_degree, block, drumin, divergence=(PAR, NORM),
    crystal_radius, mosaic_block, mosaic, interference, plot, title, ub (a
    file).  energy_kev or wavelength replaces the default radiation.  talvo-deck's warnings
    become Python warnings (UserWarning).  simd: the instruction set of
    the quick count of the listing threshold, as for :func:`run` (the deck
    is the same on every one).  Raises ValueError for a bad option, Error
    when the file makes no deck.
    """
    simd = _instruction_set(simd)
    try:
        h, k, l = primary
    except (TypeError, ValueError):
        raise ValueError("primary must be three whole numbers (h, k, l)") from None
    if "energy_kev" in options:
        if "energy" in options:
            raise TypeError("deck_from_structure(): energy_kev and energy are one option: give one")
        options["energy"] = options.pop("energy_kev")
    args = [_path(path, "path"), "--primary", str(h), str(k), str(l)]
    if not (("energy" in options or "wavelength" in options) and radiation == "Cu"):
        args += ["--radiation", str(radiation)]
    for key, value in options.items():
        if key in ("o", "output", "help", "version", "primary", "radiation"):
            raise TypeError("deck_from_structure() got an unexpected keyword argument '%s'" % key)
        args.append("--" + key.replace("_", "-"))
        if isinstance(value, (tuple, list)):
            args += [_number(v) for v in value]
        else:
            args.append(_number(value))
    made = _talvo.make_deck(args, simd)
    for note in made.warnings:
        warnings.warn(note, stacklevel=2)
    return made.text


def _number(value):
    """An option's value as talvo-deck reads it."""
    if isinstance(value, os.PathLike):
        return _path(value, "option")
    text = str(value)
    if "\0" in text:
        raise ValueError("option value: embedded null byte")
    return text


class Table(numpy.ndarray):
    """A table of a plan: a numpy structured array, one row a line of the
    CSV file of the same name, with :meth:`to_pandas`."""

    def to_pandas(self):
        """The table as a pandas DataFrame (its columns and names).  Needs
        pandas (Debian: python3-pandas)."""
        try:
            import pandas
        except ImportError as e:
            raise ImportError("to_pandas needs pandas (Debian: python3-pandas)") from e
        return pandas.DataFrame(numpy.asarray(self))


def _plan_table(columns):
    return _structured(columns).view(Table)


class Plan:
    """What a plan gives (the tables talvo-sweep plan writes, as
    :class:`Table` values).

    events        events.csv: every event of every energy (energy,
                  wavelength, then the columns of BASE.events.csv)
    primary       primary.csv: energy, wavelength, fcalc, phase, intensity
                  of the primary at each energy, with f' and f'' of each
                  scattering type ("fp Ga", "fpp Ga", ...; X-rays)
    dispersion    dispersion.csv: energy, type, fp, fpp
    windows       windows.csv: the psi windows free of events and within
                  the tolerance, widest first
    best_windows  best_windows.csv: where no window holds, the nearest
    glitches      dict psi -> glitches_PSI.csv (energy, intensity,
                  events, deviation) of each at_psi
    map           numpy float32 array, map[i, j] the calculated intensity
                  (counts per second) at energy[i] and psi[j]
    psi, energy   the axes of the map (degrees; keV)
    scale         "absolute" or "relative": how the map is drawn
    scale_reason  why it is absolute ("" when relative)
    edges         [(type, below, above)]: f'' of a type jumps between the
                  energies (keV) at an absorption edge
    warnings      list of str, one line each
    files         the files written (in out), else []
    primary_reflection  (h, k, l) of the plan's primary
    html          str, the plan's interactive page (the text of map.html,
                  self-contained); shown inline in a notebook
    """

    def __init__(self, r):
        self.events = _plan_table(r.events)
        self.primary = _plan_table(r.primary)
        self.dispersion = _plan_table(r.dispersion)
        self.windows = _plan_table(r.windows)
        self.best_windows = _plan_table(r.best_windows)
        self.glitches = {psi: _plan_table(columns) for psi, columns in r.glitches}
        self.primary_reflection = tuple(r.primary_reflection)
        self.map = r.map
        self.psi = r.psi
        self.energy = r.energy
        self.scale = r.scale
        self.scale_reason = r.scale_reason
        self.edges = [tuple(e) for e in r.edges]
        self.dispersion_source = r.dispersion_source
        self.listing_threshold = r.listing_threshold
        self.warnings = list(r.warnings)
        self.files = list(r.files)
        self.html = r.html_page.decode("utf-8", errors="replace") or None

    def __repr__(self):
        return "Plan(%d energies from %g to %g keV, %d events, %d windows, %s map)" % (
            len(self.energy), self.energy[0], self.energy[-1], len(self.events), len(self.windows), self.scale)

    def _repr_html_(self):
        """The interactive page of the map inline (Jupyter), as
        :meth:`Result._repr_html_` shows a run's."""
        if not self.html:
            return None
        return ('<iframe title="talvo psi-energy map" style="width:100%%;height:760px;border:0" '
                'sandbox="allow-scripts" srcdoc="%s"></iframe>' % html.escape(self.html, quote=True))

    def to_pandas(self):
        """Every table as a pandas DataFrame: a dict with "events",
        "primary", "dispersion", "windows", "best_windows" and "glitches"
        (a dict by psi)."""
        out = {name: getattr(self, name).to_pandas()
               for name in ("events", "primary", "dispersion", "windows", "best_windows")}
        out["glitches"] = {psi: t.to_pandas() for psi, t in self.glitches.items()}
        return out

    def _scale(self):
        """The logarithmic grey scale of the map: the intensity over the
        primary's from 1/10 to 10, or the intensity itself from a floor 4
        decades under the power of ten at or above the largest; the values
        drawn, (low, high) and the label."""
        if self.scale == "absolute":
            largest = float(self.map.max()) if self.map.size else 0.0
            top = 10.0 ** numpy.ceil(numpy.log10(largest)) if largest > 0 else 1.0
            return self.map.astype(numpy.float64), (top / 1e4, top), "intensity (counts per second)"
        primary = numpy.asarray(self.primary["intensity"], dtype=numpy.float64)[:, None]
        with numpy.errstate(divide="ignore", invalid="ignore"):
            ratio = numpy.where(primary > 0, self.map / primary, 10.0)
        return ratio, (0.1, 10.0), "I / I(primary)"

    @staticmethod
    def _cells(values, columns, absolute):
        """The map reduced to at most columns cells along psi, as map.ps
        reduces it: each cell the value of its psi steps that lies furthest
        from the primary's (relative) or the largest (absolute), so that a
        narrow event stays."""
        steps = values.shape[1]
        size = max(1, int(numpy.ceil(steps / float(columns))))
        if size == 1:
            return values, numpy.arange(steps)
        pad = (-steps) % size
        padded = numpy.pad(values, ((0, 0), (0, pad)), mode="edge")
        blocks = padded.reshape(values.shape[0], -1, size)
        if absolute:
            reduced = blocks.max(axis=2)
        else:
            with numpy.errstate(divide="ignore"):
                far = numpy.abs(numpy.log(numpy.clip(blocks, 1e-30, None)))
            pick = far.argmax(axis=2)[..., None]
            reduced = numpy.take_along_axis(blocks, pick, axis=2)[..., 0]
        return reduced, numpy.arange(0, steps, size) + 0.5 * (size - 1)

    def plot(self, figure=None, columns=800):
        """The plan as map.ps draws it, with matplotlib: the calculated
        intensity over psi and energy in grey (logarithmic, relative to the
        primary's or absolute as scale says; at most columns cells along
        psi, each keeping the value furthest from the primary's), the
        windows shaded green, and the primary's intensity over the energy
        in a panel beside it, each edge of f'' marked there.  figure: the
        matplotlib Figure to draw in; None: a new one.  Returns (figure,
        (map_axes, primary_axes))."""
        try:
            import matplotlib.pyplot as pyplot
            from matplotlib.colors import LogNorm
            from matplotlib.ticker import NullFormatter
        except ImportError as e:
            raise ImportError("Plan.plot needs matplotlib (Debian: python3-matplotlib)") from e
        if figure is None:
            figure = pyplot.figure(figsize=(10, 5.5))
        grid = figure.add_gridspec(1, 3, width_ratios=(5, 1.2, 0.12), wspace=0.12)
        axes = figure.add_subplot(grid[0])
        panel = figure.add_subplot(grid[1], sharey=axes)
        bar = figure.add_subplot(grid[2])
        values, (low, high), label = self._scale()
        absolute = self.scale == "absolute"
        cells, at = self._cells(values, columns, absolute)
        psi = numpy.interp(at, numpy.arange(len(self.psi)), self.psi)
        image = axes.pcolormesh(psi, self.energy, numpy.clip(cells, low, high), norm=LogNorm(low, high),
                                cmap="Greys", shading="nearest", rasterized=True)
        for i, w in enumerate(self.windows):
            axes.axvspan(w["psi_from"], w["psi_to"], color="#2e8b57", alpha=0.35, linewidth=0,
                         label="windows free of events" if i == 0 else None)
        axes.set_xlabel("psi (degrees)")
        axes.set_ylabel("energy (keV)")
        axes.set_xlim(float(self.psi[0]), float(self.psi[-1]))
        h, k, l = self.primary_reflection
        axes.set_title("Calculated intensity of the primary %d %d %d, %d energies" % (h, k, l, len(self.energy)),
                       loc="left", fontsize="medium")
        if absolute:
            axes.text(0, 1.06, self.scale_reason, transform=axes.transAxes, fontsize="small")
        if len(self.windows):
            axes.legend(loc="upper right", fontsize="small")
        intensity = numpy.asarray(self.primary["intensity"], dtype=numpy.float64)
        if absolute:
            panel.plot(numpy.clip(intensity, low, None), self.energy, color="black", linewidth=1.2)
            panel.set_xscale("log")
            panel.set_xlim(low, high)
            panel.set_xticks([low, low * 100, high])   # every other decade: room for the labels
            panel.xaxis.set_minor_formatter(NullFormatter())
        else:
            panel.plot(intensity, self.energy, color="black", linewidth=1.2)
            panel.set_xlim(0, None)
        for kind, below, above in self.edges:
            middle = 0.5 * (below + above)
            panel.axhline(middle, color="#c0392b", linewidth=1)
            panel.text(0.05, middle, " %s edge" % kind, color="#c0392b", fontsize="small", va="bottom",
                       transform=panel.get_yaxis_transform())
        if absolute and not (intensity > low).any():
            panel.text(0.5, 0.5, "the primary:\nbelow %g cps\nat every energy" % low, ha="center", va="center",
                       fontsize="small", transform=panel.transAxes)
        panel.set_xlabel("primary intensity (cps)")
        panel.tick_params(labelleft=False)
        figure.colorbar(image, cax=bar, label=label)
        return figure, (axes, panel)


def _plan_deck(source, primary, psi, energy, simd):
    """The deck of a structure file (talvo-deck's, with primary and psi,
    X-rays of the plan's first energy), or the deck argument as it is."""
    if not _is_structure(source):
        return source, primary, psi
    if primary is None:
        raise ValueError("plan: a structure file needs the primary reflection (h, k, l)")
    options = {} if psi is None else {"psi": psi}
    return deck_from_structure(source, primary, energy=energy, simd=simd, **options), None, None


def plan(structure_or_deck, energy_kev, *, psi=None, primary=None, dispersion=None, threshold=None,
         min_width=None, margin=None, at_psi=(), scale="auto", out=None, threads=None, simd=None):
    """The plan of talvo-sweep plan over energies, as a :class:`Plan`.

    structure_or_deck  a structure file (CIF, mmCIF, PDB: the deck
                       talvo-deck makes for it with primary and psi at the
                       first energy) or a deck (a path or its text)
    energy_kev         (START, STOP, STEP) in keV, STOP included
    psi                (FROM, TO) in degrees; None: the deck's range
    primary            (h, k, l); None: the deck's
    dispersion         a file of f', f'' ("energy_keV type f' f''" lines);
                       None: Cromer-Liberman
    threshold          events at or below this intensity (counts/s) block
                       no window; None: 0 (the deck's listing threshold
                       decides which events are listed)
    min_width          narrower windows are not reported (degrees; None: 0)
    margin             degrees either side of an event; None: its half width
    at_psi             psi values (degrees) of glitch spectra
    scale              "auto", "relative" or "absolute" (the map)
    out                the folder of the plan's files, as talvo-sweep plan
                       --out writes them; None: no file at all is written
    threads, simd      as for :func:`run`

    The same as talvo-sweep plan DECK --energy START:STOP:STEP [--psi FROM
    TO] [--primary "H K L"] ... --out OUT.  Raises ValueError for a
    setting that does not fit, DeckError where the deck makes no plan,
    OutputError where a file cannot be written; KeyboardInterrupt when
    Ctrl-C stops the plan (it is asked between energies; no table of out is
    kept).
    """
    simd = _instruction_set(simd)
    try:
        start, stop, step = (float(v) for v in energy_kev)
    except (TypeError, ValueError):
        raise ValueError("energy_kev must be (START, STOP, STEP) in keV") from None
    source, primary, psi = _plan_deck(structure_or_deck, primary, psi, start, simd)
    if primary is not None:
        primary = _triple(primary, "primary", int)
    if psi is not None:
        try:
            low, high = psi
        except (TypeError, ValueError):
            raise ValueError("psi must be a pair (FROM, TO) in degrees") from None
        psi = (float(low), float(high))
    if isinstance(at_psi, (int, float)):
        at_psi = (at_psi,)
    at_psi = [float(x) for x in at_psi]
    numbers = [None if v is None else float(v) for v in (threshold, min_width, margin)]
    dispersion = "" if dispersion is None else _path(dispersion, "dispersion")
    if out is not None:
        out = _path(out, "out")
    if not isinstance(scale, str):
        raise ValueError("scale must be 'auto', 'relative' or 'absolute'")
    r = _talvo.plan(_deck(source), (start, stop, step), psi, primary, dispersion, numbers[0], numbers[1],
                    numbers[2], at_psi, scale, _thread_count(threads), out, simd)
    return Plan(r)


class Indexing:
    """The peaks of a measured scan indexed by the events of the
    calculated one: peaks, the table of BASE.peaks.csv (a numpy structured
    array); indexing, the offset fit, refinement and verdicts (dict, the
    "peak_indexing" of BASE.json)."""

    def __init__(self, peaks, indexing):
        self.peaks = peaks
        self.indexing = indexing

    def __repr__(self):
        return "Indexing(%d peaks)" % (0 if self.peaks is None else len(self.peaks))


def index_scan(deck, *, refine=None, threads=None, simd=None):
    """The peaks of the deck's measured scan found and indexed, as a run
    does after its listing, without a listing or any file: an
    :class:`Indexing`.  refine, threads and simd as for :func:`run`.  Raises
    DeckError for a deck that names no measured scan."""
    if refine is not None and not isinstance(refine, str):
        refine = ",".join(refine)
    r = _talvo.index_scan(_deck(deck), _thread_count(threads), refine, _instruction_set(simd))
    return Indexing(_table(r.peaks_table) if r.peaks_table else None, json.loads(r.indexing))
