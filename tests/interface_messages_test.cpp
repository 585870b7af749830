// A run of the interface that keeps its lines for the user in memory
// (RunSettings::messages = nullptr) and its interactive page as text
// (RunSettings::html_text): nothing on standard error, the page that
// --html writes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "talvo/deck.hpp"
#include "talvo/error.hpp"
#include "talvo/run.hpp"
#include "tests/text_support.h"

namespace talvo {
namespace {

namespace fs = std::filesystem;

const fs::path kExamples = fs::path(TALVO_SOURCE_DIR) / "examples";

struct Scratch {
  fs::path path;
  Scratch() {
    std::string name = (fs::temp_directory_path() / "talvo-messages-XXXXXX").string();
    if (::mkdtemp(name.data()) != nullptr) path = name;
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

RunSettings kept() {
  RunSettings s;
  s.quiet = true;
  s.write_files = false;
  s.messages = nullptr;
  return s;
}

TEST(InterfaceMessages, KeptLinesReachNeitherStandardErrorNorAFailedRunsError) {
  const Deck bad = deck_from_text("bad line\nx.ps\n5.4 5.4 abc 90. 90. 90.\nCu\n");
  ::testing::internal::CaptureStderr();
  try {
    run(bad, kept());
    ADD_FAILURE() << "the bad deck ran";
  } catch (const Error& e) {
    EXPECT_EQ(e.status, ExitStatus::deck_error);
    EXPECT_EQ(e.message, "deck error: read-error in the third line of the input-file");
    EXPECT_FALSE(e.reported);   // the caller has it to say
  }
  RunSettings refine = kept();
  refine.refine_asked = true;
  const RunResult r = run(read_deck((kExamples / "si222_cu.deck").string()), refine);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(r.messages, "talvo: --refine: nothing refined: the run has no measured psi-scan to index\n");
}

TEST(InterfaceMessages, PageAsTextIsTheWrittenPage) {
  Scratch s;
  RunSettings settings;
  settings.quiet = true;
  settings.directory = s.path.string();
  settings.html = true;
  settings.html_text = true;
  const RunResult r = run(read_deck((kExamples / "si222_cu.deck").string()), settings);
  ASSERT_FALSE(r.html_page.empty());
  EXPECT_EQ(r.html_page, testing::slurp_file(s.path / "si222_cu.html"));
  EXPECT_TRUE(run(read_deck((kExamples / "si222_cu.deck").string()), kept()).html_page.empty());
}

}  // namespace
}  // namespace talvo
