// The room a sweep of runs needs on its folder's disk: each point's deck,
// its folder and its result files (the listing's profile, the plot, the
// events, the scan, the summary), counted in whole blocks of the file
// system.  Before the decks are written, every point counts at least a
// block for its folder and each of its files; once a point is complete its
// own blocks are the measure of the others.
#pragma once

#include <string>
#include <vector>

namespace talvo::sweep {

// The bytes of the blocks that the folder of a complete point holds
// (st_blocks of the folder and of each file in it); 0 when it is not there.
double point_blocks(const std::string& dir, int index);

// The least a point takes: its deck of deck_bytes and its folder with the
// files a run leaves, each in at least one block.
double least_point_bytes(double deck_bytes, double block);

// The measure of a point for the estimate: the largest of up to three
// complete points among indices (0 when none is complete).
double complete_point_bytes(const std::string& dir, const std::vector<int>& indices);

// "" when points of point_bytes each fit in free bytes; else the message
// (what names the measure: "at least", "as the first point").
std::string results_beyond_room(std::size_t points, double point_bytes, double free, const std::string& dir,
                                const std::string& what);

}  // namespace talvo::sweep
