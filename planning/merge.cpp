/*
 * Joins the outcome files of a sweep's points into its tables, in the order of the points given.
 * Each point's outcome is read first, and an Ok one must also yield readable JSON and an events
 * table with the same columns as those before it, or it is turned into a failed one. Only then is
 * it counted and its rows added. The tables are written after the last point, so one bad point
 * costs its own data and not the merge.
 */
#include "planning/merge.h"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "planning/csv_table.h"
#include "planning/run_warnings.h"
#include "planning/point_runner.h"

namespace talvo::sweep {

namespace {

// The number and order of these fields must match kPointColumns, which heads both tables.
std::vector<std::string> point_fields(const SweepPoint& p) {
  return {std::to_string(p.index), format_value(p.energy), format_value(p.wavelength),
          std::to_string(p.primary.h), std::to_string(p.primary.k), std::to_string(p.primary.l)};
}

// A value of the result file as text ("" when absent).
std::string json_text(const nlohmann::json& j, std::initializer_list<const char*> path) {
  const nlohmann::json* at = &j;
  for (const char* key : path) {
    if (!at->is_object()) return {};
    const auto it = at->find(key);
    if (it == at->end()) return {};
    at = &*it;
  }
  // Strings come without their JSON quotes. A null, an array or an object gives "", the same as an
  // absent key.
  if (at->is_string()) return at->get<std::string>();
  if (at->is_number() || at->is_boolean()) return at->dump();
  return {};
}

}  // namespace

MergeSummary merge_sweep(const std::string& dir, const std::vector<SweepPoint>& points) {
  MergeSummary s;
  CsvTable events;
  CsvTable table;
  table.header = kPointColumns;
  for (const char* c : {"status", "message", "primary_intensity", "calculated_min_psi",
                        "calculated_min_intensity", "calculated_max_psi",
                        "calculated_max_intensity", "events_found", "events_listed",
                        "primary_fcalc", "primary_phase"}) {
    table.header.push_back(c);
  }
  std::vector<std::string> event_header;
  for (const auto& p : points) {
    PointOutcome o = read_point_outcome(dir, p.index);
    nlohmann::json result;
    CsvTable point_events;
    if (o.state == PointState::Ok) {
      std::string error;
      auto json = read_file(o.base + ".json");
      auto csv = read_file(o.base + ".events.csv");
      std::optional<CsvTable> t;
      // With false as the last argument a syntax error gives a discarded value and no exception,
      // which the next test catches.
      if (json) result = nlohmann::json::parse(*json, nullptr, false);
      if (!json || result.is_discarded()) {
        // The new outcome is built, message included, before it replaces o, so o.base can still be
        // read here.
        o = {PointState::Failed, "the result file " + o.base + ".json cannot be read", {}};
      } else if (!csv || !(t = parse_csv(*csv, error))) {
        o = {PointState::Failed, "the events file " + o.base + ".events.csv: " +
                                     (csv ? error : std::string("cannot be read")), {}};
      } else if (!event_header.empty() && t->header != event_header) {
        o = {PointState::Failed, "the events file " + o.base + ".events.csv has other columns "
                                 "than the points before it", {}};
      } else {
        // The first point accepted sets the columns for all later ones.
        event_header = t->header;
        point_events = std::move(*t);
      }
    }
    std::vector<std::string> row = point_fields(p);
    switch (o.state) {
      case PointState::Ok: row.push_back("ok"); ++s.ok; break;
      case PointState::Failed:
        row.push_back("failed");
        ++s.failed;
        s.failures.push_back("point " + std::to_string(p.index) + ": " + o.message);
        break;
      case PointState::Missing:
      // A point still being computed counts as missing, and its status reads the same.
      case PointState::Busy: row.push_back("missing"); ++s.missing; break;
    }
    row.push_back(o.message);
    if (o.state == PointState::Ok) {
      row.push_back(json_text(result, {"primary", "intensity"}));
      row.push_back(json_text(result, {"extremes", "calculated_min", "psi"}));
      row.push_back(json_text(result, {"extremes", "calculated_min", "intensity"}));
      row.push_back(json_text(result, {"extremes", "calculated_max", "psi"}));
      row.push_back(json_text(result, {"extremes", "calculated_max", "intensity"}));
      row.push_back(json_text(result, {"events", "found"}));
      row.push_back(json_text(result, {"events", "listed"}));
      row.push_back(json_text(result, {"primary", "fcalc"}));
      row.push_back(json_text(result, {"primary", "phase"}));
      for (auto& e : point_events.rows) {
        std::vector<std::string> r = point_fields(p);
        r.insert(r.end(), e.begin(), e.end());
        events.rows.push_back(std::move(r));
      }
    } else {
      // Parameters, status and message fill 8 of the 17 columns; empty fields make up the other 9,
      // so that every row has the header's length.
      row.resize(table.header.size());
    }
    table.rows.push_back(std::move(row));
  }
  events.header = kPointColumns;
  // When no point is ok this adds nothing, and events.csv holds just the six point columns.
  events.header.insert(events.header.end(), event_header.begin(), event_header.end());
  const auto folder = std::filesystem::path(dir);
  std::string why;
  // The chain stops at the first file that fails, and why then holds the reason for that one.
  if (!write_file_atomically((folder / "events.csv").string(), csv_text(events), &why) ||
      !write_file_atomically((folder / "points.csv").string(), csv_text(table), &why) ||
      !write_sweep_warnings(dir, points.empty() ? "" : points.front().deck, s.warnings, why)) {
    s.error = why;
  }
  return s;
}

}  // namespace talvo::sweep
