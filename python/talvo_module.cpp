// The extension _talvo of the Python package talvo: a run of a deck and
// the deck of a structure file, by the same library as the programs.  The
// package (python/talvo/__init__.py) turns what is returned here into its
// Result and its exceptions.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <exception>
#include <string>
#include <vector>

#include "driver/engine.h"
#include "programs/talvo_deck/deck_options.h"
#include "programs/talvo_deck/make_deck.h"
#include "programs/talvo_deck/read_structure.h"
#include "util/thread_count.h"

namespace py = pybind11;

namespace {

template <typename T>
py::array_t<T> array_of(const std::vector<T>& v) {
  py::array_t<T> a(static_cast<py::ssize_t>(v.size()));
  if (!v.empty()) std::copy(v.begin(), v.end(), a.mutable_data());
  return a;
}

// The events as columns, named and ordered as the columns of BASE.events.csv.
py::list event_columns(const std::vector<talvo::ListedEvent>& events) {
  using E = talvo::ListedEvent;
  py::list columns;
  auto ints = [&](const char* name, int E::*field) {
    std::vector<int> v;
    v.reserve(events.size());
    for (const E& e : events) v.push_back(e.*field);
    columns.append(py::make_tuple(name, array_of(v)));
  };
  auto reals = [&](const char* name, auto value) {
    std::vector<float> v;
    v.reserve(events.size());
    for (const E& e : events) v.push_back(value(e));
    columns.append(py::make_tuple(name, array_of(v)));
  };
  auto real = [&](const char* name, float E::*field) { reals(name, [field](const E& e) { return e.*field; }); };
  ints("hs", &E::hs);
  ints("ks", &E::ks);
  ints("ls", &E::ls);
  real("fs", &E::fs);
  real("phis", &E::phis);
  ints("hc", &E::hc);
  ints("kc", &E::kc);
  ints("lc", &E::lc);
  real("fc", &E::fc);
  real("phic", &E::phic);
  real("italvo", &E::italvo);
  real("iaufhe", &E::iaufhe);
  real("p12", &E::p12);
  real("abs", &E::abs);
  py::list direction;
  for (const E& e : events) direction.append(py::str(e.direction));
  columns.append(py::make_tuple("direction", direction));
  real("fwhm", &E::fwhm);
  real("beta", &E::beta);
  real("psi", &E::psi);
  ints("pass", &E::pass);
  real("lambda", &E::lambda);
  reals("triplet_phase", [](const E& e) { return talvo::listed_triplet_phase(e); });
  return columns;
}

py::dict run(const std::string& deck_path, const std::string& deck_text, const std::string& output_dir,
             const std::string& input_dir, py::object threads, bool peaks, bool csv, bool html,
             py::object refine) {
  talvo::RunOptions options;
  options.output_dir = output_dir;
  options.input_dir = input_dir;
  options.peaks = peaks;
  options.csv = csv;
  options.html = html;
  if (!refine.is_none()) {
    // As talvo --refine LIST: the same names, and not without the indexing.
    if (const auto bad = talvo::refine_parameters_of(py::str(refine), options)) {
      throw py::value_error("refine: '" + *bad + "' is none of offset, wavelength, cell");
    }
    if (!peaks) throw py::value_error("refine refines from the peak indexing, which peaks=False switches off");
    options.refine_asked = true;
  }
  if (!threads.is_none()) {
    // The values TALVO_THREADS takes: a whole number from 1 to kMaxThreads.
    const std::string text = py::str(threads);
    std::string message;
    const bool integer = py::isinstance<py::int_>(threads) && !py::isinstance<py::bool_>(threads);
    options.threads = talvo::thread_count_from(text.c_str(), 1, message);
    if (!integer || !message.empty()) {
      throw py::value_error("threads=" + text + " is not a whole number from 1 to " +
                            std::to_string(talvo::kMaxThreads));
    }
  }
  talvo::LibraryRun r;
  {
    py::gil_scoped_release free_interpreter;
    r = talvo::run_deck_in_memory(deck_path, deck_text, options);
  }
  py::dict out;
  out["status"] = r.status;
  out["message"] = r.message;
  out["listing"] = py::bytes(r.listing);
  out["events"] = event_columns(r.results.events);
  out["events_found"] = r.results.events_found;
  py::dict scan;
  scan["psi"] = array_of(r.results.scan.psi);
  scan["calculated"] = array_of(r.results.scan.calculated);
  scan["measured"] = r.results.scan.measured.empty() ? py::object(py::none())
                                                      : py::object(array_of(r.results.scan.measured));
  out["scan"] = scan;
  out["peaks_table"] = r.results.peaks_table;
  py::list files;
  for (const auto& [kind, path] : r.results.files) files.append(py::make_tuple(kind, path));
  out["files"] = files;
  return out;
}

// talvo-deck's arguments (after the program name) to the deck and its
// warnings; a bad option or a structure that makes no deck raises
// ValueError or RuntimeError with talvo-deck's one-line message.
py::tuple deck_from_arguments(const std::vector<std::string>& args) {
  using namespace talvo::deck;
  DeckOptions o;
  std::string error;
  if (!parse_options(args, o, error)) throw py::value_error(error);
  if (o.help || o.version || !o.output.empty()) throw py::value_error("not an option of deck_from_structure");
  DeckResult r;
  std::string failure;
  {
    py::gil_scoped_release free_interpreter;
    try {
      const CrystalStructure s = read_structure(o.structure, o.block);
      r = make_deck(s, o);
    } catch (const DeckError& e) {
      failure = e.what();
    } catch (const std::exception& e) {
      failure = o.structure + ": " + e.what();
    }
  }
  if (!failure.empty()) throw std::runtime_error(failure);
  return py::make_tuple(r.text, r.warnings);
}

}  // namespace

PYBIND11_MODULE(_talvo, m) {
  m.doc() = "The engine of talvo (use the package talvo).";
  m.def("run", &run, py::arg("deck_path"), py::arg("deck_text"), py::arg("output_dir"), py::arg("input_dir"),
        py::arg("threads"), py::arg("peaks"), py::arg("csv"), py::arg("html"), py::arg("refine") = py::none());
  m.def("deck_from_arguments", &deck_from_arguments, py::arg("args"));
  m.attr("max_threads") = talvo::kMaxThreads;
}
