/*
 * Writes values as text records of fixed columns, and reads them back, under a layout string in
 * the style of a Fortran FORMAT. The Layout constructor turns the string into a flat list of
 * items, a group being a Group item and its EndGroup. format_records and read_by_layout walk that
 * list by index, an A, I, F or E item using up one value or place, with the open repeat counts in
 * a GroupRepeats. When the list ends with values or places left, both go on in a new record from
 * the reversion point. Bad layouts and values of the wrong kind throw std::invalid_argument, while
 * reading returns a status.
 */
#include "util/record_layout.h"

#include <bit>
#include <cctype>
#include <charconv>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace talvo {

// ---------------------------------------------------------------------------
// Parsing a layout
// ---------------------------------------------------------------------------

namespace {

[[noreturn]] void bad_layout(std::string_view text, const char* why) {
  throw std::invalid_argument(std::string("bad record layout (") + why + "): " +
                              std::string(text));
}

// The layout without outer parentheses that enclose it whole (they are
// no group).
std::string_view without_enclosing(std::string_view text) {
  std::size_t a = text.find_first_not_of(' ');
  std::size_t b = text.find_last_not_of(' ');
  if (a != std::string_view::npos && text[a] == '(' && text[b] == ')') {
    // The first parenthesis encloses the whole only if the depth does not return to 0 before the
    // last character. "(I3,(F5.1))" loses its outer pair, while "(I3)(F5.1)" reaches 0 at the
    // first closing one and stays as it is. Parentheses within quotes are text and are not
    // counted.
    int depth = 0;
    bool encloses = true;
    char quote = 0;
    for (std::size_t q = a; q <= b; ++q) {
      char c = text[q];
      if (quote != 0) {
        if (c == quote) quote = 0;
        continue;
      }
      if (c == '\'' || c == '"') quote = c;
      else if (c == '(') ++depth;
      else if (c == ')' && --depth == 0 && q != b) encloses = false;
    }
    if (encloses) {
      text = text.substr(a + 1, b - a - 1);
    }
  }
  return text;
}

// The unsigned number at p, p moved past it; false where there is none.
bool read_count(std::string_view text, std::size_t& p, int& v) {
  const std::size_t m = text.size();
  std::size_t s = p;
  long long acc = 0;
  while (p < m && std::isdigit(static_cast<unsigned char>(text[p]))) {
    acc = acc * 10 + (text[p] - '0');
    // Tested after each digit, so acc cannot overflow however long the number is.
    if (acc > 100000) bad_layout(text, "number too large");
    ++p;
  }
  // v is left alone here, which lets the caller set a default first, as the constructor does with
  // a repeat of 1.
  if (p == s) return false;
  v = static_cast<int>(acc);
  return true;
}

// The quoted text opening at p (a doubled quote is one), p moved past it.
Layout::Item read_text(std::string_view text, std::size_t& p) {
  const std::size_t m = text.size();
  const char q = text[p];
  ++p;
  Layout::Item it;
  it.op = Layout::Op::Text;
  for (;;) {
    if (p >= m) bad_layout(text, "unclosed text");
    if (text[p] == q) {
      // 'it''s' gives it's: the first of two adjacent quotes is stored and both are passed over. A
      // lone quote ends the text.
      if (p + 1 < m && text[p + 1] == q) {
        it.text.push_back(q);
        p += 2;
        continue;
      }
      ++p;
      break;
    }
    it.text.push_back(text[p++]);
  }
  return it;
}

// The descriptor c (X, /, :, A, I, F, E; p after its letter) repeated,
// added to items.
void read_descriptor(std::string_view text, std::size_t& p, char c, int repeat, bool has_repeat,
                     std::vector<Layout::Item>& items) {
  using Op = Layout::Op;
  const std::size_t m = text.size();
  Layout::Item it;
  switch (c) {
    case 'X':
      it.op = Op::Skip;
      // The count of an X is a width and not a repeat: 3X is one item that skips 3 columns,
      // whereas 3I5 becomes three items of width 5.
      it.w = has_repeat ? repeat : 1;
      items.push_back(it);
      return;
    case '/':
    case ':':
      it.op = c == '/' ? Op::Slash : Op::Colon;
      for (int r = 0; r < repeat; ++r) items.push_back(it);
      return;
    case 'A':
    case 'I':
    case 'F':
    case 'E': {
      it.op = c == 'A' ? Op::A : c == 'I' ? Op::I : c == 'F' ? Op::F : Op::E;
      int w = 0;
      bool has_w = read_count(text, p, w);
      // An A may stand without a width. It keeps w = 0, which on writing means the text at its
      // full length and on reading the length of the place.
      if (c != 'A' && (!has_w || w == 0)) bad_layout(text, "field without width");
      it.w = w;
      if (c == 'F' || c == 'E') {
        if (p >= m || text[p] != '.') bad_layout(text, "real field without decimals");
        ++p;
        if (!read_count(text, p, it.d)) bad_layout(text, "real field without decimals");
      }
      for (int r = 0; r < repeat; ++r) items.push_back(it);
      return;
    }
    default:
      bad_layout(text, "unknown descriptor");
  }
}

}  // namespace

