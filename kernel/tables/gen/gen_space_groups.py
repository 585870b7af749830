#!/usr/bin/python3
"""Writes kernel/tables/space_groups.cpp, the built-in table of the 230 space groups.

Input: general_positions.txt in this folder, one line per group
    nsg|symbol|icent|ns|op1;op2;...
with the general positions of International Tables Vol. A as coordinate triplets
(x'(j) = t(j) + sum_k c(j,k) x(k)), in the printed order, without the centring
translations and, for centrosymmetric groups (icent = 1), only the first half.
The file's header names where the positions were taken from.

Each operator is held exactly: integer coefficients and translations in twelfths.

Before writing, every group is checked; any failure stops the run:
  * numbers 1 ... 230 in order, symbols of at most 30 characters;
  * the first operator is x,y,z; coefficients are -1, 0, +1 with determinant +-1;
    translations lie in [0, 1) with denominator 2, 3, 4 or 6;
  * a centrosymmetric group holds only proper rotations (the inversion images form
    the other half), no two held operators are equal modulo the lattice;
  * the held operators, the inversion through the origin (centrosymmetric groups) and
    the centring translations of the symbol's first letter (I, A, B, C, F; none for P
    and R) give, as a set modulo lattice translations, exactly gemmi's group of the
    same setting (origin choice 2, rhombohedral axes, monoclinic unique axis b cell
    choice 1).

Run with Debian's python3-gemmi:  /usr/bin/python3 kernel/tables/gen/gen_space_groups.py
"""
import os
import sys
from fractions import Fraction

import gemmi

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.join(HERE, "general_positions.txt")
TARGET = os.path.join(HERE, "..", "space_groups.cpp")
DEN = 12

CENTRING = {
    "P": [],
    "R": [],
    "I": [(6, 6, 6)],
    "A": [(0, 6, 6)],
    "B": [(6, 0, 6)],
    "C": [(6, 6, 0)],
    "F": [(6, 6, 0), (6, 0, 6), (0, 6, 6)],
}


def fail(msg):
    sys.exit("gen_space_groups: " + msg)


def parse_row(text):
    """One coordinate of a triplet, e.g. '-x+y+1/2' -> ([c1, c2, c3], Fraction)."""
    c = [0, 0, 0]
    t = Fraction(0)
    s = text.replace(" ", "")
    i = 0
    while i < len(s):
        sign = 1
        if s[i] in "+-":
            sign = -1 if s[i] == "-" else 1
            i += 1
        j = i
        while j < len(s) and s[j] not in "+-":
            j += 1
        term = s[i:j]
        if term in ("x", "y", "z"):
            c["xyz".index(term)] += sign
        elif term:
            t += sign * Fraction(term)
        else:
            fail("bad coordinate %r" % text)
        i = j
    return c, t


def parse_op(triplet):
    rows = triplet.split(",")
    if len(rows) != 3:
        fail("bad triplet %r" % triplet)
    c, t = [], []
    for r in rows:
        cr, tr = parse_row(r)
        c.append(cr)
        t.append(tr)
    return c, t


def det(c):
    return (c[0][0] * (c[1][1] * c[2][2] - c[1][2] * c[2][1])
            - c[0][1] * (c[1][0] * c[2][2] - c[1][2] * c[2][0])
            + c[0][2] * (c[1][0] * c[2][1] - c[1][1] * c[2][0]))


def key(c, t12):
    return (tuple(tuple(r) for r in c), tuple(v % DEN for v in t12))


def full_set(ops, centro, letter):
    out = set()
    for c, t12 in ops:
        variants = [(c, t12)]
        if centro:
            variants.append(([[-v for v in r] for r in c], [-v for v in t12]))
        for cv, tv in variants:
            out.add(key(cv, tv))
            for ct in CENTRING[letter]:
                out.add(key(cv, [tv[j] + ct[j] for j in range(3)]))
    return out


