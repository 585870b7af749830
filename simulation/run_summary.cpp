/*
 * Writes the outcome of a run as one JSON object, built by joining strings. The small helpers each
 * return a finished JSON value, object and summary_json nest these values, and nothing checks the
 * result afterwards, so each piece must be valid JSON when it is handed on. run_summary_json
 * returns the text alone, while write_run_summary also writes it to a file and lists that file
 * among the outputs.
 */
#include "simulation/run_summary.h"

#include <cmath>
#include <cstdio>
#include <initializer_list>

#include "record/output_paths.h"
#include "util/output_file.h"
#include "util/photon_energy.h"
#include "util/shortest_decimal.h"
#include "util/simd_target.h"
#include "util/utf8.h"

namespace talvo {

namespace {

// A JSON string: valid UTF-8 (invalid bytes of a Latin-1 title or a file
// name become U+FFFD), quotes, backslashes and control characters escaped.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : valid_utf8(text)) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// JSON has no NaN or infinity, so such a value becomes null. The overload for int is needed beside
// the one for long long: without it an int would convert equally well to float and the call would
// be ambiguous.
std::string number(float x) { return std::isfinite(x) ? shortest_decimal(x) : "null"; }
std::string number(long long n) { return std::to_string(n); }
std::string number(int n) { return std::to_string(n); }

// A text field of the deck without its padding.
std::string text(const std::string& field) { return trimmed_name(field); }

// {"key":value,...} from pairs of a key and an already written value.
std::string object(std::initializer_list<std::pair<const char*, std::string>> members) {
  // The keys are quoted here but the values go in as they are, so a text value must come through
  // quoted first. Members keep the order of the list.
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : members) {
    if (!first) out += ",";
    first = false;
    out += quoted(key) + ":" + value;
  }
  return out + "}";
}

std::string radiation(const intensity_data& d) {
  // Radiation type 0 has two wavelengths and is a tube unless the anode reads "dl", which makes it
  // a doublet with a null anode. Type 3 means neutrons, and any other type counts as
  // monochromated.
  const bool tube = d.radtype == 0 && d.anode != "dl";
  const char* kind = d.radtype == 0 ? (tube ? "tube" : "doublet")
                     : d.radtype == 3 ? "neutrons"
                                      : "monochromated";
  std::string lambdas = "[";
  lambdas += number(d.lam1);
  if (d.radtype == 0) {
    lambdas += ",";
    lambdas += number(d.lam2);
  }
  lambdas += "]";
  // The photon energy of each wavelength (none for neutrons).
  std::string energies = "[";
  energies += number(listed_energy_kev(d.lam1));
  if (d.radtype == 0) {
    energies += ",";
    energies += number(listed_energy_kev(d.lam2));
  }
  energies += "]";
  // For neutrons the energies formed above are dropped and the member is null, not an array.
  return object({{"line", quoted(text(d.radline))},
                 {"kind", quoted(kind)},
                 {"anode", tube ? quoted(d.anode) : "null"},
                 {"wavelengths", lambdas},
                 {"energies_kev", d.radtype == 3 ? std::string("null") : energies}});
}

std::string point(float psi, float intensity) {
  return object({{"psi", number(psi)}, {"intensity", number(intensity)}});
}

// The files written, and the summary itself where `self` names it.
std::string files(const intensity_data& d, const std::string& self) {
  std::string out = "{";
  bool first = true;
  auto add = [&](const std::string& kind, const std::string& path) {
    if (!first) out += ",";
    first = false;
    out += quoted(kind) + ":" + quoted(path);
  };
  for (const auto& [kind, path] : d.results.files) add(kind, path);
  // The summary is not yet in results.files while its own text is being formed, so it is added by
  // hand.
  if (!self.empty()) add("json", self);
  return out + "}";
}

// Declared ahead because run_summary_json, which must lie outside the unnamed namespace, calls it
// before its definition.
std::string summary_json(const intensity_data& d, const std::string& status,
                         const std::string& self);

}  // namespace