// One pass over the text, with a stack of the groups still open so that each closing parenthesis
// finds its partner. Blanks and commas only separate items, and two descriptors may also follow
// each other directly.
Layout::Layout(std::string_view text) {
  std::size_t p = 0;
  std::vector<int> open;   // indices of the Group items not yet closed
  int last_top_group = -1;
  text = without_enclosing(text);
  const std::size_t m = text.size();
  while (p < m) {
    char c = text[p];
    if (c == ' ' || c == ',') {
      ++p;
      continue;
    }
    if (c == '\'' || c == '"') {
      items_.push_back(read_text(text, p));
      continue;
    }
    int repeat = 1;
    bool has_repeat = read_count(text, p, repeat);
    if (p >= m) bad_layout(text, "count without descriptor");
    // The descriptor must follow its count directly: a blank or a quote after a count reaches
    // read_descriptor and is refused as unknown.
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(text[p])));
    if (c == '(') {
      ++p;
      Item it;
      it.op = Op::Group;
      it.repeat = repeat;
      open.push_back(static_cast<int>(items_.size()));
      items_.push_back(it);
      continue;
    }
    if (c == ')') {
      if (has_repeat || open.empty()) bad_layout(text, "unbalanced parentheses");
      ++p;
      int g = open.back();
      open.pop_back();
      Item it;
      it.op = Op::EndGroup;
      it.match = g;
      // The two ends of a group point at each other by index, not by address, since items_ may
      // still move as it grows.
      items_[g].match = static_cast<int>(items_.size());
      items_.push_back(it);
      // Set only when an outermost group closes; nested ones do not count. In "I3,2(F5.1),A4" the
      // items are I, Group, F, EndGroup, A, and the reversion point is 1. That is the Group item
      // itself, so a walk that starts there opens the group again with its full repeat count.
      if (open.empty()) last_top_group = g;
      continue;
    }
    ++p;
    read_descriptor(text, p, c, repeat, has_repeat, items_);
  }
  if (!open.empty()) bad_layout(text, "unbalanced parentheses");
  reversion_ = last_top_group >= 0 ? last_top_group : 0;
}

// ---------------------------------------------------------------------------
// Values
// ---------------------------------------------------------------------------

std::size_t Val::count() const {
  // A single value counts as one element, and an array may have none. The functions below ignore
  // the index k for a single value; for an array k must be less than count().
  switch (kind_) {
    case Kind::Ints: return ints_.size();
    case Kind::Reals: return reals_.size();
    case Kind::Texts: return texts_.size();
    default: return 1;
  }
}

bool Val::is_int_at(std::size_t) const { return kind_ == Kind::Int || kind_ == Kind::Ints; }
bool Val::is_text_at(std::size_t) const { return kind_ == Kind::Text || kind_ == Kind::Texts; }

int Val::int_at(std::size_t k) const { return kind_ == Kind::Ints ? ints_[k] : i_; }
float Val::real_at(std::size_t k) const { return kind_ == Kind::Reals ? reals_[k] : r_; }
std::string_view Val::text_at(std::size_t k) const {
  return kind_ == Kind::Texts ? std::string_view(texts_[k]) : s_;
}

// ---------------------------------------------------------------------------
// Single fields
// ---------------------------------------------------------------------------

