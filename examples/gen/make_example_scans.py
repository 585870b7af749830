#!/usr/bin/env python3
"""Measured-data files of the example decks with a measured psi-scan.

Usage: /usr/bin/python3 examples/gen/make_example_scans.py [path/to/talvo]
       (standard library only; the default program is build/talvo)

Writes into examples/:
  si222_cu_cad4.dat        CAD-4 data file for si222_cu_cad4.deck: the psi-scan
                           of silicon 2 2 2 from -10 to 10 degrees (omega scans
                           of 96 steps), four reference reflections flagged "I"
                           and a standard reflection (flag "S").
  gaas200_sync_scan.dat    synchrotron four-circle file for gaas200_sync_scan.deck:
                           the psi-scan of GaAs 2 0 0 from -32 to -20 degrees and
                           four reference reflections.
  nacl111_neutron_scan.dat neutron list for nacl111_neutron_scan.deck: the full
                           circle of NaCl 1 1 1 and four reference reflections.

How a measured scan is made: the deck is run without its scan-file line; the
calculated profile of its .cal file, times a scale s, shifted by a small psi
offset (the measured features lie later in psi by one or a few steps), on a
constant background, becomes the expected count rate; the counts are drawn
with Poisson noise from a fixed seed.  The reference reflections get
intensities whose incident-intensity estimates scatter by a few per cent
around s times the built-in I0 of the radiation, so the simulation's scale
after the scale-factor block is s times the one of the run without data and
the measured and calculated scans agree in height.  To find them, the file
is first written with one trial intensity per reflection, the deck is run,
and the ratio I0*q / intensity of the reader's table scales the trial value.
"""
import math
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
EXAMPLES = os.path.join(ROOT, "examples")
sys.path.insert(0, os.path.join(ROOT, "tests", "fixtures", "gen"))

from gen_scan_files import array_records, cad4_block, sync_block  # noqa: E402

TALVO = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "talvo"))


def poisson(rng, lam):
    if lam <= 0:
        return 0
    if lam < 60:
        limit, k, p = math.exp(-lam), 0, 1.0
        while True:
            p *= rng.random()
            if p <= limit:
                return k
            k += 1
    return max(0, int(round(rng.gauss(lam, math.sqrt(lam)))))


def bragg(lam, a, h, k, l):
    return math.degrees(math.asin(lam * math.sqrt(h * h + k * k + l * l) / (2 * a)))


def run(deck_text, folder, extra_files=()):
    for f in extra_files:
        shutil.copy(f, folder)
    res = subprocess.run([TALVO], input=deck_text, capture_output=True, text=True, cwd=folder)
    if res.returncode != 0:
        sys.exit("talvo failed:\n" + res.stdout[-3000:] + res.stderr)
    return res.stdout


def deck_without_scan(deck_lines, scan_name):
    """The deck up to (without) its scan-file line."""
    i = [j for j, t in enumerate(deck_lines) if t.strip() == scan_name][0]
    return "".join(deck_lines[:i])


def calculated_profile(deck_lines, scan_name):
    with tempfile.TemporaryDirectory() as tmp:
        run(deck_without_scan(deck_lines, scan_name), tmp)
        plotfile = deck_lines[1].strip()
        with open(os.path.join(tmp, plotfile[:-3] + ".cal")) as f:
            return [(float(a), float(b)) for a, b in (line.split()[:2] for line in f)]


def reference_factors(deck_text, data_path):
    """I0*q per unit of intensity for every row of the reader's table."""
    with tempfile.TemporaryDirectory() as tmp:
        listing = run(deck_text, tmp, [data_path])
    out = {}
    for line in listing.splitlines():
        m = re.match(r"^ *(-?\d+) +(-?\d+) +(-?\d+) +([0-9.]+) +([0-9.]+) .* +(\d\.\d\dE[+-]\d\d)$",
                     line)
        if m:
            hkl = tuple(int(m.group(i)) for i in (1, 2, 3))
            out[hkl] = float(m.group(6)) / float(m.group(5))
    return out


def measured_rates(cal, step, shift_steps, lo, hi, scale, background):
    """Expected rates on the grid points from lo to hi: scale * calc(psi - shift) + bg."""
    psi0 = cal[0][0]
    out = []
    for j, (psi, _) in enumerate(cal):
        if psi < lo - 1e-6 or psi > hi + 1e-6:
            continue
        src = min(max(j - shift_steps, 0), len(cal) - 1)
        out.append((round(psi0 + j * step, 4), scale * cal[src][1] + background))
    return out