std::string run_summary_json(const intensity_data& d, const std::string& status) {
  return summary_json(d, status, "");
}

namespace {

std::string summary_json(const intensity_data& d, const std::string& status,
                         const std::string& self) {
  const bool measured = d.has_scan == 1;
  // Joined by hand because the measured extremes appear only with a scan, while object takes a
  // fixed list of members. Elsewhere in the summary a missing measurement keeps its key and reads
  // null.
  std::string extremes = "{\"calculated_min\":" + point(d.psi_min_calc, d.imin_calc) +
                         ",\"calculated_max\":" + point(d.psi_max_calc, d.imax_calc);
  if (measured) {
    extremes += ",\"measured_min\":" + point(d.psi_imin_obs, d.imin_obs) +
                ",\"measured_max\":" + point(d.psi_imax_obs, d.imax_obs);
  }
  extremes += "}";
  const std::string primary = object({
      {"h", number(d.hp)},
      {"k", number(d.kp)},
      {"l", number(d.lp)},
      {"intensity", number(d.iprim_sum)},
      {"intensity_measured", measured ? number(d.iprim_obs) : "null"},
      {"fcalc", number(d.fprim)},
      {"phase", number(57.2957802f * d.phip)},
      {"theta", number(d.pass_frame.thpdeg)},
      {"d_spacing", number(d.dprim)},
  });
  std::string json = object({
      {"title", quoted(text(d.results.title))},
      {"radiation", radiation(d)},
      {"cell", object({{"a", number(d.a_cell)},
                       {"b", number(d.b_cell)},
                       {"c", number(d.c_cell)},
                       {"alpha", number(d.alpha_cell)},
                       {"beta", number(d.beta_cell)},
                       {"gamma", number(d.gamma_cell)}})},
      {"space_group", object({{"number", number(d.nsg)}, {"symbol", quoted(text(d.sgsymbol))}})},
      {"psi_range", object({{"start", number(d.psia)},
                            {"end", number(d.psie)},
                            {"steps_per_degree", number(d.zsw)},
                            {"steps", number(d.nstep)}})},
      {"primary", primary},
      {"extremes", extremes},
      {"psi_deviation", measured ? number(d.dpsi) : "null"},
      {"events", object({{"found", number(d.results.events_found)},
                         {"listed", number(static_cast<long long>(d.results.events.size()))}})},
      {"files", files(d, self)},
      {"status", quoted(status)},
      {"simd", quoted(simd_target_name(d.options.simd))},
  });
  // The dynamical psi-scan of a perfect crystal, where it was computed.
  if (!d.results.dynamical.empty()) json = json.substr(0, json.size() - 1) + ",\"dynamical\":" + d.results.dynamical + "}";
  // With or without the dynamical part, json ends in its closing brace here, so taking off one
  // character reopens the object for a further member: {"a":1} becomes
  // {"a":1,"peak_indexing":...}. The line end must therefore come last. Both added parts go in
  // unquoted and have to be complete JSON values already.
  if (d.results.peak_indexing.empty()) return json + "\n";
  // The peak indexing of a measured scan, as its report states it.
  return json.substr(0, json.size() - 1) + ",\"peak_indexing\":" + d.results.peak_indexing + "}\n";
}

}  // namespace

// Gives other code the same escaping as the summary, surrounding quotes included.
std::string json_string(const std::string& text) { return quoted(text); }

int write_run_summary(const intensity_data& d, const std::string& path, const std::string& status,
                      std::string* text) {
  std::string json = summary_json(d, status, path);
  const int err = write_whole_file(path, json);
  // Handed over only after the write, which still needs the string. The caller gets the text even
  // when the write failed, so the returned code is what tells whether the file exists.
  if (text != nullptr) *text = std::move(json);
  return err;
}

}  // namespace talvo
