// The deck edits of the public interface: the deck that talvo's options
// write (--write-deck), and talvo's own messages for edits that do not fit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "talvo/deck.hpp"
#include "talvo/deck_edit.hpp"
#include "talvo/error.hpp"
#include "tests/run_program.h"
#include "tests/text_support.h"

namespace talvo {
namespace {

namespace fs = std::filesystem;

// Holds edit_deck to what the talvo program does. One test runs talvo in a scratch folder with a
// set of options and --write-deck, gives edit_deck the same values as DeckEdits, and compares the
// two texts exactly. The other hands edit_deck values that it must refuse and checks the status
// and message of the Error it throws. Scratch supplies the first test's folder and removes it at
// the end.
const fs::path kExamples = fs::path(TALVO_SOURCE_DIR) / "examples";

struct Scratch {
  fs::path path;
  Scratch() {
    std::string name = (fs::temp_directory_path() / "talvo-deck-edit-XXXXXX").string();
    // mkdtemp overwrites the X's in the string's own buffer, so name has to be a writable copy and
    // holds the created folder's path only after the call.
    if (::mkdtemp(name.data()) != nullptr) path = name;
  }
  ~Scratch() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the test program.
    fs::remove_all(path, ec);
  }
};

TEST(InterfaceDeckEdit, WritesTheDeckThatTalvosOptionsWrite) {
  Scratch s;
  fs::copy_file(kExamples / "si222_cu.deck", s.path / "si222_cu.deck");
  const auto run = testing::run_talvo({"--energy", "9.65", "--primary", "0", "0", "2", "--psi", "-60", "60",
                                       "--steps-per-degree", "10", "--azimuthal-reference", "1", "0", "0",
                                       "--polarization", "pi", "--write-deck", "as_run.deck",
                                       "si222_cu.deck"},
                                      s.path);
  ASSERT_EQ(run.status, 0) << run.err;
  // These fields repeat the options of the run above, value for value; a value changed in one
  // place only makes the texts differ.
  DeckEdits e;
  e.energy_kev = 9.65;
  e.primary = std::array<int, 3>{0, 0, 2};
  e.psi = std::pair<double, double>{-60, 60};
  e.steps_per_degree = 10;
  e.azimuthal_reference = std::array<double, 3>{1, 0, 0};
  e.polarization = "pi";
  const Deck deck = read_deck((s.path / "si222_cu.deck").string());
  const Deck edited = edit_deck(deck, e);
  EXPECT_EQ(edited.text, testing::slurp_file(s.path / "as_run.deck"));
  EXPECT_EQ(edited.name, deck.name);
  EXPECT_EQ(edit_deck(deck, DeckEdits{}).text, deck.text);
}

TEST(InterfaceDeckEdit, RefusesWithTalvosOneLineMessages) {
  const Deck cu = read_deck((kExamples / "si222_cu.deck").string());
  const Deck neutrons = read_deck((kExamples / "nacl111_neutron.deck").string());
  struct Case {
    const Deck* deck;
    DeckEdits edits;
    const char* message;
  };
  std::vector<Case> cases(7);
  cases[0] = {&neutrons, {}, "option --energy: the deck's beam is neutrons"};
  cases[0].edits.energy_kev = 9;
  cases[1] = {&cu, {}, "option --energy: expected a number above 0"};
  cases[1].edits.energy_kev = -1;
  cases[2] = {&cu, {}, "option --wavelength: --energy and --wavelength exclude each other"};
  cases[2].edits.energy_kev = 9;
  cases[2].edits.wavelength = 1.3;
  cases[3] = {&cu, {}, "option --primary: 0 0 0 is no reflection"};
  cases[3].edits.primary = std::array<int, 3>{0, 0, 0};
  cases[4] = {&cu, {}, "option --psi: expected FROM TO in degrees with FROM < TO"};
  cases[4].edits.psi = std::pair<double, double>{30, -30};
  cases[5] = {&cu, {}, "option --polarization: expected sigma or pi"};
  cases[5].edits.polarization = "circular";
  cases[6] = {&cu, {}, "cannot read the dispersion table /nonexistent/f.txt"};
  cases[6].edits.energy_kev = 9;
  cases[6].edits.dispersion_file = "/nonexistent/f.txt";
  for (const Case& c : cases) {
    try {
      edit_deck(*c.deck, c.edits);
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const Error& e) {
      // Usage is expected for the missing dispersion table too, although plan() reports such a
      // file as deck_error.
      EXPECT_EQ(e.status, ExitStatus::usage);
      // rfind from position 0 can match only at the start, so c.message is a required beginning
      // and the rest of the message is free.
      EXPECT_EQ(e.message.rfind(c.message, 0), 0u) << e.message;
      EXPECT_EQ(e.message.find('\n'), std::string::npos) << e.message;
    }
  }
}

}  // namespace
}  // namespace talvo