# ---------------------------------------------------------------------------
# Silicon 2 2 2, Cu tube, CAD-4 data file
# ---------------------------------------------------------------------------

def make_cad4():
    name = "si222_cu_cad4"
    scan_name = name + ".dat"
    deck_lines = open(os.path.join(EXAMPLES, name + ".deck")).readlines()
    deck_text = "".join(deck_lines)
    a, lam = 5.43102, 1.540598
    scale, bg_cps, speed = 1.3, 1.5, 8
    target = scale * 2.0e9 * math.pi * 0.015 ** 2       # I0*q of one reflection
    rng = random.Random(222)
    cal = calculated_profile(deck_lines, scan_name)
    rates = measured_rates(cal, 0.05, 1, -10.0, 10.0, scale, bg_cps)
    theta_p = bragg(lam, a, 2, 2, 2)
    per_count = 16.48 / (60.0 * speed)                   # cps per count of a point
    shape = [math.exp(-0.5 * ((j - 47.5) / 7.0) ** 2) for j in range(96)]
    norm = sum(shape)
    refs = [(4, 0, 0, "I", 1.04), (3, 1, 1, "I", 0.97), (4, 0, 0, "S", 1.0),
            (4, 4, 0, "I", 1.02), (3, 3, 1, "I", 0.96)]

    def write(iomega):
        recs = ["  psi-scan of Si 2 2 2, Cu tube, omega scans of 96 steps",
                "  cell  5.4310  5.4310  5.4310  90.000  90.000  90.000", ""]
        seq = 1

        def reference(h, k, l, flag):
            nonlocal seq
            left, right = 240 + rng.randrange(20), 240 + rng.randrange(20)
            peak = int(round(60.0 * iomega[(h, k, l)] * speed / 16.48 + 2.0 * (left + right)))
            counts = [int(round(5 + 9000 * s / norm)) for s in shape]
            recs.extend(cad4_block(seq, h, k, l, flag, 0.0, speed, left, peak, right,
                                   bragg(lam, a, h, k, l), counts))
            seq += 1

        for h, k, l, flag, _ in refs[:3]:
            reference(h, k, l, flag)
        for psi, rate in rates:
            b = bg_cps / per_count / 96.0
            net = (rate - bg_cps) / per_count
            counts = [poisson(rng, b + net * s / norm) for s in shape]
            recs.extend(cad4_block(seq, 2, 2, 2, " ", psi, speed, 0, 0, 0, theta_p, counts))
            seq += 1
        for h, k, l, flag, _ in refs[3:]:
            reference(h, k, l, flag)
        recs.append("  end of measurement")
        with open(os.path.join(EXAMPLES, scan_name), "w") as f:
            f.write("\n".join(recs) + "\n")

    trial = {(h, k, l): 1000.0 for h, k, l, _, _ in refs}
    state = rng.getstate()
    write(trial)
    factors = reference_factors(deck_text, os.path.join(EXAMPLES, scan_name))
    rng.setstate(state)
    write({(h, k, l): target * w / factors[(h, k, l)] for h, k, l, _, w in refs})


# ---------------------------------------------------------------------------
# Gallium arsenide 2 0 0, synchrotron four-circle file
# ---------------------------------------------------------------------------

