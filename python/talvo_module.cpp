// The extension _talvo of the Python package talvo: the value types and
// calls of the public interface (include/talvo/) bound as they stand.  A
// run's results reach Python as arrays in memory; files are written only
// where a folder is given.  The package (python/talvo/__init__.py) wraps
// the results in its Result and Scan.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "talvo/deck.hpp"
#include "talvo/deck_edit.hpp"
#include "talvo/error.hpp"
#include "talvo/run.hpp"
#include "talvo/structure.hpp"

namespace py = pybind11;

namespace {

template <typename T>
py::array_t<T> array_of(const std::vector<T>& v) {
  py::array_t<T> a(static_cast<py::ssize_t>(v.size()));
  if (!v.empty()) std::copy(v.begin(), v.end(), a.mutable_data());
  return a;
}

// A numpy view of a vector of the result that owner holds (kept alive by it).
py::array_t<float> view_of(const std::vector<float>& v, py::handle owner) {
  return py::array_t<float>({static_cast<py::ssize_t>(v.size())}, {static_cast<py::ssize_t>(sizeof(float))},
                            v.data(), owner);
}

// The events as columns, named and ordered as the columns of BASE.events.csv.
py::list event_columns(const std::vector<talvo::Event>& events) {
  using E = talvo::Event;
  py::list columns;
  auto column = [&](const char* name, auto value) {
    using T = decltype(value(events.empty() ? E{} : events.front()));
    std::vector<T> v;
    v.reserve(events.size());
    for (const E& e : events) v.push_back(value(e));
    columns.append(py::make_tuple(name, array_of(v)));
  };
  auto index = [&](const char* name, std::array<int, 3> E::*hkl, int i) {
    column(name, [hkl, i](const E& e) { return (e.*hkl)[static_cast<std::size_t>(i)]; });
  };
  auto real = [&](const char* name, float E::*field) { column(name, [field](const E& e) { return e.*field; }); };
  for (int i = 0; i < 3; ++i) index(i == 0 ? "hs" : i == 1 ? "ks" : "ls", &E::secondary, i);
  real("fs", &E::secondary_amplitude);
  real("phis", &E::secondary_phase);
  for (int i = 0; i < 3; ++i) index(i == 0 ? "hc" : i == 1 ? "kc" : "lc", &E::coupling, i);
  real("fc", &E::coupling_amplitude);
  real("phic", &E::coupling_phase);
  real("italvo", &E::detour_intensity);
  real("iaufhe", &E::intensity_decrease);
  real("p12", &E::polarisation_factor);
  real("abs", &E::transmission);
  py::list direction;
  for (const E& e : events) direction.append(py::str(e.direction));
  columns.append(py::make_tuple("direction", direction));
  real("fwhm", &E::fwhm);
  real("beta", &E::beta);
  real("psi", &E::psi);
  column("pass", [](const E& e) { return e.pass; });
  real("lambda", &E::wavelength);
  real("triplet_phase", &E::triplet_phase);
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

// A structure file given as the deck: the hint names the Python call.
talvo::Error for_python(talvo::Error e) {
  const std::string program_hint = "(talvo-deck --help)";
  if (e.message.ends_with(program_hint)) {
    e.message.replace(e.message.size() - program_hint.size(), program_hint.size(), "(talvo.deck_from_structure)");
  }
  return talvo::Error(e.status, e.message, e.reported);
}

// The deck of a path or a text, read with the interpreter released (a path
// may be a FIFO that another Python thread writes).
talvo::Deck deck_of(const std::string& path, const std::string& text, const std::string& input_folder) {
  py::gil_scoped_release free_interpreter;
  try {
    talvo::Deck deck = path.empty() ? talvo::deck_from_text(text) : talvo::read_deck(path);
    deck.input_folder = input_folder;
    return deck;
  } catch (const talvo::Error& e) {
    throw for_python(e);
  }
}

// A run: files only where a folder is given (then with the tables and the
// summary, and the lock of the outputs), the listing kept in the result.
talvo::RunResult run(const talvo::Deck& deck, const std::optional<std::string>& directory, int threads,
                     bool peaks, const std::optional<std::string>& refine, bool dynamical,
                     const std::optional<std::array<int, 3>>& surface, double thickness_um) {
  talvo::RunSettings s;
  s.dynamical = dynamical;
  s.surface = surface;
  s.thickness_um = thickness_um;
  if (refine) {
    // As talvo --refine LIST: the same names, and not without the indexing.
    std::string_view rest = *refine;
    while (true) {
      const std::size_t comma = rest.find(',');
      const std::string item(rest.substr(0, comma));
      if (item == "wavelength") {
        s.refine_wavelength = true;
      } else if (item == "cell") {
        s.refine_cell = true;
      } else if (item != "offset") {
        throw py::value_error("refine: '" + item + "' is none of offset, wavelength, cell");
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    if (!peaks) throw py::value_error("refine refines from the peak indexing, which peaks=False switches off");
    s.refine_asked = true;
  }
  s.write_files = directory.has_value();
  s.directory = directory.value_or("");
  s.tables = s.write_files;
  s.lock_outputs = s.write_files;
  s.peaks = peaks;
  s.threads = threads;   // 0 for TALVO_THREADS or every core; the package has checked it
  s.messages = nullptr;
  s.html_text = true;   // Result._repr_html_   // kept: the package gives them as warnings, a failure as its exception
  SignalWatch watch;
  s.cancel = [&watch] { return watch.stop(); };
  std::optional<talvo::RunResult> r;
  std::optional<talvo::Error> failure;
  {
    py::gil_scoped_release free_interpreter;
    try {
      r = talvo::run(deck, s);
    } catch (const talvo::Error& e) {
      failure = e;
    }
  }
  watch.raise_if_stopped();
  if (failure) throw *failure;
  return std::move(*r);
}

// talvo-deck's arguments (after the program name) to the deck and its
// warnings; ValueError for a bad option, talvo.Error where the structure
// makes no deck.
talvo::StructureDeck make_deck(const std::vector<std::string>& args) {
  py::gil_scoped_release free_interpreter;
  try {
    const talvo::DeckCommand c = talvo::read_deck_command(args);
    if (c.action != talvo::DeckCommand::Action::make || !c.output.empty()) {
      throw py::value_error("not an option of deck_from_structure");
    }
    return talvo::make_deck(args);
  } catch (const talvo::Error& e) {
    if (e.status == talvo::ExitStatus::usage) throw py::value_error(e.message);
    throw;
  }
}

// talvo.Error, and its kinds by the programs' exit status: DeckError (1),
// OutputError (3, also an OSError); each carries status.
void bind_error(py::module_& m) {
  py::register_exception<talvo::Error>(m, "Error");
  py::object error = m.attr("Error");
  py::object builtins = py::module_::import("builtins");
  m.attr("DeckError") = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
      "talvo.DeckError", "The run ended on an error of the deck or of its data (talvo's exit status 1).",
      error.ptr(), nullptr));
  m.attr("OutputError") = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
      "talvo.OutputError", "An output file of the run could not be written (talvo's exit status 3).",
      py::make_tuple(error, builtins.attr("OSError")).ptr(), nullptr));
  error.attr("__module__") = "talvo";
  error.attr("__doc__") = "A run or a deck that could not be made: the program's one-line message; status, "
                          "where the engine raised it, is the program's exit status.";
  // Tried before the translator register_exception made: the kind by status.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const talvo::Error& e) {
      py::module_ m = py::module_::import("talvo._talvo");
      const char* kind = e.status == talvo::ExitStatus::deck_error  ? "DeckError"
                         : e.status == talvo::ExitStatus::unwritten ? "OutputError"
                                                                    : "Error";
      py::object type = m.attr(kind);
      py::object value = type(e.message);
      value.attr("status") = e.status;
      PyErr_SetObject(type.ptr(), value.ptr());
    }
  });
}

