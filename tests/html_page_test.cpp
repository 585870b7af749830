// The HTML pages: CSV tables and texts into the embedded JSON, a page that
// no text of the deck can break out of, the plotting library inlined; the
// page of a run as BASE.html (--html) and its data.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <memory>
#include <string>

#include "plot/html_page.h"
#include "simulation/scan_page.h"
#include "tests/run_deck.h"
#include "tests/text_support.h"

namespace talvo {
namespace {

TEST(HtmlPage, CsvTablesBecomeJson) {
  struct Case {
    const char* csv;
    const char* json;
  };
  const Case cases[] = {
      {"a,b,c\n1,-2.5,x\n", R"({"columns":["a","b","c"],"rows":[[1,-2.5,"x"]]})"},
      {"a,b\n,1e-05\n", R"({"columns":["a","b"],"rows":[[null,1e-05]]})"},
      {"a\n", R"({"columns":["a"],"rows":[]})"},
      {"", R"({"columns":[],"rows":[]})"},
      // Not numbers in JSON's form: strings.
      {"k,v\nnan,.5\ninf,01\n", R"({"columns":["k","v"],"rows":[["nan",".5"],
["inf","01"]]})"},
      {"a,b\r\ni-o,3\r\n", R"({"columns":["a","b"],"rows":[["i-o",3]]})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(csv_table_json(c.csv), c.json) << c.csv;
    EXPECT_TRUE(nlohmann::json::accept(csv_table_json(c.csv))) << c.csv;
  }
}

TEST(HtmlPage, StringsAndNumbers) {
  EXPECT_EQ(json_string("a\"b\\c\n\x01"), R"("a\"b\\c\u000a\u0001")");
  EXPECT_EQ(json_number(0.1f), "0.1");
  EXPECT_EQ(json_number(-28.592356f), "-28.592356");
  EXPECT_EQ(json_number(std::nanf("")), "null");
  EXPECT_EQ(json_number(INFINITY), "null");
}

// A title and data holding "</script>" and markup end neither the data nor
// the page: the text comes back unchanged from the embedded JSON.
TEST(HtmlPage, NoTextBreaksOutOfThePage) {
  HtmlPage page;
  page.title = "Si </script><script>alert(1)</script> & <b>";
  page.data_json = "{\"title\":" + json_string(page.title) + "}";
  page.script = "/* page */";
  const std::string html = html_page_text(page);
  EXPECT_EQ(html.find("<script>alert"), std::string::npos);
  EXPECT_NE(html.find("<title>Si &lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt; &amp; &lt;b&gt;</title>"),
            std::string::npos);
  const std::string open = "<script type=\"application/json\" id=\"talvo-data\">\n";
  const auto from = html.find(open) + open.size();
  const auto to = html.find("\n</script>", from);
  ASSERT_NE(to, std::string::npos);
  EXPECT_EQ(nlohmann::json::parse(html.substr(from, to - from))["title"], page.title);
  // The plotting library inlined, with its name and licence; no address
  // outside the page.
  EXPECT_NE(html.find("var uPlot=function"), std::string::npos);
  EXPECT_NE(html.find(kPlotLibrary), std::string::npos);
  EXPECT_EQ(html.find("http:"), std::string::npos);
  EXPECT_EQ(html.find("https:"), std::string::npos);
  EXPECT_EQ(html.find(" src="), std::string::npos);
}

// --html: BASE.html beside the other files, named among the files written,
// its data those of the run (the events of the listing, the scan).
TEST(HtmlPage, RunWritesThePageWithItsData) {
  const auto dir = talvo::testing::scratch_dir();
  auto d = std::make_unique<intensity_data>();
  d->options.output_dir = dir.string();
  d->options.html = true;
  const std::string deck = talvo::testing::slurp_file(std::string(TALVO_SOURCE_DIR) + "/examples/si222_cu.deck");
  talvo::testing::run_deck_into(*d, deck);
  const auto page = dir / "si222_cu.html";
  ASSERT_TRUE(std::filesystem::is_regular_file(page));
  bool named = false;
  for (const auto& [kind, path] : d->results.files) named = named || (kind == "html" && path == page.string());
  EXPECT_TRUE(named);
  const std::string html = talvo::testing::slurp_file(page);
  const std::string open = "<script type=\"application/json\" id=\"talvo-data\">\n";
  const auto from = html.find(open) + open.size();
  const auto data = nlohmann::json::parse(html.substr(from, html.find("\n</script>", from) - from));
  EXPECT_EQ(data["kind"], "psi-scan");
  ASSERT_EQ(data["events"]["rows"].size(), d->results.events.size());
  ASSERT_FALSE(d->results.events.empty());
  const auto& first = data["events"]["rows"][0];
  EXPECT_EQ(first[0], d->results.events[0].hs);
  EXPECT_EQ(first[17].get<float>(), d->results.events[0].psi);
  EXPECT_EQ(data["scan"]["psi"].size(), d->results.scan.psi.size());
  EXPECT_TRUE(data["scan"]["measured"].is_null());
  EXPECT_TRUE(data["peaks"].is_null());
  EXPECT_EQ(data["summary"]["primary"]["h"], 2);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace talvo
