// The extension _talvo of the Python package talvo: the value types and
// calls of the public interface (include/talvo/) bound as they stand.  A
// run's results reach Python as arrays in memory; files are written only
// where a folder is given.  The package (python/talvo/__init__.py) wraps
// the results in its Result and Scan.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <limits>
#include <type_traits>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "talvo/deck.hpp"
#include "talvo/deck_edit.hpp"
#include "talvo/error.hpp"
#include "talvo/index.hpp"
#include "talvo/plan.hpp"
#include "talvo/run.hpp"
#include "talvo/structure.hpp"

namespace py = pybind11;

namespace {

// Copies the values into memory owned by the new array, so the vector may be destroyed afterwards.
// The functions below rely on this, as their vectors are local.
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

// A table's column of values of each row.
template <typename Row, typename F>
py::tuple column_of(const char* name, const std::vector<Row>& rows, F value) {
  using T = decltype(value(rows.empty() ? Row{} : rows.front()));
  if constexpr (std::is_same_v<T, std::string>) {
    py::list v;
    for (const Row& r : rows) v.append(py::str(value(r)));
    return py::make_tuple(name, v);
  } else {
    std::vector<T> v;
    v.reserve(rows.size());
    for (const Row& r : rows) v.push_back(value(r));
    return py::make_tuple(name, array_of(v));
  }
}

// The events of a plan: the energy and the wavelength, then the columns of
// BASE.events.csv (those of events.csv).
py::list plan_event_columns(const std::vector<talvo::EnergyEvent>& events) {
  py::list columns;
  columns.append(column_of("energy", events, [](const talvo::EnergyEvent& e) { return e.energy_kev; }));
  columns.append(column_of("wavelength", events, [](const talvo::EnergyEvent& e) { return e.wavelength; }));
  std::vector<talvo::Event> listed;
  listed.reserve(events.size());
  for (const talvo::EnergyEvent& e : events) listed.push_back(e.event);
  for (py::handle c : event_columns(listed)) columns.append(c);
  return columns;
}

// The primary of each energy (the columns of primary.csv) with f' and f''
// of each scattering type ("fp TYPE", "fpp TYPE").
py::list plan_primary_columns(const std::vector<talvo::EnergyPrimary>& rows) {
  using P = talvo::EnergyPrimary;
  py::list columns;
  columns.append(column_of("energy", rows, [](const P& p) { return p.energy_kev; }));
  columns.append(column_of("wavelength", rows, [](const P& p) { return p.wavelength; }));
  columns.append(column_of("fcalc", rows, [](const P& p) { return p.amplitude; }));
  columns.append(column_of("phase", rows, [](const P& p) { return p.phase; }));
  columns.append(column_of("intensity", rows, [](const P& p) { return p.intensity; }));
  const std::size_t types = rows.empty() ? 0 : rows.front().dispersion.size();
  for (std::size_t t = 0; t < types; ++t) {
    const std::string type = rows.front().dispersion[t].type;
    auto at = [t](const P& p) { return t < p.dispersion.size() ? p.dispersion[t] : talvo::AnomalousScattering{}; };
    columns.append(column_of(("fp " + type).c_str(), rows, [&](const P& p) { return at(p).fp; }));
    columns.append(column_of(("fpp " + type).c_str(), rows, [&](const P& p) { return at(p).fpp; }));
  }
  return columns;
}

// The rows of windows.csv (or best_windows.csv): NaN for the intensity
// and distance of no edge event, "" for its name.
py::list plan_window_columns(const std::vector<talvo::PlanWindow>& rows) {
  using W = talvo::PlanWindow;
  const double none = std::numeric_limits<double>::quiet_NaN();
  py::list columns;
  columns.append(column_of("psi_from", rows, [](const W& w) { return w.psi_from; }));
  columns.append(column_of("psi_to", rows, [](const W& w) { return w.psi_to; }));
  columns.append(column_of("width", rows, [](const W& w) { return w.width; }));
  columns.append(column_of("energy_from", rows, [](const W& w) { return w.energy_from; }));
  columns.append(column_of("energy_to", rows, [](const W& w) { return w.energy_to; }));
  columns.append(column_of("rank", rows, [](const W& w) { return w.rank; }));
  columns.append(column_of("edge_event", rows, [](const W& w) {
    if (!w.edge_event) return std::string();
    const auto& e = *w.edge_event;
    return std::to_string(e[0]) + " " + std::to_string(e[1]) + " " + std::to_string(e[2]);
  }));
  columns.append(column_of("edge_event_intensity", rows,
                           [none](const W& w) { return w.edge_event ? w.edge_event_intensity : none; }));
  columns.append(column_of("edge_event_distance", rows,
                           [none](const W& w) { return w.edge_event ? w.edge_event_distance : none; }));
  columns.append(column_of("max_deviation", rows, [](const W& w) { return w.max_deviation; }));
  columns.append(column_of("deviation_unit", rows, [](const W& w) { return w.deviation_unit; }));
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
// The refinement of talvo --refine LIST into the settings.
void take_refine(talvo::RunSettings& s, const std::optional<std::string>& refine, bool peaks) {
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
}

talvo::RunResult run(const talvo::Deck& deck, const std::optional<std::string>& directory, int threads,
                     bool peaks, const std::optional<std::string>& refine,
                     const std::optional<std::array<double, 3>>& azimuthal_reference, bool dynamical,
                     const std::optional<std::array<int, 3>>& surface, double thickness_um,
                     const std::string& simd) {
  talvo::RunSettings s;
  s.simd = simd;   // checked by the package (instruction_set)
  s.azimuthal_reference = azimuthal_reference;
  s.dynamical = dynamical;
  s.surface = surface;
  s.thickness_um = thickness_um;
  take_refine(s, refine, peaks);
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

// The peaks of the deck's measured scan indexed, no file written, no
// listing made.
talvo::ScanIndexing index_scan(const talvo::Deck& deck, int threads, const std::optional<std::string>& refine,
                               const std::string& simd) {
  talvo::RunSettings s;
  s.simd = simd;
  take_refine(s, refine, true);
  s.write_files = false;
  s.quiet = true;
  s.threads = threads;
  s.messages = nullptr;
  py::gil_scoped_release free_interpreter;
  return talvo::index_scan(deck, s);
}

// talvo-deck's arguments (after the program name) to the deck and its
// warnings; ValueError for a bad option, talvo.Error where the structure
// makes no deck.
talvo::StructureDeck make_deck(const std::vector<std::string>& args, const std::string& simd) {
  py::gil_scoped_release free_interpreter;
  try {
    const talvo::DeckCommand c = talvo::read_deck_command(args);
    if (c.action != talvo::DeckCommand::Action::make || !c.output.empty()) {
      throw py::value_error("not an option of deck_from_structure");
    }
    return talvo::make_deck(args, simd);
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
  py::class_<talvo::ScanIndexing>(m, "ScanIndexing")
      .def_readonly("peaks_table", &talvo::ScanIndexing::peaks_table)
      .def_readonly("indexing", &talvo::ScanIndexing::indexing);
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

void bind_plan(py::module_& m) {
  using R = talvo::PlanResult;
  py::class_<R>(m, "PlanResult")
      .def_property_readonly("events", [](const R& r) { return plan_event_columns(r.events); })
      .def_property_readonly("primary", [](const R& r) { return plan_primary_columns(r.primary); })
      .def_property_readonly("dispersion", [](const R& r) {
        std::vector<std::pair<double, talvo::AnomalousScattering>> rows;
        for (const auto& p : r.primary)
          for (const auto& d : p.dispersion) rows.emplace_back(p.energy_kev, d);
        using D = std::pair<double, talvo::AnomalousScattering>;
        py::list columns;
        columns.append(column_of("energy", rows, [](const D& d) { return d.first; }));
        columns.append(column_of("type", rows, [](const D& d) { return d.second.type; }));
        columns.append(column_of("fp", rows, [](const D& d) { return d.second.fp; }));
        columns.append(column_of("fpp", rows, [](const D& d) { return d.second.fpp; }));
        return columns;
      })
      .def_property_readonly("windows", [](const R& r) { return plan_window_columns(r.windows); })
      .def_property_readonly("best_windows", [](const R& r) { return plan_window_columns(r.best_windows); })
      .def_property_readonly("glitches", [](const R& r) {
        using G = talvo::GlitchPoint;
        py::list spectra;
        for (const talvo::GlitchSpectrum& g : r.glitches) {
          py::list columns;
          columns.append(column_of("energy", g.points, [](const G& p) { return p.energy_kev; }));
          columns.append(column_of("intensity", g.points, [](const G& p) { return p.intensity; }));
          columns.append(column_of("events", g.points, [](const G& p) { return p.events; }));
          columns.append(column_of("deviation", g.points, [](const G& p) { return p.deviation; }));
          spectra.append(py::make_tuple(g.psi, columns));
        }
        return spectra;
      })
      .def_property_readonly("map", [](const R& r) {
        py::array_t<float> a({static_cast<py::ssize_t>(r.map.energy_kev.size()),
                              static_cast<py::ssize_t>(r.map.psi.size())});
        if (!r.map.intensity.empty()) std::copy(r.map.intensity.begin(), r.map.intensity.end(), a.mutable_data());
        return a;
      })
      .def_property_readonly("psi", [](const R& r) { return array_of(r.map.psi); })
      .def_property_readonly("energy", [](const R& r) { return array_of(r.map.energy_kev); })
      .def_readonly("primary_reflection", &R::primary_reflection)
      .def_readonly("scale", &R::scale)
      .def_readonly("scale_reason", &R::scale_reason)
      .def_property_readonly("edges", [](const R& r) {
        py::list edges;
        for (const auto& e : r.edges) edges.append(py::make_tuple(e.type, e.below, e.above));
        return edges;
      })
      .def_readonly("dispersion_source", &R::dispersion_source)
      .def_readonly("listing_threshold", &R::listing_threshold)
      .def_readonly("warnings", &R::warnings)
      .def_readonly("files", &R::files)
      .def_property_readonly("html_page", [](const R& r) { return py::bytes(r.html_page); });
}

// A plan of the deck; without a folder no file at all.  ValueError with
// the program's one-line message for a setting that does not fit.
talvo::PlanResult plan(const talvo::Deck& deck, std::array<double, 3> energies,
                       std::optional<std::pair<double, double>> psi, std::optional<std::array<int, 3>> primary,
                       const std::string& dispersion, std::optional<double> threshold,
                       std::optional<double> min_width, std::optional<double> margin,
                       const std::vector<double>& at_psi, const std::string& scale, int threads,
                       const std::optional<std::string>& out, const std::string& simd) {
  talvo::PlanSettings s;
  s.simd = simd;
  s.html_text = true;   // Plan._repr_html_
  s.energies = {energies[0], energies[1], energies[2]};
  s.psi = psi;
  s.primary = primary;
  s.dispersion_file = dispersion;
  s.threshold = threshold.value_or(0.0);
  s.min_width = min_width.value_or(0.0);
  s.margin = margin;
  s.at_psi = at_psi;
  if (scale == "auto") s.scale = talvo::PlanScale::automatic;
  else if (scale == "relative") s.scale = talvo::PlanScale::relative;
  else if (scale == "absolute") s.scale = talvo::PlanScale::absolute;
  else throw py::value_error("scale must be 'auto', 'relative' or 'absolute', not '" + scale + "'");
  s.threads = threads;
  s.output_folder = out.value_or("");
  // Ctrl-C: asked between energies, KeyboardInterrupt when the plan has ended.
  SignalWatch watch;
  s.cancel = [&watch] { return watch.stop(); };
  std::optional<talvo::PlanResult> r;
  std::optional<talvo::Error> failure;
  {
    py::gil_scoped_release free_interpreter;
    try {
      r = talvo::plan(deck, s);
    } catch (const talvo::Error& e) {
      failure = e;
    }
  }
  watch.raise_if_stopped();
  if (failure && failure->status == talvo::ExitStatus::usage) throw py::value_error(failure->message);
  if (failure) throw *failure;
  return std::move(*r);
}

// The instruction set of TALVO_SIMD's value (None: not set) as talvo's
// main reads it: (name, warning); the warning without talvo's "talvo: ".
std::pair<std::string, std::string> instruction_set_setting(const std::optional<std::string>& value) {
  std::string warning;
  std::string name = talvo::instruction_set_setting(value ? value->c_str() : nullptr, warning);
  if (warning.rfind("talvo: ", 0) == 0) warning.erase(0, 7);
  return {std::move(name), std::move(warning)};
}

// The instruction set a run of the name runs on; ValueError with talvo's
// message for a name this build or processor lacks.
std::string instruction_set(const std::string& name) {
  try {
    return talvo::instruction_set(name);
  } catch (const talvo::Error& e) {
    throw py::value_error(e.message);
  }
}

}  // namespace

PYBIND11_MODULE(_talvo, m) {
  m.doc() = "The engine of talvo (use the package talvo).";
  bind_error(m);
  bind_values(m);
  bind_result(m);
  bind_plan(m);
  m.def("deck_of", &deck_of, py::arg("path"), py::arg("text"), py::arg("input_folder"));
  m.def("check_deck", [](const talvo::Deck& d) {
    py::gil_scoped_release free_interpreter;
    return talvo::check_deck(d);
  }, py::arg("deck"));
  m.def("count_events", [](const talvo::Deck& d, int threads, const std::string& simd) {
    py::gil_scoped_release free_interpreter;
    return talvo::count_events(d, threads, simd);
  }, py::arg("deck"), py::arg("threads"), py::arg("simd") = "");
  m.def("run", &run, py::arg("deck"), py::arg("directory"), py::arg("threads"), py::arg("peaks"),
        py::arg("refine") = py::none(), py::arg("azimuthal_reference") = py::none(), py::arg("dynamical") = false,
        py::arg("surface") = py::none(), py::arg("thickness_um") = 0.0, py::arg("simd") = "");
  m.def("make_deck", &make_deck, py::arg("args"), py::arg("simd") = "");
  m.def("index_scan", &index_scan, py::arg("deck"), py::arg("threads"), py::arg("refine") = py::none(),
        py::arg("simd") = "");
  m.def("plan", &plan, py::arg("deck"), py::arg("energies"), py::arg("psi"), py::arg("primary"),
        py::arg("dispersion"), py::arg("threshold"), py::arg("min_width"), py::arg("margin"), py::arg("at_psi"),
        py::arg("scale"), py::arg("threads"), py::arg("out"), py::arg("simd") = "");
  m.def("instruction_set_setting", &instruction_set_setting, py::arg("value"));
  m.def("instruction_set", &instruction_set, py::arg("name"));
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
  // ValueError with talvo's message for a reference along the primary.
  m.def("check_azimuthal_reference", [](const talvo::Deck& d, const std::array<double, 3>& reference) {
    try {
      talvo::check_azimuthal_reference(d, reference);
    } catch (const talvo::Error& error) {
      throw py::value_error(error.message);
    }
  });
  m.attr("version") = TALVO_VERSION;
  m.attr("max_threads") = talvo::max_threads;
}
