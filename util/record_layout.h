// Record layouts: the edit-descriptor notation in which every record of the
// listing, the plot file, the profile file, the deck and the scan files is
// given.
//
//   'text' or "text"   literal text (a doubled quote stands for one quote)
//   nX                 n blanks / skip n characters
//   Aw, A              text in w characters / at full length
//   Iw                 integer right-justified in w characters
//   Fw.d, Ew.d         real in fixed point / as 0.ddddE+ee
//   /                  ends the record
//   :                  ends the layout when no values remain
//   r descriptor, r( ... )  repetition
//
// A write starts a new record and ends its last record; values left over at
// the end of the layout re-use the last parenthesised group (or the whole
// layout) on a new record.  A number that does not fit its field is written
// as w asterisks.  A real is rounded from its exact binary value to the
// nearest decimal (an exact tie to the even digit), and a negative value
// that rounds to zero keeps its minus sign: the rules of the Fortran run
// time whose listings the program reproduces.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/record_input.h"

namespace talvo {

class Layout {
 public:
  enum class Op : std::uint8_t { Text, Skip, A, I, F, E, Slash, Colon, Group, EndGroup };
  struct Item {
    Op op = Op::Text;
    int w = 0;        // field width (0 for a bare A), blanks for Skip
    int d = 0;        // decimals
    int repeat = 1;   // repeat count (for Group: of the group)
    int match = 0;    // Group/EndGroup: index of the partner item
    std::string text; // Text: the literal
  };

  // Parses a layout such as "/,/,5X,A,/,' check your input!'"; outer
  // parentheses are optional.  A malformed layout is a programming error
  // and throws std::invalid_argument.
  explicit Layout(std::string_view text);
  const std::vector<Item>& items() const { return items_; }
  int reversion_point() const { return reversion_; }

 private:
  std::vector<Item> items_;
  int reversion_ = 0;   // item index where leftover values start again
};

// One value handed to a write: an integer, a real, a text, or an array of
// them standing for its elements in storage order.
class Val {
 public:
  enum class Kind : std::uint8_t { Int, Real, Text, Ints, Reals, Texts };
  Val(int v) : kind_(Kind::Int), i_(v) {}
  Val(float v) : kind_(Kind::Real), r_(v) {}
  Val(double v) : kind_(Kind::Real), r_(static_cast<float>(v)) {}
  Val(std::string_view v) : kind_(Kind::Text), s_(v) {}
  Val(const std::string& v) : kind_(Kind::Text), s_(v) {}
  Val(const char* v) : kind_(Kind::Text), s_(v) {}
  Val(std::span<const int> v) : kind_(Kind::Ints), ints_(v) {}
  Val(std::span<const float> v) : kind_(Kind::Reals), reals_(v) {}
  Val(std::span<const std::string> v) : kind_(Kind::Texts), texts_(v) {}

  Kind kind() const { return kind_; }
  std::size_t count() const;          // number of scalar values
  int int_at(std::size_t k) const;
  float real_at(std::size_t k) const;
  std::string_view text_at(std::size_t k) const;
  bool is_int_at(std::size_t k) const;
  bool is_text_at(std::size_t k) const;

 private:
  Kind kind_;
  int i_ = 0;
  float r_ = 0;
  std::string_view s_;
  std::span<const int> ints_;
  std::span<const float> reals_;
  std::span<const std::string> texts_;
};

// The records of one write, each followed by '\n'.
std::string format_records(const Layout& layout, std::initializer_list<Val> values);
std::string format_records(const Layout& layout, std::span<const Val> values);
// Writes the records of one write to an open file.
void write_records(std::FILE* f, const Layout& layout, std::initializer_list<Val> values);
void write_records(std::FILE* f, const Layout& layout, std::span<const Val> values);

// Single fields, for code that builds a record piece by piece.
std::string format_i(long long v, int w);
std::string format_f(float v, int w, int d);
std::string format_e(float v, int w, int d);

// The characters of the finite real v in an F field of d decimals, without
// the blanks that right-justify them: the digits exactly rounded (an exact
// tie to the even digit), a point after them when d is 0.  zero: where a
// zero stands before the point ("0.5" at 0, "-0.5" at 1), left out by a
// field one narrower than the characters; -1 for none.  size -1: more than
// 93 characters, the field is asterisks at any width.
struct FieldChars {
  char text[96];
  int size = -1;
  int zero = -1;
};
FieldChars f_field_chars(float v, int d);

// A place filled by a read: an integer, a real, or a text of fixed length.
class Ref {
 public:
  enum class Kind : std::uint8_t { Int, Real, Text };
  Ref(int& v) : kind_(Kind::Int), i_(&v) {}
  Ref(float& v) : kind_(Kind::Real), r_(&v) {}
  Ref(std::string& v) : kind_(Kind::Text), s_(&v) {}
  Kind kind() const { return kind_; }
  int* int_ptr() const { return i_; }
  float* real_ptr() const { return r_; }
  std::string* text_ptr() const { return s_; }

 private:
  Kind kind_;
  int* i_ = nullptr;
  float* r_ = nullptr;
  std::string* s_ = nullptr;
};

// Read status: 0 success, positive a read error, negative the end of input.
constexpr int kReadOk = 0;
constexpr int kReadError = 1;
constexpr int kReadEnd = -1;

// Reads one or more records by a layout.  A text place keeps its declared
// length: an Aw field shorter than the place is padded with blanks, a longer
// one gives its last characters.
int read_layout(RecordInput& in, const Layout& layout, std::initializer_list<Ref> places);
int read_layout(RecordInput& in, const Layout& layout, std::span<const Ref> places);
// Reads fields from the text of one record (no record advance).
int read_layout_text(std::string_view record, const Layout& layout,
                     std::initializer_list<Ref> places);

// Free-format (list-directed) input: values separated by blanks or commas,
// continuing over records, "/" ends the read, r*value repeats.  A decimal
// point or exponent in an integer item is a read error.
int read_free(RecordInput& in, std::initializer_list<Ref> places);

// A free-format read taken in several parts, all from the same record list:
// the values of a later part continue where the earlier part stopped (a
// count read first can decide how many values follow).
class FreeRead {
 public:
  explicit FreeRead(RecordInput& in);
  ~FreeRead();
  FreeRead(const FreeRead&) = delete;
  FreeRead& operator=(const FreeRead&) = delete;
  // The status of this part; after a "/" every later part reads nothing.
  int read(std::span<const Ref> places);
  int read(std::initializer_list<Ref> places) {
    return read(std::span<const Ref>(places.begin(), places.size()));
  }

 private:
  struct Scanner;
  Scanner* sc_;
  bool ended_ = false;
};
int read_free(RecordInput& in, std::span<const Ref> places);
int read_free_text(std::string_view text, std::initializer_list<Ref> places);

// Numeric conversion of one field, as a layout read would do it.
bool parse_int_field(std::string_view field, int& v);
bool parse_real_field(std::string_view field, int d, float& v);

}  // namespace talvo
