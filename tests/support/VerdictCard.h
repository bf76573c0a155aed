// A card image for the verdict tests: a whole photograph, a truncated one,
// one spliced from two photographs with the same (standard) tables, all
// made by ImageMagick at test time, and a PNG, each at the start of its own
// MiB. A media scan carves them as FILE001.JPG .. FILE003.JPG and
// FILE001.PNG.
#pragma once

#include <filesystem>
#include <string>

#include "support/TestSupport.h"

namespace tarnwick::test {

struct VerdictCard {
  std::filesystem::path image;  // empty when a photograph could not be made
  std::string whole;            // the bytes of the whole photograph
  std::string error;
};

VerdictCard MakeVerdictCard(const TempDir& dir);

}  // namespace tarnwick::test
