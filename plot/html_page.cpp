/*
 * Assembles one HTML text from the embedded library, the title, the JSON data and the page's
 * script, and writes it to a file. CSV text can be turned into such JSON first by csv_table_json.
 * The title passes through html_text and the data through script_safe, while styles and scripts go
 * in verbatim. The order within the page matters: the error listeners come first so that they see
 * later failures, and the data and the library stand before the scripts that may use them.
 */
#include "plot/html_page.h"

#include <cmath>
#include <cstdio>
#include <regex>

#include "util/output_file.h"
#include "util/shortest_decimal.h"

namespace talvo {

namespace {

// Text inside an element: the characters HTML gives a meaning escaped.
std::string html_text(std::string_view s) {
  std::string out;
  // A single pass over the input, so the ampersand of a replacement is not escaped again.
  for (const char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// JSON inside a script element: no "</script>" or "<!--" can end or change
// it.  '<' occurs in JSON only inside strings, where \u003c is the same
// character.
std::string script_safe(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (const char c : json) {
    if (c == '<') {
      out += "\\u003c";
    } else {
      out += c;
    }
  }
  return out;
}

bool json_number_text(std::string_view field) {
  static const std::regex number(R"(-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][-+]?[0-9]+)?)");
  return std::regex_match(field.begin(), field.end(), number);
}

void add_field(std::string& out, std::string_view field) {
  if (field.empty()) {
    out += "null";
  } else if (json_number_text(field)) {
    out += field;
  } else {
    out += json_string(field);
  }
}

// The fields of one CSV record as a JSON array.
std::string record_json(std::string_view record, bool names) {
  std::string out = "[";
  std::size_t p = 0;
  bool first = true;
  // The loop ends after a field that has no comma behind it, not at the end of the text, so a
  // trailing comma still gives a last empty field: 1,,x, becomes [1,null,"x",null].
  for (;;) {
    const std::size_t comma = record.find(',', p);
    const std::string_view field = record.substr(p, comma == std::string_view::npos ? record.npos : comma - p);
    if (!first) out += ',';
    first = false;
    // Column names stay strings even when they are empty or look like numbers.
    if (names) {
      out += json_string(field);
    } else {
      add_field(out, field);
    }
    if (comma == std::string_view::npos) break;
    p = comma + 1;
  }
  return out + "]";
}

}  // namespace

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    // Where char is signed, a UTF-8 byte above 0x7f would be negative and pass the test for
    // control characters below.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string json_number(float value) {
  if (!std::isfinite(value)) return "null";
  return shortest_decimal(value);
}

std::string csv_table_json(std::string_view csv) {
  std::string out = "{\"columns\":";
  std::size_t p = 0;
  bool header = true;
  std::string rows;
  while (p < csv.size()) {
    std::size_t nl = csv.find('\n', p);
    // A last record without a newline runs to the end of the text; p then lies beyond it and the
    // loop ends.
    if (nl == std::string_view::npos) nl = csv.size();
    std::string_view record = csv.substr(p, nl - p);
    if (!record.empty() && record.back() == '\r') record.remove_suffix(1);
    p = nl + 1;
    // The first line counts as the header even when blank, giving one empty name; blank lines are
    // skipped only after it.
    if (header) {
      out += record_json(record, true);
      header = false;
      continue;
    }
    if (record.empty()) continue;
    if (!rows.empty()) rows += ",\n";
    rows += record_json(record, false);
  }
  // Only empty input gets here without a header, and "columns" still needs a value.
  if (header) out += "[]";
  return out + ",\"rows\":[" + rows + "]}";
}

std::string html_page_text(const HtmlPage& page) {
  std::string s;
  s.reserve(kUplotJs.size() + kPageJs.size() + page.script.size() + page.data_json.size() + 4096);
  s += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  s += "<meta name=\"generator\" content=\"talvo\">\n";
  // Nothing is fetched from anywhere: every part of the page is below.
  s += "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
       "script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:\">\n";
  s += "<title>" + html_text(page.title) + "</title>\n";
  // Every script error and every blocked request is kept on the page
  // (data-errors of the root element), where a test or a reader sees it.
  s += "<script>\n(function () {\n  const keep = t => {\n"
       "    const r = document.documentElement;\n"
       "    r.dataset.errors = (r.dataset.errors ? r.dataset.errors + \"\\n\" : \"\") + t;\n  };\n"
       "  window.addEventListener(\"error\", e => keep(\"error: \" + e.message));\n"
       "  document.addEventListener(\"securitypolicyviolation\", e => keep(\"blocked: \" + e.blockedURI));\n"
       "})();\n</script>\n";
  s += "<style>\n";
  s += kUplotCss;
  s += "\n";
  s += kPageCss;
  s += page.style;
  s += "</style>\n</head>\n<body>\n";
  s += "<h1 id=\"page-title\">" + html_text(page.title) + "</h1>\n";
  s += "<div id=\"page\"></div>\n";
  // The browser does not execute a block of this type; it stays plain text for a script to parse.
  s += "<script type=\"application/json\" id=\"talvo-data\">\n";
  s += script_safe(page.data_json);
  s += "\n</script>\n";
  s += "<!-- ";
  s += kPlotLibrary;
  s += " -->\n<script>\n";
  s += kUplotJs;
  s += "\n</script>\n<script>\n";
  s += kPageJs;
  s += "\n</script>\n<script>\n";
  s += page.script;
  s += "\n</script>\n<footer>Written by talvo; plots drawn with ";
  s += kPlotLibrary;
  s += ".</footer>\n</body>\n</html>\n";
  return s;
}

int write_html_page(const std::string& path, const HtmlPage& page) {
  return write_whole_file(path, html_page_text(page));
}

}  // namespace talvo
