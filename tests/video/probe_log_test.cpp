// What each probe does at the ports, read for read and write for write, on its own chip; and on
// every other chip, that it says no and leaves every register as it found it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "platform/pc/machine.h"
#include "tests/video/rig.h"
#include "video/probes.h"
#include "video/s3_detect.h"

namespace torvex::video {
namespace {

using pc::AdapterKind;
using pc::RegisterFile;
using test::VideoRig;
using Access = pc::Machine::PortAccess;
using Log = std::vector<Access>;

// A read whose value the log does not pin: input status 1 changes from read to read.
constexpr std::uint16_t kAnyValue = 0xFFFF;

Access Out(std::uint16_t port, std::uint16_t value) { return {port, value, false}; }
Access OutW(std::uint16_t port, std::uint16_t value) { return {port, value, true}; }
Access In(std::uint16_t port, std::uint16_t value) { return {port, value, false, true}; }

void Append(Log& log, const Log& more) { log.insert(log.end(), more.begin(), more.end()); }

// ReadIndexed and WriteIndexed as they show at the ports.
Log ReadAt(std::uint16_t port, std::uint8_t index, std::uint8_t reads) {
  return {Out(port, index), In(port + 1, reads)};
}
Log WriteAt(std::uint16_t port, std::uint8_t index, std::uint8_t value) {
  return {Out(port, index), Out(port + 1, value)};
}

// BitsWritable on a register that holds `old` and reads `cleared` and `set` after the two writes.
Log BitsWritableLog(std::uint16_t port, std::uint8_t index, std::uint8_t mask, std::uint8_t old,
                    std::uint8_t cleared, std::uint8_t set) {
  Log log = ReadAt(port, index, old);
  Append(log, WriteAt(port, index, static_cast<std::uint8_t>(old & ~mask)));
  Append(log, ReadAt(port, index, cleared));
  Append(log, WriteAt(port, index, static_cast<std::uint8_t>(old | mask)));
  Append(log, ReadAt(port, index, set));
  Append(log, WriteAt(port, index, old));
  return log;
}

Log Concat(std::initializer_list<Log> parts) {
  Log log;
  for (const Log& part : parts) Append(log, part);
  return log;
}

void ExpectLog(const Log& actual, const Log& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    Access want = expected[i];
    if (want.value == kAnyValue) want.value = actual[i].value;
    EXPECT_EQ(actual[i], want) << "access " << i << " at port " << std::hex << actual[i].port;
  }
}

struct OwnChipCase {
  const char* probe_name;
  ProbeRoutine probe;
  AdapterKind kind;
  Log log;
};

Log TsengLog() {
  // Input status 1 before every access to the attribute controller; the key stays written.
  const Log flip = {In(0x3DA, kAnyValue), Out(0x3C0, 0x16)};
  return Concat({{In(0x3CC, 0x63), Out(0x3BF, 0x03), Out(0x3D8, 0xA0)},
                 flip,
                 {In(0x3C1, 0x00)},
                 flip,
                 {Out(0x3C0, 0x10)},
                 flip,
                 {In(0x3C1, 0x10)},
                 flip,
                 {Out(0x3C0, 0x00)},
                 ReadAt(0x3D4, 0x33, 0x00),
                 {Out(0x3D5, 0x0F), In(0x3D5, 0x0F), Out(0x3D5, 0x00)}});
}

TEST(ProbePortLogTest, EachProbeOnItsOwnChipReadsAndWritesExactlyItsSequence) {
  const OwnChipCase cases[] = {
      {"ATI", ProbeAti, AdapterKind::kAti, {}},
      // 0Eh reads back with bit 1 inverted; 0Bh is the version, 3 on this chip.
      {"Trident",
       ProbeTrident,
       AdapterKind::kTrident,
       {Out(0x3C4, 0x0E), In(0x3C5, 0x00), Out(0x3C5, 0x00), In(0x3C5, 0x02), Out(0x3C5, 0x00),
        Out(0x3C4, 0x0B), Out(0x3C5, 0x00), In(0x3C5, 0x03)}},
      // The three unlocks as words, PR10's at 3B4h in a colour setup too; bit 6 of 12h reads
      // inverted, so the second try decides.
      {"Western Digital", ProbeWesternDigital, AdapterKind::kWd,
       Concat({{OutW(0x3CE, 0x050F), OutW(0x3B4, 0x8529), OutW(0x3C4, 0x4806), In(0x3CC, 0x63)},
               ReadAt(0x3D4, 0x2B, 0x00),
               {Out(0x3D5, 0xAA), In(0x3D5, 0xAA), Out(0x3D5, 0x00)},
               ReadAt(0x3C4, 0x12, 0x40),
               {Out(0x3C5, 0x00), In(0x3C5, 0x40), Out(0x3C5, 0x40), In(0x3C5, 0x00)}})},
      {"Tseng", ProbeTseng, AdapterKind::kEt4000, TsengLog()},
      {"Oak-87", ProbeOak87, AdapterKind::kOak87,
       Concat({BitsWritableLog(0x3DE, 0x0D, 0x38, 0x00, 0x00, 0x38),
               BitsWritableLog(0x3DE, 0x23, 0x1F, 0x00, 0x00, 0x1F)})},
      {"Oak", ProbeOak, AdapterKind::kOak,
       Concat({BitsWritableLog(0x3DE, 0x0D, 0x38, 0x00, 0x00, 0x38),
               BitsWritableLog(0x3DE, 0x23, 0x1F, 0xFF, 0xFF, 0xFF)})},
      // 06h reads 0Fh while locked; 12h opens it and stays.
      {"Cirrus 54xx", ProbeCirrus54, AdapterKind::kCirrus54_4k,
       Concat({ReadAt(0x3C4, 0x06, 0x0F), WriteAt(0x3C4, 0x06, 0x00), ReadAt(0x3C4, 0x06, 0x0F),
               WriteAt(0x3C4, 0x06, 0x12), ReadAt(0x3C4, 0x06, 0x12),
               BitsWritableLog(0x3C4, 0x1E, 0x3F, 0x00, 0x00, 0x3F)})},
      {"Cirrus 64xx", ProbeCirrus64, AdapterKind::kCirrus64,
       Concat({ReadAt(0x3CE, 0x0A, 0x00), WriteAt(0x3CE, 0x0A, 0xCE), ReadAt(0x3CE, 0x0A, 0x00),
               WriteAt(0x3CE, 0x0A, 0xEC), ReadAt(0x3CE, 0x0A, 0x01), WriteAt(0x3CE, 0x0A, 0x00)})},
      // Only the BIOS: no port at all.
      {"VGA/MCGA", ProbeVgaMcga, AdapterKind::kVga, {}},
      // CRTC 11h and 38h cleared; 35h must not move while locked and must once 48h is in 38h.
      {"S3", DetectS3, AdapterKind::kVesaS3,
       Concat({{In(0x3CC, 0x63)},
               WriteAt(0x3D4, 0x11, 0x00),
               WriteAt(0x3D4, 0x38, 0x00),
               BitsWritableLog(0x3D4, 0x35, 0x0F, 0x00, 0x00, 0x00),
               WriteAt(0x3D4, 0x38, 0x48),
               BitsWritableLog(0x3D4, 0x35, 0x0F, 0x00, 0x00, 0x0F),
               ReadAt(0x3D4, 0x30, 0x90)})},
  };
  for (const OwnChipCase& c : cases) {
    SCOPED_TRACE(c.probe_name);
    VideoRig rig(c.kind);
    rig.machine->LogPorts(true, /*with_reads=*/true);
    EXPECT_TRUE(c.probe(rig.video));
    ExpectLog(rig.machine->PortLog(), c.log);
  }
}

// Every register of every file the machine decodes, and the plain ports its model names.
std::vector<std::uint8_t> Snapshot(const pc::Machine& machine) {
  std::vector<std::uint8_t> values;
  for (RegisterFile file : {RegisterFile::kSequencer, RegisterFile::kGraphics, RegisterFile::kCrtc,
                            RegisterFile::kAttribute, RegisterFile::kOak, RegisterFile::kAti}) {
    for (int index = 0; index < 256; ++index) {
      values.push_back(machine.RegisterValue(file, static_cast<std::uint16_t>(index)));
    }
  }
  for (const pc::RegisterRule& rule : machine.Profile().registers) {
    if (rule.file == RegisterFile::kPort) {
      values.push_back(machine.RegisterValue(RegisterFile::kPort, rule.index));
    }
  }
  return values;
}

TEST(ProbePortLogTest, OnEveryOtherChipEachProbeSaysNoAndLeavesTheRegistersAsFound) {
  struct Probe {
    const char* name;
    ProbeRoutine probe;
    std::vector<AdapterKind> own;  // where it may say yes or leave its unlock values
  };
  const Probe probes[] = {
      {"ATI", ProbeAti, {AdapterKind::kAti}},
      {"Trident", ProbeTrident, {AdapterKind::kTrident, AdapterKind::kTrident2}},
      {"Western Digital", ProbeWesternDigital, {AdapterKind::kWd}},
      {"Tseng", ProbeTseng, {AdapterKind::kEt4000}},
      {"Oak-87", ProbeOak87, {AdapterKind::kOak87}},
      {"Oak", ProbeOak, {AdapterKind::kOak}},
      {"Cirrus 54xx", ProbeCirrus54, {AdapterKind::kCirrus54_4k, AdapterKind::kCirrus54_16k}},
      {"Cirrus 64xx", ProbeCirrus64, {AdapterKind::kCirrus64}},
  };
  for (pc::IoAddressing addressing : test::kBothAddressings) {
    for (AdapterKind kind : pc::AllAdapterKinds()) {
      for (const Probe& p : probes) {
        if (std::ranges::find(p.own, kind) != p.own.end()) continue;
        // An EGA's address select cannot be read, so the probe takes a mono EGA for a colour
        // one, resets the attribute flip-flop at a port that is not there and writes a data
        // byte as an index: the real card would go the same way.
        if (kind == AdapterKind::kEga && addressing == pc::IoAddressing::kMono &&
            p.probe == ProbeTseng) {
          continue;
        }
        SCOPED_TRACE(std::string(p.name) + " probe on " + test::SetupName(kind, addressing));
        VideoRig rig(kind, addressing);
        const std::vector<std::uint8_t> before = Snapshot(*rig.machine);
        EXPECT_FALSE(p.probe(rig.video));
        EXPECT_EQ(Snapshot(*rig.machine), before);
      }
    }
  }
  // Without a VGA BIOS the last probe says no too, and the mode stays.
  VideoRig ega(AdapterKind::kEga);
  EXPECT_FALSE(ProbeVgaMcga(ega.video));
  EXPECT_EQ(ega.machine->CurrentMode(), 3);
}

TEST(ProbeTest, TridentVersionsFromThreeOnAreTheEightNineHundred) {
  for (const auto& [version, found] :
       {std::pair<std::uint8_t, bool>{1, false}, {2, false}, {3, true}, {4, true}}) {
    VideoRig rig(pc::TridentAdapter(version));
    EXPECT_EQ(ProbeTrident(rig.video), found) << int{version};
  }
}

// Attribute 16h must read back exactly what was written, bit 4 toggled; an ET4000 otherwise.
TEST(ProbeTest, TsengAttributeRegisterMustToggleBitFourAndNothingElse) {
  struct Case {
    const char* register_16h;
    pc::RegisterKind kind;
    std::uint8_t writable_mask;
    std::uint8_t inverted_bits;
    bool found;
  };
  const Case cases[] = {
      {"the ET4000's own", pc::RegisterKind::kPlain, 0xFF, 0, true},
      {"bit 4 stuck", pc::RegisterKind::kPlain, 0xEF, 0, false},
      {"bit 5 alone writable", pc::RegisterKind::kPlain, 0x20, 0, false},
      {"reads the inverse of what was written", pc::RegisterKind::kInverting, 0xFF, 0xFF, false},
      {"read-only", pc::RegisterKind::kReadOnly, 0xFF, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.register_16h);
    pc::AdapterProfile profile = pc::Et4000Adapter();
    for (pc::RegisterRule& rule : profile.registers) {
      if (rule.file == RegisterFile::kAttribute && rule.index == 0x16) {
        rule.kind = c.kind;
        rule.writable_mask = c.writable_mask;
        rule.inverted_bits = c.inverted_bits;
      }
    }
    VideoRig rig(profile);
    EXPECT_EQ(ProbeTseng(rig.video), c.found);
  }
}

// Detection leaves the S3 registers unlocked, so a second run finds 38h open and must lock it
// before its first test.
TEST(DetectS3Test, RunsTwiceOnOneCard) {
  for (pc::IoAddressing addressing : test::kBothAddressings) {
    VideoRig rig(AdapterKind::kVesaS3, addressing);
    const std::uint16_t crtc = addressing == pc::IoAddressing::kMono ? 0x3B4 : 0x3D4;
    EXPECT_EQ(rig.machine->RegisterValue(RegisterFile::kCrtc, 0x11), 0x8E);  // as the BIOS left it
    EXPECT_TRUE(DetectS3(rig.video));
    EXPECT_TRUE(DetectS3(rig.video));
    EXPECT_EQ(ReadIndexed(rig.video, crtc, 0x11), 0x00);
    EXPECT_EQ(ReadIndexed(rig.video, crtc, 0x38), 0x48);
  }
}

}  // namespace
}  // namespace torvex::video