void bind_values(py::module_& m) {
  py::class_<talvo::Deck>(m, "Deck")
      .def_readonly("text", &talvo::Deck::text)
      .def_readonly("name", &talvo::Deck::name)
      .def_readonly("input_folder", &talvo::Deck::input_folder);
  py::class_<talvo::DeckValues>(m, "DeckValues")
      .def_readonly("title", &talvo::DeckValues::title)
      .def_readonly("radiation_kind", &talvo::DeckValues::radiation_kind)
      .def_readonly("wavelength", &talvo::DeckValues::wavelength)
      .def_readonly("second_wavelength", &talvo::DeckValues::second_wavelength)
      .def_readonly("cell_lengths", &talvo::DeckValues::cell_lengths)
      .def_readonly("cell_angles", &talvo::DeckValues::cell_angles)
      .def_readonly("space_group", &talvo::DeckValues::space_group)
      .def_readonly("space_group_symbol", &talvo::DeckValues::space_group_symbol)
      .def_readonly("atoms", &talvo::DeckValues::atoms)
      .def_readonly("primary", &talvo::DeckValues::primary)
      .def_readonly("psi_start", &talvo::DeckValues::psi_start)
      .def_readonly("psi_end", &talvo::DeckValues::psi_end)
      .def_readonly("steps_per_degree", &talvo::DeckValues::steps_per_degree)
      .def_readonly("listing_threshold", &talvo::DeckValues::listing_threshold)
      .def_readonly("measured_scan", &talvo::DeckValues::measured_scan);
  // The positions as columns: pass, h, k, l, psi, intensity.
  py::class_<talvo::EventCount>(m, "EventCount")
      .def_readonly("passes", &talvo::EventCount::passes)
      .def_property_readonly("positions", [](const talvo::EventCount& c) {
        py::dict columns;
        auto column = [&](const char* name, auto value) {
          using T = decltype(value(talvo::CountedEvent{}));
          std::vector<T> v;
          v.reserve(c.positions.size());
          for (const talvo::CountedEvent& p : c.positions) v.push_back(value(p));
          columns[name] = array_of(v);
        };
        column("pass", [](const talvo::CountedEvent& p) { return p.pass; });
        column("h", [](const talvo::CountedEvent& p) { return p.secondary[0]; });
        column("k", [](const talvo::CountedEvent& p) { return p.secondary[1]; });
        column("l", [](const talvo::CountedEvent& p) { return p.secondary[2]; });
        column("psi", [](const talvo::CountedEvent& p) { return p.psi; });
        column("intensity", [](const talvo::CountedEvent& p) { return p.intensity; });
        return columns;
      });
  py::class_<talvo::StructureDeck>(m, "StructureDeck")
      .def_readonly("text", &talvo::StructureDeck::text)
      .def_readonly("warnings", &talvo::StructureDeck::warnings);
}

