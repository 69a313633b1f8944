/*
 * Encodes a sample journal and decodes it again, both intact and damaged. The tests share one
 * filled-in record, change it or its bytes, and compare the decoded fields or the verdict the
 * decoder returns. Marks near the ends of the two indexes show when one has moved or been cut.
 */
#include "library/journal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace torvex::library {
namespace {

Journal Sample() {
  Journal journal;
  journal.library_size = (std::int64_t{5} << 32) + 24600 + 77;  // past 4 GiB: both halves count
  journal.new_pictures = 0xA1B2C3D4;
  journal.old_index.assign(kIndexSize, 0);
  journal.old_index[0] = 6;
  // The last byte of each index is marked, and the marks differ, so an index that is cut, moved or
  // swapped with the other no longer compares equal.
  journal.old_index[kIndexSize - 1] = 0xEE;
  journal.new_index.assign(kIndexSize, 0);
  journal.new_index[9] = 0x18;
  journal.new_index[kIndexSize - 1] = 0x42;
  return journal;
}

TEST(JournalTest, DecodesWhatItEncodesFieldByField) {
  const Journal written = Sample();
  const std::vector<std::uint8_t> bytes = written.Encode();
  ASSERT_EQ(bytes.size(), kJournalSize);
  // The fields lie where the journal's layout puts them: the magic word first, the new index
  // right after a whole old one.
  EXPECT_EQ(bytes[0], 'T');
  EXPECT_EQ(bytes[3], 'K');
  EXPECT_EQ(bytes[16 + kIndexSize + 9], 0x18);
  Journal read;
  ASSERT_EQ(DecodeJournal(bytes, read), JournalDecoding::kWhole);
  EXPECT_EQ(read.library_size, written.library_size);
  EXPECT_EQ(read.new_pictures, written.new_pictures);
  EXPECT_EQ(read.old_index, written.old_index);
  EXPECT_EQ(read.new_index, written.new_index);
}

TEST(JournalTest, AShortOldIndexIsPaddedSoTheNewOneKeepsItsPlace) {
  Journal written = Sample();
  // This also drops the 0xEE mark at the end. The new index must still start at 16 + kIndexSize.
  written.old_index.resize(100);
  Journal read;
  ASSERT_EQ(DecodeJournal(written.Encode(), read), JournalDecoding::kWhole);
  EXPECT_EQ(read.new_index, written.new_index);
  EXPECT_EQ(read.old_index[99], written.old_index[99]);
  EXPECT_EQ(read.old_index[100], 0);
}

TEST(JournalTest, TellsCutShortAndForeignFilesApart) {
  const std::vector<std::uint8_t> whole = Sample().Encode();
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    JournalDecoding expected;
  };
  std::vector<std::uint8_t> flipped = whole;
  // Byte 20 lies in the old index (16 + 4), so the magic word and the length stay right and only a
  // check over the contents can notice the change.
  flipped[20] ^= 1;
  std::vector<std::uint8_t> other_magic = whole;
  other_magic[0] = 'X';
  // An empty or all-zero file counts as cut short although it has no magic word, while three other
  // bytes are foreign although they are short too.
  const Case cases[] = {
      {"empty", {}, JournalDecoding::kCutShort},
      {"all zero", std::vector<std::uint8_t>(kJournalSize), JournalDecoding::kCutShort},
      {"short", {whole.begin(), whole.begin() + 5000}, JournalDecoding::kCutShort},
      {"a byte changed", flipped, JournalDecoding::kCutShort},
      {"other magic", other_magic, JournalDecoding::kForeign},
      {"three bytes", {1, 2, 3}, JournalDecoding::kForeign},
  };
  for (const Case& c : cases) {
    Journal read;
    EXPECT_EQ(DecodeJournal(c.bytes, read), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace torvex::library
