/*
 * Offers the VESA BIOS as a driver, sets its modes and writes an optional log. Registration checks
 * the controller block, adds the known modes the BIOS reports as supported, and then looks for an
 * S3 accelerator. Setting a mode reads its block again, because line length, window routine and
 * granularity depend on the mode; they end up in ScreenGeometry, ActiveDriver, WindowFunction and
 * GranularityFactor for later drawing and bank changes. The controller dump must create the log
 * before a mode dump can append to it.
 */
#include "video/vesa.h"

#include <array>
#include <string>
#include <string_view>

#include "platform/dos/dos_error.h"
#include "platform/pc/vesa_blocks.h"
#include "video/banks.h"
#include "video/driver.h"
#include "video/s3_detect.h"

namespace torvex::video {
namespace {

// AL = 4Fh means the function is supported and AH = 00h that it succeeded, so 014Fh counts as a
// failure.
constexpr std::uint16_t kVesaOk = 0x004F;
constexpr char kLogName[] = "VESA.TXT";
constexpr std::uint16_t kModeSupported = 0x0001;  // ModeAttributes bit 0
// WinAAttributes bits 0 to 2: the window exists, can be read, can be written.
constexpr std::uint8_t kWindowReadWrite = 0x07;

struct VesaResolution {
  std::uint16_t mode;
  std::uint16_t width;
  std::uint16_t height;
};

// The resolutions stand for the mode numbers; what the BIOS says about the size is not used.
constexpr std::array<VesaResolution, 5> kResolutions = {{
    {0x100, 640, 400},
    {0x101, 640, 480},
    {0x103, 800, 600},
    {0x105, 1024, 768},
    {0x107, 1280, 1024},
}};

// Adds no line ends: the text must already carry its CR LF pairs.
void WriteLines(dos::DosFile& file, const std::string& text) {
  dos::CheckIo(
      file.Write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
}

}  // namespace

bool VesaCall(VideoSystem& video, std::uint8_t subfunction, std::uint16_t mode_number,
              std::span<std::uint8_t> buffer) {
  pc::CpuRegisters registers;
  // Subfunction 01h becomes AX = 4F01h. CX is set on every call, though the controller query has
  // no use for it and passes 0.
  registers.ax = static_cast<std::uint16_t>(0x4F00 | subfunction);
  registers.cx = mode_number;
  video.hardware.VideoBios(registers, buffer);
  return registers.ax == kVesaOk;
}

void RegisterVesa(VideoSystem& video) {
  std::array<std::uint8_t, kVesaBlockSize> info{};
  // Each early return here also skips the S3 detection at the end, so without a registered VESA
  // driver AcceleratorActive keeps its earlier value.
  if (!VesaCall(video, 0x00, 0, info)) return;
  const auto signature = pc::DecodeVesaControllerInfo(info).VbeSignature;
  if (std::string_view(signature.data(), signature.size()) != "VESA") return;
  DumpVesaInfo(video, info);
  const std::uint16_t driver =
      RegisterDriver(video, "VESA", VesaProbe, NoBankSelect, VesaSetMode, TransferLineAnyDepth);
  if (driver == 0) return;
  // This mode has to come first, because VesaSetMode treats slot 1 as 320x200 and sets it without
  // a VESA call.
  AddMode(video, driver, 0x13, 320, 200, 8);
  for (std::uint16_t mode = 0x100; mode <= 0x107; ++mode) {
    // A new zeroed block for each mode keeps data of the previous mode from showing through where
    // the BIOS leaves fields unfilled.
    std::array<std::uint8_t, kVesaBlockSize> block{};
    if (!VesaCall(video, 0x01, mode, block)) continue;
    if ((pc::DecodeVesaModeInfo(block).ModeAttributes & kModeSupported) == 0) continue;
    // Logged before the resolution lookup, so a supported 102h appears in the log although it gets
    // no slot.
    DumpVesaMode(video, mode, block);
    // 102h, 104h and 106h have no resolution here; AddMode's bounds drop 107h.
    for (const VesaResolution& known : kResolutions) {
      if (known.mode == mode) AddMode(video, driver, mode, known.width, known.height, 8);
    }
  }
  if (video.AcceleratorAllowed) video.AcceleratorActive = DetectS3(video);
}

// The registration does not look at VesaAllowed: /NOVESA only makes this probe say no.
bool VesaProbe(VideoSystem& video) { return video.VesaAllowed; }

bool VesaSetMode(VideoSystem& video, std::uint16_t slot) {
  // Slot numbers start at 1 and Slot() subtracts 1 without a check, so 0 or a number above
  // kModeCount must be refused before the lookup.
  if (slot < 1 || slot > kModeCount) return false;
  const VideoMode& mode = video.ActiveDriver.Slot(slot);
  Geometry& geometry = video.ScreenGeometry;
  // Called after the mode has been set, so a refused mode leaves the geometry describing the
  // previous screen. BytesPerLine is not part of it, as the two paths get it from different
  // sources.
  auto take_slot = [&] {
    geometry.ScreenWidth = mode.Width;
    geometry.ScreenHeight = mode.Height;
    geometry.BitsPerPixel = mode.BitsPerPixel;
    geometry.ActiveSlot = slot;
  };
  if (slot < 2) {
    // Slot 1 is 320x200 through the plain BIOS; it is not read back.
    BiosSetMode(video, 0x13);
    // One byte per pixel gives 320 * 200 = 64000 bytes, which fits in a single 64 KB bank.
    geometry.BytesPerLine = 320;
    take_slot();
    return true;
  }
  pc::CpuRegisters registers;
  registers.ax = 0x4F02;
  registers.bx = mode.ModeNumber;
  video.hardware.VideoBios(registers);
  if (registers.ax != kVesaOk) return false;
  std::array<std::uint8_t, kVesaBlockSize> block{};
  VesaCall(video, 0x01, mode.ModeNumber, block);  // a failure leaves the block zero
  const pc::VesaModeInfo info = pc::DecodeVesaModeInfo(block);
  geometry.BytesPerLine = info.BytesPerScanLine;
  // All three bits must be set: 07h passes, while 05h, a window that can be written but not read,
  // does not.
  const bool window_a_read_write = (info.WinAAttributes & kWindowReadWrite) == kWindowReadWrite;
  // A mode may come with a far pointer to its own window routine, which avoids a BIOS interrupt
  // for each bank change. The choice is made anew for each mode and changes ActiveDriver alone;
  // the registry record keeps NoBankSelect.
  if (!info.WinFuncPtr.is_null()) {
    video.WindowFunction = info.WinFuncPtr;
    video.ActiveDriver.SelectBank =
        window_a_read_write ? VesaBankSelectFunctionA : VesaBankSelectFunctionAB;
  } else {
    // Cleared so that a pointer from an earlier mode does not outlive that mode.
    video.WindowFunction.reset();
    video.ActiveDriver.SelectBank =
        window_a_read_write ? VesaBankSelectBiosA : VesaBankSelectBiosAB;
  }
  // Banks are counted in 64 KB steps but the window moves in granularity units of WinGranularity
  // KB: 4 gives a factor of 16, 64 gives 1. Zero, as in an unfilled block, gives 1 and avoids a
  // division by zero.
  video.GranularityFactor =
      static_cast<std::uint8_t>(info.WinGranularity != 0 ? 64 / info.WinGranularity : 1);
  take_slot();
  return true;
}

void DumpVesaInfo(VideoSystem& video, std::span<const std::uint8_t> info_block) {
  if (!video.VesaLogging || video.files == nullptr) return;
  const pc::VesaControllerInfo info = pc::DecodeVesaControllerInfo(info_block);
  // Printed in decimal, so version 0102h appears as 258.
  const std::uint16_t version = info.VbeVersion;
  // The capabilities print as a signed number.
  const auto capabilities = static_cast<std::int32_t>(info.Capabilities);
  dos::DosFile file;
  dos::CheckIo(video.files->Create(kLogName, file));
  WriteLines(file, "VESA info block: (ver=" + std::to_string(version) +
                       ",cap=" + std::to_string(capabilities) + ")\r\n");
  dos::CheckIo(file.Close());
}

// Opens and closes the log for each mode, so the entries of earlier modes are already written out
// when the next BIOS call is made.
void DumpVesaMode(VideoSystem& video, std::uint16_t mode_number,
                  std::span<const std::uint8_t> mode_block) {
  if (!video.VesaLogging || video.files == nullptr) return;
  // The fields of the block up to the bank size, in their order.
  const pc::VesaModeInfo info = pc::DecodeVesaModeInfo(mode_block);
  auto n = [](unsigned value) { return std::to_string(value); };
  // Mode numbers are decimal too: 101h is logged as 257.
  std::string text = "VESA mode #" + std::to_string(mode_number) + "\r\n";
  text += "  attr = " + n(info.ModeAttributes) + "\r\n";
  text += "  WinAattr = " + n(info.WinAAttributes);
  text += "  WinBAttr = " + n(info.WinBAttributes) + "\r\n";
  text += "  Wingran = " + n(info.WinGranularity) + "\r\n";
  text += "  Winsize = " + n(info.WinSize) + "\r\n";
  text += "  WinAseg = " + n(info.WinASegment);
  text += "  WinBSeg = " + n(info.WinBSegment) + "\r\n";
  // Segment and offset are printed in decimal, not in the usual hexadecimal: C000h:0010h becomes
  // 49152:16.
  text += "  WinFuncPtr = " + n(info.WinFuncPtr.segment) + ":" + n(info.WinFuncPtr.offset) + "\r\n";
  text += "  Linebytes = " + n(info.BytesPerScanLine) + "\r\n";
  text += "  Xres = " + n(info.XResolution);
  text += "  Yres = " + n(info.YResolution) + "\r\n";
  text += "  Xchar = " + n(info.XCharSize);
  text += "  Ychar = " + n(info.YCharSize) + "\r\n";
  text += "  NumPlanes = " + n(info.NumberOfPlanes) + "\r\n";
  text += "  Bitsperpix = " + n(info.BitsPerPixel) + "\r\n";
  text += "  Numbanks = " + n(info.NumberOfBanks) + "\r\n";
  text += "  MemModel = " + n(info.MemoryModel) + "\r\n";
  text += "  Banksize = " + n(info.BankSize) + "\r\n";
  dos::DosFile file;
  dos::CheckIo(video.files->Open(kLogName, file));
  // A newly opened file starts at position 0, so without this step each mode would overwrite the
  // controller line.
  dos::CheckIo(file.SeekToEnd());
  WriteLines(file, text);
  dos::CheckIo(file.Close());
}

}  // namespace torvex::video
