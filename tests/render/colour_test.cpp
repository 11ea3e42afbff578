#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <set>

#include "render/colour.h"

namespace zelvani::app {
namespace {

std::array<int, 3> pixel(const std::vector<uint8_t>& rgb, std::size_t i) {
  return {rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2]};
}

TEST(ColourTest, InteriorIsBlackAndUnresolvedIsMagenta) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> v = {100.0, 12.5, nan, 40.0, 100.0, 3.0};
  for (const auto& name : paletteNames()) {
    Colouring c;
    c.palette = name;
    const auto rgb = colourise(v, 3, 2, 100.0, c);
    ASSERT_EQ(18u, rgb.size());
    EXPECT_EQ((std::array<int, 3>{0, 0, 0}), pixel(rgb, 0)) << name;
    EXPECT_EQ((std::array<int, 3>{0, 0, 0}), pixel(rgb, 4)) << name;
    EXPECT_EQ((std::array<int, 3>{255, 0, 255}), pixel(rgb, 2)) << name;
  }
}

// Every scale spreads a range of escape values over several colours, and
// equal values share one.
TEST(ColourTest, ScalesSpreadValuesOverThePalette) {
  std::vector<double> v;
  for (int i = 0; i < 400; ++i) v.push_back(1.0 + i * 0.5);
  v.push_back(v[10]);
  for (const char* scale : {"rank", "log", "sqrt", "linear"}) {
    Colouring c;
    c.scale = scale;
    const auto rgb = colourise(v, static_cast<int>(v.size()), 1, 1000.0, c);
    std::set<std::array<int, 3>> colours;
    for (std::size_t i = 0; i < v.size(); ++i) colours.insert(pixel(rgb, i));
    EXPECT_GT(colours.size(), 20u) << scale;
    EXPECT_EQ(pixel(rgb, 10), pixel(rgb, v.size() - 1)) << scale;
  }
}

TEST(ColourTest, OffsetAndPaletteChangeTheColours) {
  const std::vector<double> v = {5.0, 10.0, 20.0, 40.0};
  Colouring a, b, c;
  b.offset = 0.37;
  c.palette = "fire";
  EXPECT_NE(colourise(v, 4, 1, 100.0, a), colourise(v, 4, 1, 100.0, b));
  EXPECT_NE(colourise(v, 4, 1, 100.0, a), colourise(v, 4, 1, 100.0, c));
  Colouring bad;
  bad.palette = "plaid";
  EXPECT_THROW(colourise(v, 4, 1, 100.0, bad), InputError);
}

}  // namespace
}  // namespace zelvani::app
