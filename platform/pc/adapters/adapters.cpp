#include <array>

#include "platform/pc/adapter.h"

namespace torvex::pc {
namespace {

struct NamedKind {
  std::string_view name;
  AdapterKind kind;
};

constexpr std::array<NamedKind, 13> kNames = {{
    {"vesa-s3", AdapterKind::kVesaS3},
    {"vesa", AdapterKind::kVesa},
    {"ati", AdapterKind::kAti},
    {"trident", AdapterKind::kTrident},
    {"trident2", AdapterKind::kTrident2},
    {"wd", AdapterKind::kWd},
    {"et4000", AdapterKind::kEt4000},
    {"oak87", AdapterKind::kOak87},
    {"oak", AdapterKind::kOak},
    {"cirrus54-4k", AdapterKind::kCirrus54_4k},
    {"cirrus54-16k", AdapterKind::kCirrus54_16k},
    {"cirrus64", AdapterKind::kCirrus64},
    {"vga", AdapterKind::kVga},
}};

constexpr std::array<AdapterKind, kNames.size()> kKinds = [] {
  std::array<AdapterKind, kNames.size()> kinds{};
  for (std::size_t i = 0; i < kNames.size(); ++i) kinds[i] = kNames[i].kind;
  return kinds;
}();

}  // namespace

AdapterProfile ProfileFor(AdapterKind kind) {
  switch (kind) {
    case AdapterKind::kVesaS3: return VesaAdapter(true);
    case AdapterKind::kVesa: return VesaAdapter(false);
    case AdapterKind::kAti: return AtiAdapter();
    case AdapterKind::kTrident: return TridentAdapter(3);
    case AdapterKind::kTrident2: return TridentAdapter(2);
    case AdapterKind::kWd: return WdAdapter();
    case AdapterKind::kEt4000: return Et4000Adapter();
    case AdapterKind::kOak87: return Oak87Adapter();
    case AdapterKind::kOak: return OakAdapter();
    case AdapterKind::kCirrus54_4k: return Cirrus54Adapter(4);
    case AdapterKind::kCirrus54_16k: return Cirrus54Adapter(16);
    case AdapterKind::kCirrus64: return Cirrus64Adapter();
    case AdapterKind::kVga: return VgaAdapter();
  }
  return VgaAdapter();
}

AdapterProfile ProfileFor(AdapterKind kind, IoAddressing addressing) {
  AdapterProfile profile = ProfileFor(kind);
  if (addressing == IoAddressing::kMono) {
    profile.misc_output = static_cast<std::uint8_t>(profile.misc_output & ~0x01);
  } else {
    profile.misc_output = static_cast<std::uint8_t>(profile.misc_output | 0x01);
  }
  return profile;
}

std::optional<AdapterKind> ParseAdapterKind(std::string_view name) {
  for (const NamedKind& entry : kNames) {
    if (entry.name == name) return entry.kind;
  }
  return std::nullopt;
}

std::string_view AdapterKindName(AdapterKind kind) {
  for (const NamedKind& entry : kNames) {
    if (entry.kind == kind) return entry.name;
  }
  return {};
}

std::span<const AdapterKind> AllAdapterKinds() { return kKinds; }

std::optional<IoAddressing> ParseIoAddressing(std::string_view name) {
  if (name == "colour") return IoAddressing::kColour;
  if (name == "mono") return IoAddressing::kMono;
  return std::nullopt;
}

std::string_view IoAddressingName(IoAddressing addressing) {
  return addressing == IoAddressing::kMono ? "mono" : "colour";
}

}  // namespace torvex::pc
