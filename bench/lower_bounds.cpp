/*
 * Two baseline workloads that report through an exit code. CopyThroughBuffer moves one file with
 * plain read and write calls; ReadPackVerify pins itself to a core, loads the palette once, then
 * takes numbered pictures through load, pack, unpack and compare, stopping at the first that
 * fails.
 */
#include "bench/lower_bounds.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bmp/bmp_loader.h"
#include "bmp/palette.h"
#include "codec/rle.h"
#include "platform/dos/file_services.h"

namespace torvex::bench {

int CopyThroughBuffer(const std::filesystem::path& from, const std::filesystem::path& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return 1;
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    ::close(in);
    return 1;
  }
  std::vector<char> buffer(1 << 20);
  bool ok = true;
  for (;;) {
    const ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got <= 0) {
      // A read of 0 is the end of the file; a negative one is an error.
      ok = got == 0;
      break;
    }
    // A write may take fewer bytes than it was offered, so the rest is offered again from where it
    // stopped.
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(out, buffer.data() + done, static_cast<std::size_t>(got - done));
      if (put <= 0) return 1;
      done += put;
    }
  }
  ::close(in);
  // Some file systems report a failed write only at close, so its result counts too.
  return ::close(out) == 0 && ok ? 0 : 1;
}

int ReadPackVerify(int count) {
  // One core: the first this process may run on.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (!CPU_ISSET(cpu, &allowed)) continue;
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpu, &one);
      (void)::sched_setaffinity(0, sizeof one, &one);
      break;
    }
  }
  dos::FileServices files;
  bmp::GamePalette palette;
  if (!bmp::LoadGamePalette(files, palette).ok) return 1;
  // Both buffers are sized for the longest input the packer takes, so the loop reuses them for
  // each picture.
  std::vector<std::uint8_t> packed(codec::PackedBound(codec::kMaxPackLength));
  std::vector<std::uint8_t> unpacked(codec::kMaxPackLength);
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "PAL\\P%04d.BMP", i);
    const bmp::LoadResult loaded = bmp::LoadBmp(files, palette, name);
    if (loaded.outcome != bmp::LoadOutcome::kLoaded) return 1;
    const std::vector<std::uint8_t>& pixels = loaded.picture.pixels;
    const std::uint16_t length = codec::PackRle(pixels, packed);
    const std::uint16_t back =
        codec::UnpackRle(std::span(packed).first(length), std::span(unpacked));
    // The lengths are compared first, since leftovers of an earlier picture may follow the
    // unpacked bytes.
    if (back != pixels.size() || !std::equal(pixels.begin(), pixels.end(), unpacked.begin())) {
      return 1;
    }
  }
  return 0;
}

}  // namespace torvex::bench
