// Options of the command lines read with CLI11 (talvo-deck, talvo-sweep):
// an option of a fixed number of values, handled as it comes.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

namespace talvo {

// An option `name` of `count` values (count >= 1), each occurrence handed to
// `take` the moment it is read, in the order of the command line (a later
// occurrence overrides an earlier one where take says so).  An occurrence
// with fewer values (the arguments ran out, or an option followed) calls
// `too_few` instead, which throws the program's own message.  Arguments
// ending within the values make CLI11 throw CLI::ArgumentMismatch, whose
// text starts with "NAME:".
inline CLI::Option* add_counted_option(CLI::App& app, const std::string& name, int count,
                                       std::function<void(const std::vector<std::string>&)> take,
                                       std::function<void()> too_few) {
  const auto handle = [count, take = std::move(take), too_few = std::move(too_few)](
                          const std::vector<std::string>& got) {
    if (static_cast<int>(got.size()) < count) {
      too_few();
      return;
    }
    take(got);
  };
  return app.add_option_function<std::vector<std::string>>(name, handle)
      ->expected(count)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->trigger_on_parse();
}

}  // namespace talvo
