#!/usr/bin/env python3
"""Checks the statements of docs/orientation.md with the program itself.

    python3 docs/orientation/check_orientation.py build/talvo

Runs talvo on variants of examples/si222_cu_cad4.deck (without its measured
data) whose UB matrix is turned about known axes, and on a triclinic deck,
and compares the psi offset PsiD, the reference direction and the event
positions of the listing with the values the chapter's rules give.  Prints
one line per check and ends with status 1 when one fails.
"""
import math
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TALVO = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "talvo"))
failures = 0


def check(what, got, expected, tol):
    global failures
    ok = abs(got - expected) <= tol
    failures += 0 if ok else 1
    print(f"{'ok  ' if ok else 'FAIL'} {what}: {got:.3f} (expected {expected:.3f})")


def matvec(m, v):
    return [sum(m[i][j] * v[j] for j in range(3)) for i in range(3)]


def matmul(a, b):
    return [[sum(a[i][k] * b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def rotation(axis, degrees):
    """Right-handed rotation by degrees about axis (Rodrigues)."""
    n = math.sqrt(sum(x * x for x in axis))
    x, y, z = (c / n for c in axis)
    t = math.radians(degrees)
    c, s, C = math.cos(t), math.sin(t), 1 - math.cos(t)
    return [[c + x * x * C, x * y * C - z * s, x * z * C + y * s],
            [y * x * C + z * s, c + y * y * C, y * z * C - x * s],
            [z * x * C - y * s, z * y * C + x * s, c + z * z * C]]


def run(deck_lines):
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "check.deck")
        with open(path, "w") as f:
            f.write("\n".join(deck_lines) + "\n")
        out = subprocess.run([TALVO, "check.deck"], cwd=d, capture_output=True, text=True).stdout
    psid = float(re.search(r"PsiD =\s*(\S+)", out).group(1))
    ref = [float(x) for x in re.search(r"Reference direction\s*:\s*(\S+)\s+(\S+)\s+(\S+)", out).groups()]
    # The event positions of the first pass: secondary indices and i-o/o-i to psi.
    first = out.split("Multiple diffraction-events")[1].split("Multiple diffraction-events")[0]
    psis = {}
    for line in first.splitlines():
        f = line.split()
        if len(f) > 17 and re.match(r"-?\d+$", f[0]) and f[16] in ("i-o", "o-i"):
            psis[(f[0], f[1], f[2], f[16])] = float(f[-1])
    return psid, ref, psis, out


def si_deck(ub):
    lines = open(os.path.join(ROOT, "examples", "si222_cu_cad4.deck")).read().splitlines()
    head = lines[:10]                        # up to the primary-reflection line
    head[1] = "check.ps"
    head[5] = "-180. 180. 10. 1 2.0 0."        # the full circle
    return head + [" ".join(f"{v:.6f}" for v in row) for row in ub]


def psi_offset_rule(ub, hp, ref):
    """PsiD by the chapter's rule: the angle from n0 = u x e3 to the
    reference vector w about u, positive towards n0 x u."""
    u = matvec(ub, hp)
    w = matvec(ub, ref)
    n = math.sqrt(sum(x * x for x in u))
    u = [x / n for x in u]
    n0 = [u[1], -u[0], 0.0]
    if abs(u[0]) < 1e-12 and abs(u[1]) < 1e-12:
        n0 = [1.0, 0.0, 0.0]
    m = math.sqrt(sum(x * x for x in n0))
    n0 = [x / m for x in n0]
    up = [n0[1] * u[2] - n0[2] * u[1], n0[2] * u[0] - n0[0] * u[2], n0[0] * u[1] - n0[1] * u[0]]
    return math.degrees(math.atan2(sum(a * b for a, b in zip(w, up)), sum(a * b for a, b in zip(w, n0))))


def wrap(d):
    return (d + 180.0) % 360.0 - 180.0


base_ub = [[-0.132121, 0.128185, 0.003935], [0.106306, 0.106306, 0.106306], [0.071736, 0.078552, -0.150288]]
hp = [2, 2, 2]

psid0, ref0, psis0, _ = run(si_deck(base_ub))
check("example deck: PsiD by the rule", psid0, psi_offset_rule(base_ub, hp, ref0), 0.01)
check("example deck: reference direction h", ref0[0], -1.0, 1e-6)

# A UB of the cubic axes along e1, e2, e3: u along (1 1 1), w along (-1 1 0) = -n0.
astar = 1 / 5.43102
aligned = [[astar, 0, 0], [0, astar, 0], [0, 0, astar]]
psid, _, _, _ = run(si_deck(aligned))
check("axes along e1 e2 e3: PsiD", psid, 180.0, 0.01)

# Turning the UB about the primary's scattering vector by +angle (right-handed)
# moves PsiD, and every event, by -angle.
u = matvec(base_ub, hp)
for angle in (10.0, -25.0, 90.0):
    turned = matmul(rotation(u, angle), base_ub)
    psid, _, psis, _ = run(si_deck(turned))
    check(f"UB turned by {angle:+.0f} about Hp: PsiD change", wrap(psid - psid0), -angle, 0.01)
    shifts = [wrap(psis[k] - psis0[k]) for k in psis0 if k in psis]
    check(f"UB turned by {angle:+.0f} about Hp: events found again", len(shifts), len(psis0), 0)
    check(f"UB turned by {angle:+.0f} about Hp: largest event shift", max(shifts), -angle, 0.002)
    check(f"UB turned by {angle:+.0f} about Hp: smallest event shift", min(shifts), -angle, 0.002)

# Turning the UB about the third axis e3 leaves PsiD as it is.
for angle in (30.0, 135.0):
    psid, _, _, _ = run(si_deck(matmul(rotation([0, 0, 1], angle), base_ub)))
    check(f"UB turned by {angle:+.0f} about e3: PsiD", psid, psid0, 0.01)

# Turning it about another axis changes the elevation of Hp, and PsiD follows the rule.
for axis, angle in (([1, 1, 0], 20.0), ([1, 2, 3], 60.0), ([0, 1, 1], -75.0)):
    turned = matmul(rotation(axis, angle), base_ub)
    psid, _, _, _ = run(si_deck(turned))
    check(f"UB turned by {angle:+.0f} about {axis}: PsiD by the rule", psid, psi_offset_rule(turned, hp, ref0), 0.01)

# The third row negated (a frame of the other handedness): PsiD changes sign.
psid, _, _, _ = run(si_deck([base_ub[0], base_ub[1], [-x for x in base_ub[2]]]))
check("third row negated: PsiD", psid, -psid0, 0.01)

# Hp exactly along e3 (the primary 0 0 4 of cubic axes turned by 30 degrees
# about e3): psi = 0 lies along e1, positive psi towards -e2; the reference
# direction 1 0 0 lies 30 degrees from e1 towards +e2.
deck = si_deck(matmul(rotation([0, 0, 1], 30.0), aligned))
deck[9] = "0 0 4 0. 0. -1. 1."
psid, ref, _, _ = run(deck)
check("Hp along e3: reference direction h", ref[0], 1.0, 1e-6)
check("Hp along e3: PsiD", psid, -30.0, 0.01)

# The reference direction of a triclinic cell: R = (-Gh2/Gh1, 1, 0), Gh = G* hp.
a, b, c, al, be, ga = 5.0, 6.0, 7.0, 80.0, 100.0, 110.0
ca, cb, cg = (math.cos(math.radians(x)) for x in (al, be, ga))
G = [[a * a, a * b * cg, a * c * cb], [a * b * cg, b * b, b * c * ca], [a * c * cb, b * c * ca, c * c]]
det = (G[0][0] * (G[1][1] * G[2][2] - G[1][2] * G[2][1]) - G[0][1] * (G[1][0] * G[2][2] - G[1][2] * G[2][0])
       + G[0][2] * (G[1][0] * G[2][1] - G[1][1] * G[2][0]))
Gs = [[(G[(i + 1) % 3][(j + 1) % 3] * G[(i + 2) % 3][(j + 2) % 3] - G[(i + 1) % 3][(j + 2) % 3] * G[(i + 2) % 3][(j + 1) % 3]) / det
       for i in range(3)] for j in range(3)]
hp_tri = [1, 2, 3]
gh = matvec(Gs, hp_tri)
deck = si_deck(base_ub)
deck[2] = f"{a} {b} {c} {al} {be} {ga}"
deck[6] = "1 1 1"
deck[9] = "1 2 3 0. 0. -1. 1."
_, ref, _, _ = run(deck[:10])
check("triclinic 1 2 3: reference direction h = -Gh2/Gh1", ref[0], -gh[1] / gh[0], 0.051)

print("all checks passed" if failures == 0 else f"{failures} checks failed")
sys.exit(1 if failures else 0)