namespace {

// The repeat counts of the open parenthesised groups while a layout is
// walked, for writing and reading alike.
class GroupRepeats {
 public:
  void clear() { frames_.clear(); }
  // A group opens at item `at` with its repeat count.
  void open(std::size_t at, int repeat) { frames_.push_back({at, repeat}); }
  // At the end of the innermost group: true, with `i` at the group's first
  // item, while repeats are left; otherwise the group closes.
  bool repeat(std::size_t& i) {
    if (frames_.empty()) return false;
    // The count drops at the end of a pass, so a group opened with 3 runs three times: 2 and 1
    // send the walk back, 0 closes it. The body has already run once by then, hence a count of 0
    // also gives one pass.
    if (--frames_.back().left > 0) {
      i = frames_.back().start + 1;
      return true;
    }
    frames_.pop_back();
    return false;
  }

 private:
  struct Frame {
    std::size_t start;
    int left;
  };
  std::vector<Frame> frames_;
};

std::string stars(int w) { return std::string(static_cast<std::size_t>(w > 0 ? w : 0), '*'); }

std::string right_justify(std::string s, int w) {
  // A number too wide for its field is replaced by asterisks and never cut, since a cut number
  // would read as a different one.
  if (static_cast<int>(s.size()) > w) return stars(w);
  s.insert(0, static_cast<std::size_t>(w) - s.size(), ' ');
  return s;
}

// The long word is used where it fits: Infinity needs 8 columns and -Infinity 9. Below 3 columns
// even the short form becomes asterisks.
std::string non_finite(float v, int w) {
  std::string s;
  if (std::isnan(v)) s = "NaN";
  else if (w >= 9 || (w == 8 && v > 0)) s = v > 0 ? "Infinity" : "-Infinity";
  else s = v > 0 ? "Inf" : "-Inf";
  return right_justify(s, w);
}

// v (finite) as printf's "%.*f" writes it (a negative d meaning 6): the
// digits exactly rounded, halves to even, a minus sign on every negative
// value, also one that rounds to zero.  The end of the characters in buf,
// nullptr when they are more than 93.
const char* fixed_chars(float v, int d, char (&buf)[93]) {
  // v = m 2^e exactly; with up to 9 decimals and |v| < 2^33 the digits are
  // those of the integer m 10^d 2^e rounded, held in 64 bits.
  static constexpr std::uint64_t kPow10[] = {1,      10,      100,      1000,      10000,
                                             100000, 1000000, 10000000, 100000000, 1000000000};
  const auto bits = std::bit_cast<std::uint32_t>(v);
  const int biased = static_cast<int>((bits >> 23) & 0xFFu);
  const int e = biased == 0 ? -149 : biased - 150;
  // With e at most 9 the shift below stays under 2^63, as n is below 2^54. Larger values, more
  // decimals or a negative d go to std::to_chars at the end.
  if (d >= 0 && d <= 9 && e <= 9) {
    const std::uint64_t m = (bits & 0x7FFFFFu) | (biased == 0 ? 0u : 0x800000u);
    const std::uint64_t n = m * kPow10[d];   // below 2^54
    std::uint64_t q = 0;                     // v 10^d rounded
    if (e >= 0) {
      q = n << e;
    } else if (e > -64) {
      // s is between 1 and 63 here, which keeps the shifts defined. For 2.5 with d = 0, m is
      // 10485760 and s is 22: q is 2 and rest equals half, and as q is even it stays 2. 3.5 has q
      // = 3 in the same case and goes up to 4.
      const int s = -e;
      q = n >> s;
      const std::uint64_t rest = n & ((std::uint64_t{1} << s) - 1);
      const std::uint64_t half = std::uint64_t{1} << (s - 1);
      if (rest > half || (rest == half && (q & 1u) != 0)) ++q;
    }                                        // else below 2^-10: 0
    char* p = buf;
    if ((bits >> 31) != 0) *p++ = '-';
    p = std::to_chars(p, buf + sizeof buf, q / kPow10[d]).ptr;
    if (d > 0) {
      *p++ = '.';
      std::uint64_t frac = q % kPow10[d];
      // Filled from the right so that zeros after the point are kept: 0.05 with d = 2 has q = 5
      // and gives the decimals 05.
      for (int i = d - 1; i >= 0; --i) {
        p[i] = static_cast<char>('0' + frac % 10);
        frac /= 10;
      }
      p += d;
    }
    return p;
  }
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, static_cast<double>(v),
                                       std::chars_format::fixed, d < 0 ? 6 : d);
  return ec == std::errc{} ? end : nullptr;
}

}  // namespace

std::string format_i(long long v, int w) { return right_justify(std::to_string(v), w); }

