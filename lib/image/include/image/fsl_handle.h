#pragma once

#include <memory>

// An image open in the reading layer under the volume loader: its header record and its data
// file. Only the image library sees inside it.
struct FslImage;

struct FslImageCloser {
    void operator()(FslImage* image) const;
};
using FslHandle = std::unique_ptr<FslImage, FslImageCloser>;
