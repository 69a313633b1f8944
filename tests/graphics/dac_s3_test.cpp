// The DAC loader and the accelerator's fill and waits, against hardware that records every port
// write and answers status reads from a script.
#include <gtest/gtest.h>

#include "graphics/dac.h"
#include "graphics/s3.h"
#include "platform/dos/dos_error.h"
#include "tests/graphics/rig.h"
#include "tests/support/test_support.h"

namespace torvex::graphics {
namespace {

using test::Bytes;
using test::ScriptedPc;
using test::TempDir;
using Write = ScriptedPc::Write;

// The count goes in low byte first and is not checked against the entries, so a test can make the
// header disagree with the data, such as a count of 2 over 7 bytes.
Bytes PaletteFile(std::uint16_t count, const Bytes& entries) {
  Bytes file;
  file.reserve(2 + entries.size());
  file.push_back(static_cast<std::uint8_t>(count));
  file.push_back(static_cast<std::uint8_t>(count >> 8));
  file.insert(file.end(), entries.begin(), entries.end());
  return file;
}

// One palette entry on the port side: the index to 3C8h, then red, green and blue to 3C9h, as byte
// writes.
std::vector<Write> DacWrites(std::uint16_t index, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return {{0x3C8, index, false}, {0x3C9, r, false}, {0x3C9, g, false}, {0x3C9, b, false}};
}

TEST(LoadDacPalette, ComponentsKeepTheirTopSixBitsAndTheIndexIsSentEveryTime) {
  TempDir dir;
  // Blue, green, red, unused: the fourth byte has no effect whatever it holds.
  dir.Write("QARVGA.PAL", PaletteFile(3, {0x10, 0x20, 0x30, 0x00,  //
                                          0, 3, 4, 0xFF,           //
                                          252, 255, 0, 0x77}));
  dos::FileServices files(dir.path());
  ScriptedPc pc;
  EXPECT_TRUE(LoadDacPalette(pc, files, "QARVGA.PAL"));
  // Each component is shifted right by two. Entry 0 holds red 30h, green 20h and blue 10h, giving
  // 0Ch, 08h and 04h. In entry 1 the 3 falls to 0 and the 4 to 1; in entry 2 both 252 and 255 give
  // 63.
  std::vector<Write> expected = DacWrites(0, 0x0C, 0x08, 0x04);
  for (const auto& w : DacWrites(1, 1, 0, 0)) expected.push_back(w);
  for (const auto& w : DacWrites(2, 0, 63, 63)) expected.push_back(w);
  EXPECT_EQ(pc.writes, expected);
}

TEST(LoadDacPalette, CountsUpTo256AreTakenAndAboveAreRefused) {
  struct Case {
    std::uint16_t count;
    std::size_t entries_in_file;
    bool loaded;
    std::size_t dac_writes;
  };
  // A full palette makes 256 * 4 = 1024 writes. The FFFFh case has only four entries behind it, so
  // a plain false shows that the count is judged before the missing data can stop the run.
  for (const Case& c : {Case{0, 0, true, 0}, Case{256, 256, true, 1024}, Case{257, 257, false, 0},
                        Case{0xFFFF, 4, false, 0}}) {
    TempDir dir;
    dir.Write("QARVGA.PAL", PaletteFile(c.count, Bytes(4 * c.entries_in_file, 0x80)));
    dos::FileServices files(dir.path());
    ScriptedPc pc;
    EXPECT_EQ(LoadDacPalette(pc, files, "QARVGA.PAL"), c.loaded) << c.count;
    EXPECT_EQ(pc.writes.size(), c.dac_writes) << c.count;
  }
}

TEST(LoadDacPalette, MissingFileIsFalseAndShortFileStopsTheRun) {
  TempDir dir;
  dos::FileServices files(dir.path());
  ScriptedPc pc;
  EXPECT_FALSE(LoadDacPalette(pc, files, "QARVGA.PAL"));
  EXPECT_TRUE(pc.writes.empty());

  // Two entries need 8 bytes and the file has 7. That no port was written shows that reading is
  // finished before the first colour is sent.
  dir.Write("QARVGA.PAL", PaletteFile(2, Bytes(7, 0)));
  try {
    LoadDacPalette(pc, files, "QARVGA.PAL");
    ADD_FAILURE() << "a short palette file must stop the run";
  } catch (const dos::Halt& halt) {
    EXPECT_EQ(halt.error(), dos::DosError::kDiskReadError);
  }
  EXPECT_TRUE(pc.writes.empty());
}

TEST(S3Waits, FifoWaitTestsTheBitForItsCount) {
  struct Case {
    int writes;
    std::deque<std::uint8_t> script;
    int reads;
  };
  // With 8 the mask is bit 0, with 1 bit 7, with 7 bit 1; with 0 nothing is tested.
  for (const Case& c : {Case{8, {0x01, 0x01, 0xFE}, 3}, Case{1, {0x80, 0x7F}, 2},
                        Case{7, {0x02, 0xFD}, 2}, Case{0, {0xFF}, 1}}) {
    ScriptedPc pc;
    video::VideoSystem video(pc);
    pc.byte_script = c.script;
    S3WaitFifo(video, c.writes);
    // The number of reads shows which bit was tested. 7Fh has bit 7 clear and the other bits set,
    // so a wait on a wrong bit would read past the script and count more than 2.
    EXPECT_EQ(pc.byte_reads, c.reads) << c.writes;
  }
}

TEST(S3Waits, IdleWaitMaskDependsOnTheChipFamily) {
  struct Case {
    std::uint8_t chip;
    std::deque<std::uint16_t> script;
    int reads;
  };
  // C1h tests FA01h, so FIFO bit 11 holds the wait; 91h tests 0201h only.
  for (const Case& c : {Case{0xC1, {0x0800, 0x0200, 0x0001, 0x0400}, 4}, Case{0x91, {0x0800}, 1},
                        Case{0x91, {0x0200, 0x0001, 0}, 3}}) {
    ScriptedPc pc;
    video::VideoSystem video(pc);
    video.S3ChipId = c.chip;
    // 0400h is bit 10, which FA01h leaves out, so the fourth read ends the wait for C1h although
    // the value is not zero.
    pc.word_script = c.script;
    S3WaitIdle(video);
    EXPECT_EQ(pc.word_reads, c.reads) << int(c.chip);
  }
}

TEST(S3FillRect, WritesTheSevenRegistersAndLeavesTheFillPending) {
  ScriptedPc pc;
  video::VideoSystem video(pc);
  S3FillRect(video, 10, 20, 11, 21, 0x0105);
  // A far corner of 11, 21 gives 0 in both size registers, 11 - 10 - 1, so that corner lies
  // outside the fill. The single byte read is the FIFO wait, which the empty script ends at once
  // with 0.
  const std::vector<Write> expected = {
      {0xA6E8, 0x0105, true}, {0xBAE8, 0x0027, true}, {0x86E8, 10, true},    {0x82E8, 20, true},
      {0x96E8, 0, true},      {0xBEE8, 0, true},      {0x9AE8, 0x40B3, true}};
  EXPECT_EQ(pc.writes, expected);
  EXPECT_EQ(pc.byte_reads, 1);
  EXPECT_TRUE(video.S3Pending);

  // The sync reads the status until the engine is idle; a second one reads nothing.
  pc.word_script = {0x0200, 0x0200, 0};
  S3Sync(video);
  EXPECT_EQ(pc.word_reads, 3);
  EXPECT_FALSE(video.S3Pending);
  S3Sync(video);
  EXPECT_EQ(pc.word_reads, 3);
}

}  // namespace
}  // namespace torvex::graphics
