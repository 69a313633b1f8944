/*
 * Compares the whole text of the library listing with expected tables. Each test fills slots of an
 * index held by the fixture, which is then handed to a fresh library state whose console writes
 * into a string. No library file is set up here, so the rows come from the index alone.
 */
#include <gtest/gtest.h>

#include "library/commands.h"
#include "tests/support/test_support.h"

namespace torvex::library {
namespace {

class ListTest : public ::testing::Test {
 protected:
  std::string List() {
    std::string out;
    dos::FileServices files;
    dos::Console console(&out);
    LibraryState library(files, console);
    library.index.Assign(index);
    ListLibrary(library);
    return out;
  }
  void Put(int slot, const char* name, std::int32_t start, std::uint16_t clen, std::uint16_t rlen,
           std::uint16_t chk) {
    index[slot].Name.Assign(name);
    index[slot].Start = start;
    index[slot].Clen = clen;
    index[slot].Rlen = rlen;
    index[slot].Chk = chk;
  }
  // Value-initialised, so a slot that a test leaves alone has Clen 0 and counts as free.
  LibraryIndex index{};
};

constexpr const char* kHead =
    "Num  Name       Start   Clen    Rlen    Chk\n"
    "---  --------   ------  ------  ------  ------\n";

TEST_F(ListTest, TheExampleTable) {
  Put(1, "ANT", 24600, 1500, 4096, 12345);
  Put(2, "BEE", 26100, 20000, 64000, 54321);
  Put(3, "SPIDER", 46100, 800, 1024, 7);
  // The ratio divides the summed Clen by the summed Rlen: 1500 + 20000 + 800 = 22300 and 4096 +
  // 64000 + 1024 = 69120, which gives 32.26%.
  EXPECT_EQ(List(), std::string(kHead) +
                        "  1  ANT         24600    1500    4096   12345\n"
                        "  2  BEE         26100   20000   64000   54321\n"
                        "  3  SPIDER      46100     800    1024       7\n"
                        "    --------           ------  ------\n"
                        "       3            22300   69120\n"
                        "\n"
                        "Compression ratio: 32.26%\n");
}

TEST_F(ListTest, EmptyLibraryHasNoRatio) {
  // Both sums are zero, so there is nothing to divide by and the ratio line is left out.
  EXPECT_EQ(List(), std::string(kHead) +
                        "    --------           ------  ------\n"
                        "       0                0       0\n"
                        "\n");
}

TEST_F(ListTest, SkipsFreeSlotsEvenWithANameAndWidensBigSlotNumbers) {
  Put(1, "NAMED", 24600, 0, 5000, 1);  // Clen 0: not listed, not summed
  // Slot 1000 needs four digits and pushes its row one column to the right. Start prints signed
  // and Chk unsigned, and stored data larger than the picture gives a ratio above 100: 130 / 128 =
  // 101.56%.
  Put(1000, "FULLNAME", -5, 130, 128, 65535);
  EXPECT_EQ(List(), std::string(kHead) +
                        "1000  FULLNAME       -5     130     128   65535\n"
                        "    --------           ------  ------\n"
                        "       1              130     128\n"
                        "\n"
                        "Compression ratio: 101.56%\n");
}

}  // namespace
}  // namespace torvex::library
