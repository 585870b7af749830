#include "plot/ps_record.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "util/record_layout.h"

namespace talvo {

namespace {

// True when the next field written to rec would touch a token before it.
bool follows_token(const std::string& rec) { return !rec.empty() && rec.back() != ' '; }

// The field whose normal width is w at the narrowest width >= w that holds
// the value (with a leading blank when it follows a token).
template <class Format>
std::string usable_field(int w, bool after_token, Format fmt) {
  for (int width = w < 1 ? 1 : w;; ++width) {
    std::string s = fmt(width);
    if (s[0] == '*') continue;
    if (after_token && s[0] != ' ') continue;
    return s;
  }
}

}  // namespace

void put_real(std::string& rec, float v, int w, int d) {
  if (std::isnan(v)) v = 0.0f;
  else if (std::isinf(v)) v = v > 0 ? 1.0e6f : -1.0e6f;
  const FieldChars c = f_field_chars(v, d);
  if (c.size < 0) {   // asterisks at any width: the field as the layout gives it
    rec += format_f(v, w, d);
    return;
  }
  // The narrowest field of width >= w that holds the characters: after a
  // token with a blank before them; elsewhere also one without the zero
  // before the point.
  const int narrowest = follows_token(rec) ? c.size + 1 : (c.zero >= 0 ? c.size - 1 : c.size);
  const int width = std::max(w, narrowest);
  if (width >= c.size) {
    rec.append(static_cast<std::size_t>(width - c.size), ' ');
    rec.append(c.text, static_cast<std::size_t>(c.size));
  } else {
    rec.append(c.text, static_cast<std::size_t>(c.zero));
    rec.append(c.text + c.zero + 1, static_cast<std::size_t>(c.size - c.zero - 1));
  }
}

void put_int(std::string& rec, long long v, int w) {
  rec += usable_field(w, follows_token(rec), [&](int x) { return format_i(v, x); });
}

std::string show_record(std::string_view body) {
  std::string rec = "(";
  rec += body;
  rec += ") s";
  return rec;
}

std::string ps_string_body(std::string_view text) {
  std::vector<bool> unpaired(text.size(), false);
  std::vector<std::size_t> open;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '(') {
      open.push_back(i);
    } else if (text[i] == ')') {
      if (open.empty()) unpaired[i] = true;
      else open.pop_back();
    }
  }
  for (std::size_t i : open) unpaired[i] = true;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' || unpaired[i]) out += '\\';
    out += text[i];
  }
  return out;
}

std::string padded(std::string_view text, int n) {
  if (n <= 0) return {};
  std::string s(text.substr(0, static_cast<std::size_t>(n)));
  s.resize(static_cast<std::size_t>(n), ' ');
  return s;
}

void put_record(PsPage& page, const std::string& rec) {
  if (page.plot == nullptr) return;
  static const Layout lay{"A"};
  write_records(page.plot, lay, {rec});
}

void put_point(PsPage& page, float x, float y, int w, std::string_view op) {
  std::string rec;
  put_real(rec, x, w, 1);
  put_real(rec, y, w, 1);
  rec += op;
  put_record(page, rec);
}

}  // namespace talvo