// The dynamical psi-scan as named arrays (None without one): the columns
// of BASE.dynamical.csv (hkl as an n x 3 array, 0 0 0 where no secondary
// beam leaves) and the rows of BASE.dynamical_beams.csv as columns under
// "beam_table".
py::object dynamical_arrays(const std::optional<talvo::DynamicalScan>& d) {
  if (!d) return py::none();
  py::dict out;
  for (const auto& [name, v] : {std::pair{"psi", &d->psi}, {"r_sigma", &d->r_sigma}, {"r_pi", &d->r_pi},
                                {"r_beam", &d->r_beam}, {"peak_sigma", &d->peak_sigma}, {"peak_pi", &d->peak_pi},
                                {"r_averaged", &d->r_averaged}, {"spread", &d->spread}}) {
    out[name] = array_of(*v);
  }
  out["beams"] = array_of(d->beams);
  py::array_t<int> hkl({static_cast<py::ssize_t>(d->hkl.size()), static_cast<py::ssize_t>(3)});
  for (std::size_t i = 0; i < d->hkl.size(); ++i) {
    for (std::size_t j = 0; j < 3; ++j) hkl.mutable_at(static_cast<py::ssize_t>(i), static_cast<py::ssize_t>(j)) = d->hkl[i][j];
  }
  out["hkl"] = hkl;
  out["geometry"] = py::cast(d->geometry);
  py::dict beams;
  std::vector<double> psi, rs, rp, rb;
  std::vector<int> h, k, l;
  for (const talvo::DynamicalScan::Beam& b : d->secondary) {
    psi.push_back(b.psi), rs.push_back(b.r_sigma), rp.push_back(b.r_pi), rb.push_back(b.r_beam);
    h.push_back(b.hkl[0]), k.push_back(b.hkl[1]), l.push_back(b.hkl[2]);
  }
  beams["psi"] = array_of(psi);
  beams["h"] = array_of(h);
  beams["k"] = array_of(k);
  beams["l"] = array_of(l);
  beams["r_sigma"] = array_of(rs);
  beams["r_pi"] = array_of(rp);
  beams["r_beam"] = array_of(rb);
  out["beam_table"] = beams;
  return out;
}

