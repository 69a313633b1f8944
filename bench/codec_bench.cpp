// Throughput of PackRle and UnpackRle on four kinds of 64000-byte picture data, beside the PackBits
// codec of libtiff (the best-known codec of the same family) and memcpy of the same bytes. The
// counters are speed ratios measured in the same run, interleaved so that both sides see the same
// machine: x_libtiff > 1 means faster than libtiff, x_memcpy is the share of memcpy's speed.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <span>
#include <stdexcept>
#include <vector>

#include "codec/rle.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kSize = 64000;

enum Kind : int { kPhoto, kSprite, kOneValue, kNoRuns };

// Photo-like noise: any value, most runs one byte long, a few up to five.
void AppendNoise(std::mt19937& rng, Bytes& out, std::size_t count) {
  std::uniform_int_distribution<int> value(0, 255);
  std::discrete_distribution<int> run({0, 60, 25, 8, 4, 3});
  while (count > 0) {
    std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(run(rng)), count);
    out.insert(out.end(), n, static_cast<std::uint8_t>(value(rng)));
    count -= n;
  }
}

Bytes MakeData(Kind kind) {
  std::mt19937 rng(1993);
  Bytes out;
  switch (kind) {
    case kPhoto: AppendNoise(rng, out, kSize); break;
    case kSprite: {
      // 320 by 200: a figure on a plain background, some rows background only.
      std::uniform_int_distribution<int> margin(30, 130);
      for (int row = 0; row < 200; ++row) {
        if (row < 20 || row >= 180) {
          out.insert(out.end(), 320, 0);
          continue;
        }
        std::size_t left = static_cast<std::size_t>(margin(rng));
        std::size_t right = static_cast<std::size_t>(margin(rng));
        out.insert(out.end(), left, 0);
        AppendNoise(rng, out, 320 - left - right);
        out.insert(out.end(), right, 0);
      }
      break;
    }
    case kOneValue: out.assign(kSize, 0x41); break;
    case kNoRuns: {
      std::uniform_int_distribution<int> step(1, 255);
      std::uint8_t value = 0;
      for (std::size_t i = 0; i < kSize; ++i) {
        value = static_cast<std::uint8_t>(value + step(rng));
        out.push_back(value);
      }
      break;
    }
  }
  return out;
}

const char* KindName(Kind kind) {
  switch (kind) {
    case kPhoto: return "photo";
    case kSprite: return "sprite";
    case kOneValue: return "one_value";
    case kNoRuns: return "no_runs";
  }
  return "";
}

// A buffer that starts on a cache line, so that memcpy is measured at its usual speed: glibc's
// copy on some processors slows down badly for some relative alignments of its two buffers.
class Aligned {
 public:
  explicit Aligned(std::size_t size) : storage_(size + 64) {
    auto address = reinterpret_cast<std::uintptr_t>(storage_.data());
    offset_ = (64 - address % 64) % 64;
    size_ = size;
  }
  explicit Aligned(const Bytes& bytes) : Aligned(bytes.size()) {
    std::copy(bytes.begin(), bytes.end(), data());
  }
  std::uint8_t* data() { return storage_.data() + offset_; }
  std::span<std::uint8_t> span() { return {data(), size_}; }
  void shrink(std::size_t size) { size_ = size; }
  bool operator==(const Bytes& other) const {
    return std::equal(other.begin(), other.end(), storage_.data() + offset_,
                      storage_.data() + offset_ + size_);
  }

 private:
  Bytes storage_;
  std::size_t offset_ = 0;
  std::size_t size_ = 0;
};

// --- libtiff over a file in memory ------------------------------------------------------------

struct MemoryFile {
  Bytes data;
  std::size_t position = 0;
};

tsize_t MemRead(thandle_t h, tdata_t buf, tsize_t size) {
  auto* f = static_cast<MemoryFile*>(h);
  std::size_t n = std::min(static_cast<std::size_t>(size),
                           f->data.size() - std::min(f->position, f->data.size()));
  std::memcpy(buf, f->data.data() + f->position, n);
  f->position += n;
  return static_cast<tsize_t>(n);
}
tsize_t MemWrite(thandle_t h, tdata_t buf, tsize_t size) {
  auto* f = static_cast<MemoryFile*>(h);
  const std::size_t n = static_cast<std::size_t>(size);
  if (f->data.size() < f->position + n) f->data.resize(f->position + n);
  std::memcpy(f->data.data() + f->position, buf, n);
  f->position += n;
  return size;
}
toff_t MemSeek(thandle_t h, toff_t offset, int whence) {
  auto* f = static_cast<MemoryFile*>(h);
  std::size_t base = whence == SEEK_CUR ? f->position : whence == SEEK_END ? f->data.size() : 0;
  f->position = base + static_cast<std::size_t>(offset);
  return f->position;
}
int MemClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t h) { return static_cast<MemoryFile*>(h)->data.size(); }
int MemMap(thandle_t h, tdata_t* base, toff_t* size) {
  auto* f = static_cast<MemoryFile*>(h);
  *base = f->data.data();
  *size = f->data.size();
  return 1;
}
void MemUnmap(thandle_t, tdata_t, toff_t) {}

TIFF* OpenMemory(MemoryFile& file, const char* mode) {
  TIFF* tif = TIFFClientOpen("memory", mode, &file, MemRead, MemWrite, MemSeek, MemClose, MemSize,
                             MemMap, MemUnmap);
  if (tif == nullptr) throw std::runtime_error("TIFFClientOpen failed");
  return tif;
}

