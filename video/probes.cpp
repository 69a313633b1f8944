/*
 * Tests the adapter for one chipset at a time and answers true when it behaves as that chipset
 * does. The evidence is text in the video ROM, registers that keep or change test values, or, for
 * VGA/MCGA, the mode number the BIOS reports. Register tests usually save the old value, try
 * another and put the old one back, but some unlock sequences stay in force after the probe. The
 * answer is the return value alone; no field of VideoSystem is changed here.
 */
#include "video/probes.h"

#include <string_view>

#include "platform/pc/ports.h"
#include "video/driver.h"

namespace torvex::video {
namespace {

namespace port = pc::port;

// Compares byte by byte and stops at the first difference, so a foreign ROM is usually rejected
// after one read. An empty text would match.
bool RomTextIs(VideoSystem& video, std::uint16_t offset, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (video.hardware.RomByte(static_cast<std::uint16_t>(offset + i)) !=
        static_cast<std::uint8_t>(text[i])) {
      return false;
    }
  }
  return true;
}

// The CRT controller sits at 3D0h in colour setups and at 3B0h in mono ones.
std::uint16_t CrtcBase(VideoSystem& video) {
  // Bit 0 of the miscellaneous output register tells the two setups apart. The result is the start
  // of the block, so callers add the offset of the register they want.
  return (video.hardware.InByte(port::kMiscOutputRead) & 0x01) != 0 ? port::kColourBlock
                                                                    : port::kMonoBlock;
}

void OutIndexedWord(VideoSystem& video, std::uint16_t port, std::uint8_t index,
                    std::uint8_t value) {
  // A word write puts the low byte in the index port and the high byte in the data port after it.
  // Index 0Fh with value 05h goes out as 050Fh.
  video.hardware.OutWord(port, static_cast<std::uint16_t>(index | (value << 8)));
}

}  // namespace

std::uint8_t ReadIndexed(VideoSystem& video, std::uint16_t port, std::uint8_t index) {
  // The index must go out first, because the data port shows whichever register was selected last.
  // The index port is left on this register.
  video.hardware.OutByte(port, index);
  return video.hardware.InByte(static_cast<std::uint16_t>(port + 1));
}

void WriteIndexed(VideoSystem& video, std::uint16_t port, std::uint8_t index, std::uint8_t value) {
  video.hardware.OutByte(port, index);
  video.hardware.OutByte(static_cast<std::uint16_t>(port + 1), value);
}

// Both directions are needed: a bit stuck at 0 passes the clearing test but fails the setting
// test, and a port that reads FFh fails the first. With old = 5Ah and mask = 0Fh the register
// takes 50h, then 5Fh, then 5Ah again. Bits outside the mask are written back as they were read.
bool BitsWritable(VideoSystem& video, std::uint16_t port, std::uint8_t index, std::uint8_t mask) {
  const std::uint8_t old = ReadIndexed(video, port, index);
  WriteIndexed(video, port, index, static_cast<std::uint8_t>(old & ~mask));
  const std::uint8_t cleared = ReadIndexed(video, port, index) & mask;
  WriteIndexed(video, port, index, static_cast<std::uint8_t>(old | mask));
  const std::uint8_t set = ReadIndexed(video, port, index) & mask;
  WriteIndexed(video, port, index, old);
  return cleared == 0 && set == mask;
}

bool ProbeAti(VideoSystem& video) { return RomTextIs(video, 0x0031, "761295520"); }

bool ProbeTrident(VideoSystem& video) {
  pc::PcVideo& hw = video.hardware;
  // The chip inverts bit 1 of what is written to sequencer 0Eh, so 00h reads back as 02h.
  hw.OutByte(port::kSequencer, 0x0E);
  const std::uint8_t old = hw.InByte(port::kSequencer + 1);
  hw.OutByte(port::kSequencer + 1, 0x00);
  // Only the low four bits are compared, so whatever the high four read as does not affect the
  // answer.
  const std::uint8_t t = hw.InByte(port::kSequencer + 1) & 0x0F;
  // The old value goes back before the test, so other chipsets also get their register restored.
  hw.OutByte(port::kSequencer + 1, old);
  if (t != 2) return false;
  // Writing 0Bh selects the old register set; reading it gives the chip version. Versions
  // below 3 are the 8800 chips, which this driver does not serve.
  hw.OutByte(port::kSequencer, 0x0B);
  hw.OutByte(port::kSequencer + 1, 0x00);
  return hw.InByte(port::kSequencer + 1) >= 3;
}

bool ProbeWesternDigital(VideoSystem& video) {
  // The ROM text is checked first, so the unlock values below are not written to an adapter
  // without it.
  if (!RomTextIs(video, 0x007D, "VGA=")) return false;
  // Unlock the paradise registers; they stay unlocked. PR10 is always written at 3B4h.
  OutIndexedWord(video, port::kGraphics, 0x0F, 0x05);
  OutIndexedWord(video, port::kMonoCrtc, 0x29, 0x85);
  OutIndexedWord(video, port::kSequencer, 0x06, 0x48);
  const auto crtc = static_cast<std::uint16_t>(CrtcBase(video) + port::kCrtcOffset);
  pc::PcVideo& hw = video.hardware;
  // CRTC register 2Bh has to hold AAh, a pattern of alternating ones and zeros, once unlocked. It
  // gets its old value back whether or not the test passes.
  hw.OutByte(crtc, 0x2B);
  const std::uint8_t old = hw.InByte(crtc + 1);
  hw.OutByte(crtc + 1, 0xAA);
  const std::uint8_t v = hw.InByte(crtc + 1);
  hw.OutByte(crtc + 1, old);
  if (v != 0xAA) return false;
  hw.OutByte(port::kSequencer, 0x12);
  const std::uint8_t s = hw.InByte(port::kSequencer + 1);
  hw.OutByte(port::kSequencer + 1, static_cast<std::uint8_t>(s & 0xBF));
  if ((hw.InByte(port::kSequencer + 1) & 0x40) == 0) return true;
  hw.OutByte(port::kSequencer + 1, static_cast<std::uint8_t>(s | 0x40));
  return (hw.InByte(port::kSequencer + 1) & 0x40) == 0;
}