FieldChars f_field_chars(float v, int d) {
  FieldChars c;
  char buf[93];
  const char* end = fixed_chars(v, d, buf);
  if (end == nullptr) return c;
  c.size = static_cast<int>(end - buf);
  std::memcpy(c.text, buf, static_cast<std::size_t>(c.size));
  // Without decimals the digits come without a point, but an F field shows one: 12 is written
  // "12.".
  if (d == 0) c.text[c.size++] = '.';
  const int z = c.text[0] == '-' ? 1 : 0;
  // Notes where a zero stands that may be dropped: index 0 in 0.50, 1 in -0.50. With d = 0 none is
  // noted, because "0." would be left without a digit.
  if (d > 0 && c.size > z + 1 && c.text[z] == '0' && c.text[z + 1] == '.') c.zero = z;
  return c;
}

// The zero before the point goes first, and only then do asterisks appear. 0.5 with d = 2 is
// "0.50" for w = 4, ".50" for w = 3 and "**" for w = 2.
std::string format_f(float v, int w, int d) {
  if (!std::isfinite(v)) return non_finite(v, w);
  const FieldChars c = f_field_chars(v, d);
  if (c.size < 0) return stars(w);
  std::string s(c.text, static_cast<std::size_t>(c.size));
  // The leading zero before the point is written only where there is room.
  if (c.size > w && c.zero >= 0) s.erase(static_cast<std::size_t>(c.zero), 1);
  return right_justify(std::move(s), w);
}

std::string format_e(float v, int w, int d) {
  if (!std::isfinite(v)) return non_finite(v, w);
  if (d < 1) return stars(w);
  std::string mant;
  int exp10 = 0;
  bool neg = false;
  // Zero is handled apart because the shift of the exponent below would make it E+01. Its sign is
  // kept.
  if (v == 0) {
    neg = std::signbit(v);
    mant = "0." + std::string(static_cast<std::size_t>(d), '0');
  } else {
    // d significant digits as printf's "%.*e" gives them, exactly rounded,
    // halves to even: [-]D.DDDe[+-]XX.
    std::string buf(static_cast<std::size_t>(d) + 16, ' ');
    const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), static_cast<double>(v),
                                         std::chars_format::scientific, d - 1);
    if (ec != std::errc{}) return stars(w);
    const char* q = buf.data();
    if (*q == '-') {
      neg = true;
      ++q;
    }
    std::string digits;
    for (; q != end && *q != 'e'; ++q) {
      if (*q != '.') digits.push_back(*q);
    }
    // std::from_chars takes a minus sign but no plus, so a plus is stepped over.
    if (q != end) std::from_chars(q + (q[1] == '+' ? 2 : 1), end, exp10);
    // The point moves from behind the first digit to before it, which raises the exponent by one.
    // 1234 with d = 3 comes as 1.23e+03 and becomes 0.123E+04, or .123E+04 in a field of 8
    // columns.
    exp10 += 1;
    mant = "0." + digits;
  }
  // E+XX, or +XXX beyond two digits.
  const int ax = std::abs(exp10);
  std::string ex;
  if (ax <= 99) ex += 'E';
  ex += exp10 < 0 ? '-' : '+';
  if (ax > 99) ex += static_cast<char>('0' + ax / 100);
  ex += static_cast<char>('0' + ax / 10 % 10);
  ex += static_cast<char>('0' + ax % 10);
  // The leading 0 goes where the field is too narrow for it.  (Appended
  // piece by piece: g++ 12 at -O3 warns, -Wrestrict, a false positive, on
  // const char* + std::string.)
  const bool narrow = static_cast<int>((neg ? 1 : 0) + mant.size() + ex.size()) > w;
  std::string s;
  if (neg) s += '-';
  s.append(mant, narrow ? 1 : 0, std::string::npos);
  s += ex;
  return right_justify(std::move(s), w);
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

namespace {

// Walks single values and arrays as one flat sequence. While more() is true, val() and elem() name
// an existing element, because empty arrays are skipped at the start and after each array; they
// must not be used once it is false. taken() lets format_records see whether a pass over the
// layout used anything.
class ValueCursor {
 public:
  explicit ValueCursor(std::span<const Val> v) : vals_(v) { skip_empty(); }
  bool more() const { return vi_ < vals_.size(); }
  const Val& val() const { return vals_[vi_]; }
  std::size_t elem() const { return ei_; }
  void advance() {
    ++ei_;
    ++taken_;
    if (ei_ >= vals_[vi_].count()) {
      ++vi_;
      ei_ = 0;
      skip_empty();
    }
  }
  std::size_t taken() const { return taken_; }

