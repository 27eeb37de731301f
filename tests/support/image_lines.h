#pragma once

#include <string>

#include "image/report.h"

// The image library's warnings, each line ended by a line feed in the order told, for a test to
// compare with the lines it expects.
class ImageLines final : public ImageReport {
  public:
    void image_warning(const std::string& line) override { text_ += line + '\n'; }
    const std::string& str() const { return text_; }

  private:
    std::string text_;
};
