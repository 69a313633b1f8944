#pragma once

// A small model of what the original tool's library commands print and leave in a directory,
// written from its description and sharing no code with the program: the index record, the sort
// of the save, LIST's table, EXTRACT, the removal through BMPLIB.bak, ADD with its wildcard
// search, the reading of 8-bit Windows BMP files, the best-fit remapping and the packer.
//
// It covers the inputs the differential test makes: libraries kept by the tool (the taken slots
// 1 to n), uncompressed 8-bit BMP files with a full colour table, files that are not BMP files,
// and directories. The deviations the README lists that these runs can show are switched on by
// name; each changes what the model predicts in the way the README says.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace torvex::test {

enum class Deviation {
  // A removal leaves every index in the saved form: the rebuilt library holds its own, and the
  // file that becomes BMPLIB.bak gets the index of the run first when the run has changed it.
  kBackupIndexSaved,
  // A replacement reads the new file before it removes the old picture, so a file that cannot be
  // read leaves the library and BMPLIB.bak as they were.
  kReplacementReadsFirst,
  // "/" separates directories as "\" does, in ADD's argument and in DEL's.
  kSlashSeparates,
};

class OriginalModel {
 public:
  // `files`: the directory, by relative path; a directory is a name ending in "/".
  OriginalModel(std::map<std::string, std::vector<std::uint8_t>> files,
                std::set<Deviation> deviations);

  // One run over these words; returns what it prints after the banner.
  std::string Run(const std::vector<std::string>& words);

  const std::map<std::string, std::vector<std::uint8_t>>& files() const { return files_; }

 private:
  struct Slot {
    std::uint8_t length = 0;
    std::uint8_t chars[8] = {};
    std::int32_t start = 0;
    std::uint16_t clen = 0;
    std::uint16_t rlen = 0;
    std::uint16_t chk = 0;
    std::uint8_t compressed = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::string Name() const;
  };
  using Index = std::vector<Slot>;  // 1025 slots

  static Index Decode(const std::vector<std::uint8_t>& file);
  static std::vector<std::uint8_t> Encode(const Index& index);
  static void NameAndSort(Index& index);
  static void Sort(Index& index, int first, int last);
  static int FindSlot(const Index& index, const std::string& name);

  bool On(Deviation deviation) const { return deviations_.contains(deviation); }
  std::string NamePart(const std::string& path) const;
  void OpenLibrary();
  void SaveIndex();
  void List();
  void Extract(const std::string& argument);
  bool RemovePicture(const std::string& name);
  void AddFiles(const std::string& argument);
  void AddPicture(const std::string& file);
  int FreeSlot() const;

  // LoadBmp with the remapping: false when the file is not read. `data` is the picture.
  bool LoadBmp(const std::string& file, std::vector<std::uint8_t>& data, std::uint16_t& width,
               std::uint16_t& height);

  std::map<std::string, std::vector<std::uint8_t>> files_;
  std::set<Deviation> deviations_;
  std::string out_;
  std::string chosen_ = "BMPUSER.RES";
  std::string current_;
  Index index_;
  std::vector<std::uint8_t> palette_;  // 256 entries of blue, green, red, unused
  int palette_count_ = 0;
};

}  // namespace torvex::test