def gemmi_group(n):
    entries = [sg for sg in gemmi.spacegroup_table() if sg.number == n]
    chosen = [sg for sg in entries if sg.ext in ("2", "R")]
    sg = chosen[0] if chosen else gemmi.find_spacegroup_by_number(n)
    if 3 <= n <= 15 and sg.qualifier not in ("b", "b1"):
        fail("group %d: gemmi setting %s is not unique axis b" % (n, sg.xhm()))
    out = set()
    scale = gemmi.Op.DEN // DEN
    for op in sg.operations():
        c = [[v // gemmi.Op.DEN for v in r] for r in op.rot]
        t12 = [v // scale for v in op.tran]
        if any(v % scale for v in op.tran):
            fail("group %d: gemmi translation not in twelfths" % n)
        out.add(key(c, t12))
    return sg.xhm(), out


def read_groups():
    groups = []
    with open(SOURCE) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            nsg, symbol, icent, ns, ops = line.rstrip("\n").split("|")
            groups.append((int(nsg), symbol, int(icent), int(ns), ops.split(";")))
    return groups


def check_and_convert(groups):
    if [g[0] for g in groups] != list(range(1, 231)):
        fail("groups are not numbered 1 ... 230 in order")
    table = []
    for nsg, symbol, icent, ns, triplets in groups:
        if len(symbol) > 30 or symbol != symbol.strip():
            fail("group %d: symbol %r" % (nsg, symbol))
        if icent not in (1, 2) or ns != len(triplets) or not 1 <= ns <= 24:
            fail("group %d: icent %d, ns %d, %d operators" % (nsg, icent, ns, len(triplets)))
        ops = []
        for k, trip in enumerate(triplets):
            c, t = parse_op(trip)
            if any(v not in (-1, 0, 1) for r in c for v in r) or abs(det(c)) != 1:
                fail("group %d op %d: coefficients %s" % (nsg, k + 1, c))
            if icent == 1 and det(c) != 1:
                fail("group %d op %d: improper operator in the held half" % (nsg, k + 1))
            for v in t:
                if not 0 <= v < 1 or v.denominator not in (1, 2, 3, 4, 6):
                    fail("group %d op %d: translation %s" % (nsg, k + 1, v))
            t12 = [int(v * DEN) for v in t]
            ops.append((c, t12, trip))
        if key(ops[0][0], ops[0][1]) != key([[1, 0, 0], [0, 1, 0], [0, 0, 1]], [0, 0, 0]):
            fail("group %d: first operator is not x,y,z" % nsg)
        if len({key(c, t) for c, t, _ in ops}) != ns:
            fail("group %d: repeated operator" % nsg)
        mine = full_set([(c, t) for c, t, _ in ops], icent == 1, symbol[0])
        name, ref = gemmi_group(nsg)
        if mine != ref:
            fail("group %d (%s): set differs from gemmi %s" % (nsg, symbol, name))
        table.append((nsg, symbol, icent == 1, ops))
    ncentro = sum(1 for g in table if g[2])
    if ncentro != 92:
        fail("%d centrosymmetric groups, not 92" % ncentro)
    return table


def fmt_op(c, t12):
    rows = ", ".join("{%d, %d, %d}" % tuple(r) for r in c)
    return "{{%s}, {%d, %d, %d}}" % (rows, t12[0], t12[1], t12[2])


def write_table(table):
    lines = []
    w = lines.append
    w("// The 230 space groups: Hermann-Mauguin symbol and the general positions, as")
    w("// printed in International Tables for Crystallography, Vol. A (general positions")
    w("// of the standard setting, in the printed order): monoclinic groups with unique")
    w("// axis b, cell choice 1; the 24 groups with two origins in origin choice 2 (origin")
    w("// at the inversion centre); the seven R groups on rhombohedral axes.  Centring")
    w("// translations are left out (only the (0,0,0)+ set), and a centrosymmetric group")
    w("// holds only the first half of its positions, the proper rotations; the other")
    w("// half is their image under the inversion through the origin.")
    w("//")
    w("// Generated by kernel/tables/gen/gen_space_groups.py from")
    w("// kernel/tables/gen/general_positions.txt; do not edit by hand.")
    w('#include "kernel/tables/space_groups.h"')
    w("")
    w("namespace talvo {")
    w("")
    w("// Operator rows: {c(j,k)}, {t(j) in twelfths}.")
    w("const SpaceGroupOp kSpaceGroupOps[] = {")
    first = []
    n = 0
    for nsg, symbol, centro, ops in table:
        first.append(n)
        for k, (c, t12, trip) in enumerate(ops):
            w("    %s,  // %d (%d) %s" % (fmt_op(c, t12), nsg, k + 1, trip))
            n += 1
    w("};")
    w("")
    w("const SpaceGroupEntry kSpaceGroups[kSpaceGroupCount] = {")
    for (nsg, symbol, centro, ops), f0 in zip(table, first):
        padded = symbol.ljust(30)
        flag = "true," if centro else "false,"
        w('    {"%s", %2d, %-6s %4d},  // %d' % (padded, len(ops), flag, f0, nsg))
    w("};")
    w("")
    w("}  // namespace talvo")
    text = "\n".join(lines) + "\n"
    with open(TARGET, "w") as f:
        f.write(text)
    return n


def main():
    table = check_and_convert(read_groups())
    nops = write_table(table)
    print("230 groups, %d operators, all checks passed; wrote %s" % (nops, os.path.normpath(TARGET)))


if __name__ == "__main__":
    main()
