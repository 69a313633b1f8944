/*
 * Runs command words against an in-memory set of files and returns the text the commands print,
 * modelling a tool that keeps packed pictures in library files. A library is an index of 1025
 * slots of 24 bytes, followed by the packed data that the slots point into. Run opens a library by
 * decoding its index into index_, and the commands then edit that copy while data is appended to
 * or rebuilt in files_. The index goes back into the file when another library is opened or the
 * run ends, so in between index_ is the one to trust. Adding a picture reads the palette, remaps
 * the BMP's colours to it, packs the pixels and fills a free slot. The deviations switch single
 * behaviours and leave the rest of the model alone.
 */
#include "tests/e2e/original_model.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace torvex::test {

namespace {

using Bytes = std::vector<std::uint8_t>;

// 24600 bytes, which is also the file offset of the first packed picture in a rebuilt library.
constexpr std::size_t kIndexBytes = 1025 * 24;

// Little-endian: the loop starts at the highest byte and shifts it up, so the bytes 34 12 00 00
// (hex) give 0x1234. The caller must make sure four bytes exist at the offset.
std::uint32_t U32At(const Bytes& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | bytes[at + static_cast<std::size_t>(i)];
  return value;
}

std::uint16_t U16At(const Bytes& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

// Writes the low bytes first, the inverse of U16At and U32At; with a width of 2 the upper half of
// the value is dropped.
void PutAt(Bytes& bytes, std::size_t at, std::uint32_t value, int width) {
  for (int i = 0; i < width; ++i)
    bytes[at + static_cast<std::size_t>(i)] = (value >> (8 * i)) & 0xFF;
}

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

char Fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The wildcard of a directory search: "?" one character, "*" any run, letters without regard to
// case, and "*.*" every name.
bool Matches(const std::string& pattern, std::size_t p, const std::string& name, std::size_t n) {
  if (p == pattern.size()) return n == name.size();
  if (pattern[p] == '*') {
    // Tries each possible length for the star, from nothing up to the whole remainder. The bound
    // includes name.size() so that a trailing star can take everything and still reach the end
    // test above.
    for (std::size_t rest = n; rest <= name.size(); ++rest) {
      if (Matches(pattern, p + 1, name, rest)) return true;
    }
    return false;
  }
  if (n == name.size()) return false;
  if (pattern[p] != '?' && Fold(pattern[p]) != Fold(name[n])) return false;
  return Matches(pattern, p + 1, name, n + 1);
}

// The packer: packets of literals (control byte 1 to 127) and runs (129 and up), a run taking
// two equal bytes at the very start and three anywhere else, and no packet longer than 127.
Bytes Pack(const Bytes& source) {
  Bytes dest;
  // The source must hold at least one byte. The control byte grows along with the packet: 128 plus
  // the count for a run, the plain count for literals. So 5 5 5 packs to 131 5, and 1 2 2 2 packs
  // to 1 1 131 2.
  Bytes stage{source[0]};
  int prev = source[0];
  bool in_run = source.size() > 1 && source[1] == source[0];
  int ctrl = in_run ? 129 : 1;
  auto emit = [&] {
    dest.push_back(static_cast<std::uint8_t>(ctrl));
    dest.insert(dest.end(), stage.begin(), stage.end());
    stage.clear();
  };
  for (std::size_t k = 2; k <= source.size(); ++k) {
    const int b = source[k - 1];
    int cmp = prev;
    // A lone pair outside a run stays literal: -1 equals no byte, which forces the literal branch.
    // So 1 2 2 becomes the single packet 3 1 2 2.
    if (b == prev && !in_run && (k == source.size() || source[k] != prev)) cmp = -1;
    // True at 127 literals and at 255, a run of 127. The current byte then opens a new literal
    // packet, even if it continues the run: 200 equal bytes give 255 b 201 b, the second run
    // starting as a literal that is converted on the next byte.
    if (ctrl % 128 == 127) {
      emit();
      ctrl = 0;
      in_run = false;
      cmp = -1;
    }
    if (b != cmp) {
      if (in_run) {
        emit();
        ctrl = 0;
        in_run = false;
      }
      stage.push_back(static_cast<std::uint8_t>(b));
      ++ctrl;
    } else {
      if (!in_run) {
        // The previous byte already sits in the literals but belongs to the run, so it is taken
        // back before they are emitted. If it was the only literal, there is nothing left to emit
        // and the stage is just cleared.
        if (ctrl > 1) {
          stage.pop_back();
          --ctrl;
          emit();
        } else {
          stage.clear();
        }
        stage.push_back(static_cast<std::uint8_t>(b));
        // 129 counts the byte taken back; the increment below adds the current one, giving 130 for
        // two.
        ctrl = 129;
        in_run = true;
      }
      ++ctrl;
    }
    prev = b;
  }
  emit();
  return dest;
}

// Reverses Pack and also copes with input cut short: a run without its value byte adds nothing,
// and literals stop at the end of the source. A control byte of 128 counts as 128 literals, though
// Pack does not produce it.
Bytes Unpack(const Bytes& source) {
  Bytes out;
  std::size_t at = 0;
  while (at < source.size()) {
    const int c = source[at++];
    if (c > 128) {
      if (at < source.size()) out.insert(out.end(), static_cast<std::size_t>(c - 128), source[at]);
      ++at;
    } else {
      for (int i = 0; i < c && at < source.size(); ++i) out.push_back(source[at++]);
    }
  }
  return out;
}

// The buffer limits a result to 127 characters; anything longer is cut.
std::string Printf(const char* format, auto... values) {
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, format, values...);
  return buffer;
}

}  // namespace

