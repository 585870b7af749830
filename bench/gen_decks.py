#!/usr/bin/env python3
"""Writes the benchmark decks of bench/ (fixed random seed; run from the
repository root: python3 bench/gen_decks.py).

  si222_cu_fine.deck   silicon 2 2 2, Cu tube, 100 steps per degree over the
                       full circle
  cubic25_mo.deck      cubic cell of 25 Angstrom, P 21 3, 17 atoms in the
                       asymmetric unit (204 in the cell), Mo tube
  ortho_cu.deck        orthorhombic cell 60 x 70 x 80 Angstrom, P 21 21 21,
                       500 atoms in the asymmetric unit (2000 in the cell), Cu tube
  trigonal_1p5M.deck   trigonal cell a = 110, c = 143 Angstrom (1.50 million cubic
                       Angstrom), P 31 2 1, 1000 atoms in the asymmetric unit
                       (6000 in the cell), Cu tube

and the small deck of the test that runs decks on one and on two threads:

  tests/fixtures/runs/p212121_small.deck   P 21 21 21, 12 x 15 x 18 Angstrom,
                       20 atoms in the asymmetric unit, Cu tube, full circle
"""
import random

SILICON = """Benchmark: silicon 2 2 2, Cu K-alpha, full circle at 100 steps per degree
bench/si222_cu_fine.ps
5.4309 5.4309 5.4309 90. 90. 90.
Cu
0.05 0.05 150. 5. 0.005
-180. 180. 100. 1 0.5 0.
227 1 1
Siv         0.        0.1
1. 0.0416667 0.125 0.125 0.125 0.0058 0.0058 0.0058 0. 0. 0.
2 2 2 0. 0. -1. 1.
"""


def molecular(title, plot, cell, radiation, line6, nsg, natoms, types, primary, seed):
    rnd = random.Random(seed)
    lines = [title, plot, " ".join(f"{v}" for v in cell), radiation,
             "0.05 0.05 100. 2. 0.01", line6, f"{nsg} {natoms} {len(types)}"]
    for i, t in enumerate(types):
        flag = "1" if i == len(types) - 1 else " "
        lines.append(f"{t:<4}{'0.':>10}{'0.':>10}{flag}")
    for n in range(natoms):
        t = 1 + rnd.randrange(len(types))
        x, y, z = (rnd.random() for _ in range(3))
        u = 0.02 + 0.03 * rnd.random()
        lines.append(f"{t}. 1.0 {x:.5f} {y:.5f} {z:.5f} {u:.4f} {u:.4f} {u:.4f} 0. 0. 0.")
    lines.append(primary)
    return "\n".join(lines) + "\n"


def main():
    with open("bench/si222_cu_fine.deck", "w") as f:
        f.write(SILICON)
    with open("bench/cubic25_mo.deck", "w") as f:
        f.write(molecular("Benchmark: cubic 25 Angstrom cell, P 21 3, 204 atoms, Mo K-alpha",
                          "bench/cubic25_mo.ps", (25.0, 25.0, 25.0, 90.0, 90.0, 90.0), "Mo",
                          "-10. 10. 50. 1 3.0E-5 0.", 198, 17, ["C", "N", "O"], "4 2 0 0. 0. -1. 1.", 1))
    with open("bench/ortho_cu.deck", "w") as f:
        f.write(molecular("Benchmark: orthorhombic 60 x 70 x 80 Angstrom cell, P 21 21 21, 2000 atoms, Cu",
                          "bench/ortho_cu.ps", (60.0, 70.0, 80.0, 90.0, 90.0, 90.0), "Cu",
                          "-1. 1. 100. 1 5.0E-5 0.", 19, 500, ["C", "N", "O", "S"], "2 2 0 0. 0. -1. 1.", 2))

    with open("bench/trigonal_1p5M.deck", "w") as f:
        f.write(molecular("Benchmark: trigonal 110 x 110 x 143 Angstrom cell, P 31 2 1, 6000 atoms, Cu",
                          "bench/trigonal_1p5M.ps", (110.0, 110.0, 143.0, 90.0, 90.0, 120.0), "Cu",
                          "-1. 1. 100. 1 5.0E-5 0.", 152, 1000, ["C", "N", "O", "S"], "2 1 0 0. 0. -1. 1.", 3))
    with open("tests/fixtures/runs/p212121_small.deck", "w") as f:
        f.write(molecular("Small P 21 21 21 cell, 80 atoms, Cu: full circle",
                          "p212121_small.ps", (12.0, 15.0, 18.0, 90.0, 90.0, 90.0), "Cu",
                          "-180. 180. 6. 1 1.0E-1 0.", 19, 20, ["C", "N", "O", "S"], "2 0 0 0. 0. -1. 1.", 4))


if __name__ == "__main__":
    main()
