// The map of a plan reduced as its energies come, in their order: a grid
// of cols x rows cells, each the level of the value of the psi steps and
// energies it covers that lies furthest from the primary's (a narrow event
// stays), and each the largest intensity it covers (for the absolute grey
// scale), the same cells that map_cells gives from the whole map, so that
// the pages of a plan need no more than the grid.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace talvo::sweep {

struct MapRaster {
  int cols = 0, rows = 0;
  std::vector<double> cells;   // rows from the lowest energy up, the level of each cell
  // Per cell the largest intensity it covers, counts per second (0 where
  // none is positive).
  std::vector<double> largest;
};

class MapRasterBuilder {
 public:
  // A map of energies energies and psi_steps psi steps into cols x rows cells.
  MapRasterBuilder(std::size_t energies, std::size_t psi_steps, int cols, int rows);
  // The profile of energy e (the energies in their order) with the
  // primary's intensity at it.
  void add(std::size_t e, std::span<const float> profile, double primary);
  const MapRaster& raster() const { return raster_; }
  // Per cell how far its level lies from the primary's (-1: no value).
  const std::vector<double>& distances() const { return far_; }
  // The cells of the energies after those added so far (their raster and
  // distances, as another builder of the same map gives them): a cell
  // takes the later level only where it lies further, as if the energies
  // had been added here one by one.
  // largest: the later energies' largest intensity per cell.
  void join(const std::vector<double>& cells, const std::vector<double>& distances,
            const std::vector<double>& largest);

 private:
  std::size_t energies_, steps_;
  MapRaster raster_;
  std::vector<double> far_;   // per cell, how far its level lies from the primary's (-1: no value yet)
};

}  // namespace talvo::sweep
