#include "library/add_workers.h"

#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <system_error>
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

bool StampOf(const std::filesystem::path& path, FileStamp& stamp) {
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

AddWorkers::AddWorkers(const dos::FileServices& like, const bmp::GamePalette& palette,
                       std::vector<std::string> files, unsigned threads)
    : current_dir_(like.current_dir()),
      drive_root_(like.drive_root()),
      read_only_(like.read_only()),
      palette_(palette),
      files_(std::move(files)),
      window_(2 * std::size_t{threads}),
      slots_(files_.size()) {
  // The workers take no signal: an interrupt from the keyboard is the main thread's, and has to
  // break off what the main thread is waiting for.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  for (unsigned i = 0; i < threads; ++i) {
    try {
      threads_.emplace_back(&AddWorkers::Work, this);
    } catch (const std::system_error&) {
      break;  // fewer workers; the main thread reads whatever none of them takes
    }
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

AddWorkers::~AddWorkers() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  window_moved_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

std::optional<PreparedFile> AddWorkers::Take(std::size_t position, const std::string& file,
                                             const dos::FileServices& run) {
  std::unique_lock lock(mutex_);
  if (position >= slots_.size() || position < taken_) return std::nullopt;
  for (std::size_t i = taken_; i < position; ++i) {
    slots_[i].state = State::kGivenUp;
    slots_[i].prepared.reset();
  }
  taken_ = position + 1;
  // Idle workers are woken once half the window is free again, not at every file: a wake-up costs
  // the main thread a system call.
  const std::size_t first_free = std::max(next_, taken_);
  if (idle_ > 0 && first_free < files_.size() && taken_ + window_ - first_free >= window_ / 2) {
    window_moved_.notify_all();
  }
  Slot& slot = slots_[position];
  // A wait for a worker breaks off at an interrupt, which the main thread then meets at once.
  awaited_ = position;
  while (slot.state == State::kWorking && !run.interrupted()) {
    ready_.wait_for(lock, std::chrono::milliseconds(5));
  }
  awaited_ = static_cast<std::size_t>(-1);
  std::optional<PreparedFile> prepared;
  if (slot.state == State::kDone && files_[position] == file) prepared = std::move(slot.prepared);
  slot.state = State::kGivenUp;
  slot.prepared.reset();
  return prepared;
}

void AddWorkers::Work() {
  dos::FileServices files(current_dir_, drive_root_);
  if (read_only_) files.SetReadOnly();
  std::unique_lock lock(mutex_);
  for (;;) {
    next_ = std::max(next_, taken_);
    if (stopping_) return;
    if (next_ >= files_.size() || next_ >= taken_ + window_) {
      ++idle_;
      window_moved_.wait(lock);
      --idle_;
      continue;
    }
    const std::size_t position = next_++;
    slots_[position].state = State::kWorking;
    lock.unlock();
    std::optional<PreparedFile> prepared = Prepare(files, files_[position]);
    lock.lock();
    Slot& slot = slots_[position];
    if (slot.state == State::kWorking) {
      slot.prepared = std::move(prepared);
      slot.state = State::kDone;
      if (awaited_ == position) ready_.notify_one();
    }
  }
}

std::optional<PreparedFile> AddWorkers::Prepare(dos::FileServices& files,
                                                const std::string& file) const {
  PreparedFile prepared;
  prepared.file = file;
  bool exists = false;
  if (files.PathOf(file, prepared.path, exists) != dos::DosError::kNone || !exists ||
      !StampOf(prepared.path, prepared.stamp)) {
    return std::nullopt;
  }
  // Only a regular file. A FIFO or a device could keep a reader waiting, and is the main
  // thread's to read, as it always was.
  if (!S_ISREG(prepared.stamp.mode)) return std::nullopt;
  const std::uint64_t before = files.operations_done();
  try {
    prepared.loaded = ReadBmpFile(files, palette_, file);
  } catch (...) {
    // Whatever stops a load here is met again, and reported, when the main thread reads the file.
    return std::nullopt;
  }
  prepared.operations = files.operations_done() - before;
  // A change to the file from the stamp on shows when the main thread compares it.
  const std::vector<std::uint8_t>& pixels = prepared.loaded.picture.pixels;
  if (prepared.loaded.outcome == bmp::LoadOutcome::kLoaded && !pixels.empty() &&
      pixels.size() <= kMaxPictureBytes) {
    prepared.packed = PackAndCheck(pixels);
  }
  return prepared;
}

}  // namespace torvex::library