 private:
  void skip_empty() {
    while (vi_ < vals_.size() && vals_[vi_].count() == 0) ++vi_;
  }
  std::span<const Val> vals_;
  std::size_t vi_ = 0, ei_ = 0, taken_ = 0;
};

// A text that is too long keeps its left end, unlike a number, and a short one is moved to the
// right: with w = 3, "abcde" gives "abc" and "a" gets two blanks before it.
std::string format_text(std::string_view t, int w) {
  if (w == 0) return std::string(t);
  if (static_cast<int>(t.size()) >= w) return std::string(t.substr(0, static_cast<std::size_t>(w)));
  return std::string(static_cast<std::size_t>(w) - t.size(), ' ') + std::string(t);
}

std::string format_value(const Layout::Item& it, const Val& v, std::size_t k) {
  switch (it.op) {
    case Layout::Op::A:
      if (!v.is_text_at(k)) throw std::invalid_argument("A field given a number");
      return format_text(v.text_at(k), it.w);
    case Layout::Op::I:
      if (!v.is_int_at(k)) throw std::invalid_argument("I field given a non-integer");
      return format_i(v.int_at(k), it.w);
    case Layout::Op::F:
    case Layout::Op::E: {
      if (v.is_text_at(k)) throw std::invalid_argument("real field given a text");
      float x = v.is_int_at(k) ? static_cast<float>(v.int_at(k)) : v.real_at(k);
      return it.op == Layout::Op::F ? format_f(x, it.w, it.d) : format_e(x, it.w, it.d);
    }
    default:
      return {};
  }
}

}  // namespace

std::string format_records(const Layout& layout, std::span<const Val> values) {
  const auto& items = layout.items();
  std::string out;
  std::string rec;
  ValueCursor cur(values);
  GroupRepeats groups;
  std::size_t i = 0;
  std::size_t taken_at_pass_start = 0;
  bool first_pass = true;
  for (;;) {
    if (i >= items.size()) {
      // End of the layout: leftover values start a new record at the last
      // parenthesised group (or at the beginning).
      if (!cur.more()) break;
      // Without this test a layout that has no value field from the reversion point on would write
      // records for ever. The first pass is exempt, so the layout 'abc' given one value writes abc
      // twice and then drops the value.
      if (!first_pass && cur.taken() == taken_at_pass_start) break;   // nothing to take them
      first_pass = false;
      taken_at_pass_start = cur.taken();
      out += rec;
      out += '\n';
      rec.clear();
      groups.clear();
      // For "I3,(I2)" and the values 1, 2, 3 the first record is "  1 2"; the walk then resumes at
      // the group and the second is " 3".
      i = static_cast<std::size_t>(layout.reversion_point());
      continue;
    }
    const auto& it = items[i];
    switch (it.op) {
      case Layout::Op::Text:
        rec += it.text;
        break;
      case Layout::Op::Skip:
        rec.append(static_cast<std::size_t>(it.w), ' ');
        break;
      case Layout::Op::Slash:
        out += rec;
        out += '\n';
        rec.clear();
        break;
      case Layout::Op::Colon:
        // Ends the output before any text that follows, which would otherwise be written up to the
        // next value field.
        if (!cur.more()) goto done;
        break;
      case Layout::Op::Group:
        groups.open(i, it.repeat);
        break;
      case Layout::Op::EndGroup:
        // repeat has already set i to the first item of the group, so the step at the end of the
        // loop must be skipped.
        if (groups.repeat(i)) continue;
        break;
      default:
        // With the values used up the record ends at the first field that needs one, but text
        // before it is still written. "I3,' a',I3,' b'" with the single value 7 gives "  7 a".
        if (!cur.more()) goto done;
        rec += format_value(it, cur.val(), cur.elem());
        cur.advance();
        break;
    }
    ++i;
  }
done:
  out += rec;
  out += '\n';
  return out;
}

std::string format_records(const Layout& layout, std::initializer_list<Val> values) {
  return format_records(layout, std::span<const Val>(values.begin(), values.size()));
}

// The records are formatted completely before anything is written, so a value of the wrong kind
// throws without leaving half a record in f.
void write_records(std::FILE* f, const Layout& layout, std::span<const Val> values) {
  std::string s = format_records(layout, values);
  std::fwrite(s.data(), 1, s.size(), f);
}

