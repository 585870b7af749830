// The constant tables of the engine that the programs on top read, each
// with its sources in its own header: the space groups with their
// operators, the X-ray scattering factors and neutron scattering lengths
// of the scattering types, and the anomalous dispersion f' and f'' of the
// elements.  Data only: nothing of the run behind it.
#pragma once

#include "kernel/anomalous_dispersion.h"
#include "kernel/tables/neutron_scattering_lengths.h"
#include "kernel/tables/space_groups.h"
#include "kernel/tables/xray_form_factors.h"
