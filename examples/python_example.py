"""talvo from Python, notebook style: run a deck, look at the events and the
indexed peaks, plot the scans.

    PYTHONPATH=$PWD/build/python /usr/bin/python3 examples/python_example.py

(after `cmake --install`: the installed package, see docs/python.md).  Each
block below is one cell of a notebook.
"""

# %% Run the silicon 2 2 2 deck with its measured CAD-4 scan.
import os

import numpy

import talvo

here = os.path.dirname(os.path.abspath(__file__))
r = talvo.run(os.path.join(here, "si222_cu_cad4.deck"))
print(r)
print("primary", r.summary["primary"]["h"], r.summary["primary"]["k"], r.summary["primary"]["l"],
      "|F| =", r.summary["primary"]["fcalc"], " psi deviation", r.summary["psi_deviation"], "deg")

# %% The ten strongest events (Umweganregung: italvo) with their reflections.
e = r.events
strongest = e[numpy.argsort(-e["italvo"])][:10]
print("   psi     secondary    coupling     |Fs|    |Fc|   italvo  triplet")
for x in strongest:
    print("%8.3f  %3d %3d %3d  %3d %3d %3d  %7.2f %7.2f %7.3f %7.1f" % (
        x["psi"], x["hs"], x["ks"], x["ls"], x["hc"], x["kc"], x["lc"], x["fs"], x["fc"], x["italvo"],
        x["triplet_phase"]))

# %% The measured features and the events that explain them.
if r.peaks is not None:
    for p in r.peaks[r.peaks["kind"] == "matched"][:10]:
        print("feature %2d at %8.3f deg: %3d %3d %3d / %3d %3d %3d (residual %.4f deg)" % (
            p["peak"], p["psi_measured"], p["hs"], p["ks"], p["ls"], p["hc"], p["kc"], p["lc"], p["residual"]))

# %% Where the calculated scan and the measured one differ most.
measured = r.scan.measured
if measured is not None:
    seen = ~numpy.isnan(measured)
    scale = numpy.nanmax(measured) / r.scan.calculated[seen].max()
    worst = numpy.nanargmax(numpy.abs(measured - scale * r.scan.calculated))
    print("largest difference at psi = %.3f deg" % r.scan.psi[worst])

# %% A deck from a structure file, run at once (talvo-deck's options as keywords).
# (A structure file of the clone's tests; put your own CIF here.)
cif = os.path.join(here, "..", "tests", "fixtures", "structures", "silicon_origin1.cif")
if os.path.exists(cif):
    deck = talvo.deck_from_structure(cif, (2, 2, 2), radiation="Mo", psi=(-5, 5))
    print(deck.splitlines()[0], "->", len(talvo.run(deck).events), "events")

# %% The plot, where matplotlib is installed (python3-matplotlib).
try:
    import matplotlib.pyplot as plt
except ImportError:
    plt = None
if plt is not None:
    fig, ax = plt.subplots(figsize=(10, 4))
    ax.plot(r.scan.psi, r.scan.calculated, label="calculated")
    if measured is not None:
        ax.plot(r.scan.psi, measured, ".", markersize=2, label="measured")
    for x in e:
        ax.axvline(x["psi"], color="grey", lw=0.3)
    ax.set_xlabel("psi (degrees)")
    ax.legend()
    fig.savefig("si222_cu_cad4_python.png", dpi=120)
