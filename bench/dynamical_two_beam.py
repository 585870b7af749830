#!/usr/bin/python3
"""The time of one two-beam point of the independent numpy implementation
(tests/fixtures/gen/gen_nbeam_reference.py), beside bench/dynamical_rate.cpp:
Si 1 1 1 at Cu K-alpha1, semi-infinite crystal, symmetric Bragg case.

    /usr/bin/python3 bench/dynamical_two_beam.py
"""
import os
import sys
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'fixtures', 'gen'))
import gen_nbeam_reference as ref  # noqa: E402

h = np.array([1.0, 1.0, 1.0]) / ref.A
k = 1 / ref.LAMBDA
theta = np.arcsin(np.linalg.norm(h) / (2 * k))
down = -h / np.linalg.norm(h)
side = ref.unit(np.cross(down, [1.0, 0.0, 0.0]))
points = 2000
start = time.perf_counter()
for i in range(points):
    t = theta + (i - points / 2) * 1e-7
    ref.solve(k * (np.sin(t) * down + np.cos(t) * side), [(0, 0, 0), (1, 1, 1)], down, np.inf)
elapsed = time.perf_counter() - start
print('numpy two-beam point: %.1f us' % (1e6 * elapsed / points))
