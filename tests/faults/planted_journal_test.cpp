// A journal found beside a library that it does not describe, or one whose bytes did not all reach
// it, is not applied: it would write another index over the library's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "library/index.h"
#include "library/journal.h"
#include "tests/support/test_support.h"

namespace torvex {
namespace {

using test::Bytes;
using test::TempDir;

Bytes LibraryOf(const std::vector<std::string>& names, int seed) {
  std::vector<test::StoredPicture> pictures;
  for (const std::string& name : names) {
    const Bytes data = test::PatternBytes(seed++, 30);
    pictures.push_back({.name = name,
                        .stored = test::Packed(data),
                        .rlen = static_cast<std::uint16_t>(data.size()),
                        .width = static_cast<std::uint16_t>(data.size()),
                        .height = 1});
  }
  return test::LibraryBytes(pictures);
}

// The index of `library`, and that index with the picture in `slot` taken out.
std::vector<std::uint8_t> IndexBytes(const Bytes& library) {
  return {library.begin(), library.begin() + static_cast<std::ptrdiff_t>(library::kIndexSize)};
}
std::vector<std::uint8_t> WithoutSlot(std::vector<std::uint8_t> index, std::size_t slot) {
  std::fill_n(index.begin() + static_cast<std::ptrdiff_t>(slot * library::kEntrySize),
              library::kEntrySize, std::uint8_t{0});
  return index;
}

TEST(PlantedJournal, IsNotAppliedToALibraryItDoesNotDescribe) {
  const Bytes library = LibraryOf({"ANT", "BEE", "CAT"}, 1);
  const Bytes other = LibraryOf({"XRAY", "YAK", "ZEBU"}, 7);
  // A removal brings in no pictures: the sum over what it brings in is that over nothing.
  const std::uint32_t nothing_new = library::Fnv1a({});
  struct Case {
    std::string name;
    library::Journal journal;
    // Bytes past this never reached the journal's file: they read as zeros.
    std::size_t landed = library::kJournalSize;
  };
  const std::vector<Case> cases = {
      {.name = "the journal of another library's removal",
       .journal = {.library_size = static_cast<std::int64_t>(library.size()),
                   .new_pictures = nothing_new,
                   .old_index = IndexBytes(other),
                   .new_index = WithoutSlot(IndexBytes(other), 3)}},
      {.name = "the journal of a removal from a library longer than this one",
       .journal = {.library_size = static_cast<std::int64_t>(library.size()) + 4096,
                   .new_pictures = nothing_new,
                   .old_index = IndexBytes(library),
                   .new_index = WithoutSlot(IndexBytes(library), 3)}},
      {.name = "the journal of a removal from this library, its last page never written",
       .journal = {.library_size = static_cast<std::int64_t>(library.size()),
                   .new_pictures = nothing_new,
                   .old_index = IndexBytes(library),
                   .new_index = WithoutSlot(IndexBytes(library), 3)},
       .landed = library::kJournalSize - 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Write("BMPUSER.RES", library);
    std::vector<std::uint8_t> journal = c.journal.Encode();
    std::fill(journal.begin() + static_cast<std::ptrdiff_t>(c.landed), journal.end(),
              std::uint8_t{0});
    dir.Write(".BMPUSER.RES.torvex-journal", Bytes(journal.begin(), journal.end()));
    const test::RunResult run = test::RunTorvex(dir, "LIST");
    EXPECT_EQ(run.exit_code, 0) << run.out;
    EXPECT_NE(run.out.find("CAT"), std::string::npos) << run.out;
    EXPECT_EQ(test::StoredPictures(dir.Read("BMPUSER.RES")), test::StoredPictures(library));
  }
}

}  // namespace
}  // namespace torvex
