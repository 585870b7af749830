// A page, and a run record on the same page, whose plot file and listing
// are captured in memory.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "plot/ps_page.h"
#include "record/intensity_data.h"

namespace talvo::testing {

class PlotCapture {
 public:
  PlotCapture() : d(std::make_unique<intensity_data>()) {
    d->plot = open_memstream(&plot_buf_, &plot_len_);
    d->out = open_memstream(&out_buf_, &out_len_);
    page.plot = d->plot;
    page.listing = d->out;
  }
  ~PlotCapture() {
    // The end of the page, drawn through either, has closed the stream.
    if (open()) std::fclose(d->plot);
    std::fclose(d->out);
    std::free(plot_buf_);
    std::free(out_buf_);
  }
  PlotCapture(const PlotCapture&) = delete;
  PlotCapture& operator=(const PlotCapture&) = delete;

  // Everything written to the plot file so far (also after its end).
  std::string plot_text() {
    if (open()) std::fflush(d->plot);
    return std::string(plot_buf_, plot_len_);
  }
  // The records written since the last call.
  std::string take() {
    std::string all = plot_text();
    std::string fresh = all.substr(taken_);
    taken_ = all.size();
    return fresh;
  }
  std::string listing() {
    std::fflush(d->out);
    return std::string(out_buf_, out_len_);
  }

  std::unique_ptr<intensity_data> d;
  PsPage page;

 private:
  bool open() const { return d->plot != nullptr && page.plot != nullptr; }

  char* plot_buf_ = nullptr;
  std::size_t plot_len_ = 0;
  char* out_buf_ = nullptr;
  std::size_t out_len_ = 0;
  std::size_t taken_ = 0;
};

// The records of a text, without their line ends.
inline std::vector<std::string> records(const std::string& text) {
  std::vector<std::string> r;
  std::size_t p = 0;
  while (p < text.size()) {
    std::size_t nl = text.find('\n', p);
    if (nl == std::string::npos) nl = text.size();
    r.push_back(text.substr(p, nl - p));
    p = nl + 1;
  }
  return r;
}

}  // namespace talvo::testing
