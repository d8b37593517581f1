/*
 * Checks the resource compiler against the fixture script in the test-data folder and against
 * short inline scripts. One test has windres compile the same fixture into a .res file, reads it
 * back with ReadRes and requires CompareResources to report no difference. The others decode
 * compiled string-table blocks and embedded files directly, match each faulty script to its exact
 * message, and check how CompareResources words its lines. Resources are looked up by a key of
 * type text, name text and language, which IdText and ByKey build.
 */
#include "rc/rc_compiler.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <tuple>

namespace fs = std::filesystem;

namespace xlrc {
namespace {

// The folder is found under XL_SOURCE_ROOT when it is set, else under the current directory, so
// tests run from the source root work without the variable.
fs::path TestData() {
  const char* root = std::getenv("XL_SOURCE_ROOT");
  return fs::path(root != nullptr ? root : ".") / "tools/rc/testdata";
}

// A file that cannot be opened yields an empty vector rather than an error, so a missing test file
// shows up as a failed comparison.
std::vector<uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

using Key = std::tuple<std::u16string, std::u16string, uint16_t>;  // type, name ("#n" for numbers),
                                                                   // language

std::u16string IdText(const ResourceId& id) {
  // Named ids are used as they are; numeric ids become "#" plus the decimal number, e.g. number 6
  // gives u"#6", the form every key in these tests uses.
  if (id.named) {
    return id.name;
  }
  std::string n = "#" + std::to_string(id.number);
  // Each narrow character is widened unit by unit, which is exact for the ASCII digits and '#'.
  return std::u16string(n.begin(), n.end());
}

std::map<Key, std::vector<uint8_t>> ByKey(const Compiled& compiled) {
  std::map<Key, std::vector<uint8_t>> out;
  for (const Resource& r : compiled.resources) {
    // A later resource with the same type, name and language overwrites an earlier one in the map.
    out[{IdText(r.type), IdText(r.name), r.language}] = r.data;
  }
  return out;
}

// The same script through the platform's resource compiler of the Windows
// build: every resource must come out byte for byte the same.
TEST(RcCompiler, MatchesTheWindowsBuildsCompilerByteForByte) {
  // std::system returns nonzero when the cross-compiling windres cannot be run, and the test is
  // then skipped rather than failed.
  if (std::system("i686-w64-mingw32-windres --version >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "windres not installed";
  }
  // The process id in the file name keeps parallel runs from writing the same output file.
  fs::path out = fs::temp_directory_path() / ("xlrc-fixture-" + std::to_string(getpid()) + ".res");
  // Paths are single-quoted for the shell; -I lets windres find fixture_ids.h, which the fixture
  // includes from the test-data folder.
  std::string command = "i686-w64-mingw32-windres -I '" + TestData().string() + "' '" +
                        (TestData() / "fixture.rc").string() + "' -O res -o '" + out.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::vector<Resource> expected = ReadRes(ReadBytes(out));
  // The temporary .res is removed once read, before the comparison's assertions run.
  fs::remove(out);
  // An empty expected set would let the comparison pass without checking anything.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(CompareResources(expected, CompileFile(TestData() / "fixture.rc").resources), "");
}

TEST(RcCompiler, StringBlocksSplitAtSixteenAndFilesAreEmbeddedAsTheyAre) {
  Compiled c = CompileFile(TestData() / "fixture.rc");
  auto r = ByKey(c);
  // Block 1 holds ids 0..15, block 2 ids 16..31: id 15 is the last entry of
  // block 1, id 16 the first of block 2.
  const std::vector<uint8_t>& block1 = r.at({u"#6", u"#1", 0x409});
  // Each of the block's 16 entries is a little-endian 16-bit length followed by that many UTF-16
  // units with no terminator; "First string" thus takes 2 + 12 * 2 = 26 bytes.
  size_t at = 0;
  std::vector<std::u16string> strings;
  for (int i = 0; i < 16; ++i) {
    uint16_t n = block1[at] | (block1[at + 1] << 8);
    at += 2;
    std::u16string s;
    for (int k = 0; k < n; ++k, at += 2) {
      s.push_back(block1[at] | (block1[at + 1] << 8));
    }
    strings.push_back(s);
  }
  // After exactly 16 entries the offset must equal the block size: no padding or trailing data.
  EXPECT_EQ(at, block1.size());
  EXPECT_EQ(strings[1], u"First string");
  EXPECT_EQ(strings[15], u"Last of block one");
  // Id 0 is not defined in the script, so its entry is a zero length with no units.
  EXPECT_EQ(strings[0], u"");
  const std::vector<uint8_t>& block2 = r.at({u"#6", u"#2", 0x409});
  // The first entry of block 2 is id 16; 18 is the low byte of its length word.
  EXPECT_EQ(block2[0], 18);                          // "First of block two"
  // The block number is id / 16 + 1: 65535 / 16 = 4095, plus 1 gives 4096.
  EXPECT_EQ(r.count({u"#6", u"#4096", 0x409}), 1u);  // id 65535 is block 4096
  EXPECT_EQ(r.count({u"#6", u"#1", 0x407}), 1u);     // the German table

  std::vector<uint8_t> table = ReadBytes(TestData() / "table.bin");
  // The numeric type 256 and the named custom type both embed the file's bytes unchanged.
  EXPECT_EQ(r.at({u"#256", u"#101", 0x409}), table);
  EXPECT_EQ(r.at({u"CUSTOMTYPE", u"PALETTE", 0x409}), table);
  std::vector<uint8_t> bmp = ReadBytes(TestData() / "tiny.bmp");
  // A BITMAP resource holds the file without its first 14 bytes, the bitmap file header.
  EXPECT_EQ(r.at({u"#2", u"#300", 0x409}), std::vector<uint8_t>(bmp.begin() + 14, bmp.end()));
  // Inline RCDATA comes out as exactly these bytes: little-endian numbers, then the narrow string
  // with its terminating zero.
  EXPECT_EQ(r.at({u"#10", u"#7", 0x409}),
            (std::vector<uint8_t>{1, 0, 2, 0, 0, 0, 0x34, 0x12, 'a', 'b', 'c', 0}));

  // Dependencies keep their order of use and repeats: table.bin appears twice because two
  // resources embed it.
  std::vector<std::string> deps;
  for (const auto& d : c.dependencies) {
    deps.push_back(d.filename().string());
  }
  EXPECT_EQ(deps,
            (std::vector<std::string>{"fixture_ids.h", "table.bin", "table.bin", "tiny.bmp"}));
}

// Every faulty script must be rejected with exactly this text; bad.rc need not exist because
// CompileText takes the script as a string.
TEST(RcCompiler, ReportsFaultsWithFileAndLine) {
  struct Case {
    const char* script;
    const char* message;
  };
  const Case cases[] = {
      {"STRINGTABLE\nBEGIN\n  1 \"a\"\n  1 \"b\"\nEND\n", "bad.rc:4: string 1 defined twice"},
      {"STRINGTABLE\nBEGIN\n  1 \"open\nEND\n", "bad.rc:3: unterminated string"},
      {"STRINGTABLE\nBEGIN\n  UNKNOWN_ID \"a\"\nEND\n", "bad.rc:3: undefined name UNKNOWN_ID"},
      {"\n\n1 256 \"no-such-file.bin\"\n", "bad.rc:3: cannot open file no-such-file.bin"},
      {"#include \"missing.h\"\n", "bad.rc:1: cannot open include file missing.h"},
      {"#if 1\n", "bad.rc: #if without #endif"},
      {"#define F(x) x\n", "bad.rc:1: function-like macro F is not supported"},
      {"1 DIALOG 0, 0, 10\nBEGIN\nEND\n", "bad.rc:2: ',' expected, found 'BEGIN'"},
      {"1 DIALOG 0, 0, 10, 10\nBEGIN\n  BOGUS 1, 2\nEND\n",
       "bad.rc:3: control statement expected, found 'BOGUS'"},
      {"STRINGTABLE\nBEGIN\n  1 \"caf\xc3\xa9\"\nEND\n",
       "bad.rc:3: non-ASCII text needs #pragma code_page(65001)"},
      {"1 MENU\nBEGIN\nEND\n", "bad.rc:1: MENU resources are not supported"},
      {"1 RCDATA\nBEGIN\n 1\n", "bad.rc: end of file: END expected"},
      {"1 RCDATA { 1 }\n1 RCDATA { 2 }\n", "bad.rc:2: duplicate resource"},
      {"#error stop here\n", "bad.rc:1: #error stop here"},
  };
  for (const Case& c : cases) {
    try {
      CompileText(c.script, TestData() / "bad.rc");
      // Reaching this line means the faulty script compiled without an error.
      ADD_FAILURE() << "accepted: " << c.script;
    } catch (const CompileError& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.script;
    }
  }
}

// Under code_page(65001) the UTF-8 bytes of a string become UTF-16 units, and a character beyond
// 16 bits becomes a surrogate pair.
TEST(RcCompiler, Utf8TextWithItsPragmaBecomesUtf16) {
  Compiled c =
      CompileText("#pragma code_page(65001)\nSTRINGTABLE { 2 \"caf\xc3\xa9 \xf0\x9f\x96\xa8\" }\n",
                  TestData() / "utf8.rc");
  // The only resource is block 1, ids 0..15.
  const std::vector<uint8_t>& block = c.resources.at(0).data;
  // entries 0 and 1 are empty; entry 2: length 7 (4 + space + surrogate pair)
  ASSERT_EQ(block[4], 7);
  // Offset 6 is the first unit of entry 2 (entries 0 and 1 take two bytes each, then entry 2's
  // length word takes two more); unit 3 is the é, U+00E9.
  EXPECT_EQ(block[6 + 3 * 2], 0xE9);
  // Unit 5 is the first unit of the surrogate pair; its high byte is 0xD8, as every high surrogate
  // lies in D800..DBFF.
  EXPECT_EQ(block[6 + 5 * 2 + 1], 0xD8);
}

}  // namespace
}  // namespace xlrc

namespace xlrc {
namespace {

// CompareResources gives one line per differing resource, one per resource missing from the actual
// set, and one per extra resource, with the language as four hex digits.
TEST(RcCompiler, ComparisonNamesEachDifferingResource) {
  Compiled c = CompileText("1 RCDATA { 1, 2 }\n2 RCDATA { 3 }\n", TestData() / "a.rc");
  std::vector<Resource> changed = c.resources;
  // Each RCDATA number takes a 16-bit word, so byte 2 is the low byte of the 2; the size stays 4
  // while the content differs.
  changed[0].data[2] = 9;
  changed.pop_back();
  // A resource of named type X and numeric name 3 that the expected set lacks.
  changed.push_back({{true, 0, u"X"}, {false, 3, {}}, 0x409, {}});
  EXPECT_EQ(CompareResources(c.resources, changed),
            "type 10 name 1 language 0x0409: 4 bytes instead of 4, first difference at byte 2\n"
            "missing type 10 name 2 language 0x0409\n"
            "extra type X name 3 language 0x0409\n");
}

}  // namespace
}  // namespace xlrc
