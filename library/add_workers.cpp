#include "library/add_workers.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>

#include "codec/rle.h"
#include "library/format_files.h"
#include "library/picture_data.h"

namespace torvex::library {

PackedPicture PackAndCheck(std::span<const std::uint8_t> pixels) {
  // Neither buffer is cleared first: the packer and the unpacker write every byte they report,
  // and clearing 128 KB a picture was most of ADD's own work.
  constexpr std::size_t kPackedCapacity = codec::PackedBound(kMaxPictureBytes);
  const auto packed = std::make_unique_for_overwrite<std::uint8_t[]>(kPackedCapacity);
  const std::uint16_t packed_length =
      codec::PackRle(pixels, std::span<std::uint8_t>(packed.get(), kPackedCapacity));
  PackedPicture result;
  result.stored.assign(packed.get(), packed.get() + packed_length);  // kept until its turn
  const auto unpacked_buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kMaxPictureBytes);
  const std::span<std::uint8_t> unpacked(unpacked_buffer.get(), kMaxPictureBytes);
  const std::uint16_t unpacked_length = codec::UnpackRle(result.stored, unpacked);
  // What the unpacking did not reach compares as the zeros of a cleared buffer would.
  if (unpacked_length < pixels.size()) {
    std::fill(unpacked.begin() + unpacked_length,
              unpacked.begin() + static_cast<std::ptrdiff_t>(pixels.size()), 0);
  }
  result.size_mismatch = unpacked_length != pixels.size();
  result.data_mismatch = !std::equal(pixels.begin(), pixels.end(), unpacked.begin());
  return result;
}

bool StampOf(const std::string& path, FileStamp& stamp) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  stamp = {.device = st.st_dev,
           .inode = st.st_ino,
           .size = st.st_size,
           .modified_ns = st.st_mtim.tv_sec * std::int64_t{1000000000} + st.st_mtim.tv_nsec,
           .changed_ns = st.st_ctim.tv_sec * std::int64_t{1000000000} + st.st_ctim.tv_nsec,
           .mode = st.st_mode};
  return true;
}

FileStamp StampOf(const dos::FileIdentity& opened) {
  return {.device = opened.device,
          .inode = opened.inode,
          .size = opened.size,
          .modified_ns = opened.modified_ns,
          .changed_ns = opened.changed_ns,
          .mode = (opened.regular ? std::uint32_t{S_IFREG} : 0) | opened.mode};
}

bool PreparedFile::StillCurrent() const {
  FileStamp now;
  return StampOf(path, now) && now == stamp;
}

unsigned AddThreadCount() {
  if (const char* asked = std::getenv("TORVEX_ADD_THREADS"); asked != nullptr) {
    const std::string_view text(asked);
    unsigned count = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (error == std::errc() && end == text.data() + text.size() && count >= 1) {
      return std::min(count, 256U);
    }
  }
  // The cores this process may run on, which a taskset or a container may hold below the
  // machine's: more threads than that only take turns. Past a few workers the main thread, which
  // stores every file, is what ADD waits for, and each worker costs its buffers in memory.
  constexpr unsigned kMostByDefault = 8;
  unsigned cores = std::thread::hardware_concurrency();
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
    cores = static_cast<unsigned>(CPU_COUNT(&allowed));
  }
  return std::clamp(cores, 1U, kMostByDefault);
}

namespace {

// One file read, converted and packed through `files`, opened by its entry in the directory open
// as `directory_fd`; nothing when it is not a regular file that opens here. Its operations are
// those of ReadBmpFile (open, size, read, close), which the main thread's read would make.
std::optional<PreparedFile> Prepare(dos::FileServices& files, const bmp::GamePalette& palette,
                                    int directory_fd, const std::string& directory,
                                    const ListedFile& listed) {
  PreparedFile prepared;
  prepared.file = listed.file;
  const std::uint64_t before = files.operations_done();
  dos::DosFile in;
  // Whatever refuses the file here is met again, and reported, when the main thread reads it.
  if (files.OpenAt(directory_fd, listed.entry, in) != dos::DosError::kNone) return std::nullopt;
  // Only a regular file. A FIFO or a device could keep a reader waiting, and is the main
  // thread's to read, as it always was.
  if (!in.opened().regular) return std::nullopt;
  prepared.path = directory + listed.entry;
  prepared.stamp = StampOf(in.opened());
  std::int64_t size = 0;
  dos::CheckIo(in.SizeAtOpen(size));
  // Whatever stops a load here is met again, and reported, when the main thread reads the file.
  prepared.loaded = ReadOpenBmpFile(in, size, palette);
  prepared.operations = files.operations_done() - before;
  // A change to the file from the stamp on shows when the main thread compares it.
  const std::vector<std::uint8_t>& pixels = prepared.loaded.picture.pixels;
  if (prepared.loaded.outcome == bmp::LoadOutcome::kLoaded && !pixels.empty() &&
      pixels.size() <= kMaxPictureBytes) {
    prepared.packed = PackAndCheck(pixels);
  }
  return prepared;
}

}  // namespace

namespace {

// The path of `directory` with a "/" to put an entry's name behind, less the "." it may end in.
std::string DirectoryPrefix(const std::filesystem::path& directory) {
  std::string prefix = directory.native();
  if (prefix.ends_with("/.")) prefix.pop_back();
  if (!prefix.ends_with('/')) prefix += '/';
  return prefix;
}

}  // namespace

AddWorkers::AddWorkers(const dos::FileServices& like, const bmp::GamePalette& palette,
                       const std::filesystem::path& directory, std::vector<ListedFile> files,
                       unsigned threads)
    : files_(std::move(files)),
      directory_(DirectoryPrefix(directory)),
      open_directory_(directory),
      ahead_(open_directory_.fd < 0 ? 0 : files_.size(), threads, 2 * std::size_t{threads},
             [this, &palette, current_dir = like.current_dir(), drive_root = like.drive_root(),
              read_only = like.read_only()]() -> WorkAhead<PreparedFile>::Prepare {
               auto services = std::make_shared<dos::FileServices>(current_dir, drive_root);
               if (read_only) services->SetReadOnly();
               return [this, &palette, services](std::size_t position) {
                 return Prepare(*services, palette, open_directory_.fd, directory_,
                                files_[position]);
               };
             }) {}

AddWorkers::OpenDirectory::OpenDirectory(const std::filesystem::path& path)
    : fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

AddWorkers::OpenDirectory::~OpenDirectory() {
  if (fd >= 0) ::close(fd);
}

std::optional<PreparedFile> AddWorkers::Take(std::size_t position, const std::string& file,
                                             const dos::FileServices& run) {
  // A wait for a worker breaks off at an interrupt, which the main thread then meets at once.
  std::optional<PreparedFile> prepared =
      ahead_.Take(position, [&run] { return run.interrupted(); });
  if (!prepared || files_[position].file != file) return std::nullopt;
  return prepared;
}

}  // namespace torvex::library
