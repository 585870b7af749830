// The extension _talvo of the Python package talvo: a run of a deck and
// the deck of a structure file, by the same library as the programs.  The
// package (python/talvo/__init__.py) turns what is returned here into its
// Result and its exceptions.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <chrono>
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
  real("energy_kev", &E::energy_kev);
  return columns;
}

// Ctrl-C during a run: the engine asks now and then (at most every 50 ms)
// whether to stop; the interpreter's signal handlers run then, on the
// thread that holds the run, and an exception they raise (KeyboardInterrupt)
// stops the run and is raised when it has ended.
class SignalWatch {
 public:
  SignalWatch() = default;
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;
  ~SignalWatch() {
    Py_XDECREF(type_);
    Py_XDECREF(value_);
    Py_XDECREF(traceback_);
  }

  // Called by the engine with the interpreter released.
  bool stop() {
    if (raised_.load()) return true;
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    const auto every = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::milliseconds(50)).count();
    if (now - last_.load() < every) return false;
    last_.store(now);
    py::gil_scoped_acquire interpreter;
    if (raised_.load()) return true;
    if (PyErr_CheckSignals() != 0) {
      PyErr_Fetch(&type_, &value_, &traceback_);
      raised_.store(true);
    }
    return raised_.load();
  }

  // With the interpreter held: raises what a handler raised.
  void raise_if_stopped() {
    if (!raised_.load() || type_ == nullptr) return;
    PyErr_Restore(type_, value_, traceback_);
    type_ = value_ = traceback_ = nullptr;
    throw py::error_already_set();
  }

 private:
  std::atomic<bool> raised_{false};
  std::atomic<std::chrono::steady_clock::rep> last_{0};
  PyObject* type_ = nullptr;
  PyObject* value_ = nullptr;
  PyObject* traceback_ = nullptr;
};

py::dict run(const std::string& deck_path, const std::string& deck_text, const std::string& output_dir,
             const std::string& input_dir, int threads, bool peaks, bool csv, bool html, py::object refine) {
  talvo::RunOptions options;
  options.output_dir = output_dir;
  options.input_dir = input_dir;
  options.peaks = peaks;
  options.csv = csv;
  options.html = html;
  options.lock_outputs = true;
  // threads: 0 for TALVO_THREADS or every core; the package has checked it.
  options.threads = threads;
  SignalWatch watch;
  options.stop_requested = [&watch] { return watch.stop(); };
  if (!refine.is_none()) {
    // As talvo --refine LIST: the same names, and not without the indexing.
    if (const auto bad = talvo::refine_parameters_of(py::str(refine), options)) {
      throw py::value_error("refine: '" + *bad + "' is none of offset, wavelength, cell");
    }
    if (!peaks) throw py::value_error("refine refines from the peak indexing, which peaks=False switches off");
    options.refine_asked = true;
  }
  talvo::LibraryRun r;
  {
    py::gil_scoped_release free_interpreter;
    r = talvo::run_deck_in_memory(deck_path, deck_text, options);
  }
  watch.raise_if_stopped();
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
  out["summary"] = py::bytes(r.results.summary);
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
