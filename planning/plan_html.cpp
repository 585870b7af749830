/*
 * Turns a plan's page and the text of its windows table into one interactive HTML page. The map is
 * first reduced to a bounded number of cells, then each cell becomes two bytes, its grey and its
 * level, which travel as base64 inside a JSON object together with the energies, the primary's
 * intensity, the scale, the windows and the notes. The text and the written file come from the
 * same assembled page, so they hold the same data, script and style.
 */
#include "planning/plan_html.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "plot/html_page.h"

namespace talvo::sweep {

namespace {

constexpr int kMaxPsiCells = 600, kMaxEnergyCells = 300;

// Three bytes make four digits of six bits each; a short last group is filled with '='. The single
// byte 255 gives "/w==": 63 is '/', then 48 is 'w'.
std::string base64(const std::vector<unsigned char>& bytes) {
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // The group count is rounded up: 4 bytes take (4 + 2) / 3 = 2 groups, 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const unsigned v = (unsigned{bytes[i]} << 16) | (i + 1 < bytes.size() ? unsigned{bytes[i + 1]} << 8 : 0u) |
                       (i + 2 < bytes.size() ? unsigned{bytes[i + 2]} : 0u);
    out += digits[(v >> 18) & 63];
    out += digits[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? digits[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? digits[v & 63] : '=';
  }
  return out;
}

// A double in its shortest decimal form (the value read back from the
// tables), null when not finite.
std::string number(double v) {
  // JSON has no notation for infinity or NaN.
  if (!std::isfinite(v)) return "null";
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  // to_chars writes no terminating zero, so the end pointer sets the length. The shortest form of
  // a double takes at most 24 characters and fits the buffer.
  return std::string(buf, r.ptr);
}

std::string array(const std::vector<double>& values) {
  std::string s = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) s += ',';
    s += number(values[i]);
  }
  return s + "]";
}

// The grey scale of the map: relative, or absolute with its floor, top
// and the reason.
std::string scale_json(const PlanPage& page) {
  if (!page.absolute) return "{\"kind\":\"relative\"}";
  return "{\"kind\":\"absolute\",\"floor\":" + number(page.absolute->floor) +
         ",\"top\":" + number(page.absolute->top) + ",\"reason\":" + json_string(page.scale_reason) + "}";
}

}  // namespace

// The lower bound of 1 keeps an empty plan at one cell each way. 36000 psi steps and 50 energies
// give 600 x 50: a small side is not enlarged.
std::pair<int, int> html_map_cells(std::size_t psi_steps, std::size_t energies) {
  return {static_cast<int>(std::clamp<std::size_t>(psi_steps, 1, kMaxPsiCells)),
          static_cast<int>(std::clamp<std::size_t>(energies, 1, kMaxEnergyCells))};
}

std::string plan_page_data(const PlanPage& page, const std::string& windows_csv) {
  const auto [cols, rows] = html_map_cells(page.psi.size(), page.energies.size());
  std::vector<unsigned char> grey, level;
  for (double t : map_cells(page, cols, rows)) {
    grey.push_back(static_cast<unsigned char>(std::lround(255.0 * grey_of(t))));
    // 0 and 255 are kept for levels at or beyond the ends of the scale; those between get 1 to
    // 254. A level of 0.5 gives 1 + 127 = 128.
    level.push_back(t <= 0 ? 0 : t >= 1 ? 255 : static_cast<unsigned char>(1 + std::lround(253.0 * t)));
  }
  std::string s = "{\"kind\":\"psi-energy map\",\"primary_reflection\":";
  s += page.primary ? json_string(std::to_string(page.primary->h) + " " + std::to_string(page.primary->k) + " " +
                                  std::to_string(page.primary->l))
                    : std::string("null");
  s += ",\"energies\":" + array(page.energies);
  s += ",\"primary_intensity\":" + array(page.primary_intensity);
  // The first and last energy label the lowest and highest row of cells, so the energies must
  // ascend.
  const double e_from = page.energies.empty() ? 0 : page.energies.front();
  const double e_to = page.energies.empty() ? 0 : page.energies.back();
  // The ends come from the calculated steps, which the cells cover; the requested range stands in
  // when there are none.
  s += ",\"map\":{\"psi_from\":" + number(page.psi.empty() ? page.psi_from : page.psi.front());
  s += ",\"psi_to\":" + number(page.psi.empty() ? page.psi_to : page.psi.back());
  s += ",\"energy_from\":" + number(e_from) + ",\"energy_to\":" + number(e_to);
  s += ",\"psi_steps\":" + std::to_string(page.psi.size());
  s += ",\"psi_cells\":" + std::to_string(cols) + ",\"energy_cells\":" + std::to_string(rows);
  s += ",\"grey\":\"" + base64(grey) + "\",\"level\":\"" + base64(level) + "\"}";
  s += ",\"scale\":" + scale_json(page);
  s += ",\"windows\":" + csv_table_json(windows_csv);
  s += ",\"warnings\":[";
  for (std::size_t k = 0; k < page.notes.size(); ++k) {
    if (k > 0) s += ',';
    s += json_string(page.notes[k]);
  }
  return s + "]}";
}

namespace {

HtmlPage plan_html(const PlanPage& page, const std::string& windows_csv) {
  HtmlPage html;
  html.title = "Calculated intensity over psi and energy";
  if (page.primary) {
    html.title += " of the primary " + std::to_string(page.primary->h) + " " + std::to_string(page.primary->k) +
                  " " + std::to_string(page.primary->l);
  }
  html.data_json = plan_page_data(page, windows_csv);
  html.script = kMapPageJs;
  // The last two hex digits of the window colours are their opacity: 55 is 85/255, a third, so the
  // map shows through, and 99 is 0.6 for the selected window.
  html.style = ".window-mark { position: absolute; top: 0; height: 100%; background: #2b8a3e55; "
               "border-left: 2px solid #2b8a3e; border-right: 2px solid #2b8a3e; box-sizing: border-box; }\n"
               ".window-mark.selected { background: #2b8a3e99; }\n"
               ".map-axes { position: relative; padding: 20px 0 44px 64px; display: inline-block; }\n"
               ".tick { position: absolute; font-size: 12px; line-height: 16px; white-space: nowrap; }\n"
               ".tick-psi { transform: translateX(-50%); }\n"
               ".tick-energy { width: 54px; text-align: right; }\n"
               ".tick-line { position: absolute; background: #000; }\n"
               ".tick-line-psi { width: 1px; height: 6px; }\n"
               ".tick-line-energy { width: 6px; height: 1px; }\n"
               ".axis-label { position: absolute; font-size: 13px; }\n"
               ".axis-psi { bottom: 2px; left: 50%; }\n"
               ".axis-energy { top: 0; left: 0; }\n"
               ".warning { color: #c92a2a; font-weight: bold; }\n";
  return html;
}

}  // namespace

std::string plan_html_text(const PlanPage& page, const std::string& windows_csv) {
  return html_page_text(plan_html(page, windows_csv));
}

int write_plan_html(const std::string& path, const PlanPage& page, const std::string& windows_csv) {
  return write_html_page(path, plan_html(page, windows_csv));
}

}  // namespace talvo::sweep
