// Value forms of the call records: reading every JSON spelling and writing
// doubles so that they read back to the same bits.
#include "call/call_json.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

namespace zelvani::app {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Bits, so -0.0 differs from 0.0; every NaN maps to one value.
uint64_t bitsOf(double v) {
  return std::isnan(v) ? 0x7ff8000000000000ULL : std::bit_cast<uint64_t>(v);
}

TEST(ReadDouble, AcceptsEveryForm) {
  const struct {
    const char* json;
    double expected;
  } cases[] = {
      {"1.5", 1.5},
      {"-0.0", -0.0},
      {"0.0", 0.0},
      {"3", 3.0},
      {"-7", -7.0},
      {"\"NaN\"", kNaN},
      {"\"Infinity\"", kInf},
      {"\"-Infinity\"", -kInf},
      {"4.9406564584124654e-324", 4.9406564584124654e-324},
      {"0.30000000000000004", 0.30000000000000004},
      {"18446744073709551615", 18446744073709551615.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bitsOf(c.expected), bitsOf(readDouble(Json::parse(c.json), "x"))) << c.json;
  }
}

TEST(ReadDouble, RejectsOtherValues) {
  for (const char* json : {"\"nan\"", "\"inf\"", "\"1.5\"", "true", "null", "[1.0]", "{}"}) {
    EXPECT_THROW(readDouble(Json::parse(json), "zr"), ArgumentError) << json;
  }
  try {
    readDouble(Json::parse("\"x\""), "scaleTerm");
    FAIL() << "no error";
  } catch (const ArgumentError& e) {
    EXPECT_NE(std::string(e.what()).find("scaleTerm"), std::string::npos) << e.what();
  }
}

TEST(ReadInt, KeepsToTheWidth) {
  EXPECT_EQ(-32768, readInt16(Json::parse("-32768"), "res"));
  EXPECT_EQ(32767, readInt16(Json::parse("32767"), "res"));
  EXPECT_EQ(std::numeric_limits<int32_t>::min(), readInt32(Json::parse("-2147483648"), "maxIter"));
  EXPECT_EQ(std::numeric_limits<int32_t>::max(), readInt32(Json::parse("2147483647"), "maxIter"));
  for (const char* json :
       {"32768", "-32769", "65535", "1.0", "1.5", "1e2", "true", "\"1\"", "null"}) {
    EXPECT_THROW(readInt16(Json::parse(json), "res"), ArgumentError) << json;
  }
  for (const char* json :
       {"2147483648", "-2147483649", "4294967295", "18446744073709551615", "2.0"}) {
    EXPECT_THROW(readInt32(Json::parse(json), "maxIter"), ArgumentError) << json;
  }
  // Values built in code are signed even when positive; parsed text makes them unsigned.
  EXPECT_THROW(readInt16(Json(int64_t{32768}), "res"), ArgumentError);
  EXPECT_THROW(readInt32(Json(int64_t{2147483648}), "maxIter"), ArgumentError);
}

TEST(ReadScalar, BoolsAndTypeCodes) {
  EXPECT_TRUE(readBool(Json::parse("true"), "flagSmooth"));
  EXPECT_FALSE(readBool(Json::parse("false"), "flagSmooth"));
  EXPECT_THROW(readBool(Json::parse("1"), "flagSmooth"), ArgumentError);
  EXPECT_THROW(readBool(Json::parse("null"), "flagSmooth"), ArgumentError);

  EXPECT_EQ(std::nullopt, readTypeCode(Json::parse("null"), "typeOption"));
  EXPECT_EQ(TypeCode(""), readTypeCode(Json::parse("\"\""), "typeOption"));
  EXPECT_EQ(TypeCode("bb"), readTypeCode(Json::parse("\"bb\""), "typeOption"));
  EXPECT_THROW(readTypeCode(Json::parse("98"), "typeOption"), ArgumentError);
}

TEST(ReadArray, HonoursAnyLowerBounds) {
  const struct { int lowerRow, lowerCol; } bounds[] = {{1, 1}, {0, 0}, {2, -3}, {-5, 7}};
  for (const auto& b : bounds) {
    Json record = {{"lower", {b.lowerRow, b.lowerCol}},
                   {"rows", 2},
                   {"cols", 3},
                   {"data", Json::parse(R"([[1.5, "NaN", -0.0], ["Infinity", "-Infinity", 6]])")}};
    const Array2D<double> a = readDoubleArray(record, "imageData");
    ASSERT_EQ(b.lowerRow, a.lower(0));
    ASSERT_EQ(b.lowerCol, a.lower(1));
    ASSERT_EQ(2, a.extent(0));
    ASSERT_EQ(3, a.extent(1));
    const int r = b.lowerRow, c = b.lowerCol;
    EXPECT_EQ(1.5, a.at(r, c, "a"));
    EXPECT_TRUE(std::isnan(a.at(r, c + 1, "a")));
    EXPECT_EQ(bitsOf(-0.0), bitsOf(a.at(r, c + 2, "a")));
    EXPECT_EQ(kInf, a.at(r + 1, c, "a"));
    EXPECT_EQ(-kInf, a.at(r + 1, c + 1, "a"));
    EXPECT_EQ(6.0, a.at(r + 1, c + 2, "a"));
  }
}

TEST(ReadArray, EmptyArrays) {
  const Array2D<int32_t> rowsOnly = readInt32Array(
      Json::parse(R"({"lower":[1,1],"rows":2,"cols":0,"data":[[],[]]})"), "glitchFlag");
  EXPECT_EQ(2, rowsOnly.extent(0));
  EXPECT_EQ(0, rowsOnly.extent(1));
  const Array2D<double> none =
      readDoubleArray(Json::parse(R"({"lower":[3,4],"rows":0,"cols":5,"data":[]})"), "xMP");
  EXPECT_EQ(0, none.extent(0));
  EXPECT_EQ(3, none.lower(0));
  EXPECT_EQ(R"({"lower":[3,4],"rows":0,"cols":5,"data":[]})", writeArray(none).dump());
}

TEST(ReadArray, RejectsMalformedRecords) {
  const char* doubleRecords[] = {
      R"([[1.0]])",
      R"({"lower":[1,1],"rows":2,"cols":2,"data":[[1.0,2.0]]})",
      R"({"lower":[1,1],"rows":2,"cols":2,"data":[[1.0,2.0],[3.0]]})",
      R"({"lower":[1,1],"rows":1,"cols":2,"data":[[1.0,2.0,3.0]]})",
      R"({"lower":[1,1],"rows":1,"cols":1,"data":[1.0]})",
      R"({"lower":[1,1],"rows":-1,"cols":1,"data":[]})",
      R"({"lower":[1],"rows":1,"cols":1,"data":[[1.0]]})",
      R"({"lower":[1,1.5],"rows":1,"cols":1,"data":[[1.0]]})",
      R"({"rows":1,"cols":1,"data":[[1.0]]})",
      R"({"lower":[1,1],"cols":1,"data":[[1.0]]})",
      R"({"lower":[1,1],"rows":1,"cols":1})",
      R"({"lower":[1,1],"rows":1,"cols":1,"data":[["nan"]]})",
      R"({"lower":[1,1],"rows":1,"cols":1,"data":[[null]]})",
      R"({"lower":[1,1],"rows":1,"cols":1,"data":[[1.0]],"upper":[1,1]})",
      R"({"lower":[2147483647,1],"rows":2,"cols":1,"data":[[1.0],[2.0]]})",
  };
  for (const char* json : doubleRecords) {
    EXPECT_THROW(readDoubleArray(Json::parse(json), "imageData"), ArgumentError) << json;
  }
  const char* intRecords[] = {
      R"({"lower":[1,1],"rows":1,"cols":2,"data":[[0,1.5]]})",
      R"({"lower":[1,1],"rows":1,"cols":2,"data":[[0,1.0]]})",
      R"({"lower":[1,1],"rows":1,"cols":2,"data":[[0,2147483648]]})",
      R"({"lower":[1,1],"rows":1,"cols":2,"data":[[0,"NaN"]]})",
      R"({"lower":[1,1],"rows":1,"cols":2,"data":[[0,false]]})",
  };
  for (const char* json : intRecords) {
    EXPECT_THROW(readInt32Array(Json::parse(json), "glitchFlag"), ArgumentError) << json;
  }
}

TEST(ReadArray, ErrorNamesTheElement) {
  try {
    readInt32Array(Json::parse(R"({"lower":[0,5],"rows":2,"cols":2,"data":[[0,0],[0,0.5]]})"),
                   "prevGlitchFlag");
    FAIL() << "no error";
  } catch (const ArgumentError& e) {
    EXPECT_NE(std::string(e.what()).find("prevGlitchFlag[1, 6]"), std::string::npos) << e.what();
  }
}

TEST(WriteDouble, ShortestFormsAndSpecialValues) {
  const struct {
    double value;
    const char* json;
  } cases[] = {
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {1.0, "1.0"},
      {-2.0, "-2.0"},
      {0.1, "0.1"},
      {1.608, "1.608"},
      {0.1 + 0.2, "0.30000000000000004"},
      {4.9406564584124654e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {kNaN, "\"NaN\""},
      {-kNaN, "\"NaN\""},
      {kInf, "\"Infinity\""},
      {-kInf, "\"-Infinity\""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.json, writeDouble(c.value).dump()) << c.json;
}

TEST(WriteDouble, ReadsBackToTheSameBits) {
  std::mt19937_64 random(12345);
  for (int i = 0; i < 20000; ++i) {
    const double value = std::bit_cast<double>(random());
    if (!std::isfinite(value)) continue;
    const std::string text = writeDouble(value).dump();
    EXPECT_EQ(std::bit_cast<uint64_t>(value),
              std::bit_cast<uint64_t>(std::strtod(text.c_str(), nullptr)))
        << text;
    EXPECT_EQ(std::bit_cast<uint64_t>(value), bitsOf(readDouble(Json::parse(text), "x"))) << text;
  }
}

TEST(WriteArray, RecordFieldsAndElementTypes) {
  Array2D<int32_t> flags(2, -1, 1, 2);
  flags(2, -1) = 1;
  flags(2, 0) = -2;
  EXPECT_EQ(R"({"lower":[2,-1],"rows":1,"cols":2,"data":[[1,-2]]})", writeArray(flags).dump());

  Array2D<double> image(0, 0, 2, 1);
  image(0, 0) = 3.0;
  image(1, 0) = kNaN;
  EXPECT_EQ(R"({"lower":[0,0],"rows":2,"cols":1,"data":[[3.0],["NaN"]]})",
            writeArray(image).dump());
}

TEST(WriteArray, ReadWriteRoundTrip) {
  const std::string text =
      R"({"lower":[-3,2],"rows":2,"cols":2,"data":[[-0.0,"-Infinity"],[1e-300,0.30000000000000004]]})";
  EXPECT_EQ(text, writeArray(readDoubleArray(Json::parse(text), "imageData")).dump());
}

}  // namespace
}  // namespace zelvani::app