def make_sync():
    name = "gaas200_sync_scan"
    scan_name = name + ".dat"
    deck_lines = open(os.path.join(EXAMPLES, name + ".deck")).readlines()
    deck_text = "".join(deck_lines)
    a, lam = 5.65325, 1.0
    scale, bg_cps, n, t, pb = 1.3, 0.5, 10, 10.0, 0.9
    f1, dead, mon = 3.125, 1.0e-6, 100000.0       # as in the deck's eight-value line
    target = scale * 1.0e10 * math.pi * 0.01 ** 2
    rng = random.Random(200)
    cal = calculated_profile(deck_lines, scan_name)
    rates = measured_rates(cal, 0.02, 2, -32.0, -20.0, scale, bg_cps)
    tth_p = 2 * bragg(lam, a, 2, 0, 0)
    shape = [math.exp(-0.5 * ((j - 4.5) / 1.6) ** 2) for j in range(n)]
    norm = sum(shape) / n
    refs = [(4, 0, 0, 1.03), (2, 2, 0, 0.98), (1, 1, 1, 1.01), (3, 1, 1, 0.97)]

    def block(h, k, l, iint, sig, fcode, tth, psi, sc, primary, counts, monitor):
        recs = sync_block(h, k, l, iint, sig, fcode, pb, tth, n, t, psi, sc, primary)
        for arr in (counts, monitor, [t] * n):
            recs.extend(array_records(arr))
        return recs

    def monitors():
        return [poisson(rng, mon * t) for _ in range(n)]

    def write(iint):
        recs = [" four-circle diffractometer, psi-scan of GaAs 2 0 0 at 1.0 Angstrom",
                "        Filter factors  %8.3f%8.3f%8.3f" % (f1, 9.75, 31.5),
                "        Dead times (us) %8.3f%8.3f%8.3f" % (dead * 1e6, 0.0, 0.0),
                "        Counting in seconds",
                "        Monitor         %8.0f" % mon, ""]

        def reference(h, k, l):
            tth = 2 * bragg(lam, a, h, k, l)
            counts = [int(round(20 + 5000 * s)) for s in shape]
            recs.extend(block(h, k, l, iint[(h, k, l)], math.sqrt(iint[(h, k, l)]), 0, tth,
                              12.34, 0.1, False, counts, monitors()))

        for h, k, l, _ in refs[:2]:
            reference(h, k, l)
        for psi, rate in rates:
            # expected rate at omega step j: bg + n * net * shape_j / sum(shape)
            true = [bg_cps + (rate - bg_cps) * s / norm for s in shape]
            fcode = 1 if max(true) > 200.0 else 0
            factor = f1 if fcode else 1.0
            monitor = monitors()
            counts = []
            for r, m in zip(true, monitor):
                seen = r / (1.0 + dead * r) / factor * (m / (mon * t)) * t
                counts.append(poisson(rng, seen))
            corr = []
            for c, m in zip(counts, monitor):
                r = c / t
                corr.append((r * mon * factor) / (1.0 - dead * r) / (m / t))
            value = sum(corr) / n
            sig = math.sqrt(sum(counts) + 1.0) / (n * t) * factor
            recs.extend(block(2, 0, 0, value, sig, fcode, tth_p, psi, 1.0 / n, True,
                              counts, monitor))
        for h, k, l, _ in refs[2:]:
            reference(h, k, l)
        with open(os.path.join(EXAMPLES, scan_name), "w") as f:
            f.write("\n".join(recs) + "\n")

    state = rng.getstate()
    write({(h, k, l): 10000.0 for h, k, l, _ in refs})
    factors = reference_factors(deck_text, os.path.join(EXAMPLES, scan_name))
    rng.setstate(state)
    write({(h, k, l): round(target * w / factors[(h, k, l)], 2) for h, k, l, w in refs})


# ---------------------------------------------------------------------------
# Sodium chloride 1 1 1, neutron list
# ---------------------------------------------------------------------------

def make_neutron():
    name = "nacl111_neutron_scan"
    scan_name = name + ".dat"
    deck_lines = open(os.path.join(EXAMPLES, name + ".deck")).readlines()
    deck_text = "".join(deck_lines)
    a, lam = 5.6402, 1.0
    scale, bg_cps, t = 0.8, 2000.0, 10.0       # t: counting time per point (s)
    target = scale * 1.0e12 * math.pi * 0.02 ** 2
    rng = random.Random(111)
    cal = calculated_profile(deck_lines, scan_name)
    step = 1.0 / 10.0
    rates = measured_rates(cal, step, 1, 0.0, 360.0, scale, bg_cps)
    theta_p = bragg(lam, a, 1, 1, 1)
    refs = [(2, 0, 0, 1.02), (2, 2, 0, 0.97), (3, 1, 1, 1.03), (2, 2, 2, 0.99)]

    def write(value):
        lines = []
        for h, k, l, _ in refs[:2]:
            lines.append("%d %d %d %.3f 0. %.0f" % (h, k, l, bragg(lam, a, h, k, l), value[(h, k, l)]))
        for psi, rate in rates:
            lines.append("1 1 1 %.3f %.2f %.1f" % (theta_p, psi, poisson(rng, rate * t) / t))
        for h, k, l, _ in refs[2:]:
            lines.append("%d %d %d %.3f 0. %.0f" % (h, k, l, bragg(lam, a, h, k, l), value[(h, k, l)]))
        with open(os.path.join(EXAMPLES, scan_name), "w") as f:
            f.write("\n".join(lines) + "\n")

    state = rng.getstate()
    write({(h, k, l): 100000.0 for h, k, l, _ in refs})
    factors = reference_factors(deck_text, os.path.join(EXAMPLES, scan_name))
    rng.setstate(state)
    write({(h, k, l): target * w / factors[(h, k, l)] for h, k, l, w in refs})


if __name__ == "__main__":
    make_cad4()
    make_sync()
    make_neutron()
