"""talvo in Python: psi-scan simulation of multiple diffraction.

Types of the package talvo, as its functions return them.  The engine is
the same as the program talvo's; a run's results come back as numpy arrays
in memory, and files are written only where a folder is given.
"""

import os
from typing import Any, Dict, List, Optional, Tuple, Union

import numpy

_Deck = Union[str, bytes, "os.PathLike[str]"]


class Error(Exception):
    """A run or a deck that could not be made: the program's one-line
    message (str(e)); status is the program's exit status where the engine
    raised it (2: an unreadable deck, a structure file as deck, busy output
    files)."""
    status: int


class DeckError(Error):
    """The run ended on an error of the deck or of its data (status 1)."""


class OutputError(Error, OSError):
    """An output file of the run could not be written (status 3)."""


class Scan:
    """psi (degrees), calculated and measured (NaN where nothing was
    measured; None without a measured scan): numpy float32 arrays."""
    psi: numpy.ndarray
    calculated: numpy.ndarray
    measured: Optional[numpy.ndarray]
    def __len__(self) -> int: ...


class DynamicalScan:
    """The dynamical psi-scan of a perfect crystal (dynamical=True): the
    columns of BASE.dynamical.csv, one entry per psi of the refined grid;
    beam_table: the rows of BASE.dynamical_beams.csv."""
    psi: numpy.ndarray           # degrees
    r_sigma: numpy.ndarray       # microradians; NaN where not computed
    r_pi: numpy.ndarray
    r_beam: numpy.ndarray
    peak_sigma: numpy.ndarray
    peak_pi: numpy.ndarray
    beams: numpy.ndarray         # the number of beams
    hkl: numpy.ndarray           # n x 3, the strongest secondary; 0 0 0: none
    geometry: List[str]          # "bragg", "laue" or "back"
    r_averaged: numpy.ndarray    # r_beam averaged over the divergence and band
    spread: numpy.ndarray        # its standard deviation in psi, degrees
    beam_table: numpy.ndarray    # psi, h, k, l, r_sigma, r_pi, r_beam
    def __len__(self) -> int: ...


class Result:
    """events: structured array, the columns of BASE.events.csv (hs, ks, ls,
    fs, phis, hc, kc, lc, fc, phic, italvo, iaufhe, p12, abs, direction,
    fwhm, beta, psi, pass, lambda, triplet_phase); scan; summary: the
    content of BASE.json (its "files" empty for a run without a folder);
    listing; peaks: the table of BASE.peaks.csv or None; files: (kind,
    path) of the files written ([] without a folder)."""
    events: numpy.ndarray
    scan: Scan
    summary: Optional[Dict[str, Any]]
    listing: str
    peaks: Optional[numpy.ndarray]
    files: List[Tuple[str, str]]
    html: Optional[str]
    dynamical: Optional[DynamicalScan]
    def to_pandas(self) -> Dict[str, Any]: ...
    def plot(self, ax: Any = ...) -> Tuple[Any, Any]:
        """The calculated and measured scan with a mark per event
        (matplotlib); returns (figure, axes)."""
    def _repr_html_(self) -> Optional[str]: ...


class Table(numpy.ndarray):
    """A table of a plan: a structured array whose rows are the lines of
    the CSV file of the same name."""
    def to_pandas(self) -> Any:
        """The table as a pandas DataFrame (needs python3-pandas)."""


class Plan:
    """The plan of talvo-sweep plan: events (events.csv: energy,
    wavelength, then the columns of BASE.events.csv), primary (primary.csv
    with "fp TYPE" and "fpp TYPE" of each scattering type), dispersion
    (dispersion.csv), windows, best_windows (windows.csv,
    best_windows.csv), glitches (psi -> glitches_PSI.csv); primary_reflection
    (h, k, l); map[i, j] the
    calculated intensity at energy[i] (keV) and psi[j] (degrees); scale
    "absolute" or "relative" with scale_reason; edges (type, below, above)
    where f'' jumps; warnings; files written ([] without out)."""
    primary_reflection: Tuple[int, int, int]
    events: Table
    primary: Table
    dispersion: Table
    windows: Table
    best_windows: Table
    glitches: Dict[float, Table]
    map: numpy.ndarray
    psi: numpy.ndarray
    energy: numpy.ndarray
    scale: str
    scale_reason: str
    edges: List[Tuple[str, float, float]]
    dispersion_source: str
    listing_threshold: float
    warnings: List[str]
    files: List[str]
    html: Optional[str]
    def _repr_html_(self) -> Optional[str]: ...
    def to_pandas(self) -> Dict[str, Any]: ...
    def plot(self, figure: Any = ...) -> Tuple[Any, Tuple[Any, Any]]:
        """The map, the windows and the primary's panel as map.ps draws
        them (matplotlib); returns (figure, (map_axes, primary_axes))."""


class Indexing:
    """peaks: the table of BASE.peaks.csv (structured array, or None);
    indexing: the "peak_indexing" of BASE.json."""
    peaks: Optional[numpy.ndarray]
    indexing: Dict[str, Any]


