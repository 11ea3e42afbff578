#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

#include "render/image_io.h"
#include "test_support.h"

namespace zelvani::app {
namespace {

using test::readText;
using test::ScratchDir;

TEST(NpyTest, RoundTripKeepsShapeAndBits) {
  ScratchDir dir;
  NpyArray a{3, 4, {}};
  for (int i = 0; i < 12; ++i) a.data.push_back(i * 1.5 - 2.0);
  a.data[5] = std::numeric_limits<double>::quiet_NaN();
  a.data[6] = -0.0;
  writeNpy(dir.file("a.npy"), a);
  const NpyArray b = readNpy(dir.file("a.npy"));
  EXPECT_EQ(3, b.rows);
  EXPECT_EQ(4, b.cols);
  ASSERT_EQ(a.data.size(), b.data.size());
  for (std::size_t i = 0; i < a.data.size(); ++i)
    EXPECT_EQ(0, std::memcmp(&a.data[i], &b.data[i], sizeof(double))) << i;
}

TEST(NpyTest, HeaderIsWhatNumPyWrites) {
  ScratchDir dir;
  writeNpy(dir.file("a.npy"), {2, 5, std::vector<double>(10, 1.0)});
  const std::string bytes = readText(dir.file("a.npy"));
  ASSERT_GE(bytes.size(), 10u);
  EXPECT_EQ(std::string("\x93NUMPY\x01\x00", 8), bytes.substr(0, 8));
  const std::size_t headerLen = static_cast<unsigned char>(bytes[8]) | (static_cast<unsigned char>(bytes[9]) << 8);
  EXPECT_EQ(0u, (10 + headerLen) % 64);
  const std::string header = bytes.substr(10, headerLen);
  EXPECT_EQ(0u, header.find("{'descr': '<f8', 'fortran_order': False, 'shape': (2, 5), }"));
  EXPECT_EQ('\n', header.back());
  EXPECT_EQ(10 + headerLen + 10 * sizeof(double), bytes.size());
}

TEST(NpyTest, ReadsFortranOrder) {
  ScratchDir dir;
  std::string header = "{'descr': '<f8', 'fortran_order': True, 'shape': (2, 3), }";
  header.append(64 - (10 + header.size() + 1) % 64, ' ');
  header.push_back('\n');
  std::ofstream out(dir.file("f.npy"), std::ios::binary);
  out.write("\x93NUMPY\x01\x00", 8);
  const char len[2] = {static_cast<char>(header.size() & 0xff), static_cast<char>(header.size() >> 8)};
  out.write(len, 2);
  out << header;
  // Column-major storage of [[1, 2, 3], [4, 5, 6]].
  const double colMajor[] = {1, 4, 2, 5, 3, 6};
  out.write(reinterpret_cast<const char*>(colMajor), sizeof colMajor);
  out.close();
  const NpyArray a = readNpy(dir.file("f.npy"));
  EXPECT_EQ((std::vector<double>{1, 2, 3, 4, 5, 6}), a.data);
}

TEST(NpyTest, RejectsWhatIsNotAFloat64Image) {
  ScratchDir dir;
  { std::ofstream(dir.file("text.npy")) << "hello"; }
  EXPECT_THROW(readNpy(dir.file("text.npy")), FileError);
  EXPECT_THROW(readNpy(dir.file("missing.npy")), FileError);
  writeNpy(dir.file("short.npy"), {4, 4, std::vector<double>(16, 0.0)});
  std::filesystem::resize_file(dir.file("short.npy"), std::filesystem::file_size(dir.file("short.npy")) - 8);
  EXPECT_THROW(readNpy(dir.file("short.npy")), FileError);
  std::string bytes = readText(dir.file("short.npy"));
  const auto at = bytes.find("<f8");
  bytes.replace(at, 3, "<i4");
  { std::ofstream(dir.file("int.npy"), std::ios::binary) << bytes; }
  EXPECT_THROW(readNpy(dir.file("int.npy")), FileError);
}

// Header and size problems are reported with their reason before any data
// is allocated; a header padded with any number of spaces still reads.
TEST(NpyTest, HeadersAreScannedNotMatched) {
  struct Case {
    std::string dict;
    std::size_t padding;
    std::size_t dataBytes;
    const char* phrase;  // null: reads
  };
  const Case cases[] = {
      {"{'descr': '<f8', 'fortran_order': False, 'shape': (2, 3), }", 30000, 48, nullptr},
      {"{\"descr\":'<f8','fortran_order':True,'shape':(3,2)}", 0, 48, nullptr},
      {"{'descr': '<f8', 'fortran_order': False, 'shape': (1048576, 256), }", 0, 128,
       "data shorter than its shape: shape (1048576, 256) needs 2147483648 bytes, the file holds 128"},
      {"{'descr': '<f8', 'fortran_order': False, 'shape': (12345678901234567890, 5), }", 0, 40,
       "shape (12345678901234567890, 5) is out of range"},
      {"{'descr': '<f8', 'fortran_order': False, 'shape': (0, 5), }", 0, 0, "shape (0, 5) is out of range"},
      {"{'descr': '<f8', 'fortran_order': False, 'shape': (1048577, 1), }", 0, 0, "out of range"},
      {"{'descr': '<f8', 'fortran_order': False, 'shape': (2, 3, 4), }", 0, 192, "not two-dimensional"},
      {"{'descr': '<f8', 'fortran_order': False, 'shape': (6,), }", 0, 48, "not two-dimensional"},
      {"{'descr': '<f4', 'fortran_order': False, 'shape': (2, 3), }", 0, 48, "not little-endian float64"},
      {"{'descr': '<f8', 'shape': (2, 3), }", 0, 48, "no 'fortran_order'"},
      {"{'descr': '<f8', 'fortran_order': Maybe, 'shape': (2, 3), }", 0, 48, "not a dictionary"},
      {"{'descr': '<f8', 'fortran_order': False, 'shape': (2, 3), 'x': 1}", 0, 48, "not a dictionary"},
      {"{'descr': '<f8, 'fortran_order': False, 'shape': (2, 3), }", 0, 48, "not a dictionary"},
      {"{'descr': '<f8', 'fortran_order': False, 'shape': (2 3), }", 0, 48, "not a dictionary"},
      {"{'descr': '<f8', 'fortran_order': False, 'shape': (2, 3), ", 0, 48, "not a dictionary"},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dict);
    std::string header = c.dict + std::string(c.padding, ' ');
    header.append((64 - (10 + header.size() + 1) % 64) % 64, ' ');
    header.push_back('\n');
    std::ofstream out(dir.file("h.npy"), std::ios::binary);
    out.write("\x93NUMPY\x01\x00", 8);
    const char len[2] = {static_cast<char>(header.size() & 0xff), static_cast<char>(header.size() >> 8)};
    out.write(len, 2);
    out << header << std::string(c.dataBytes, '\0');
    out.close();
    try {
      const NpyArray a = readNpy(dir.file("h.npy"));
      EXPECT_EQ(nullptr, c.phrase) << "read";
      EXPECT_EQ(6u, a.data.size());
    } catch (const FileError& e) {
      ASSERT_NE(nullptr, c.phrase) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.phrase), std::string::npos) << e.what();
    }
  }
}

