/*
 * Copies a space group from the built-in table into the run's record and lists it. The table's
 * integer operators become floats, then symmetry_row_text formats each row and also snaps its
 * translation to the float nearest the fraction. The lookup comes before any write to the symmetry
 * fields, so an unknown number leaves them as they were.
 */
#include "kernel/raumgr.h"

#include <span>
#include <vector>

#include "kernel/tables/space_groups.h"
#include "util/record_layout.h"

namespace talvo {
namespace {

// Translation texts: a value strictly inside (lo, hi) is printed as the
// fraction and set to it exactly.
struct Fraction {
  float lo, hi;
  const char* text;
  float value;
};

const Fraction kFractions[] = {
    {0.80f, 0.90f, "5/6", 5.0f / 6.0f},
    {0.73f, 0.76f, "3/4", 3.0f / 4.0f},
    {0.65f, 0.67f, "2/3", 2.0f / 3.0f},
    {0.49f, 0.51f, "1/2", 1.0f / 2.0f},
    {0.32f, 0.34f, "1/3", 1.0f / 3.0f},
    {0.24f, 0.26f, "1/4", 1.0f / 4.0f},
    {0.15f, 0.17f, "1/6", 1.0f / 6.0f},
};

}  // namespace

RowText symmetry_row_text(float& t, const std::array<float, 3>& c) {
  RowText row;
  row.t = "***";
  bool found = false;
  // The windows do not overlap, so at most one can match: 0.333 lies in (0.32, 0.34), prints as
  // 1/3 and is replaced by 1.0f / 3.0f.
  for (const Fraction& f : kFractions) {
    if (t > f.lo && t < f.hi) {
      row.t = f.text;
      t = f.value;
      found = true;
      break;
    }
  }
  // A translation near zero prints as blanks but keeps its value; another unmatched one, such as
  // 0.4, keeps the stars.
  if (!found && t > -0.10f && t < 0.10f) row.t = "   ";
  static const char* const kPlus[3] = {"+x", "+y", "+z"};
  static const char* const kMinus[3] = {"-x", "-y", "-z"};
  for (int k = 0; k < 3; ++k) {
    if (c[k] == 1.0f) row.c[k] = kPlus[k];
    else if (c[k] == -1.0f) row.c[k] = kMinus[k];
    else row.c[k] = "  ";
  }
  return row;
}

void raumgr(intensity_data& d, int nsg, std::string& sgsymbol) {
  static const Layout kOutOfTable{
      "/,/,' Space-group number',I6,' is not in the table of groups 1 to 230'"};
  static const Layout kCentric{
      "' Space-group-Nr.   : ',I3,5X,' Centrosymmetric     Space-group: ',A30"};
  static const Layout kNonCentric{
      "' Space-group-Nr.   : ',I3,5X,' Non-Centrosymmetric Space-group: ',A30"};
  // The inner group takes 48 texts, which is four operators of twelve.
  static const Layout kOperators{
      "I3,' symmetry operators:',/,"
      "(A3,3A2,',',A3,3A2,',',A3,3A2,:,';',2X,"
      "A3,3A2,',',A3,3A2,',',A3,3A2,:,';',2X,"
      "A3,3A2,',',A3,3A2,',',A3,3A2,:,';',2X,"
      "A3,3A2,',',A3,3A2,',',A3,3A2,:,';')"};

  const SpaceGroupEntry* g = find_space_group(nsg);
  if (g == nullptr) {
    if (d.out) write_records(d.out, kOutOfTable, {nsg});
    d.errflag = 1;
    return;
  }

  d.icent = g->centrosymmetric ? 1 : 2;
  d.ns = g->nops;
  sgsymbol = g->symbol;
  // Clears what an earlier, longer operator list would leave beyond the new d.ns.
  d.ops.fill(SymOp{});
  const auto ops = space_group_ops(*g);
  for (std::size_t i = 0; i < ops.size(); ++i) {
    for (std::size_t j = 0; j < 3; ++j) {
      d.ops[i].t[j] = static_cast<float>(ops[i].t[j]) /
                      static_cast<float>(kSpaceGroupTranslationDenominator);
      for (std::size_t k = 0; k < 3; ++k)
        d.ops[i].c[j][k] = static_cast<float>(ops[i].c[j][k]);
    }
  }

  std::vector<std::string> texts;
  // Each operator has three rows of one translation and three coefficient texts, so 4 operators
  // need 48.
  texts.reserve(static_cast<std::size_t>(d.ns) * 12);
  for (int i = 0; i < d.ns; ++i) {
    SymOp& op = d.ops[static_cast<std::size_t>(i)];
    for (std::size_t j = 0; j < 3; ++j) {
      // op refers into d.ops, so this call also normalises the stored translation; the loop
      // therefore has to run even when there is no listing.
      RowText row = symmetry_row_text(op.t[j], op.c[j]);
      texts.push_back(row.t);
      for (const std::string& c : row.c) texts.push_back(c);
    }
  }

  if (!d.out) return;
  write_records(d.out, d.icent == 1 ? kCentric : kNonCentric, {nsg, sgsymbol});
  write_records(d.out, kOperators,
                {d.ns, std::span<const std::string>(texts.data(), texts.size())});
}

}  // namespace talvo