class DeckValues:
    """What a deck says, read and checked as a run reads it."""
    title: str
    radiation_kind: int          # 0 tube doublet, 1 or 2 monochromated line, 3 neutrons
    wavelength: float            # Angstrom (K-alpha1 of a doublet)
    second_wavelength: float     # K-alpha2 of a doublet, else 0
    cell_lengths: List[float]    # a, b, c (Angstrom)
    cell_angles: List[float]     # alpha, beta, gamma (degrees)
    space_group: int
    space_group_symbol: str
    atoms: int
    primary: List[int]           # h, k, l
    psi_start: float             # degrees
    psi_end: float
    steps_per_degree: float
    listing_threshold: float
    measured_scan: bool


_Path = Union[str, "os.PathLike[str]"]
_Triple = Tuple[float, float, float]

__version__: str


def run(deck: _Deck, *, energy_kev: Optional[float] = ..., wavelength: Optional[float] = ...,
        primary: Optional[Tuple[int, int, int]] = ..., psi: Optional[Tuple[float, float]] = ...,
        steps_per_degree: Optional[float] = ..., azimuthal_reference: Optional[_Triple] = ...,
        polarization: Optional[str] = ..., dispersion: Optional[_Path] = ...,
        directory: Optional[_Path] = ..., threads: Optional[int] = ..., peaks: bool = ...,
        refine: Optional[Union[str, List[str]]] = ..., dynamical: bool = ...,
        surface: Optional[Tuple[int, int, int]] = ..., thickness: Optional[float] = ...,
        simd: Optional[str] = ...) -> Result:
    """Runs a deck (a path or its text), edited first as talvo's options of
    the same names edit it.  directory: the folder of the output files (as
    talvo --csv -o); None: no file at all is written.  dynamical: also the
    dynamical psi-scan of a perfect crystal (Result.dynamical), surface its
    entrance plane, thickness a plate's in micrometres.  simd: the
    instruction set, as TALVO_SIMD takes it; None: TALVO_SIMD."""


def edit_deck(deck: _Deck, *, energy_kev: Optional[float] = ..., wavelength: Optional[float] = ...,
              primary: Optional[Tuple[int, int, int]] = ..., psi: Optional[Tuple[float, float]] = ...,
              steps_per_degree: Optional[float] = ..., azimuthal_reference: Optional[_Triple] = ...,
              polarization: Optional[str] = ..., dispersion: Optional[_Path] = ...) -> str:
    """The deck's text as talvo's options of the same names edit it
    (ValueError with talvo's message for an edit that does not fit)."""


def simulate(structure_or_deck: _Deck, primary: Optional[Tuple[int, int, int]] = ..., *,
             energy_kev: Optional[float] = ..., wavelength: Optional[float] = ...,
             psi: Optional[Tuple[float, float]] = ..., azimuthal_reference: Optional[_Triple] = ...,
             polarization: Optional[str] = ..., directory: Optional[_Path] = ...,
             threads: Optional[int] = ..., simd: Optional[str] = ...) -> Result:
    """A structure file (CIF, mmCIF, PDB; primary required) or a deck to a
    Result in one call: talvo-deck's deck, then the run with the edits."""


def check_deck(deck: _Deck) -> DeckValues:
    """The deck read and checked as a run reads it, no file opened."""


def count_events(deck: _Deck, threads: Optional[int] = ...,
                 simd: Optional[str] = ...) -> Dict[str, numpy.ndarray]:
    """The event positions near the psi range: arrays pass, h, k, l, psi,
    intensity."""


def deck_from_structure(path: Union[str, "os.PathLike[str]"], primary: Tuple[int, int, int],
                        radiation: Union[str, float] = ..., *, simd: Optional[str] = ...,
                        **options: Any) -> str:
    """The deck talvo-deck writes for a structure file (CIF, mmCIF, PDB)."""


def plan(structure_or_deck: _Deck, energy_kev: Tuple[float, float, float], *,
         psi: Optional[Tuple[float, float]] = ..., primary: Optional[Tuple[int, int, int]] = ...,
         dispersion: Optional[_Path] = ..., threshold: Optional[float] = ..., min_width: Optional[float] = ...,
         margin: Optional[float] = ..., at_psi: Union[float, Tuple[float, ...], List[float]] = ...,
         scale: str = ..., out: Optional[_Path] = ..., threads: Optional[int] = ...,
         simd: Optional[str] = ...) -> Plan:
    """The plan of talvo-sweep plan over energy_kev = (START, STOP, STEP)
    from a structure file (primary required) or a deck; out: the folder of
    its files; None: no file at all is written."""


def index_scan(deck: _Deck, *, refine: Optional[Union[str, List[str]]] = ...,
               threads: Optional[int] = ..., simd: Optional[str] = ...) -> Indexing:
    """The peaks of the deck's measured scan indexed by its calculated
    events, no listing and no file."""
