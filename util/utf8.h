// Texts of the deck and of file names as valid UTF-8 for the JSON summary
// and other text files that promise UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace talvo {

// The text with every byte that does not belong to a well-formed UTF-8
// character (a Latin-1 letter, a stray continuation byte, an overlong form,
// a surrogate, a code beyond U+10FFFF) replaced by U+FFFD, and a character
// cut short at the very end (a fixed-width field that ends inside it)
// dropped.
std::string valid_utf8(std::string_view text);

}  // namespace talvo
