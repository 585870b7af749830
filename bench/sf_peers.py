#!/usr/bin/python3
"""Structure-factor rate of the program beside gemmi's and cctbx's.

  bench/sf_peers.py [deck ...]      (default: bench/ortho_cu.deck)

For each deck: runs the benchmark runner (build/talvo_bench, built first)
and reads the wall time of its structure-factor phase and the number of
reflections the event search needed; the effective rate is

    reflections needed x atoms x operators / time

(atoms of the deck's asymmetric unit, operators of the space group with
centring and inversion).  Then the same atoms (isotropic, B = 8 pi^2 U)
in the same cell and space group go to gemmi's StructureFactorCalculatorX
(one reflection per call) and to cctbx's direct summation (plain and with
its cos/sin table), over reflections drawn with a fixed seed from those
within the search's limiting sphere |H| <= 2/lambda, as many as fit in a
few seconds, the time scaled to all the reflections the search needed and
set beside the program's whole run.  gemmi's FFT structure factors of the
same cell to d_min = lambda/2 (its default sampling) are timed in the same
run, beside the whole run as well.  A peer whose Python module is missing is skipped.  The
thread count of the program is TALVO_THREADS (default: all cores); the
build folder TALVO_BUILD (default build/, configured and built first).
"""
import math
import os
import re
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WAVELENGTH = {"Cu": 1.5418, "Mo": 0.7107, "Ag": 0.5609}


def read_deck(path):
    lines = open(path).read().splitlines()
    cell = [float(v) for v in lines[2].split()[:6]]
    anode = lines[3][:2].strip()
    nsg, nat, ntypes = (int(v) for v in lines[6].split()[:3])
    types = [lines[7 + i][:4].strip() for i in range(ntypes)]
    atoms = []
    for line in lines[7 + ntypes:7 + ntypes + nat]:
        v = [float(x) for x in line.split()]
        atoms.append((types[int(v[0]) - 1], v[1], v[2:5], (v[5] + v[6] + v[7]) / 3))
    return cell, anode, nsg, atoms


def run_program(deck):
    build = os.path.abspath(os.environ.get("TALVO_BUILD", os.path.join(ROOT, "build")))
    if "TALVO_BUILD" not in os.environ:
        subprocess.run(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=RelWithDebInfo"],
                       check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "-j4", "--target", "talvo_bench"], check=True,
                   stdout=subprocess.DEVNULL)
    with open(deck) as f:
        r = subprocess.run([os.path.join(build, "talvo_bench"), "-q"], stdin=f, cwd=ROOT,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, check=True)
    m = re.search(r"structure factors\s+([0-9.]+) s\s+needed (\d+)", r.stderr)
    total = re.search(r"^total\s+([0-9.]+) s", r.stderr, re.M)
    if m is None:
        sys.exit("no structure-factor line in the runner's report:\n" + r.stderr)
    return float(m.group(1)), int(m.group(2)), float(total.group(1)), r.stderr


def sample_reflections(cell, lam, count, seed=1):
    """Up to `count` distinct reflections with 0 < |H| <= 2/lambda."""
    import random
    a, b, c, al, be, ga = cell
    ca, cb, cg = (math.cos(math.radians(x)) for x in (al, be, ga))
    sg = math.sin(math.radians(ga))
    vol = a * b * c * math.sqrt(1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg)
    # Reciprocal metric.
    astar = b * c * math.sin(math.radians(al)) / vol
    bstar = a * c * math.sin(math.radians(be)) / vol
    cstar = a * b * sg / vol
    cas = (cb * cg - ca) / (math.sin(math.radians(be)) * sg)
    cbs = (ca * cg - cb) / (math.sin(math.radians(al)) * sg)
    cgs = (ca * cb - cg) / (math.sin(math.radians(al)) * math.sin(math.radians(be)))
    g = [[astar * astar, astar * bstar * cgs, astar * cstar * cbs],
         [astar * bstar * cgs, bstar * bstar, bstar * cstar * cas],
         [astar * cstar * cbs, bstar * cstar * cas, cstar * cstar]]
    lim = 2.0 / lam
    hmax = [int(lim * x) + 1 for x in (a, b, c)]
    rnd = random.Random(seed)
    seen = set()
    while len(seen) < count:
        h = tuple(rnd.randint(-m, m) for m in hmax)
        q = sum(h[i] * g[i][j] * h[j] for i in range(3) for j in range(3))
        if 0 < q <= lim * lim:
            seen.add(h)
    return sorted(seen)


def gemmi_structure(cell, nsg, atoms):
    import gemmi
    st = gemmi.Structure()
    st.cell = gemmi.UnitCell(*cell)
    st.spacegroup_hm = gemmi.find_spacegroup_by_number(nsg).hm
    res = gemmi.Residue()
    res.name = "UNK"
    res.seqid = gemmi.SeqId(1, " ")
    for i, (el, occ, x, u) in enumerate(atoms):
        at = gemmi.Atom()
        at.name = f"{el}{i % 1000}"
        at.element = gemmi.Element(el)
        at.pos = st.cell.orthogonalize(gemmi.Fractional(*x))
        at.occ = occ
        at.b_iso = 8 * math.pi ** 2 * u
        res.add_atom(at)
    chain = gemmi.Chain("A")
    chain.add_residue(res)
    model = gemmi.Model("1")
    model.add_chain(chain)
    st.add_model(model)
    st.setup_cell_images()
    return st


