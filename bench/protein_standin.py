#!/usr/bin/python3
"""A protein-sized PDB file in place of the entry 1tii (which this machine
cannot download): its space group P 31 2 1, 5 684 atoms in the asymmetric
unit and a cell of 1.66 million cubic Angstrom (a = b = 110, c = 158.4
Angstrom), the atoms C, N, O and S in a protein's proportions at random
positions of a fixed seed, with B from 15 to 45 square Angstrom.

  bench/protein_standin.py OUT.pdb
"""
import random
import sys

import gemmi

ATOMS = 5684
CELL = (110.0, 110.0, 158.4, 90.0, 90.0, 120.0)


def standin():
    rng = random.Random(1)
    st = gemmi.Structure()
    st.cell = gemmi.UnitCell(*CELL)
    st.spacegroup_hm = "P 31 2 1"
    model = gemmi.Model("1")
    chain = gemmi.Chain("A")
    for i in range(ATOMS):
        res = gemmi.Residue()
        res.name = "UNK"
        res.seqid = gemmi.SeqId(i // 8 + 1, " ")
        if i % 8 == 0:
            chain.add_residue(res)
        el = rng.choices(["C", "N", "O", "S"], weights=[63, 17, 19, 1])[0]
        at = gemmi.Atom()
        at.name = el + str(i % 8 + 1)
        at.element = gemmi.Element(el)
        at.pos = st.cell.orthogonalize(gemmi.Fractional(rng.random(), rng.random(), rng.random()))
        at.occ = 1.0
        at.b_iso = rng.uniform(15.0, 45.0)
        chain[len(chain) - 1].add_atom(at)
    model.add_chain(chain)
    st.add_model(model)
    st.setup_entities()
    return st


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    standin().write_pdb(sys.argv[1])
