// Free-format (list-directed) input.
#include <cstring>

#include "util/record_layout.h"

namespace talvo {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// Splits the values of one free-format read out of successive records.
class FreeScanner {
 public:
  // Null stands for an item left out, whose place keeps its old value; Slash ends the read early,
  // and End means that no record is left.
  enum class Kind { Value, Null, Slash, End };

  FreeScanner(RecordInput& in) : in_(in) {}

  // The next item: a value text, a null value, the "/" that ends the read,
  // or the end of the input.
  Kind next(std::string& value) {
    // Copies still owed by an earlier r*value go out before any more of the record is read.
    if (repeat_left_ > 0) {
      --repeat_left_;
      value = repeat_value_;
      return repeat_null_ ? Kind::Null : Kind::Value;
    }
    for (;;) {
      // The end of a record acts like a blank. last_was_value_ is kept across it, so a comma
      // opening the next record still belongs to the value before it.
      if (!have_record_ || col_ >= rec_.size()) {
        if (!in_.next(rec_)) return Kind::End;
        have_record_ = true;
        col_ = 0;
        continue;
      }
      char c = rec_[col_];
      if (is_blank(c)) {
        ++col_;
        continue;
      }
      if (c == ',') {
        ++col_;
        // The first comma after a value only separates; a further one marks a null. "1,,2" gives
        // the value 1, a null and the value 2, and a comma at the very start is a null at once.
        if (last_was_value_) {
          last_was_value_ = false;
          continue;
        }
        return Kind::Null;
      }
      // The slash is not stepped over, so another call would meet it again.
      if (c == '/') return Kind::Slash;
      std::string tok;
      if (c == '\'' || c == '"') {
        tok = quoted(c);
      } else {
        while (col_ < rec_.size() && !is_blank(rec_[col_]) && rec_[col_] != ',' &&
               rec_[col_] != '/') {
          tok.push_back(rec_[col_++]);
        }
      }
      last_was_value_ = true;
      // r*value and r* (r null values)
      std::size_t star = tok.find('*');
      // A quoted text may contain a star without being a repeat, and a token that starts with a
      // star is an ordinary value.
      if (star != std::string::npos && star > 0 && c != '\'' && c != '"') {
        int r = 0;
        if (!parse_repeat(tok.substr(0, star), r)) {
          value = tok;
          return Kind::Value;   // reported as unreadable by the caller
        }
        std::string rest = tok.substr(star + 1);
        repeat_null_ = rest.empty();
        if (rest.empty() && col_ < rec_.size() && (rec_[col_] == '\'' || rec_[col_] == '"')) {
          rest = quoted(rec_[col_]);
          repeat_null_ = false;
        }
        repeat_value_ = rest;
        // One copy is returned now, so 3*7 leaves two for the following calls.
        repeat_left_ = r - 1;
        value = rest;
        return repeat_null_ ? Kind::Null : Kind::Value;
      }
      value = tok;
      return Kind::Value;
    }
  }

 private:
  // Expects col_ on the opening quote and leaves it behind the closing one. A doubled quote stands
  // for one character, so 'it''s' gives it's. A text without a closing quote ends with its record.
  std::string quoted(char q) {
    std::string t;
    ++col_;
    while (col_ < rec_.size()) {
      if (rec_[col_] == q) {
        if (col_ + 1 < rec_.size() && rec_[col_ + 1] == q) {
          t.push_back(q);
          col_ += 2;
          continue;
        }
        ++col_;
        break;
      }
      t.push_back(rec_[col_++]);
    }
    return t;
  }

  // At most nine digits are taken, so the count cannot overflow an int; a count of zero is
  // refused.
  static bool parse_repeat(const std::string& s, int& r) {
    if (s.empty() || s.size() > 9) return false;
    r = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return false;
      r = r * 10 + (c - '0');
    }
    return r > 0;
  }

  // Held by reference, so the input must outlive the scanner.
  RecordInput& in_;
  std::string_view rec_;
  bool have_record_ = false;
  std::size_t col_ = 0;
  bool last_was_value_ = false;
  int repeat_left_ = 0;
  bool repeat_null_ = false;
  std::string repeat_value_;
};

namespace {

bool store(const Ref& r, const std::string& v) {
  switch (r.kind()) {
    case Ref::Kind::Int:
      // An empty text, as from a pair of quotes with nothing between them, is refused for a
      // number.
      return parse_int_field(v, *r.int_ptr()) && !v.empty();
    case Ref::Kind::Real:
      return parse_real_field(v, 0, *r.real_ptr()) && !v.empty();
    case Ref::Kind::Text: {
      std::string& s = *r.text_ptr();
      // A text place keeps its length: with four characters, ab is padded with two blanks and
      // abcdef is cut to abcd.
      std::size_t len = s.size();
      s.assign(v.substr(0, len));
      s.append(len - s.size(), ' ');
      return true;
    }
  }
  return false;
}

// Fills the places in order. Those filled before an error or the end of the input keep their new
// values, and those after a slash keep their old ones, which still counts as a good read. The flag
// ended belongs to the caller, so later calls sharing it read nothing more.
int read_places(FreeScanner& sc, std::span<const Ref> places, bool& ended) {
  if (ended) return kReadOk;
  std::string v;
  for (const Ref& r : places) {
    switch (sc.next(v)) {
      case FreeScanner::Kind::End: return kReadEnd;
      case FreeScanner::Kind::Slash: ended = true; return kReadOk;
      case FreeScanner::Kind::Null: break;
      case FreeScanner::Kind::Value:
        if (!store(r, v)) return kReadError;
        break;
    }
  }
  return kReadOk;
}

}  // namespace

struct FreeRead::Scanner : FreeScanner {
  explicit Scanner(RecordInput& in) : FreeScanner(in) {}
};

// The scanner is owned through a plain pointer and deleted in the destructor. It lives across
// calls of read, so each call goes on within the record, and within a repeat, where the last one
// stopped.
FreeRead::FreeRead(RecordInput& in) : sc_(new Scanner(in)) {}
FreeRead::~FreeRead() { delete sc_; }
int FreeRead::read(std::span<const Ref> places) { return read_places(*sc_, places, ended_); }

// The scanner lasts for this call only, so whatever is left of its last record is dropped and the
// next call begins with a new record.
int read_free(RecordInput& in, std::span<const Ref> places) {
  FreeScanner sc(in);
  bool ended = false;
  return read_places(sc, places, ended);
}

int read_free(RecordInput& in, std::initializer_list<Ref> places) {
  // The span only points into the list, which lives until the call returns.
  return read_free(in, std::span<const Ref>(places.begin(), places.size()));
}

int read_free_text(std::string_view text, std::initializer_list<Ref> places) {
  RecordInput in;
  in.load_text(text);
  return read_free(in, places);
}

}  // namespace talvo