void bind_result(py::module_& m) {
  using R = talvo::RunResult;
  py::class_<R>(m, "RunResult")
      .def_property_readonly("listing", [](const R& r) { return py::bytes(r.listing); })
      .def_property_readonly("events", [](const R& r) { return event_columns(r.events); })
      .def_readonly("events_found", &R::events_found)
      .def_property_readonly("psi", [](py::object self) { return view_of(self.cast<const R&>().scan.psi, self); })
      .def_property_readonly("calculated",
                             [](py::object self) { return view_of(self.cast<const R&>().scan.calculated, self); })
      .def_property_readonly("measured", [](py::object self) -> py::object {
        const R& r = self.cast<const R&>();
        if (r.scan.measured.empty()) return py::none();
        return view_of(r.scan.measured, self);
      })
      .def_property_readonly("summary", [](const R& r) { return py::bytes(r.summary); })
      .def_readonly("peaks_table", &R::peaks_table)
      .def_property_readonly("messages", [](const R& r) { return py::bytes(r.messages); })
      .def_property_readonly("html_page", [](const R& r) { return py::bytes(r.html_page); })
      .def_property_readonly("dynamical", [](const R& r) { return dynamical_arrays(r.dynamical); })
      .def_property_readonly("files", [](const R& r) {
        py::list files;
        for (const auto& f : r.files) files.append(py::make_tuple(f.kind, f.path));
        return files;
      });
}

}  // namespace

PYBIND11_MODULE(_talvo, m) {
  m.doc() = "The engine of talvo (use the package talvo).";
  bind_error(m);
  bind_values(m);
  bind_result(m);
  m.def("deck_of", &deck_of, py::arg("path"), py::arg("text"), py::arg("input_folder"));
  m.def("check_deck", [](const talvo::Deck& d) {
    py::gil_scoped_release free_interpreter;
    return talvo::check_deck(d);
  }, py::arg("deck"));
  m.def("count_events", [](const talvo::Deck& d, int threads) {
    py::gil_scoped_release free_interpreter;
    return talvo::count_events(d, threads);
  }, py::arg("deck"), py::arg("threads"));
  m.def("run", &run, py::arg("deck"), py::arg("directory"), py::arg("threads"), py::arg("peaks"),
        py::arg("refine") = py::none(), py::arg("dynamical") = false, py::arg("surface") = py::none(),
        py::arg("thickness_um") = 0.0);
  m.def("make_deck", &make_deck, py::arg("args"));
  // The deck with the edits of talvo's options (--energy, --primary, ...);
  // ValueError with talvo's one-line message for an edit that does not fit.
  m.def("edit_deck", [](const talvo::Deck& d, std::optional<double> energy_kev, std::optional<double> wavelength,
                        std::optional<std::array<int, 3>> primary, std::optional<std::pair<double, double>> psi,
                        std::optional<double> steps_per_degree,
                        std::optional<std::array<double, 3>> azimuthal_reference,
                        std::optional<std::string> polarization, const std::string& dispersion_file) {
    talvo::DeckEdits e{energy_kev, wavelength, primary, psi, steps_per_degree, azimuthal_reference,
                       polarization, dispersion_file};
    py::gil_scoped_release free_interpreter;
    try {
      return talvo::edit_deck(d, e);
    } catch (const talvo::Error& error) {
      throw py::value_error(error.message);
    }
  });
  m.attr("version") = TALVO_VERSION;
  m.attr("max_threads") = talvo::max_threads;
}
