/*
 * Turns the sites of a structure into a short list of scattering types and one type index per
 * site. For each site a name is looked up in the neutron or the X-ray table; a type already
 * holding that name is reused, otherwise one is added with its scattering values, so the types
 * stand in order of first appearance. An element without an entry throws DeckError, while a
 * missing ion falls back to the neutral atom with a warning.
 */
#include "decks/scattering_types.h"

#include <algorithm>

#include "driver/engine_tables.h"
#include "util/text.h"

namespace talvo::deck {

namespace {

// Cuts the trailing padding of a table name, so that it compares equal to a name built here.
std::string trimmed(std::string_view s) { return trim_end(s); }

const XrayScatteringEntry* xray_entry(const std::string& name) {
  for (const auto& e : xray_scattering_table) {
    if (trimmed(e.name) == name) return &e;
  }
  return nullptr;
}

const NeutronScatteringLength* neutron_entry(int z) {
  for (const auto& e : neutron_scattering_lengths) {
    if (e.z == z) return &e;
  }
  return nullptr;
}

// The element symbol of the tables: deuterium is hydrogen.
std::string table_element(int z, const std::string& element) {
  return z == 1 ? "H" : element;
}

}  // namespace

std::string xray_type_name(int z, const std::string& element, int charge, bool& neutral_used) {
  neutral_used = false;
  const std::string el = table_element(z, element);
  if (charge != 0) {
    const std::string ion = el + std::to_string(charge < 0 ? -charge : charge) + (charge < 0 ? "-" : "+");
    // Fe with charge 3 gives "Fe3+", which just fits the 4 characters of a type name; a longer
    // name is not even looked up.
    if (ion.size() <= 4 && xray_entry(ion) != nullptr) return ion;
    neutral_used = true;
  }
  const std::string neutral = el == "Si" ? "Siv" : el;
  return xray_entry(neutral) != nullptr ? neutral : std::string();
}

std::string neutron_type_name(int z) {
  const NeutronScatteringLength* e = neutron_entry(z);
  return e == nullptr ? std::string() : trimmed(e->name);
}

TypeAssignment assign_types(const CrystalStructure& s, const RadiationChoice& r) {
  TypeAssignment out;
  const bool neutron = r.kind == RadiationChoice::Kind::Neutron;
  // The constant is hc in eV Angstrom: a wavelength of 1.5406 gives about 8048 eV.
  const double energy = 12398.4197 / r.lambda;   // eV
  std::vector<std::string> warned;
  for (const Site& site : s.sites) {
    std::string name;
    if (neutron) {
      name = neutron_type_name(site.z);
      if (name.empty()) {
        throw DeckError(s.file + ": atom " + site.label + ": element " + site.element +
                        " has no entry in the neutron scattering-length table");
      }
    } else {
      bool neutral_used = false;
      name = xray_type_name(site.z, site.element, site.charge, neutral_used);
      if (name.empty()) {
        throw DeckError(s.file + ": atom " + site.label + ": element " + site.element +
                        " has no entry in the X-ray scattering table");
      }
      if (neutral_used) {
        const std::string ion = site.element + std::to_string(site.charge < 0 ? -site.charge : site.charge) +
                                (site.charge < 0 ? "-" : "+");
        const std::string w = "the ion " + ion + " is not in the X-ray scattering table: the neutral atom " +
                              name + " is used";
        // The text names the ion and its substitute, so many sites of one ion give a single
        // warning.
        if (std::find(warned.begin(), warned.end(), w) == warned.end()) {
          warned.push_back(w);
          out.warnings.push_back(w);
        }
      }
    }
    int index = -1;
    for (std::size_t t = 0; t < out.types.size(); ++t) {
      if (out.types[t].name == name) index = static_cast<int>(t);
    }
    if (index < 0) {
      ScatteringType t;
      t.name = name;
      if (neutron) {
        // Not null here: neutron_type_name found the same entry for this z above.
        const NeutronScatteringLength* e = neutron_entry(site.z);
        t.fp = e->b;
        if (!e->known) {
          out.warnings.push_back("the neutron scattering length of " + name +
                                 " is not known: its atoms scatter nothing");
        }
      } else if (r.tube_column() >= 0) {
        const XrayScatteringEntry* e = xray_entry(name);
        // disp holds f' and f'' in pairs, one pair per tube: column 1 reads elements 2 and 3.
        t.fp = e->disp[static_cast<std::size_t>(2 * r.tube_column())];
        t.fpp = e->disp[static_cast<std::size_t>(2 * r.tube_column() + 1)];
      } else {
        // Without a tube column the values are calculated from the element number and the energy,
        // so an ion gets those of its neutral atom.
        const Dispersion cl = cromer_liberman_dispersion(site.z, energy);
        t.fp = cl.fp;
        t.fpp = cl.fpp;
      }
      out.types.push_back(t);
      index = static_cast<int>(out.types.size()) - 1;
    }
    out.site_type.push_back(index);
  }
  return out;
}

}  // namespace talvo::deck
