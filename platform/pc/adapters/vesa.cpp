// A card driven through its VESA BIOS extension, optionally with an S3 chip behind it.
#include "platform/pc/adapter.h"

namespace torvex::pc {
namespace {

// The S3 extended registers sit behind CRTC 38h: 48h there unlocks them.
constexpr std::uint8_t kS3LockRegister = 0x38;
constexpr std::uint8_t kS3UnlockValue = 0x48;
constexpr std::uint8_t kS3ChipIdRegister = 0x30;
// CRTC 35h holds the old-style bank number in bits 0 to 3; writable only while unlocked.
constexpr std::uint8_t kS3BankRegister = 0x35;

// Window A alone serves reads and writes, or A reads while B writes; each window's position
// counts in granularity units.
WindowOffsets VesaWindows(const RegisterState& registers) {
  const VesaProfile& vesa = *registers.Profile().vesa;
  const std::uint32_t unit = std::uint32_t{vesa.granularity_kb} * 1024;
  const std::uint32_t a = registers.VesaWindowPosition(0) * unit;
  if (vesa.windows == VesaWindowLayout::kAReadWrite) return {a, a};
  return {a, registers.VesaWindowPosition(1) * unit};
}

}  // namespace

void AddS3(AdapterProfile& profile, const S3Profile& s3) {
  profile.s3 = s3;
  profile.registers.push_back(
      {.file = RegisterFile::kCrtc, .index = kS3LockRegister, .initial = 0});
  profile.registers.push_back({.file = RegisterFile::kCrtc,
                               .index = kS3ChipIdRegister,
                               .initial = s3.chip_id,
                               .kind = RegisterKind::kReadOnly});
  RegisterRule bank{
      .file = RegisterFile::kCrtc, .index = kS3BankRegister, .initial = 0, .writable_mask = 0x0F};
  if (s3.lock_holds)
    bank.writable_when = {{RegisterFile::kCrtc, kS3LockRegister, 0xFF, kS3UnlockValue}};
  profile.registers.push_back(bank);
}

AdapterProfile VesaAdapter(bool with_s3) {
  AdapterProfile profile;
  profile.name = with_s3 ? "VESA BIOS card with S3 accelerator" : "VESA BIOS card";
  profile.banks = VesaWindows;
  VesaProfile vesa;
  vesa.modes = {
      {.number = 0x100, .width = 640, .height = 400, .bytes_per_line = 640},
      {.number = 0x101, .width = 640, .height = 480, .bytes_per_line = 640},
      {.number = 0x103, .width = 800, .height = 600, .bytes_per_line = 800},
      {.number = 0x105, .width = 1024, .height = 768, .bytes_per_line = 1024},
  };
  profile.vesa = vesa;
  if (with_s3) AddS3(profile, S3Profile{});
  return profile;
}

}  // namespace torvex::pc