std::string OriginalModel::Slot::Name() const {
  // The length byte comes straight from the file and may exceed 8, so it is clipped to the name
  // field.
  return {reinterpret_cast<const char*>(chars), std::min<std::size_t>(length, 8)};
}

OriginalModel::OriginalModel(std::map<std::string, Bytes> files, std::set<Deviation> deviations)
    : files_(std::move(files)), deviations_(std::move(deviations)), index_(1025) {}

// Needs a file of at least kIndexBytes. The fields are packed without padding, hence the odd
// offsets, and Encode must use the same ones.
OriginalModel::Index OriginalModel::Decode(const Bytes& file) {
  Index index(1025);
  for (std::size_t s = 0; s < 1025; ++s) {
    const std::size_t at = s * 24;
    Slot& slot = index[s];
    slot.length = file[at];
    std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(at + 1), 8, slot.chars);
    slot.start = static_cast<std::int32_t>(U32At(file, at + 9));
    slot.clen = U16At(file, at + 13);
    slot.rlen = U16At(file, at + 15);
    slot.chk = U16At(file, at + 17);
    slot.compressed = file[at + 19];
    slot.width = U16At(file, at + 20);
    slot.height = U16At(file, at + 22);
  }
  return index;
}

Bytes OriginalModel::Encode(const Index& index) {
  Bytes bytes(kIndexBytes);
  for (std::size_t s = 0; s < 1025; ++s) {
    const std::size_t at = s * 24;
    const Slot& slot = index[s];
    bytes[at] = slot.length;
    // All 8 name bytes are written, including those past the length, so decoding and encoding an
    // index gives back the same bytes. RemovePicture compares indexes this way.
    std::copy_n(slot.chars, 8, bytes.begin() + static_cast<std::ptrdiff_t>(at + 1));
    PutAt(bytes, at + 9, static_cast<std::uint32_t>(slot.start), 4);
    PutAt(bytes, at + 13, slot.clen, 2);
    PutAt(bytes, at + 15, slot.rlen, 2);
    PutAt(bytes, at + 17, slot.chk, 2);
    bytes[at + 19] = slot.compressed;
    PutAt(bytes, at + 20, slot.width, 2);
    PutAt(bytes, at + 22, slot.height, 2);
  }
  return bytes;
}

