#include "render/colour.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace zelvani::app {

namespace {

using Rgb = std::array<double, 3>;

struct Palette {
  const char* name;
  std::vector<Rgb> stops;  // evenly spaced around one cycle
};

const std::vector<Palette>& palettes() {
  static const std::vector<Palette> all = {
      {"classic", {{0, 7, 100}, {32, 107, 203}, {237, 255, 255}, {255, 170, 0}, {0, 2, 0}}},
      {"fire", {{10, 0, 0}, {120, 10, 0}, {230, 90, 0}, {255, 200, 40}, {255, 250, 210}, {180, 40, 0}}},
      {"ocean", {{0, 10, 30}, {0, 60, 110}, {0, 150, 170}, {200, 245, 240}, {30, 110, 160}}},
      {"grey", {{10, 10, 10}, {245, 245, 245}}},
      {"rainbow", {{230, 40, 40}, {240, 200, 40}, {60, 200, 60}, {40, 200, 220}, {50, 70, 230}, {200, 50, 210}}},
  };
  return all;
}

const Palette* findPalette(const std::string& name) {
  for (const auto& p : palettes())
    if (name == p.name) return &p;
  return nullptr;
}

// Colour at position t, one cycle per unit, linear between stops.
Rgb sample(const Palette& p, double t) {
  const auto n = p.stops.size();
  double f = t - std::floor(t);
  double x = f * static_cast<double>(n);
  auto i = static_cast<std::size_t>(x);
  if (i >= n) i = n - 1;
  const double w = x - static_cast<double>(i);
  const Rgb& a = p.stops[i];
  const Rgb& b = p.stops[(i + 1) % n];
  return {a[0] + (b[0] - a[0]) * w, a[1] + (b[1] - a[1]) * w, a[2] + (b[2] - a[2]) * w};
}

uint8_t toByte(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

const std::vector<std::string>& paletteNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (const auto& p : palettes()) n.emplace_back(p.name);
    return n;
  }();
  return names;
}

void checkColouring(const Colouring& c) {
  if (!findPalette(c.palette)) {
    std::string names;
    for (const auto& n : paletteNames()) names += (names.empty() ? "" : ", ") + n;
    throw InputError(fmt::format("unknown palette '{}' (expected one of {})", c.palette, names));
  }
  if (c.scale != "rank" && c.scale != "log" && c.scale != "sqrt" && c.scale != "linear")
    throw InputError(
        fmt::format("unknown colour scale '{}' (expected rank, log, sqrt or linear)", c.scale));
  if (!(c.density > 0.0) || !std::isfinite(c.density))
    throw InputError("colour density must be a positive number");
  if (!std::isfinite(c.offset)) throw InputError("colour offset must be a finite number");
}

std::vector<uint8_t> colourise(const std::vector<double>& values, int width, int height,
                               double maxIter, const Colouring& colouring) {
  checkColouring(colouring);
  const Palette& pal = *findPalette(colouring.palette);
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);

  // Palette positions of the escaped pixels; NaN marks the others.
  std::vector<double> position(count, std::numeric_limits<double>::quiet_NaN());
  std::vector<std::size_t> escaped;
  escaped.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    if (std::isfinite(values[i]) && values[i] < maxIter) escaped.push_back(i);
  if (colouring.scale == "rank") {
    std::sort(escaped.begin(), escaped.end(),
              [&](std::size_t a, std::size_t b) { return values[a] < values[b]; });
    const double total = static_cast<double>(escaped.size());
    // Mid-rank, so that equal plain counts share one colour.
    for (std::size_t lo = 0; lo < escaped.size();) {
      std::size_t hi = lo;
      while (hi < escaped.size() && values[escaped[hi]] == values[escaped[lo]]) ++hi;
      const double u = (static_cast<double>(lo) + static_cast<double>(hi - lo) * 0.5) / total;
      for (std::size_t k = lo; k < hi; ++k) position[escaped[k]] = u;
      lo = hi;
    }
  } else {
    double vmin = std::numeric_limits<double>::infinity();
    for (std::size_t i : escaped) vmin = std::min(vmin, values[i]);
    for (std::size_t i : escaped) {
      const double x = std::max(0.0, values[i] - vmin);
      position[i] = colouring.scale == "log"    ? std::log1p(x) / 2.0
                    : colouring.scale == "sqrt" ? std::sqrt(x) / 5.0
                                                : x / 50.0;
    }
  }

  std::vector<uint8_t> rgb(count * 3);
  for (std::size_t i = 0; i < count; ++i) {
    const double v = values[i];
    Rgb c;
    if (std::isnan(v)) c = {255, 0, 255};
    else if (std::isnan(position[i])) c = {0, 0, 0};
    else c = sample(pal, position[i] * colouring.density + colouring.offset);
    rgb[i * 3] = toByte(c[0]);
    rgb[i * 3 + 1] = toByte(c[1]);
    rgb[i * 3 + 2] = toByte(c[2]);
  }
  return rgb;
}

}  // namespace zelvani::app