def gemmi_rate(cell, nsg, atoms, hkls):
    import gemmi
    st = gemmi_structure(cell, nsg, atoms)
    calc = gemmi.StructureFactorCalculatorX(st.cell)
    m = st[0]
    t0 = time.perf_counter()
    for h in hkls:
        calc.calculate_sf_from_model(m, list(h))
    return time.perf_counter() - t0


def gemmi_fft(cell, nsg, atoms, d_min):
    """gemmi's FFT structure factors of the cell to d_min (its default
    sampling and blur): the density on the grid, its transform and the
    reflections of the asymmetric unit; the time and their number."""
    import gemmi
    st = gemmi_structure(cell, nsg, atoms)
    t0 = time.perf_counter()
    dc = gemmi.DensityCalculatorX()
    dc.d_min = d_min
    dc.set_grid_cell_and_spacegroup(st)
    dc.put_model_density_on_grid(st[0])
    grid = gemmi.transform_map_to_f_phi(dc.grid)
    asu = grid.prepare_asu_data(dmin=d_min)
    return time.perf_counter() - t0, len(asu)


def cctbx_rate(cell, nsg, atoms, hkls, table):
    from cctbx import crystal, miller, sgtbx, xray
    from cctbx.array_family import flex
    cs = crystal.symmetry(unit_cell=tuple(cell),
                          space_group_info=sgtbx.space_group_info(number=nsg))
    sc = flex.xray_scatterer()
    for i, (el, occ, x, u) in enumerate(atoms):
        sc.append(xray.scatterer(label=f"{el}{i}", site=tuple(x), u=u, occupancy=occ,
                                 scattering_type=el))
    xrs = xray.structure(crystal_symmetry=cs, scatterers=sc)
    ms = miller.set(cs, flex.miller_index(hkls), anomalous_flag=True)
    t0 = time.perf_counter()
    ms.structure_factors_from_scatterers(xrs, algorithm="direct", cos_sin_table=table).f_calc()
    return time.perf_counter() - t0


def order_of(nsg, report):
    """The order of the space group from gemmi or cctbx, else as the runner
    reports it."""
    try:
        import gemmi
        return len(gemmi.find_spacegroup_by_number(nsg).operations())
    except ImportError:
        pass
    try:
        from cctbx import sgtbx
        return sgtbx.space_group_info(number=nsg).group().order_z()
    except ImportError:
        pass
    m = re.search(r"^space-group order\s+(\d+)", report, re.M)
    if m is None:
        sys.exit("no space-group order in the runner's report:\n" + report)
    return int(m.group(1))


def main():
    decks = sys.argv[1:] or [os.path.join(ROOT, "bench", "ortho_cu.deck")]
    threads = os.environ.get("TALVO_THREADS", "all cores")
    for deck in decks:
        cell, anode, nsg, atoms = read_deck(deck)
        load = os.getloadavg()[0]
        t_sf, needed, total, report = run_program(deck)
        ops = order_of(nsg, report)
        lam = WAVELENGTH.get(anode, 1.5418)
        print(f"== {os.path.relpath(deck, ROOT)}: {len(atoms)} atoms x {ops} operators, "
              f"space group {nsg}, {anode} ({os.uname().nodename}, load {load:.2f})")
        terms = len(atoms) * ops
        prog = needed * terms / t_sf
        print(f"{'talvo (' + threads + ' threads)':34s} {needed:9d} reflections {t_sf:9.3f} s "
              f"{prog / 1e6:10.1f} M terms/s   (whole run {total:.1f} s)")
        # As many reflections as a peer sums in some 5 s at 25 M terms/s.
        count = max(200, min(20000, int(1.25e8 / terms)))
        hkls = sample_reflections(cell, lam, count)
        peers = [("gemmi StructureFactorCalculatorX", lambda: gemmi_rate(cell, nsg, atoms, hkls)),
                 ("cctbx direct", lambda: cctbx_rate(cell, nsg, atoms, hkls, False)),
                 ("cctbx direct, cos/sin table", lambda: cctbx_rate(cell, nsg, atoms, hkls, True))]
        try:
            t_fft, n_fft = gemmi_fft(cell, nsg, atoms, lam / 2)
            print(f"{'gemmi FFT, d_min = lambda/2':34s} {n_fft:9d} reflections {t_fft:9.3f} s "
                  f"{'':21s}   whole talvo run / this: {total / t_fft:6.2f}")
        except ImportError as e:
            print(f"{'gemmi FFT':34s} skipped ({e})")
        for name, fn in peers:
            try:
                t = fn()
            except ImportError as e:
                print(f"{name:34s} skipped ({e})")
                continue
            rate = len(hkls) * terms / t
            print(f"{name:34s} {len(hkls):9d} reflections {t:9.3f} s {rate / 1e6:10.1f} M terms/s"
                  f"   talvo / this: {prog / rate:6.1f}")
            # The same rate over every reflection the search needed, beside
            # the program's whole run.
            scaled = needed * terms / rate
            print(f"{'  ... for all ' + str(needed) + ' needed':34s} {'':21s} {scaled:9.1f} s"
                  f"{'':21s}   this / whole talvo run: {scaled / total:6.1f}")


if __name__ == "__main__":
    main()