bool ProbeTseng(VideoSystem& video) {
  pc::PcVideo& hw = video.hardware;
  // The "key" that opens the ET4000 extensions; it stays written.
  const std::uint16_t base = CrtcBase(video);
  hw.OutByte(port::kHerculesCompatibility, 0x03);
  hw.OutByte(static_cast<std::uint16_t>(base + port::kModeControlOffset), 0xA0);
  // Reading input status 1 first puts the attribute controller's flip-flop on the index. Like
  // the CRT controller it answers at 3BAh in a mono setup, where 3DAh reaches nothing.
  const auto input_status_1 = static_cast<std::uint16_t>(base + port::kInputStatus1Offset);
  // Index and data share one port here and alternate on each write. The status read is repeated
  // before each access, since otherwise 16h could be taken as data for another register.
  hw.InByte(input_status_1);
  hw.OutByte(port::kAttribute, 0x16);
  const std::uint8_t a = hw.InByte(port::kAttributeRead);
  hw.InByte(input_status_1);
  hw.OutByte(port::kAttribute, 0x16);
  // Flipping one bit makes the test value differ from the current one: a = 00h is tried as 10h.
  // Register 16h counts as present if it returns the flipped value.
  hw.OutByte(port::kAttribute, static_cast<std::uint8_t>(a ^ 0x10));
  hw.InByte(input_status_1);
  hw.OutByte(port::kAttribute, 0x16);
  const std::uint8_t b = hw.InByte(port::kAttributeRead);
  hw.InByte(input_status_1);
  hw.OutByte(port::kAttribute, 0x16);
  hw.OutByte(port::kAttribute, a);
  if (b != (a ^ 0x10)) return false;
  const auto crtc = static_cast<std::uint16_t>(base + port::kCrtcOffset);
  // The second test flips the low four bits of CRTC register 33h, for example 03h to 0Ch, and
  // restores them before comparing.
  hw.OutByte(crtc, 0x33);
  const std::uint8_t old = hw.InByte(crtc + 1);
  hw.OutByte(crtc + 1, static_cast<std::uint8_t>(old ^ 0x0F));
  const std::uint8_t v = hw.InByte(crtc + 1);
  hw.OutByte(crtc + 1, old);
  return v == (old ^ 0x0F);
}

// Differs from ProbeOak in the second register alone: both need 0Dh writable, but this one also
// needs 23h writable. No adapter can satisfy both if its registers answer the same way each time.
bool ProbeOak87(VideoSystem& video) {
  return BitsWritable(video, port::kOakExtended, 0x0D, 0x38) &&
         BitsWritable(video, port::kOakExtended, 0x23, 0x1F);
}

bool ProbeOak(VideoSystem& video) {
  // The first test must stay in front: a failed 23h test alone would also describe an adapter with
  // no Oak registers at all.
  return BitsWritable(video, port::kOakExtended, 0x0D, 0x38) &&
         !BitsWritable(video, port::kOakExtended, 0x23, 0x1F);
}

bool ProbeCirrus54(VideoSystem& video) {
  const std::uint8_t old = ReadIndexed(video, port::kSequencer, 0x06);
  // Writing 00h locks the extensions, and a locked chip answers 0Fh. This also works when an
  // earlier run left them unlocked, because the register is locked again before it is read.
  WriteIndexed(video, port::kSequencer, 0x06, 0x00);
  if (ReadIndexed(video, port::kSequencer, 0x06) != 0x0F) {
    WriteIndexed(video, port::kSequencer, 0x06, old);
    return false;
  }
  // The extensions stay unlocked: the bank select needs them.
  WriteIndexed(video, port::kSequencer, 0x06, 0x12);
  // The key must read back as 12h, and then the six low bits of sequencer 1Eh must be writable,
  // before the chip counts as found.
  return ReadIndexed(video, port::kSequencer, 0x06) == 0x12 &&
         BitsWritable(video, port::kSequencer, 0x1E, 0x3F);
}

bool ProbeCirrus64(VideoSystem& video) {
  const std::uint8_t old = ReadIndexed(video, port::kGraphics, 0x0A);
  // CEh must read back as 00h and ECh as 01h. An ordinary register would return the value written,
  // so it fails at the first step.
  WriteIndexed(video, port::kGraphics, 0x0A, 0xCE);
  bool found = false;
  if (ReadIndexed(video, port::kGraphics, 0x0A) == 0x00) {
    WriteIndexed(video, port::kGraphics, 0x0A, 0xEC);
    found = ReadIndexed(video, port::kGraphics, 0x0A) == 0x01;
  }
  WriteIndexed(video, port::kGraphics, 0x0A, old);
  return found;
}

bool ProbeVgaMcga(VideoSystem& video) {
  const std::uint8_t mode = BiosGetMode(video);
  // The mode really changes during this test. The earlier mode is set again by number, which does
  // not bring back what was on the screen.
  BiosSetMode(video, 0x13);
  const std::uint8_t reported = BiosGetMode(video);
  BiosSetMode(video, mode);
  return reported == 0x13;
}

}  // namespace torvex::video