// One strip of one 64000-byte row, so that libtiff's encoder, which packs row by row, sees the
// data as one stream just as PackRle does.
void SetFields(TIFF* tif) {
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(kSize));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1u);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1u);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
}

class TiffEncoder {
 public:
  TiffEncoder() : tif_(OpenMemory(file_, "w")) { SetFields(tif_); }
  ~TiffEncoder() { TIFFClose(tif_); }
  void Encode(std::span<std::uint8_t> data) {
    if (TIFFWriteEncodedStrip(tif_, 0, data.data(), static_cast<tmsize_t>(data.size())) < 0) {
      throw std::runtime_error("TIFFWriteEncodedStrip failed");
    }
  }

 private:
  MemoryFile file_;
  TIFF* tif_;
};

class TiffDecoder {
 public:
  explicit TiffDecoder(std::span<std::uint8_t> data) {
    {
      TIFF* writer = OpenMemory(file_, "w");
      SetFields(writer);
      TIFFWriteEncodedStrip(writer, 0, data.data(), static_cast<tmsize_t>(data.size()));
      TIFFClose(writer);
    }
    file_.position = 0;
    tif_ = OpenMemory(file_, "r");
  }
  ~TiffDecoder() { TIFFClose(tif_); }
  void Decode(std::span<std::uint8_t> out) {
    if (TIFFReadEncodedStrip(tif_, 0, out.data(), static_cast<tmsize_t>(out.size())) !=
        static_cast<tmsize_t>(out.size())) {
      throw std::runtime_error("TIFFReadEncodedStrip failed");
    }
  }

 private:
  MemoryFile file_;
  TIFF* tif_ = nullptr;
};

// --- measuring ----------------------------------------------------------------------------------

// Fastest of many timed batches, each a few hundred microseconds long; the sides are taken in
// turn so that a slow moment of the machine hits both.
std::vector<double> FastestSeconds(const std::vector<std::function<void()>>& sides) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> best(sides.size(), 1e30);
  constexpr int kBatch = 8;
  for (int round = 0; round < 200; ++round) {
    for (std::size_t s = 0; s < sides.size(); ++s) {
      auto start = Clock::now();
      for (int i = 0; i < kBatch; ++i) sides[s]();
      std::chrono::duration<double> took = Clock::now() - start;
      best[s] = std::min(best[s], took.count() / kBatch);
    }
  }
  return best;
}

void ReportRatios(benchmark::State& state, const std::vector<std::function<void()>>& sides) {
  std::vector<double> best = FastestSeconds(sides);  // ours, libtiff, memcpy
  state.counters["x_libtiff"] = best[1] / best[0];
  state.counters["x_memcpy"] = best[2] / best[0];
  state.counters["ours_GBps"] = kSize / best[0] / 1e9;
  state.counters["libtiff_GBps"] = kSize / best[1] / 1e9;
  state.counters["memcpy_GBps"] = kSize / best[2] / 1e9;
}

void BM_PackRle(benchmark::State& state) {
  const Kind kind = static_cast<Kind>(state.range(0));
  Aligned data(MakeData(kind));
  Aligned packed(torvex::codec::PackedBound(kSize));
  Aligned copy(kSize);
  TiffEncoder tiff;
  auto ours = [&] { benchmark::DoNotOptimize(torvex::codec::PackRle(data.span(), packed.span())); };
  for (auto _ : state) {
    ours();
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
  state.SetLabel(KindName(kind));
  // Every run has the same counters, or the CSV output refuses the table.
  state.counters["packed_bytes"] =
      static_cast<double>(torvex::codec::PackRle(data.span(), packed.span()));
  ReportRatios(state, {ours, [&] { tiff.Encode(data.span()); },
                       [&] {
                         std::memcpy(copy.data(), data.data(), kSize);
                         benchmark::ClobberMemory();
                       }});
}

void BM_UnpackRle(benchmark::State& state) {
  const Kind kind = static_cast<Kind>(state.range(0));
  const Bytes original = MakeData(kind);
  Aligned data(original);
  Aligned packed(torvex::codec::PackedBound(kSize));
  packed.shrink(torvex::codec::PackRle(data.span(), packed.span()));
  Aligned out(kSize + 128);
  if (torvex::codec::UnpackRle(packed.span(), out.span()) != kSize ||
      !std::equal(original.begin(), original.end(), out.data())) {
    state.SkipWithError("round trip failed");
    return;
  }
  TiffDecoder tiff(data.span());
  Aligned tiff_out(kSize);
  tiff.Decode(tiff_out.span());
  if (!(tiff_out == original)) {
    state.SkipWithError("libtiff round trip failed");
    return;
  }
  Aligned copy(kSize);
  auto ours = [&] {
    benchmark::DoNotOptimize(torvex::codec::UnpackRle(packed.span(), out.span()));
  };
  for (auto _ : state) {
    ours();
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
  state.SetLabel(KindName(kind));
  state.counters["packed_bytes"] = static_cast<double>(packed.span().size());
  ReportRatios(state, {ours, [&] { tiff.Decode(tiff_out.span()); },
                       [&] {
                         std::memcpy(copy.data(), data.data(), kSize);
                         benchmark::ClobberMemory();
                       }});
}

BENCHMARK(BM_PackRle)->DenseRange(kPhoto, kNoRuns);
BENCHMARK(BM_UnpackRle)->DenseRange(kPhoto, kNoRuns);

}  // namespace

int main(int argc, char** argv) {
  TIFFSetWarningHandler(nullptr);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
