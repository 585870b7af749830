// Fuzz target of the record readers: free-format reads (in one part, in
// several parts, from a text in memory) and reads by a layout from a fixed
// list, on records made by the fuzzer.  The values read are then written
// again through the single-field writers, whose fields must keep their
// width, and every real must survive a write in E16.9 and a read back
// unchanged.
//
// Input: byte 0 selects the read, byte 1 the places or the layout, byte 2
// the widths of the writes; the rest are the records.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "util/record_input.h"
#include "util/record_layout.h"

namespace {

using talvo::FreeRead;
using talvo::Layout;
using talvo::RecordInput;
using talvo::Ref;

// The places of one read, by kind: i integer, f real, a text of 4, t text
// of 80 characters.
struct Places {
  std::vector<int> ints;
  std::vector<float> reals;
  std::vector<std::string> texts;
  std::vector<Ref> refs;

  explicit Places(std::string_view kinds) {
    // Reserve first: the references point into the vectors.
    ints.reserve(kinds.size());
    reals.reserve(kinds.size());
    texts.reserve(kinds.size());
    for (char k : kinds) {
      switch (k) {
        case 'i': refs.emplace_back(ints.emplace_back(0)); break;
        case 'f': refs.emplace_back(reals.emplace_back(0.0f)); break;
        case 'a': refs.emplace_back(texts.emplace_back(4, ' ')); break;
        default: refs.emplace_back(texts.emplace_back(80, ' ')); break;
      }
    }
  }
};

// The place lists of the free-format records of the deck and of the
// free-format scan lists.
constexpr const char* kFreeKinds[] = {
    "ffffff",        // lattice
    "iffiiif",       // monochromated line
    "iff",           // neutron line
    "fffff",         // beam and crystal
    "fffifff",       // psi range, steps, thresholds
    "iii",           // counts
    "fffffffffff",   // atom
    "iiiffff",       // primary reflection
    "fffffffff",     // UB matrix
    "iiifffff",      // a scan list record
    "aifa",          // texts among numbers
    "t",
};

struct LayoutCase {
  const char* layout;
  const char* kinds;
};

// Layouts of the deck, and of the kinds the scan files are read with:
// fixed columns, skips, record ends and a repeated group.
const LayoutCase kLayouts[] = {
    {"A80", "t"},
    {"A72", "t"},
    {"A4,2F10.4,I1", "affi"},
    {"A4,F10.4,10X,I1", "afi"},
    {"3I4,2F8.2,E12.4", "iiifff"},
    {"(3F12.6)", "fffffffff"},
    {"I4,/,2F10.3,/,A4", "iffa"},
    {"2(I3,1X),F6.0,1X,A2", "iifa"},
    {"F4.0,F8.3,I2", "ffi"},
    {"A,I5", "ai"},
    {"4X,3I4,F10.0,:,F10.0", "iiiff"},
    {"I4,F8.2", "fi"},   // kinds that do not match the descriptors
};

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s: [%.*s]\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

void check_writes(const Places& p, std::uint8_t widths) {
  const int w = 1 + widths % 40;
  const int d = w > 1 ? (widths / 40) % w : 0;
  for (int v : p.ints) {
    if (talvo::format_i(v, w).size() != static_cast<std::size_t>(w)) fail("I width", talvo::format_i(v, w));
  }
  for (float v : p.reals) {
    const std::string f = talvo::format_f(v, w, d);
    if (f.size() != static_cast<std::size_t>(w)) fail("F width", f);
    const std::string e = talvo::format_e(v, w, d);
    if (e.size() != static_cast<std::size_t>(w)) fail("E width", e);
    if (!std::isfinite(v)) fail("non-finite value read", f);
    // Nine significant digits identify every 32-bit real.
    const std::string e9 = talvo::format_e(v, 16, 9);
    float back = 1.0f;
    if (!talvo::parse_real_field(e9, 0, back) || back != v ||
        std::signbit(back) != std::signbit(v)) {
      fail("E16.9 round trip", e9);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::uint8_t mode = data[0] % 5;
  const std::uint8_t which = data[1];
  const std::uint8_t widths = data[2];
  const std::string_view text(reinterpret_cast<const char*>(data + 3), size - 3);

  RecordInput in;
  in.load_text(text);
  constexpr std::size_t kFree = sizeof kFreeKinds / sizeof kFreeKinds[0];
  constexpr std::size_t kLay = sizeof kLayouts / sizeof kLayouts[0];

  switch (mode) {
    case 0: {   // one free-format read, then the next read goes on after it
      Places p(kFreeKinds[which % kFree]);
      talvo::read_free(in, p.refs);
      Places q(kFreeKinds[(which / kFree) % kFree]);
      talvo::read_free(in, q.refs);
      check_writes(p, widths);
      check_writes(q, widths);
      break;
    }
    case 1: {   // a count, then as many operators as it says, in one record
      int icent = 0, ns = 0;
      FreeRead rd(in);
      if (rd.read({icent, ns}) != talvo::kReadOk || ns < 1 || ns > 24) break;
      Places ops(std::string(static_cast<std::size_t>(12 * ns), 'f'));
      rd.read(ops.refs);
      Places tail("if");
      rd.read(tail.refs);
      check_writes(ops, widths);
      break;
    }
    case 2: {   // a free-format read from the text of the first record
      std::string_view first = text.substr(0, text.find('\n'));
      Places p(kFreeKinds[which % kFree]);
      if (p.refs.size() == 7) {
        talvo::read_free_text(first, {p.refs[0], p.refs[1], p.refs[2], p.refs[3], p.refs[4],
                                      p.refs[5], p.refs[6]});
      } else {
        talvo::read_free_text(first, {p.refs[0]});
      }
      check_writes(p, widths);
      break;
    }
    case 3: {   // reads by a layout until the input ends
      static const std::vector<Layout> layouts = [] {
        std::vector<Layout> v;
        for (const auto& c : kLayouts) v.emplace_back(c.layout);
        return v;
      }();
      const std::size_t k = which % kLay;
      for (int rec = 0; rec < 64 && !in.at_end(); ++rec) {
        Places p(kLayouts[k].kinds);
        std::vector<Ref> refs = p.refs;
        int st = 0;
        switch (refs.size()) {
          case 1: st = talvo::read_layout(in, layouts[k], {refs[0]}); break;
          case 2: st = talvo::read_layout(in, layouts[k], {refs[0], refs[1]}); break;
          case 3: st = talvo::read_layout(in, layouts[k], {refs[0], refs[1], refs[2]}); break;
          case 4:
            st = talvo::read_layout(in, layouts[k], {refs[0], refs[1], refs[2], refs[3]});
            break;
          case 5:
            st = talvo::read_layout(in, layouts[k], {refs[0], refs[1], refs[2], refs[3], refs[4]});
            break;
          case 6:
            st = talvo::read_layout(in, layouts[k],
                                    {refs[0], refs[1], refs[2], refs[3], refs[4], refs[5]});
            break;
          default:
            st = talvo::read_layout(in, layouts[k],
                                    {refs[0], refs[1], refs[2], refs[3], refs[4], refs[5], refs[6],
                                     refs[7], refs[8]});
            break;
        }
        if (st == talvo::kReadOk) check_writes(p, widths);
        if (rec % 3 == 2) in.backspace();   // a record read again, as the scan readers do
      }
      break;
    }
    default: {   // fields of the first record, as a scan reader tests a record
      std::string_view first = text.substr(0, text.find('\n'));
      static const Layout lay{"3I4,F8.3,E12.4,A4"};
      Places p("iiiffa");
      talvo::read_layout_text(first, lay, {p.refs[0], p.refs[1], p.refs[2], p.refs[3],
                                           p.refs[4], p.refs[5]});
      check_writes(p, widths);
      break;
    }
  }
  return 0;
}
