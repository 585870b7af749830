// Self-contained interactive pages (HTML): the plotting library (uPlot,
// third_party/uplot), the shared style and script of the pages and the
// page's own script are inlined, the page's data embedded as JSON.  A page
// needs no network and names no external address.  The psi-scan page of a
// run (simulation/scan_page.h) is one kind; a page of another kind gives its own data
// and script.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace talvo {

// The embedded files of the pages (generated from third_party/uplot and
// plot/html by cmake/embed_files.cmake).
extern const std::string_view kUplotJs, kUplotCss, kPageJs, kPageCss, kScanPageJs, kMapPageJs;

// The plotting library named in every page.
inline constexpr const char* kPlotLibrary =
    "uPlot 1.6.32, Copyright (c) 2022 Leon Sorokin, MIT licence";

struct HtmlPage {
  std::string title;        // the page's title (escaped here)
  std::string data_json;    // the page's data, a JSON value (made safe for the page here)
  std::string_view script;  // the page's own script: draws the data (window.talvoData)
  std::string_view style;   // the page's own style, if any
};

// The whole page.
std::string html_page_text(const HtmlPage& page);

// Text as a JSON string (quoted, escaped).
std::string json_string(std::string_view text);

// A float as a JSON number in its shortest decimal form (the text of the
// CSV files), null when not finite.
std::string json_number(float value);

// A CSV table (a header line and records, as the program writes them: no
// quoted fields) as {"columns": [...], "rows": [[...], ...]}: a field that
// is a number stays the number as written, an empty field is null, any
// other field a string.
std::string csv_table_json(std::string_view csv);

// The page of path written whole (through a temporary name); 0 or the
// error number.
int write_html_page(const std::string& path, const HtmlPage& page);

}  // namespace talvo