void write_records(std::FILE* f, const Layout& layout, std::initializer_list<Val> values) {
  write_records(f, layout, std::span<const Val>(values.begin(), values.size()));
}

// ---------------------------------------------------------------------------
// Numeric fields on input
// ---------------------------------------------------------------------------

namespace {

// Blanks and tabs inside a numeric field are ignored; a blank field is 0.
std::string without_blanks(std::string_view field) {
  std::string s;
  for (char c : field) {
    if (c != ' ' && c != '\t') s.push_back(c);
  }
  return s;
}

}  // namespace

bool parse_int_field(std::string_view field, int& v) {
  const std::string s = without_blanks(field);
  if (s.empty()) {
    v = 0;
    return true;
  }
  std::size_t p = 0;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    p = 1;
  }
  if (p >= s.size()) return false;
  long long acc = 0;
  for (; p < s.size(); ++p) {
    if (s[p] < '0' || s[p] > '9') return false;
    acc = acc * 10 + (s[p] - '0');
    // Stops before acc can overflow, yet lets 2147483648 through because with a minus sign it is a
    // valid int. The test after the sign is applied refuses the positive one. v changes only on
    // success.
    if (acc > 2147483648LL) return false;
  }
  if (neg) acc = -acc;
  if (acc > std::numeric_limits<int>::max() || acc < std::numeric_limits<int>::min()) return false;
  v = static_cast<int>(acc);
  return true;
}

// A real as written in a field or a free-format item: an optional sign,
// digits with at most one point, and an optional exponent introduced by
// E or D (or by its sign alone).  Without a point, `implied` decimals are
// assumed.  Values beyond the range of a 32-bit real are read errors.
bool parse_real_field(std::string_view field, int implied, float& v) {
  const std::string s = without_blanks(field);
  if (s.empty()) {
    v = 0;
    return true;
  }
  std::size_t p = 0;
  std::string mant;
  if (s[p] == '+' || s[p] == '-') mant.push_back(s[p++]);
  bool point = false;
  int digits = 0;
  for (; p < s.size(); ++p) {
    char c = s[p];
    if (c >= '0' && c <= '9') {
      mant.push_back(c);
      ++digits;
    } else if (c == '.' && !point) {
      mant.push_back(c);
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0) return false;
  long long exp = 0;
  if (p < s.size()) {
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(s[p])));
    if (c == 'E' || c == 'D' || c == 'Q') ++p;
    else if (c != '+' && c != '-') return false;
    bool eneg = false;
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) eneg = s[p++] == '-';
    if (p >= s.size()) return false;
    for (; p < s.size(); ++p) {
      if (s[p] < '0' || s[p] > '9') return false;
      // Further digits are dropped once exp has reached 100000, which avoids overflow; such an
      // exponent is out of range anyway.
      if (exp < 100000) exp = exp * 10 + (s[p] - '0');
    }
    if (eneg) exp = -exp;
  }
  // Implied decimals also apply when an exponent is given: with implied = 2, "1234" is 12.34 and
  // "12E1" is 1.2. A written point overrides them, and "1.5-3" is 0.0015.
  if (!point) exp -= implied;
  mant += 'e';
  mant += std::to_string(exp);
  errno = 0;
  char* end = nullptr;
  float r = std::strtof(mant.c_str(), &end);
  if (end == mant.c_str() || !std::isfinite(r)) return false;
  // ERANGE may also mean underflow, which is no error here: 1E-60 is accepted as 0, while 1E60 is
  // refused by the test for a finite result.
  if (errno == ERANGE && std::fabs(r) > 1.0f) return false;
  v = r;
  return true;
}

// ---------------------------------------------------------------------------
// Reading by layout
// ---------------------------------------------------------------------------

