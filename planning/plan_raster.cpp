/*
 * Reduces a plan's map to a fixed grid one energy profile at a time, so the whole map need not be
 * held. Each cell keeps the level furthest from 0.5, the primary's own, with that distance and the
 * largest raw intensity. Partial grids merge through join by the same rules.
 */
#include "planning/plan_raster.h"

#include <algorithm>
#include <cmath>

#include "planning/plan_map.h"

namespace talvo::sweep {

MapRasterBuilder::MapRasterBuilder(std::size_t energies, std::size_t psi_steps, int cols, int rows)
    : energies_(energies), steps_(psi_steps) {
  raster_.cols = cols;
  raster_.rows = rows;
  const std::size_t cells = static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows);
  raster_.cells.assign(cells, 0.5);
  // Below any real distance, so the first level replaces the 0.5 even when its distance is 0.
  far_.assign(cells, -1.0);
  raster_.largest.assign(cells, 0.0);
}

void MapRasterBuilder::add(std::size_t e, std::span<const float> profile, double primary) {
  const std::size_t ne = energies_, np = steps_;
  const auto rows = static_cast<std::size_t>(raster_.rows), cols = static_cast<std::size_t>(raster_.cols);
  if (ne == 0 || np == 0) return;
  for (std::size_t r = 0; r < rows; ++r) {
    const std::size_t e0 = ne * r / rows;
    // A row covers at least one energy: with 2 energies and 4 rows, energy 0 fills rows 0 and 1,
    // energy 1 rows 2 and 3.
    const std::size_t e1 = std::max(e0 + 1, ne * (r + 1) / rows);
    if (e < e0 || e >= e1) continue;
    for (std::size_t c = 0; c < cols; ++c) {
      const std::size_t p0 = np * c / cols;
      const std::size_t p1 = std::max(p0 + 1, np * (c + 1) / cols);
      double& far = far_[r * cols + c];
      double& t = raster_.cells[r * cols + c];
      double& most = raster_.largest[r * cols + c];
      for (std::size_t p = p0; p < p1 && p < profile.size(); ++p) {
        most = std::max(most, static_cast<double>(profile[p]));
        const double te = map_level(profile[p], primary);
        if (std::fabs(te - 0.5) > far) {
          far = std::fabs(te - 0.5);
          t = te;
        }
      }
    }
  }
}

void MapRasterBuilder::join(const std::vector<double>& cells, const std::vector<double>& distances,
                            const std::vector<double>& largest) {
  for (std::size_t k = 0; k < raster_.largest.size() && k < largest.size(); ++k)
    raster_.largest[k] = std::max(raster_.largest[k], largest[k]);
  for (std::size_t k = 0; k < far_.size() && k < cells.size() && k < distances.size(); ++k) {
    // A tie keeps the level already held, so between levels 0 and 1 the join order decides.
    if (distances[k] > far_[k]) {
      far_[k] = distances[k];
      raster_.cells[k] = cells[k];
    }
  }
}

}  // namespace talvo::sweep