// A write that fails leaves the file that was there.
TEST(PngTest, FailedWriteKeepsTheOldFile) {
  ScratchDir dir;
  RgbImage small{2, 1, std::vector<uint8_t>(6, 7)};
  writePng(dir.file("keep.png"), small);
  const std::string before = readText(dir.file("keep.png"));
  RgbImage wide{1048576, 1, std::vector<uint8_t>(3u << 20, 9)};
  EXPECT_THROW(writePng(dir.file("keep.png"), wide), FileError);
  EXPECT_EQ(before, readText(dir.file("keep.png")));
  EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(dir.path()), {}));
}

TEST(PngTest, RoundTrip) {
  ScratchDir dir;
  RgbImage img{7, 3, {}};
  for (int i = 0; i < 7 * 3 * 3; ++i) img.rgb.push_back(static_cast<uint8_t>(i * 11));
  writePng(dir.file("x.png"), img);
  const RgbImage back = readPng(dir.file("x.png"));
  EXPECT_EQ(7, back.width);
  EXPECT_EQ(3, back.height);
  EXPECT_EQ(img.rgb, back.rgb);
  EXPECT_THROW(writePng(dir.file("no/such/dir/x.png"), img), FileError);
}

// Rows are compressed in bands on all threads: an image of several bands,
// the last one short, reads back whole, and its file is the same bytes
// whatever the number of threads.
TEST(PngTest, BandsReadBackAndDoNotDependOnThreads) {
  ScratchDir dir;
  RgbImage img{37, 150, {}};
  uint32_t state = 12345;
  for (int i = 0; i < 37 * 150 * 3; ++i) {
    state = state * 1664525u + 1013904223u;
    img.rgb.push_back(static_cast<uint8_t>(i % 97 < 50 ? state >> 24 : i / 7));
  }
  const int threads = omp_get_max_threads();
  omp_set_num_threads(1);
  writePng(dir.file("one.png"), img);
  omp_set_num_threads(std::max(threads, 4));
  writePng(dir.file("all.png"), img);
  omp_set_num_threads(threads);
  EXPECT_EQ(readText(dir.file("one.png")), readText(dir.file("all.png")));
  const RgbImage back = readPng(dir.file("all.png"));
  EXPECT_EQ(37, back.width);
  EXPECT_EQ(150, back.height);
  EXPECT_EQ(img.rgb, back.rgb);
}

}  // namespace
}  // namespace zelvani::app
