#pragma once

#include <string>

#include "image/report.h"

namespace roi {

// What the statistics of a subject tell of their inputs, the image library's warnings about the
// images they open included, for the program to show where it shows such things: the library
// never writes to a stream of its own.
class Report : public ImageReport {
  public:
    // A warning about an input, the one line the library words it in, without a line feed: a
    // look-up value read as 0, an image of other geometry than the skeleton's or of several
    // volumes, atlas values at skeleton voxels that no look-up value matches.
    virtual void warning(const std::string& line) = 0;
};

// Every warning told, each line ended by a line feed in the order told: for a caller that keeps
// them with its record of a run instead of showing them as they come.
class WarningLines final : public Report {
  public:
    void image_warning(const std::string& line) override { text_ += line + '\n'; }
    void warning(const std::string& line) override { text_ += line + '\n'; }
    const std::string& text() const { return text_; }

  private:
    std::string text_;
};

}  // namespace roi