namespace {

// The place keeps its length, so the caller must size it beforehand. A longer field gives its
// right end and a shorter one is filled with blanks: for a place of 4, "abcdef" gives "cdef" and
// "ab" gives "ab" and two blanks.
void assign_text(std::string& place, std::string_view field) {
  std::size_t len = place.size();
  if (field.size() >= len) {
    place.assign(field.substr(field.size() - len));
  } else {
    place.assign(field);
    place.append(len - field.size(), ' ');
  }
}

// A number field f by item it (I, F or E) into place r; false where the
// field or the place does not fit.
bool read_number(const Layout::Item& it, std::string_view f, const Ref& r) {
  if (r.kind() == Ref::Kind::Int) {
    return it.op == Layout::Op::I && parse_int_field(f, *r.int_ptr());
  }
  if (r.kind() != Ref::Kind::Real) return false;
  if (it.op == Layout::Op::I) {
    int iv = 0;
    if (!parse_int_field(f, iv)) return false;
    *r.real_ptr() = static_cast<float>(iv);
    return true;
  }
  return parse_real_field(f, it.d, *r.real_ptr());
}

// Reads the places from records fetched by `fetch`; `fetch` returns false
// at the end of input.
template <class Fetch>
int read_by_layout(const Layout& layout, std::span<const Ref> places, Fetch fetch) {
  const auto& items = layout.items();
  std::string_view rec;
  // A record is taken even when there are no places to fill. Places filled before an error or the
  // end of input keep their new values.
  if (!fetch(rec)) return kReadEnd;
  std::size_t col = 0;
  std::size_t pi = 0;
  GroupRepeats groups;
  std::size_t i = 0;
  std::size_t taken_at_pass_start = 0;
  bool first_pass = true;
  auto field = [&](int w) {
    std::string_view f;
    // Columns past the end of a short record give an empty field, which reads as 0 for a number
    // and as blanks for a text.
    if (col < rec.size()) f = rec.substr(col, static_cast<std::size_t>(w));
    col += static_cast<std::size_t>(w);
    return f;
  };
  // The walk stops at the last place, so slashes after it in the layout fetch no more records.
  while (pi < places.size()) {
    if (i >= items.size()) {
      // A later pass that filled nothing ends the read, as in format_records; the remaining places
      // are left as they were.
      if (!first_pass && pi == taken_at_pass_start) return kReadOk;
      first_pass = false;
      taken_at_pass_start = pi;
      if (!fetch(rec)) return kReadEnd;
      col = 0;
      groups.clear();
      i = static_cast<std::size_t>(layout.reversion_point());
      continue;
    }
    const auto& it = items[i];
    switch (it.op) {
      case Layout::Op::Skip:
        col += static_cast<std::size_t>(it.w);
        break;
      case Layout::Op::Slash:
        if (!fetch(rec)) return kReadEnd;
        col = 0;
        break;
      case Layout::Op::Group:
        groups.open(i, it.repeat);
        break;
      case Layout::Op::EndGroup:
        if (groups.repeat(i)) continue;
        break;
      case Layout::Op::A: {
        const Ref& r = places[pi++];
        if (r.kind() != Ref::Kind::Text) return kReadError;
        int w = it.w > 0 ? it.w : static_cast<int>(r.text_ptr()->size());
        std::string_view f = field(w);
        std::string padded(f);
        // The field is brought to its full width before assign_text takes the right end. If A6
        // finds only "abc" and the place holds 4, the result is "c" and three blanks, just as if
        // the blanks stood in the record.
        padded.append(static_cast<std::size_t>(w) - f.size(), ' ');
        assign_text(*r.text_ptr(), padded);
        break;
      }
      case Layout::Op::I:
      case Layout::Op::F:
      case Layout::Op::E:
        if (!read_number(it, field(it.w), places[pi++])) return kReadError;
        break;
      // Text and Colon items do nothing on reading; in particular, a text does not move the
      // column.
      default:
        break;
    }
    ++i;
  }
  return kReadOk;
}

}  // namespace

int read_layout(RecordInput& in, const Layout& layout, std::initializer_list<Ref> places) {
  return read_by_layout(layout, std::span<const Ref>(places.begin(), places.size()),
                        [&](std::string_view& r) { return in.next(r); });
}

int read_layout(RecordInput& in, const Layout& layout, std::span<const Ref> places) {
  return read_by_layout(layout, places, [&](std::string_view& r) { return in.next(r); });
}

// The one record is handed out once. A layout that needs a second, by a slash or by places left
// over, therefore returns kReadEnd.
int read_layout_text(std::string_view record, const Layout& layout,
                     std::initializer_list<Ref> places) {
  bool given = false;
  return read_by_layout(layout, std::span<const Ref>(places.begin(), places.size()),
                        [&](std::string_view& r) {
                          if (given) return false;
                          given = true;
                          r = record;
                          return true;
                        });
}

}  // namespace talvo
