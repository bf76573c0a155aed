#include "support/VerdictCard.h"

namespace tarnwick::test {

namespace fs = std::filesystem;

VerdictCard MakeVerdictCard(const TempDir& dir) {
  constexpr std::size_t kSlot = 1u << 20;
  VerdictCard card;
  const auto make = [&](const std::string& name, int seed) {
    const fs::path path = dir / name;
    const CommandResult r = RunCommand({"convert", "-seed", std::to_string(seed), "-size", "640x480", "plasma:fractal",
                                        "-strip", "-quality", "85", "-define", "jpeg:optimize-coding=false",
                                        path.string()});
    if (r.exitCode != 0) card.error += r.err;
    return ReadFile(path);
  };
  card.whole = make("a.jpg", 1);
  const std::string b = make("b.jpg", 2);
  const std::string c = make("c.jpg", 3);
  const std::string d = make("d.jpg", 4);
  const CommandResult png = RunCommand({"convert", "-size", "64x64", "gradient:", (dir / "e.png").string()});
  if (png.exitCode != 0) card.error += png.err;
  if (!card.error.empty() || b.size() < 20000 || c.size() < 20000 || d.size() < 20000) {
    card.error += " (photographs not made)";
    return card;
  }
  const std::size_t cut = b.size() / 2 / 4096 * 4096;
  const std::string truncated = b.substr(0, cut);
  const std::string spliced = c.substr(0, cut) + d.substr(cut);
  const std::string picture = ReadFile(dir / "e.png");
  std::string image(6 * kSlot, '\0');
  const std::string* planted[] = {&card.whole, &truncated, &spliced, &picture};
  for (std::size_t i = 0; i < 4; ++i) image.replace((i + 1) * kSlot, planted[i]->size(), *planted[i]);
  card.image = dir / "card.img";
  WriteFile(card.image, image);
  return card;
}

}  // namespace tarnwick::test