namespace {

// Compares as unsigned bytes, so codes from 128 up sort after ASCII, and a name sorts before any
// longer name it begins. Empty names therefore come first.
bool Less(const std::string& a, const std::string& b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

}  // namespace

// Quicksort over slots first to last, both included. It is not stable: where slots with equal
// names end up depends on the exact pivot and swaps, so another sort could yield different index
// bytes.
void OriginalModel::Sort(Index& index, int first, int last) {
  int i = first;
  int j = last;
  // Held as a copy, because the swaps may move the slot it came from.
  const std::string pivot = index[static_cast<std::size_t>((first + last) / 2)].Name();
  do {
    while (Less(index[static_cast<std::size_t>(i)].Name(), pivot)) ++i;
    while (Less(pivot, index[static_cast<std::size_t>(j)].Name())) --j;
    if (i <= j) {
      std::swap(index[static_cast<std::size_t>(i)], index[static_cast<std::size_t>(j)]);
      ++i;
      --j;
    }
  } while (i <= j);
  if (first < j) Sort(index, first, j);
  if (i < last) Sort(index, i, last);
}

// Slot 0 is the header, and its clen holds the highest slot with a name, not the number of
// pictures: with slots 1 and 3 named it is 3. The sort covers just that range, so an empty slot
// inside it moves to the front.
void OriginalModel::NameAndSort(Index& index) {
  index[0].length = 6;
  std::copy_n("HEADER", 6, index[0].chars);
  index[0].clen = 0;
  for (int s = 1; s <= 1024; ++s) {
    if (index[static_cast<std::size_t>(s)].length != 0)
      index[0].clen = static_cast<std::uint16_t>(s);
  }
  if (index[0].clen >= 1) Sort(index, 1, index[0].clen);
}

// Returns the first slot with exactly this name, case included, or 0, which is free to mean "none"
// because slot 0 is the header. Lengths over 8 are passed over, since Name would clip them into a
// false match. An empty name matches the first slot of length 0.
int OriginalModel::FindSlot(const Index& index, const std::string& name) {
  for (int s = 1; s <= 1024; ++s) {
    const Slot& slot = index[static_cast<std::size_t>(s)];
    if (slot.length <= 8 && slot.Name() == name) return s;
  }
  return 0;
}

// Keeps what follows the last separator, up to the first dot and at most 8 characters:
// PICS\LONGPICTURE.BMP gives LONGPICT. Without kSlashSeparates a slash is part of the name, so
// PICS/CAT.BMP gives PICS/CAT.
std::string OriginalModel::NamePart(const std::string& path) const {
  const std::size_t cut = path.find_last_of(On(Deviation::kSlashSeparates) ? "\\:/" : "\\:");
  std::string rest = cut == std::string::npos ? path : path.substr(cut + 1);
  rest = rest.substr(0, rest.find('.'));
  return rest.substr(0, 8);
}

std::string OriginalModel::Run(const std::vector<std::string>& words) {
  // Output and library selection start afresh, but files_ carries over from one run to the next.
  out_.clear();
  chosen_ = "BMPUSER.RES";
  current_.clear();
  static const std::map<std::string, std::string> kTargets = {{"/USER", "BMPUSER.RES"},
                                                              {"/MAIN", "BMPSTD.RES"},
                                                              {"/BIGPIC", "BMPBIG.RES"},
                                                              {"/BIGPIC1", "BMPBIG1.RES"},
                                                              {"/BIGPIC2", "BMPBIG2.RES"}};
  for (std::size_t at = 0; at < words.size(); ++at) {
    const std::string word = Upper(words[at]);
    if (const auto target = kTargets.find(word); target != kTargets.end()) {
      // Only notes the choice; the library is opened, and created if absent, by the next command
      // that needs it.
      chosen_ = target->second;
    } else if (word == "LIST") {
      OpenLibrary();
      List();
    } else if (word == "ADD" || word == "DEL" || word == "DELETE" || word == "EXTRACT") {
      OpenLibrary();
      // The differential runs never leave a command without its argument.
      const std::string argument = Upper(words.at(++at));
      if (word == "ADD") {
        AddFiles(argument);
      } else if (word == "EXTRACT") {
        Extract(argument);
      } else if (!argument.empty()) {
        const std::string name = NamePart(argument);
        if (RemovePicture(name)) out_ += name + " deleted.\n";
      }
    } else {
      out_ += "unrecognized command: " + word + ". Type HELP for help\n";
    }
  }
  // A run that opened no library leaves the files as they were.
  if (!current_.empty()) SaveIndex();
  return out_;
}

void OriginalModel::OpenLibrary() {
  // Reopening the current library must not decode it again, as that would lose index changes not
  // yet saved.
  if (chosen_ == current_) return;
  // Has to come before current_ changes, because SaveIndex writes to the file that current_ names.
  if (!current_.empty()) SaveIndex();
  current_ = chosen_;
  // An all-zero index decodes to 1025 empty slots.
  if (!files_.contains(current_)) files_[current_] = Bytes(kIndexBytes);
  index_ = Decode(files_[current_]);
}

void OriginalModel::SaveIndex() {
  // This reorders index_ itself, so slot numbers found earlier no longer hold. The data stays put,
  // as each slot carries its own file offset.
  NameAndSort(index_);
  const Bytes bytes = Encode(index_);
  std::copy(bytes.begin(), bytes.end(), files_[current_].begin());
}

void OriginalModel::List() {
  out_ += "Num  Name       Start   Clen    Rlen    Chk\n";
  out_ += "---  --------   ------  ------  ------  ------\n";
  std::int32_t count = 0;
  std::int32_t clen_sum = 0;
  std::int32_t rlen_sum = 0;
  for (int s = 1; s <= 1024; ++s) {
    const Slot& slot = index_[static_cast<std::size_t>(s)];
    if (slot.clen == 0) continue;
    std::string name = slot.Name();
    name.resize(std::max<std::size_t>(name.size(), 9), ' ');
    // The number is the slot's position. Sorting waits for SaveIndex, so a LIST straight after an
    // ADD shows the new picture in the slot it was given.
    out_ += Printf("%3d  ", s) + name +
            Printf("%8d%8u%8u%8u\n", slot.start, unsigned{slot.clen}, unsigned{slot.rlen},
                   unsigned{slot.chk});
    ++count;
    clen_sum += slot.clen;
    rlen_sum += slot.rlen;
  }
  out_ += "    --------           ------  ------\n";
  out_ += Printf("%8d           %6d%8d\n", count, clen_sum, rlen_sum);
  out_ += "\n";
  // Guards the division for an empty library. The ratio is packed size over real size: 300 of 1200
  // bytes prints 25.00%.
  if (rlen_sum > 0) {
    out_ += Printf("Compression ratio: %.2f%%\n",
                   static_cast<double>(clen_sum) / static_cast<double>(rlen_sum) * 100.0);
  }
}

void OriginalModel::Extract(const std::string& argument) {
  // The argument is compared whole, without NamePart, so it must be the stored name itself; with
  // no match nothing is printed.
  const int s = FindSlot(index_, argument);
  if (s == 0) return;
  const Slot& slot = index_[static_cast<std::size_t>(s)];
  const Bytes& file = files_[current_];
  const auto begin = file.begin() + slot.start;
  Bytes data = Unpack(Bytes(begin, begin + slot.clen));
  // Whatever the Compressed flag says; the buffer holds Rlen + 128 bytes.
  if (data.size() > std::size_t{slot.rlen} + 128) data.resize(std::size_t{slot.rlen} + 128);
  files_[argument + ".OUT"] = data;
  out_ += "Extracted to " + argument + ".OUT\n";
}

// Copies the library to BMPLIB.bak, then rebuilds it without the named picture, closing the gaps
// in both slots and data. Returns false, changing nothing, if the name is not found.
bool OriginalModel::RemovePicture(const std::string& name) {
  const int found = FindSlot(index_, name);
  if (found == 0) return false;
  Bytes backup = files_[current_];
  // The file's index may lag behind index_ within a run. With this deviation the backup gets the
  // current index, still including the picture about to go; otherwise it keeps the index last
  // written to the file.
  if (On(Deviation::kBackupIndexSaved) &&
      Encode(index_) != Bytes(backup.begin(), backup.begin() + kIndexBytes)) {
    Index saved = index_;
    NameAndSort(saved);
    const Bytes bytes = Encode(saved);
    std::copy(bytes.begin(), bytes.end(), backup.begin());
  }
  Slot& removed = index_[static_cast<std::size_t>(found)];
  // A zero clen is what marks a slot as unused, and the rebuild below skips it for that reason.
  removed.clen = 0;
  removed.start = 0;
  removed.length = 0;
  const Index old = index_;
  files_["BMPLIB.bak"] = backup;
  Bytes rebuilt(kIndexBytes);
  index_.assign(1025, Slot{});
  int n = 0;
  for (int s = 1; s <= 1024; ++s) {
    const Slot& slot = old[static_cast<std::size_t>(s)];
    if (slot.clen == 0) continue;
    ++n;
    index_[static_cast<std::size_t>(n)] = slot;
    // The offset is taken before the data is appended: the first picture kept starts at 24600 and,
    // if it packs to 100 bytes, the next at 24700. The bytes come from the backup, where the old
    // offsets still apply.
    index_[static_cast<std::size_t>(n)].start = static_cast<std::int32_t>(rebuilt.size());
    rebuilt.insert(rebuilt.end(), backup.begin() + slot.start,
                   backup.begin() + slot.start + slot.clen);
  }
  if (On(Deviation::kBackupIndexSaved)) {
    // Sorts a copy, so that index_ keeps its order until SaveIndex. Without this deviation the
    // rebuilt file has a zeroed index until then.
    Index saved = index_;
    NameAndSort(saved);
    const Bytes bytes = Encode(saved);
    std::copy(bytes.begin(), bytes.end(), rebuilt.begin());
  }
  files_[current_] = rebuilt;
  return true;
}

void OriginalModel::AddFiles(const std::string& argument) {
  // The game palette, and its listing.
  const Bytes& pal = files_.at("QARVGA.PAL");
  palette_count_ = U16At(pal, 0);
  palette_.assign(pal.begin() + 2, pal.begin() + 2 + 4 * palette_count_);
  palette_.resize(1024);
  std::string listing;
  for (int i = 0; i < palette_count_; ++i) {
    const std::size_t e = static_cast<std::size_t>(i) * 4;
    listing += Printf("%4d%6d%6d%6d\r\n", i, palette_[e + 2], palette_[e + 1], palette_[e]);
  }
  // Written before the search, so a pattern without a directory can match this file too.
  files_["PAL.TXT"] = Bytes(listing.begin(), listing.end());

  // Without kSlashSeparates a slash stays in the pattern, where it matches nothing, because
  // entries containing one are left out below.
  const std::size_t cut = argument.find_last_of(On(Deviation::kSlashSeparates) ? "\\/" : "\\");
  const std::string prefix = cut == std::string::npos ? "" : argument.substr(0, cut + 1);
  const std::string pattern = argument.substr(prefix.size());
  std::string directory = prefix;
  std::replace(directory.begin(), directory.end(), '\\', '/');
  std::vector<std::string> found;
  // A directory exists as a key ending in a slash; an unknown one yields no entries and no
  // message.
  if (directory.empty() || files_.contains(directory)) {
    std::vector<std::string> entries{".", ".."};
    for (const auto& [path, bytes] : files_) {
      if (!path.starts_with(directory) || path.size() == directory.size()) continue;
      std::string entry = path.substr(directory.size());
      if (entry.ends_with("/")) entry.pop_back();
      // Keeps direct children only: under PICS/ the key PICS/OLD/ gives OLD, while PICS/OLD/X.BMP
      // is dropped.
      if (entry.find('/') == std::string::npos) entries.push_back(entry);
    }
    for (const std::string& entry : entries) {
      // Tested apart because Matches would demand a dot, missing names such as README.
      if (pattern == "*.*" || Matches(pattern, 0, entry, 0)) found.push_back(entry);
    }
  }
  // Fixes the order of both the output and the slots filled. The list is complete before the first
  // picture is added, since adding changes files_.
  std::sort(found.begin(), found.end());
  for (const std::string& entry : found) AddPicture(prefix + entry);
}

void OriginalModel::AddPicture(const std::string& file_name) {
  const std::string file = Upper(file_name);
  const std::string name = NamePart(file);
  Bytes data;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  if (On(Deviation::kReplacementReadsFirst) && FindSlot(index_, name) != 0) {
    // The file is read first; what the remapping prints still follows "Replacing NAME".
    const std::string before = out_;
    out_.clear();
    const bool loaded = LoadBmp(file, data, width, height);
    const std::string remap_lines = out_;
    out_ = before + "Replacing " + name;
    if (!loaded) {
      out_ += "Couldn't read bmp!\n";
      return;
    }
    // Frees a slot, so this branch needs no check for a full index. A failed read has returned by
    // now with the old picture intact; in the other branch the old picture is removed before the
    // read.
    RemovePicture(name);
    out_ += remap_lines;
  } else {
    out_ += (RemovePicture(name) ? "Replacing " : "Adding ") + name;
    if (FreeSlot() == 0) {
      out_ += "No available index.\n";
      return;
    }
    if (!LoadBmp(file, data, width, height)) {
      out_ += "Couldn't read bmp!\n";
      return;
    }
  }
  std::uint32_t sum = 0;
  for (std::uint8_t b : data) sum += b;
  const Bytes packed = Pack(data);
  const Bytes unpacked = Unpack(packed);
  if (unpacked.size() != data.size()) out_ += "Size mismatch\n";
  if (!std::equal(data.begin(), data.end(), unpacked.begin(), unpacked.end())) {
    out_ += "Data mismatch\n";
  }
  Slot& slot = index_[static_cast<std::size_t>(FreeSlot())];
  Bytes& library = files_[current_];
  slot.length = static_cast<std::uint8_t>(name.size());
  std::copy(name.begin(), name.end(), slot.chars);
  // The packed data goes to the end of the file, so its offset is the size before the insert
  // below.
  slot.start = static_cast<std::int32_t>(library.size());
  slot.rlen = static_cast<std::uint16_t>(data.size());
  slot.clen = static_cast<std::uint16_t>(packed.size());
  // The low 16 bits of the byte sum, and only for pictures under 32768 bytes: 1000 bytes of 200
  // sum to 200000, stored as 3392.
  slot.chk = data.size() < 32768 ? static_cast<std::uint16_t>(sum) : 0;
  slot.compressed = 1;
  slot.width = width;
  slot.height = height;
  library.insert(library.end(), packed.begin(), packed.end());
  out_ += Printf(" (Compressed Length = %u; Real Length = %u)\n", unsigned{slot.clen},
                 unsigned{slot.rlen});
}

int OriginalModel::FreeSlot() const {
  for (int s = 1; s <= 1024; ++s) {
    if (index_[static_cast<std::size_t>(s)].clen == 0) return s;
  }
  return 0;
}

// Each failure returns before anything is printed or the output parameters are touched.
bool OriginalModel::LoadBmp(const std::string& file, Bytes& data, std::uint16_t& width,
                            std::uint16_t& height) {
  std::string path = file;
  std::replace(path.begin(), path.end(), '\\', '/');
  const auto entry = files_.find(path);
  if (entry == files_.end()) return false;  // a directory, or nothing of that name
  const Bytes& bmp = entry->second;
  const auto size = static_cast<std::int64_t>(bmp.size());
  if (size < 14 || bmp[0] != 'B' || bmp[1] != 'M') return false;
  const auto offset = static_cast<std::int32_t>(U32At(bmp, 10));
  if (offset < 14) return false;
  const std::uint16_t span = static_cast<std::uint16_t>(offset - 14);
  if (14 + span > size || U32At(bmp, 14) != 40) return false;
  const std::uint16_t compression = U16At(bmp, 14 + 16);
  if (compression > 2) return false;
  const std::uint32_t size_field = U32At(bmp, 14 + 20);
  // A size field of zero means the pixels run to the end of the file.
  const std::int64_t image_size = size_field != 0 ? size_field : size - offset;
  // Room for the 40-byte header and 256 colours of 4 bytes. A shorter table leaves zeros, so the
  // absent colours count as black.
  Bytes info(1064);
  std::copy_n(bmp.begin() + 14, std::min<std::size_t>(span, 1064), info.begin());

  // The remapping of all 256 colours of the table, and of the pixel bytes.
  Bytes pixels(bmp.begin() + offset, bmp.begin() + offset + image_size);
  std::uint8_t map[256];
  for (int i = 0; i < 256; ++i) {
    const int b = info[40 + i * 4];
    const int g = info[40 + i * 4 + 1];
    const int r = info[40 + i * 4 + 2];
    int best = 32767;
    int fit = 0;
    int exact = -1;
    for (int c = 0; c < palette_count_; ++c) {
      // Distance is the sum of the channel differences: 10/20/30 against 12/20/29 gives 3. On a
      // tie the lower palette number wins, because only a smaller distance replaces the best.
      const int d = std::abs(palette_[c * 4 + 2] - r) + std::abs(palette_[c * 4 + 1] - g) +
                    std::abs(palette_[c * 4] - b);
      if (d == 0) {
        exact = c;
        break;
      }
      if (d < best) {
        best = d;
        fit = c;
      }
    }
    if (exact >= 0) {
      // Exact matches are silent. Otherwise the message depends on whether any pixel byte, row
      // padding included, uses the colour.
      map[i] = static_cast<std::uint8_t>(exact);
    } else if (std::find(pixels.begin(), pixels.end(), i) != pixels.end()) {
      out_ += Printf("**- Unable to MAP color #%d [%d/%d/%d]\n", i, r, g, b);
      out_ += Printf("    Mapped in best-fit #%d[%d/%d/%d]\n", fit, palette_[fit * 4 + 2],
                     palette_[fit * 4 + 1], palette_[fit * 4]);
      map[i] = static_cast<std::uint8_t>(fit);
    } else {
      out_ += Printf("**- Bogus color #%d(r=%d,g=%d,b=%d) remapped to black.\n", i, r, g, b);
      map[i] = 0;
    }
  }
  // Must wait until the whole map is built, because the search above looks for the original colour
  // numbers.
  for (std::uint8_t& p : pixels) p = map[p];
  width = static_cast<std::uint16_t>(U32At(info, 4));
  height = static_cast<std::uint16_t>(U32At(info, 8));
  // BMP rows are padded to a multiple of 4 bytes and the padding is kept: width 5 and height 3
  // give 24 bytes. Anything after that is dropped.
  const std::size_t picture_size = ((width + 3u) & ~3u) * std::size_t{height};
  data.assign(pixels.begin(), pixels.begin() + static_cast<std::ptrdiff_t>(picture_size));
  return true;
}

}  // namespace torvex::test
