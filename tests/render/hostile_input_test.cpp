// Hostile input through the command: each case runs `zelvani` on input meant
// to crash it, exhaust it, make it lose or mismatch files, or draw a wrong
// picture, and expects a clear message or a correct result, every file that
// was there unchanged unless the command succeeded, and no temporary left.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace zelvani::app {
namespace {

using test::filesIn;
using test::RunOptions;
using test::runZelvani;
using test::ScratchDir;

// A limit on the address space that the old allocations overran: the
// commands stay far below it, the claims they once honoured far above.
constexpr long kMemoryLimitKb = 1'000'000;

void write(const ScratchDir& dir, const std::string& name, const std::string& content) {
  std::ofstream(dir.file(name), std::ios::binary) << content;
}

// A .npy file: its header dictionary padded as NumPy pads it, then the data.
std::string npy(const std::string& dict, std::size_t dataBytes) {
  std::string header = dict;
  header.append((64 - (10 + header.size() + 1) % 64) % 64, ' ');
  header.push_back('\n');
  std::string bytes("\x93NUMPY\x01\x00", 8);
  bytes.push_back(static_cast<char>(header.size() & 0xff));
  bytes.push_back(static_cast<char>(header.size() >> 8));
  return bytes + header + std::string(dataBytes, '\0');
}

// A header dictionary with 30 000 spaces between two of its tokens, as a
// Python literal may have them.
std::string spacedDict(const std::string& shape) {
  return "{'descr': '<f8', 'fortran_order': False, 'shape':" + std::string(30000, ' ') + shape + ", }";
}

std::string deepArray(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A call the library runs without a host application: one pixel, no threads.
const char* const kSmallCall =
    R"({"method":"zelvaniDbl","platform":{"processors":1,"host":false},"args":{"imageData":)"
    R"({"lower":[1,1],"rows":1,"cols":1,"data":[[0.0]]},"typeOption":"m","eqnParameter":0.0,)"
    R"("flagSmooth":false,"flagDllOption":-1,"zr":0.0,"zi":0.0,"scaleTerm":0.1,"res":1,)"
    R"("maxIter":10,"refreshType":0,"prevMaxIter":0,"r1":0,"c1":0,"navSize":0,"rSize":1,"cSize":1}})";

// kSmallCall with one more parameter.
std::string callWith(const std::string& extra) {
  std::string call = kSmallCall;
  call.insert(call.size() - 2, "," + extra);
  return call;
}

// The render record pic.render.json with one field's value replaced.
void recordWith(const ScratchDir& dir, const std::string& name, const std::string& field,
                const std::string& value) {
  auto record = nlohmann::json::parse(test::readText(dir.file("pic.render.json")));
  record[field] = value;
  write(dir, name, record.dump());
}

const std::string kDigits30k(30000, '1');

struct Hostile {
  const char* name;
  std::function<void(const ScratchDir&)> setup;  // after pic.png, pic.npy and pic.render.json
  std::vector<std::string> args;
  int status;
  const char* phrase;  // in the messages (stderr), or in the results of `call`
  RunOptions options{};
  const char* absent = nullptr;  // a message that must not appear
  int resultLines = -1;          // `call`: lines of results expected
};

void none(const ScratchDir&) {}

const Hostile kCases[] = {
    // Nesting deep enough to overflow any recursive walk.
    {"CallDeepNestingAndTheStreamGoesOn",
     [](const ScratchDir& d) {
       write(d, "calls.jsonl", "{\"method\":" + deepArray(100000) + "}\n" + kSmallCall + "\n");
     },
     {"call"}, 0, "nested deeper than 64 levels", {"calls.jsonl", 0, ""}, nullptr, 2},
    {"RenderDeepSeriesOrder",
     [](const ScratchDir& d) { write(d, "deep.json", "{\"seriesOrder\":" + deepArray(100000) + "}"); },
     {"render", "deep.json", "-o", "out.png"}, 1, "nested deeper than 64 levels"},
    {"ColourDeepLocation",
     [](const ScratchDir& d) { write(d, "deep.json", "{\"seriesOrder\":" + deepArray(100000) + "}"); },
     {"colour", "pic.npy", "out.png", "--location", "deep.json"}, 1, "nested deeper than 64 levels"},
    // Long decimals: refused when malformed or beyond 100 000 digits, quoted
    // by their start; rendered when they are fine.
    {"RenderLongMalformedCentre", none, {"render", "--re", "0." + kDigits30k + "x", "-o", "out.png"}, 1,
     "1111… (30003 characters)' is not a decimal number"},
    {"RenderLongCentre", none,
     {"render", "whole", "--re", "-0.75" + std::string(30000, '0'), "--width", "8", "--height", "6",
      "-o", "out.png"},
     0, "out.png: 8x6 type m direct"},
    {"RenderLongSpacingInAFile",
     [](const ScratchDir& d) { write(d, "s.json", "{\"spacing\": \"0." + std::string(30000, '0') + "1\"}"); },
     {"render", "s.json", "-o", "out.png"}, 1, "is beyond what the renderer resolves (at least 1e-30000)"},
    {"RenderLongZoomInAFile",
     [](const ScratchDir& d) {
       write(d, "z.json", "{\"zoom\": \"1." + kDigits30k + "\", \"width\": 8, \"height\": 6}");
     },
     {"render", "z.json", "-o", "out.png"}, 0, "out.png: 8x6 type m direct"},
    {"RenderTooManyDigits",
     [](const ScratchDir& d) { write(d, "l.json", "{\"im\": \"0." + std::string(150000, '5') + "\"}"); },
     {"render", "l.json", "-o", "out.png"}, 1, "im has 150001 digits; a decimal may have at most 100000"},
    {"VerifyRecordWithALongCentre",
     [](const ScratchDir& d) { recordWith(d, "long.render.json", "re", "-0.75" + std::string(30000, '0')); },
     {"verify", "long.render.json", "--samples", "50"}, 0, "50 of 50 sampled pixels agree"},
    {"ColourNpyHeaderPaddedWith30000Spaces",
     [](const ScratchDir& d) {
       write(d, "padded.npy", npy(spacedDict("(2, 3)"), 48));
     },
     {"colour", "padded.npy", "out.png", "--max-iter", "10"}, 0, ""},
    {"VerifyNpyHeaderPaddedWith30000Spaces",
     [](const ScratchDir& d) {
       const std::string bytes = test::readText(d.file("pic.npy"));
       const std::size_t headerEnd = 10 + static_cast<unsigned char>(bytes[8]) +
                                     (static_cast<std::size_t>(static_cast<unsigned char>(bytes[9])) << 8);
       const std::string data = bytes.substr(headerEnd);
       write(d, "padded.npy", npy(spacedDict("(24, 32)"), 0) + data);
     },
     {"verify", "pic.render.json", "--npy", "padded.npy", "--samples", "50"}, 0,
     "50 of 50 sampled pixels agree"},
    // Palette positions that are not finite.
    {"RenderHugeDensityAndOffset", none,
     {"render", "seahorse", "--density", "1e308", "--offset", "1e308", "-o", "out.png"}, 1,
     "palette positions that are not finite"},
    {"ColourHugeDensityAndOffset", none,
     {"colour", "pic.npy", "out.png", "--density", "1e308", "--offset", "1e308"}, 1,
     "palette positions that are not finite"},
    // Files replaced only whole, and never an input by an output.
    {"ColourTooWideKeepsTheOldPicture",
     [](const ScratchDir& d) {
       write(d, "wide.npy",
             npy("{'descr': '<f8', 'fortran_order': False, 'shape': (1, 1048576), }", 8 << 20));
       write(d, "keep.png", test::readText(d.file("pic.png")));
     },
     {"colour", "wide.npy", "keep.png", "--max-iter", "10"}, 1, "more than libpng writes"},
    {"RenderWithAMissingNpyFolderReplacesNothing", none,
     {"render", "whole", "-o", "pic.png", "--npy", "nodir/pic.npy"}, 1,
     "cannot write the .npy 'nodir/pic.npy': folder 'nodir' does not exist"},
    {"VerifyRecordOfARenderWithoutNpy",
     [](const ScratchDir& d) {
       ASSERT_EQ(0, runZelvani(d, {"render", "whole", "--width", "32", "--height", "24", "-o", "pic.png",
                                   "--no-npy", "-q"})
                        .status);
     },
     {"verify", "pic.render.json"}, 1, "names no .npy (it was rendered with --no-npy)"},
    {"RenderPngNamedLikeItsNpy", none, {"render", "whole", "-o", "img.npy"}, 1,
     "cannot write the .npy 'img.npy': the PNG is written there too"},
    {"RenderNpyOverItsPng", none, {"render", "whole", "--npy", "same.png", "-o", "same.png"}, 1,
     "cannot write the .npy 'same.png': the PNG is written there too"},
    {"RenderOverItsLocationFile",
     [](const ScratchDir& d) { write(d, "place.json", R"({"width": 8, "height": 6})"); },
     {"render", "place.json", "-o", "place.json"}, 1,
     "cannot write the PNG 'place.json': it would replace the location file this command reads"},
    {"RenderRecordOverItsLocation", none, {"render", "pic.render.json", "-o", "pic.png"}, 1,
     "cannot write the render record 'pic.render.json': it would replace the location file"},
    {"ColourOverItsInput", none, {"colour", "pic.npy", "pic.npy"}, 1,
     "cannot write the PNG 'pic.npy': it would replace the escape values file this command reads"},
    {"ColourOverAHardLinkToItsInput",
     [](const ScratchDir& d) {
       std::filesystem::create_hard_link(d.file("pic.npy"), d.file("link.png"));
     },
     {"colour", "pic.npy", "link.png"}, 1, "it would replace the escape values file"},
    {"ColourOverASymlinkToItsInput",
     [](const ScratchDir& d) { std::filesystem::create_symlink("pic.npy", d.file("sym.png")); },
     {"colour", "pic.npy", "sym.png"}, 1, "it would replace the escape values file"},
    {"RenderIntoAFolder", [](const ScratchDir& d) { std::filesystem::create_directory(d.file("dir.png")); },
     {"render", "whole", "-o", "dir.png"}, 1, "cannot write the PNG 'dir.png': it is a folder"},
    // The outputs are checked before the work: this render would fail in its
    // reference orbit, which it never reaches.
    {"RenderChecksItsOutputsFirst",
     [](const ScratchDir& d) {
       write(d, "r.json",
             R"({"type": "r", "eqnParameter": 1000, "re": "2", "im": "0.5", "spacing": "1e-400",)"
             R"( "width": 8, "height": 8, "maxIter": 2000})");
     },
     {"render", "r.json", "-o", "nodir/x.png"}, 1, "folder 'nodir' does not exist", {},
     "reference orbit"},
    // Values that would draw a wrong picture.
    {"RenderTypeRWithATinyEqnParameter", none,
     {"render", "--type", "r", "--eqn-parameter", "1e-308", "-o", "out.png"}, 1,
     "the rotation angle 2π / eqnParameter is not finite"},
    {"RenderTypeRWithTheLeastEqnParameter",
     [](const ScratchDir& d) { write(d, "r.json", R"({"type": "r", "eqnParameter": 5e-324})"); },
     {"render", "r.json", "-o", "out.png"}, 1, "eqnParameter 5e-324 is too small"},
    {"RenderForcedDirectTooDeep", none,
     {"render", "minibrot-1e14", "--engine", "direct", "--spacing", "1e-12", "-o", "out.png"}, 1,
     "the direct engine cannot resolve pixel spacing 1e-12 at this centre"},
    {"RenderLooseSeriesToleranceWarns", none,
     {"render", "minibrot-1e14", "--engine", "series", "--series-tolerance", "1e-3", "--width", "16",
      "--height", "12", "-o", "out.png"},
     0, "warning: series tolerance 0.001 is loose"},
    {"RenderDefaultSeriesToleranceIsQuiet", none,
     {"render", "minibrot-1e14", "--engine", "series", "--width", "16", "--height", "12", "-o",
      "out.png"},
     0, "out.png: 16x12 type m series", {}, "warning"},
    {"VerifyMinAgreementNaN", none, {"verify", "pic.render.json", "--min-agreement", "nan"}, 1,
     "--min-agreement nan must be a share from 0 to 1 or a percentage"},
    {"VerifyMinAgreementNegative", none, {"verify", "pic.render.json", "--min-agreement", "-1"}, 1,
     "--min-agreement -1 must be"},
    {"VerifyMinAgreementAbove100", none, {"verify", "pic.render.json", "--min-agreement", "100.5"}, 1,
     "--min-agreement 100.5 must be"},
    // Memory: claims checked before they are allocated, and an allocation
    // that fails named.
    {"ColourNpyClaimingMoreThanItHolds",
     [](const ScratchDir& d) {
       std::string bytes =
           npy("{'descr': '<f8', 'fortran_order': False, 'shape': (1048576, 256), }", 0);
       bytes.resize(256, '\0');
       write(d, "claim.npy", bytes);
     },
     {"colour", "claim.npy", "out.png"}, 1,
     "data shorter than its shape: shape (1048576, 256) needs 2147483648 bytes, the file holds 128",
     {"", kMemoryLimitKb, ""}},
    {"CallUnknownParameterHolding30MillionZeros",
     [](const ScratchDir& d) {
       std::string zeros(60'000'001, '0');
       for (std::size_t i = 1; i < zeros.size(); i += 2) zeros[i] = ',';
       write(d, "calls.jsonl", callWith("\"bogus\":[" + zeros + "]") + "\n");
     },
     {"call"}, 0, "unknown parameter bogus of zelvaniDbl", {"calls.jsonl", kMemoryLimitKb, ""}, nullptr, 1},
    {"CallLongMethodIsQuotedByItsStart",
     [](const ScratchDir& d) {
       write(d, "calls.jsonl", "{\"method\":\"" + std::string(10'000'000, 'x') + "\"}\n");
     },
     {"call"}, 0, "xxxxxxxxxx… (10000000 characters)", {"calls.jsonl", 0, ""}, nullptr, 1},
    {"CallLineTooLongForMemoryAndTheStreamGoesOn",
     [](const ScratchDir& d) { write(d, "calls.jsonl", std::string(kSmallCall) + "\n"); },
     {"call"}, 0, "the line is too long to hold in memory",
     {"", kMemoryLimitKb, "head -c 1500000000 /dev/zero | tr '\\0' x; echo; cat calls.jsonl"}, nullptr,
     2},
    {"RenderTooLargeForMemory", none,
     {"render", "whole", "--width", "16384", "--height", "16384", "--max-iter", "1", "--threads", "1",
      "-o", "out.png"},
     1, "not enough memory for a 16384 x 16384 render", {"", kMemoryLimitKb, ""}},
    // Messages name the field and the value as given.
    {"ColourShapeOf20Digits",
     [](const ScratchDir& d) {
       write(d, "shape.npy",
             npy("{'descr': '<f8', 'fortran_order': False, 'shape': (12345678901234567890, 5), }", 40));
     },
     {"colour", "shape.npy", "out.png"}, 1,
     "shape (12345678901234567890, 5) is out of range (each side 1 to 1048576)"},
    {"RenderSpacingBeyondDoublesNamedAsGiven", none,
     {"render", "--spacing", "1e-400", "--engine", "series", "-o", "out.png"}, 1,
     "pixel spacing 1e-400 is beyond what the direct, perturbation and series engines resolve"},
    {"RenderWidthOf2To64Minus1",
     [](const ScratchDir& d) { write(d, "w.json", R"({"width": 18446744073709551615})"); },
     {"render", "w.json", "-o", "out.png"}, 1, "w.json: 'width' is out of range: 18446744073709551615"},
};

void PrintTo(const Hostile& c, std::ostream* os) { *os << c.name; }

class HostileInputTest : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileInputTest, IsHandledAndLeavesTheFilesWhole) {
  const Hostile& c = GetParam();
  if (c.options.memoryLimitKb > 0 && test::sanitizerReservesAddressSpace())
    GTEST_SKIP() << "a limit on the address space leaves no room for the sanitizer's shadow memory";
  ScratchDir dir;
  ASSERT_EQ(0, runZelvani(dir, {"render", "whole", "--width", "32", "--height", "24", "-o", "pic.png", "-q"})
                   .status);
  c.setup(dir);
  const auto before = filesIn(dir);
  const auto r = runZelvani(dir, c.args, c.options);
  EXPECT_EQ(c.status, r.status) << r.err;
  const std::string said = r.err + r.out;
  EXPECT_NE(said.find(c.phrase), std::string::npos) << said.substr(0, 2000);
  if (c.absent != nullptr) {
    EXPECT_EQ(said.find(c.absent), std::string::npos) << r.err;
  }
  // However long the input, the messages quote only its start.
  EXPECT_LT(r.err.size(), 2000u) << r.err.substr(0, 2000);
  if (c.resultLines >= 0) {
    std::istringstream lines(r.out);
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) EXPECT_LT(line.size(), 2000u);
    EXPECT_EQ(c.resultLines, count) << r.out.substr(0, 2000);
  }
  const auto after = filesIn(dir);
  for (const auto& [name, content] : before) {
    const auto it = after.find(name);
    ASSERT_NE(it, after.end()) << name << " disappeared";
    EXPECT_TRUE(it->second == content) << name << " changed";
  }
  for (const auto& [name, content] : after) {
    EXPECT_NE('.', name[0]) << "temporary " << name << " left behind";
    if (c.status != 0) {
      EXPECT_TRUE(before.count(name)) << name << " written by a failed command";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileInputTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelvani::app
