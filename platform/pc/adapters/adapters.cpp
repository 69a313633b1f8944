/*
 * Keeps the adapter models in one constant table and answers every lookup by name or kind from it.
 * A name is parsed to a kind, the kind leads back to its row, and the row's factory builds a new
 * profile for each request. A caller may therefore change its profile without affecting later
 * ones.
 */
#include <array>

#include "platform/pc/adapter.h"

namespace torvex::pc {
namespace {

// Every adapter the machine can be fitted with: the name a run chooses it by, its kind, and the
// function that describes it.
constexpr AdapterEntry kAdapters[] = {
    {"vesa-s3", AdapterKind::kVesaS3, [] { return VesaAdapter(true); }},
    {"vesa", AdapterKind::kVesa, [] { return VesaAdapter(false); }},
    {"ati", AdapterKind::kAti, AtiAdapter},
    {"trident", AdapterKind::kTrident, [] { return TridentAdapter(3); }},
    {"trident2", AdapterKind::kTrident2, [] { return TridentAdapter(2); }},
    {"wd", AdapterKind::kWd, WdAdapter},
    {"et4000", AdapterKind::kEt4000, Et4000Adapter},
    {"oak87", AdapterKind::kOak87, Oak87Adapter},
    {"oak", AdapterKind::kOak, OakAdapter},
    {"cirrus54-4k", AdapterKind::kCirrus54_4k, [] { return Cirrus54Adapter(4); }},
    {"cirrus54-16k", AdapterKind::kCirrus54_16k, [] { return Cirrus54Adapter(16); }},
    {"cirrus64", AdapterKind::kCirrus64, Cirrus64Adapter},
    {"vga", AdapterKind::kVga, VgaAdapter},
    {"ega", AdapterKind::kEga, EgaAdapter},
};

// Derived from the table at compile time, so length and order follow the rows. Its static storage
// keeps the span from AllAdapterKinds valid.
constexpr auto kKinds = [] {
  std::array<AdapterKind, std::size(kAdapters)> kinds{};
  for (std::size_t i = 0; i < kinds.size(); ++i) kinds[i] = kAdapters[i].kind;
  return kinds;
}();

// A kind without a row falls back to the first one, so a new enumerator needs a row or it is built
// and named as vesa-s3.
const AdapterEntry& EntryFor(AdapterKind kind) {
  for (const AdapterEntry& entry : kAdapters) {
    if (entry.kind == kind) return entry;
  }
  return kAdapters[0];
}

}  // namespace

std::span<const AdapterEntry> AdapterTable() { return kAdapters; }

AdapterProfile ProfileFor(AdapterKind kind) { return EntryFor(kind).factory(); }

AdapterProfile ProfileFor(AdapterKind kind, IoAddressing addressing) {
  AdapterProfile profile = ProfileFor(kind);
  if (addressing == IoAddressing::kMono) {
    // Only bit 0 changes: 63h becomes 62h for mono, and stays 63h for colour.
    profile.misc_output = static_cast<std::uint8_t>(profile.misc_output & ~0x01);
  } else {
    profile.misc_output = static_cast<std::uint8_t>(profile.misc_output | 0x01);
  }
  return profile;
}

std::optional<AdapterKind> ParseAdapterKind(std::string_view name) {
  // The match is exact, case included: "vga" is found, "VGA" gives nullopt.
  for (const AdapterEntry& entry : kAdapters) {
    if (entry.name == name) return entry.kind;
  }
  return std::nullopt;
}

std::string_view AdapterKindName(AdapterKind kind) { return EntryFor(kind).name; }

std::span<const AdapterKind> AllAdapterKinds() { return kKinds; }

std::optional<IoAddressing> ParseIoAddressing(std::string_view name) {
  if (name == "colour") return IoAddressing::kColour;
  if (name == "mono") return IoAddressing::kMono;
  return std::nullopt;
}

std::string_view IoAddressingName(IoAddressing addressing) {
  // These spellings must stay the ones ParseIoAddressing accepts, so that a name parses back to
  // its value.
  return addressing == IoAddressing::kMono ? "mono" : "colour";
}

}  // namespace torvex::pc
