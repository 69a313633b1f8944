/*
 * Turns the two VESA information structures into the packed bytes of a caller's buffer, and back.
 * Fields go one at a time through a ByteWriter or ByteReader, so the order and width of the calls
 * alone set the offsets. An encoder and its decoder must therefore list the same fields in the
 * same order. Copying a structure whole would not do: Capabilities belongs at 0Ah, where a
 * compiler usually pads a 32-bit member on to 0Ch.
 */
#include "platform/pc/vesa_blocks.h"

#include <algorithm>

#include "platform/byte_io.h"

namespace torvex::pc {

void EncodeVesaControllerInfo(const VesaControllerInfo& info, std::span<std::uint8_t> block) {
  // The writes below cover only the first 20 bytes, so without this the rest of the block would
  // keep what the caller had in it.
  std::fill(block.begin(), block.end(), std::uint8_t{0});
  ByteWriter writer(block);
  for (char c : info.VbeSignature) writer.U8(static_cast<std::uint8_t>(c));
  writer.U16(info.VbeVersion);
  // The offset goes before the segment, as a real-mode far pointer lies in memory.
  writer.U16(info.OemStringPtr.offset);
  writer.U16(info.OemStringPtr.segment);
  writer.U32(info.Capabilities);
  writer.U16(info.VideoModePtr.offset);
  writer.U16(info.VideoModePtr.segment);
  writer.U16(info.TotalMemory);
}

VesaControllerInfo DecodeVesaControllerInfo(std::span<const std::uint8_t> block) {
  VesaControllerInfo info;
  ByteReader reader(block);
  for (char& c : info.VbeSignature) c = static_cast<char>(reader.U8());
  info.VbeVersion = reader.U16();
  info.OemStringPtr.offset = reader.U16();
  info.OemStringPtr.segment = reader.U16();
  info.Capabilities = reader.U32();
  info.VideoModePtr.offset = reader.U16();
  info.VideoModePtr.segment = reader.U16();
  info.TotalMemory = reader.U16();
  return info;
}

void EncodeVesaModeInfo(const VesaModeInfo& info, std::span<std::uint8_t> block) {
  std::fill(block.begin(), block.end(), std::uint8_t{0});
  ByteWriter writer(block);
  writer.U16(info.ModeAttributes);
  writer.U8(info.WinAAttributes);
  writer.U8(info.WinBAttributes);
  writer.U16(info.WinGranularity);
  writer.U16(info.WinSize);
  writer.U16(info.WinASegment);
  writer.U16(info.WinBSegment);
  writer.U16(info.WinFuncPtr.offset);
  writer.U16(info.WinFuncPtr.segment);
  writer.U16(info.BytesPerScanLine);
  writer.U16(info.XResolution);
  writer.U16(info.YResolution);
  // The words end here, and nine single bytes take 16h to 1Eh, which brings the total to the 31 of
  // kVesaModeInfoFieldBytes.
  writer.U8(info.XCharSize);
  writer.U8(info.YCharSize);
  writer.U8(info.NumberOfPlanes);
  writer.U8(info.BitsPerPixel);
  writer.U8(info.NumberOfBanks);
  writer.U8(info.MemoryModel);
  writer.U8(info.BankSize);
  writer.U8(info.NumberOfImagePages);
  writer.U8(info.Reserved);
}

VesaModeInfo DecodeVesaModeInfo(std::span<const std::uint8_t> block) {
  VesaModeInfo info;
  ByteReader reader(block);
  info.ModeAttributes = reader.U16();
  info.WinAAttributes = reader.U8();
  info.WinBAttributes = reader.U8();
  info.WinGranularity = reader.U16();
  info.WinSize = reader.U16();
  info.WinASegment = reader.U16();
  info.WinBSegment = reader.U16();
  info.WinFuncPtr.offset = reader.U16();
  info.WinFuncPtr.segment = reader.U16();
  info.BytesPerScanLine = reader.U16();
  info.XResolution = reader.U16();
  info.YResolution = reader.U16();
  info.XCharSize = reader.U8();
  info.YCharSize = reader.U8();
  info.NumberOfPlanes = reader.U8();
  info.BitsPerPixel = reader.U8();
  info.NumberOfBanks = reader.U8();
  info.MemoryModel = reader.U8();
  info.BankSize = reader.U8();
  info.NumberOfImagePages = reader.U8();
  info.Reserved = reader.U8();
  return info;
}

}  // namespace torvex::pc
