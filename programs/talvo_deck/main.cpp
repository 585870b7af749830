// talvo-deck: a structure file (CIF, mmCIF, PDB) to a complete deck.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include <unistd.h>

#include "programs/talvo_deck/deck_options.h"
#include "programs/talvo_deck/make_deck.h"
#include "programs/talvo_deck/read_structure.h"

namespace {

int fail(const std::string& message, int status) {
  std::fprintf(stderr, "talvo-deck: %s\n", message.c_str());
  return status;
}

// The deck goes to a temporary file beside its destination, renamed at the
// end: a failed run leaves no partial deck behind.
bool write_file(const std::string& path, const std::string& text, std::string& error) {
  std::string tmp = path + ".XXXXXX";
  std::vector<char> name(tmp.begin(), tmp.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    error = path + ": cannot be written";
    return false;
  }
  std::FILE* f = fdopen(fd, "w");
  bool ok = f != nullptr && std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (f != nullptr) ok = std::fclose(f) == 0 && ok;
  else close(fd);
  if (ok) ok = std::rename(name.data(), path.c_str()) == 0;
  if (!ok) {
    std::remove(name.data());
    error = path + ": cannot be written";
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace talvo::deck;
  std::vector<std::string> args(argv + 1, argv + argc);
  DeckOptions o;
  std::string error;
  if (!parse_options(args, o, error)) return fail(error, 2);
  if (o.help) {
    std::fputs(help_text(), stdout);
    return 0;
  }
  try {
    const CrystalStructure s = read_structure(o.structure, o.block);
    const DeckResult r = make_deck(s, o);
    for (const auto& w : r.warnings) std::fprintf(stderr, "talvo-deck: warning: %s\n", w.c_str());
    if (o.output.empty()) {
      std::fwrite(r.text.data(), 1, r.text.size(), stdout);
      if (std::fflush(stdout) != 0) return fail("standard output cannot be written", 1);
    } else if (!write_file(o.output, r.text, error)) {
      return fail(error, 1);
    }
  } catch (const DeckError& e) {
    return fail(e.what(), 1);
  } catch (const std::exception& e) {
    return fail(o.structure + ": " + e.what(), 1);
  }
  return 0;
}
