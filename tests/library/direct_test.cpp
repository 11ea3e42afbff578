/*
 * Checks direct iteration through zelvaniDbl from the outside: exact pixel values, type codes that
 * fall back to type m, the type table against the formula list, type r against types m and t, and
 * the same image for any processor count and flagDllOption. It also checks that image bounds and
 * storage order are honoured, and that failed calls leave the image as it was. Each test sets up a
 * host with HostScope before it renders. pixelValue renders a one-cell image, so a single point c
 * can be checked against a known count.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "direct/formula_table.h"
#include "test_host.h"
#include "zelvani/formula_types.h"
#include "zelvani/main_class.h"

namespace zelvani {
namespace {

// Escape value of the single pixel c under direct iteration.
double pixelValue(const char* type, double cr, double ci, int32_t maxIter, bool smooth,
                  double eqnParameter = 0) {
  testing::HostScope scope(1);
  // With bounds 1..1 in both directions, image(1, 1) is the only cell, and (cr, ci) is that
  // pixel's point.
  Array2D<double> image(1, 1, 1, 1);
  CreateMainClass()->zelvaniDbl(image, std::string(type), eqnParameter, smooth, -1, cr, ci, 0.1, 1,
                                maxIter, 0, 0, 0, 0, 0, 1, 1);
  return image(1, 1);
}

TEST(DirectTest, WorkedExamples) {
  struct Case {
    const char* type;
    double cr, ci;
    int32_t maxIter;
    double plain, smooth;
  };
  // With c = 2, the first step gives z = 2, which escapes at once, so the plain count is 1. With c
  // = 0, z stays 0, so both counts reach the limit of 100 exactly.
  const Case cases[] = {
      {"m", 2, 0, 100, 1, 1.608},         {"m", 0, 0, 100, 100, 100},
      {"m", -0.75, 0.1, 1000, 33, 33.425}, {"b", -1.75, -0.03, 1000, 7, 7.11},
      {"t", 0.3, 0.5, 1000, 6, 6.686},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.plain, pixelValue(c.type, c.cr, c.ci, c.maxIter, false)) << c.type << c.cr;
    EXPECT_EQ(c.smooth, pixelValue(c.type, c.cr, c.ci, c.maxIter, true)) << c.type << c.cr;
  }
  EXPECT_EQ(2.278, pixelValue("m", 1, 1, 100, true));
  // No step is taken below a limit of 2.
  EXPECT_EQ(1, pixelValue("m", 0, 0, 1, true));
}

TEST(DirectTest, TypeCodesOtherThanTheLettersRenderTypeM) {
  testing::HostScope scope(2);
  auto render = [](const TypeCode& type, double eqnParameter) {
    Array2D<double> image(1, 1, 12, 16);
    CreateMainClass()->zelvaniDbl(image, type, eqnParameter, true, -1, -1.9, 1.1, 0.15, 1, 200, 0,
                                  0, 0, 0, 0, 12, 16);
    return std::vector<double>(image.data(), image.data() + 12 * 16);
  };
  const auto m = render(std::string("m"), 0);
  for (const TypeCode& other : {TypeCode("B"), TypeCode(""), TypeCode("bb"), TypeCode()}) {
    EXPECT_EQ(m, render(other, 0));
  }
  EXPECT_EQ(m, render(std::string("m"), 7.5));
  EXPECT_NE(m, render(std::string("b"), 0));
}

// The type table and the formulas name the same letters, each once, and
// agree on which type turns c.
TEST(DirectTest, TypeTableAndFormulasAgree) {
  std::string formulaLetters;
  // forEachFormula calls the lambda once for each formula type. Both letter strings are sorted, so
  // the order of the table does not matter, and adjacent_find on the sorted table letters would
  // catch any letter listed twice.
  formula::forEachFormula([&]<class Formula>() {
    formulaLetters += Formula::letter;
    const FormulaType* type = findFormulaType(std::string(1, Formula::letter));
    ASSERT_NE(nullptr, type) << Formula::letter;
    EXPECT_EQ(Formula::needsTheta, type->turnsC) << Formula::letter;
  });
  std::string tableLetters;
  for (const FormulaType& t : kFormulaTypes) tableLetters += t.letter;
  std::sort(formulaLetters.begin(), formulaLetters.end());
  std::sort(tableLetters.begin(), tableLetters.end());
  EXPECT_EQ(tableLetters, formulaLetters);
  EXPECT_EQ(tableLetters.end(), std::adjacent_find(tableLetters.begin(), tableLetters.end()));
}

TEST(DirectTest, TypeRMatchesTypesMAndTWithinRounding) {
  // theta = 2π makes every rotation the identity, theta = π the sign of t.
  int differences = 0;
  int pixels = 0;
  // The grid is 21 values of cr times 17 values of ci, which is 357 pixels. Each pixel can add up
  // to 2 differences, and the allowance is 357 / 50 = 7.
  for (double cr = -2.0; cr <= 0.5; cr += 0.125) {
    for (double ci = -1.0; ci <= 1.0; ci += 0.125) {
      ++pixels;
      // The rotation angle is 2π / eqnParameter, so eqnParameter 1 gives 2π and 2 gives π.
      differences += pixelValue("r", cr, ci, 300, false, 1) != pixelValue("m", cr, ci, 300, false);
      differences += pixelValue("r", cr, ci, 300, false, 2) != pixelValue("t", cr, ci, 300, false);
    }
  }
  EXPECT_LE(differences, pixels / 50);
}

// Renders a 40 × 30 view of type b with the given processor count and limit.
std::vector<double> renderOn(int processors, int16_t flagDllOption, int16_t res) {
  testing::HostScope scope(processors);
  // The image is one row and one column larger than the 30 × 40 that is rendered, and the spare
  // cells are compared as well.
  Array2D<double> image(1, 1, 31, 41);
  CreateMainClass()->zelvaniDbl(image, std::string("b"), 0, true, flagDllOption, -2.2, 1.4, 0.07,
                                res, 500, 0, 0, 0, 0, 0, 30, 40);
  return std::vector<double>(image.data(), image.data() + 31 * 41);
}

TEST(DirectTest, SameImageWhateverTheProcessorsAndLimit) {
  for (int16_t res : {1, 3}) {
    // The baseline is a single processor with flag -1. Every other processor count and flag must
    // match it for both res values.
    const auto reference = renderOn(1, -1, res);
    for (int processors : {2, 3, 8, 16}) {
      for (int16_t flag : {-1, 0, 1, 7}) EXPECT_EQ(reference, renderOn(processors, flag, res));
    }
  }
}

TEST(DirectTest, HonoursLowerBoundsAndColumnMajorStorage) {
  testing::HostScope scope(4);
  // The same 5 × 6 image, 1-based row-major and column-major with other
  // bounds: the library addresses cells [1.., 1..] in both.
  Array2D<double> rowMajor(1, 1, 5, 6);
  std::vector<double> memory(5 * 7, -1.0);
  // Rows run 1..5 and columns 0..6, stored column by column. Cell (r, c) therefore sits at c * 5 +
  // r - 1, and column 0 fills memory[0..4].
  auto columnMajor = Array2D<double>::view(memory.data(), 1, 0, 5, 7, StorageOrder::ColumnMajor);
  auto main = CreateMainClass();
  main->zelvaniDbl(rowMajor, std::string("m"), 0, false, -1, -2, 1, 0.4, 1, 60, 0, 0, 0, 0, 0, 5, 6);
  main->zelvaniDbl(columnMajor, std::string("m"), 0, false, -1, -2, 1, 0.4, 1, 60, 0, 0, 0, 0, 0, 5,
                   6);
  for (int r = 1; r <= 5; ++r) {
    EXPECT_EQ(-1.0, memory[static_cast<size_t>(r - 1)]) << "column 0 is not an image column";
    for (int c = 1; c <= 6; ++c) {
      EXPECT_EQ(rowMajor(r, c), columnMajor(r, c));
      EXPECT_EQ(rowMajor(r, c), memory[static_cast<size_t>(c * 5 + r - 1)]);
    }
  }
}

TEST(DirectTest, FailedCallsLeaveTheImageUntouched) {
  auto main = CreateMainClass();
  const std::vector<double> original(6 * 6, 7.5);
  auto freshImage = [&] {
    Array2D<double> image(1, 1, 6, 6);
    std::copy(original.begin(), original.end(), image.data());
    return image;
  };
  auto unchanged = [&](const Array2D<double>& image) {
    return std::equal(original.begin(), original.end(), image.data());
  };
  {
    testing::HostScope scope(3);
    Array2D<double> image = freshImage();
    // The call asks for 7 rows of a 6-row image, so it throws IndexError. Res 0 and type r with
    // eqnParameter 0 each throw ArgumentError.
    EXPECT_THROW(main->zelvaniDbl(image, std::string("m"), 0, false, -1, -2, 1, 0.4, 1, 60, 0, 0, 0,
                                  0, 0, 7, 6),
                 IndexError);
    EXPECT_TRUE(unchanged(image));
    EXPECT_THROW(main->zelvaniDbl(image, std::string("m"), 0, false, -1, -2, 1, 0.4, 0, 60, 0, 0, 0,
                                  0, 0, 6, 6),
                 ArgumentError);
    EXPECT_THROW(main->zelvaniDbl(image, std::string("r"), 0, false, -1, -2, 1, 0.4, 1, 60, 0, 0, 0,
                                  0, 0, 6, 6),
                 ArgumentError);
    EXPECT_TRUE(unchanged(image));
  }
  Array2D<double> image = freshImage();
  // The scope above has ended, and registering nullptr leaves no host, so the next call throws
  // HostError.
  platform::registerHostApplication(nullptr);
  EXPECT_THROW(main->zelvaniDbl(image, std::string("m"), 0, false, -1, -2, 1, 0.4, 1, 60, 0, 0, 0,
                                0, 0, 6, 6),
               HostError);
  EXPECT_TRUE(unchanged(image));
}

}  // namespace
}  // namespace zelvani
