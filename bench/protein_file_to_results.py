#!/usr/bin/python3
"""A protein from its PDB file to talvo's listing and files, beside gemmi's
FFT structure factors of the same model.

  bench/protein_file_to_results.py [FILE.pdb] [--runs N] [--primary H K L]

FILE.pdb defaults to the stand-in of the entry 1tii that
bench/protein_standin.py writes (P 31 2 1, 5 684 atoms, 1.66 million
cubic Angstrom), made in a temporary folder.  Each run times, as whole
processes on TALVO_THREADS threads (default 2), talvo-deck writing the deck
(psi -1 to 1 degrees, Cu, the listing threshold chosen by its quick count)
and talvo running it to its listing, profile and plot; and then, in this
one Python process, gemmi reading the same file and computing its FFT
structure factors to d_min = lambda/2 of the deck (Cu K-alpha, 1.5418
Angstrom; gemmi's default sampling): the density on the grid, its
transform and the reflections of the asymmetric unit.  The medians of N
runs (default 3) and their ratio are printed.  The programs are those of
TALVO_BUILD (default build/).
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LAMBDA = 1.5418


def timed(argv, cwd, env):
    t0 = time.perf_counter()
    r = subprocess.run(argv, cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if r.returncode != 0:
        sys.exit(f"{' '.join(argv)}: status {r.returncode}: {r.stderr.strip()}")
    return time.perf_counter() - t0


def gemmi_fft(path):
    import gemmi
    t0 = time.perf_counter()
    st = gemmi.read_structure(path)
    st.setup_entities()
    dc = gemmi.DensityCalculatorX()
    dc.d_min = LAMBDA / 2
    dc.set_grid_cell_and_spacegroup(st)
    dc.put_model_density_on_grid(st[0])
    grid = gemmi.transform_map_to_f_phi(dc.grid)
    asu = grid.prepare_asu_data(dmin=LAMBDA / 2)
    return time.perf_counter() - t0, len(asu)


def main():
    args = sys.argv[1:]
    runs, primary, pdb = 3, ["1", "1", "0"], None
    while args:
        a = args.pop(0)
        if a == "--runs":
            runs = int(args.pop(0))
        elif a == "--primary":
            primary = [args.pop(0) for _ in range(3)]
        else:
            pdb = os.path.abspath(a)
    build = os.path.abspath(os.environ.get("TALVO_BUILD", os.path.join(ROOT, "build")))
    env = dict(os.environ, TALVO_THREADS=os.environ.get("TALVO_THREADS", "2"))
    with tempfile.TemporaryDirectory() as tmp:
        if pdb is None:
            pdb = os.path.join(tmp, "standin_1tii.pdb")
            subprocess.run([sys.executable, os.path.join(ROOT, "bench", "protein_standin.py"), pdb], check=True)
        deck_t, run_t, fft_t = [], [], []
        for _ in range(runs):
            deck_t.append(timed([os.path.join(build, "talvo-deck"), pdb, "--primary", *primary, "--psi", "-1", "1",
                                 "-o", "protein.deck"], tmp, env))
            run_t.append(timed([os.path.join(build, "talvo"), "protein.deck"], tmp, env))
            t, n = gemmi_fft(pdb)
            fft_t.append(t)
        d, r, f = (statistics.median(v) for v in (deck_t, run_t, fft_t))
        print(f"talvo-deck (file to deck)        {d:8.2f} s")
        print(f"talvo (deck to listing, files)   {r:8.2f} s")
        print(f"both                             {d + r:8.2f} s")
        print(f"gemmi FFT, d_min = lambda/2      {f:8.2f} s  ({n} reflections)")
        print(f"both / gemmi FFT                 {(d + r) / f:8.2f}")


if __name__ == "__main__":
    main()
