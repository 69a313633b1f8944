/*
 * Drives the ADD command from command line to library file and checks the printed lines, the bytes
 * left in BMPUSER.RES and what EXTRACT and LIST make of them. Expected values come from one image
 * in memory: Sample builds it, WriteBmp turns it into the input file, PictureOf gives the bytes it
 * must become, and StoredLine predicts the printed line. Tests on the AddTest fixture start in a
 * directory of their own with a palette, and runs within one test share that directory, so a later
 * run sees the earlier one's library. The fault tests count the file operations of an undisturbed
 * run, then repeat it in a new directory with a fault at one operation after another. Libraries of
 * 2 GiB are read in parts, as loading one whole would take that much memory.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <string>

#include "app/program.h"
#include "library/commands.h"
#include "tests/bmp/bmp_writer.h"
#include "tests/support/test_support.h"

namespace torvex::library {
namespace {

using test::BmpKind;
using test::Bytes;
using test::IndexedImage;
using test::Rgb;
using test::TempDir;
using test::WriteBmp;

using test::GameColor;
using test::GamePaletteFile;

// A width by height image whose pixel (x, y) is game colour (x + 2 * y) % 5 * 10, plus runs.
IndexedImage Sample(int width, int height) {
  IndexedImage image{width, height, {}, {}};
  for (int j = 0; j < 5; ++j) image.colors.push_back(GameColor(j * 10));
  for (int y = 0; y < height; ++y) {
    // The left half of a row is index 1 throughout, which gives the packer runs; the right half
    // changes from pixel to pixel, which gives it literals. With a width of 13, x from 0 to 5 is
    // index 1, and row 0 goes on with 1, 2, 3, 4, 0, 1, 2.
    for (int x = 0; x < width; ++x) {
      image.indices.push_back(static_cast<std::uint8_t>(x < width / 2 ? 1 : (x + 2 * y) % 5));
    }
  }
  return image;
}

// The picture bytes an image must become: bottom row first, rows padded to 4 bytes with the
// game index of colour 0.
Bytes PictureOf(const IndexedImage& image) {
  Bytes out;
  // Rounds the width up to a multiple of 4: 13 becomes 16, so a 13 by 7 image gives 16 * 7 = 112
  // bytes.
  const int stride = (image.width + 3) & ~3;
  for (int row = image.height - 1; row >= 0; --row) {
    for (int x = 0; x < stride; ++x) {
      // Past the image's width the pad takes image index 0, and the next line maps it through the
      // colours as it does a pixel. The pad is therefore the game index of colour 0, which need
      // not be 0 for an image whose first colour is another one.
      std::uint8_t index = x < image.width ? image.At(x, row) : 0;
      out.push_back(image.colors[index].r);  // game entry i has red i
    }
  }
  return out;
}

std::size_t PackedLength(const Bytes& data) { return test::Packed(data).size(); }

// `verb` brings its own trailing space, as in "Adding ", and `data` is the unpacked picture: the
// packed length is worked out here.
std::string StoredLine(const std::string& verb, const std::string& name, const Bytes& data) {
  return verb + name + " (Compressed Length = " + std::to_string(PackedLength(data)) +
         "; Real Length = " + std::to_string(data.size()) + ")\n";
}

class AddTest : public ::testing::Test {
 protected:
  // The member `dir` is constructed before this body runs, so the palette can be written here. ADD
  // ends with run-time error 2 when the palette is missing.
  AddTest() { dir.Write("QARVGA.PAL", GamePaletteFile()); }
  test::RunResult Run(std::string_view command_line) {
    test::RunResult result = test::RunTorvex(dir, command_line);
    // rfind with position 0 can match only at the very start, so this checks a prefix. The banner
    // is then cut off, which lets the tests compare the command's own output exactly.
    EXPECT_EQ(result.out.rfind(test::BannerText(), 0), 0u);
    result.out.erase(0, test::BannerText().size());
    return result;
  }
  // Loads the whole file, so the tests with a library of 2 GiB or more read its index by other
  // means.
  Bytes Library() { return dir.Read("BMPUSER.RES"); }

  TempDir dir;
};

TEST_F(AddTest, IntoANewLibrary) {
  IndexedImage image = Sample(13, 7);
  const Bytes data = PictureOf(image);
  dir.Write("spider.bmp", WriteBmp(image, BmpKind::kIndexed8));
  test::RunResult run = Run("add spider.bmp");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, StoredLine("Adding ", "SPIDER", data));

  const Bytes file = Library();
  const LibraryIndex index = test::IndexOf(file);
  const IndexEntry& entry = index[1];
  EXPECT_EQ(entry.Name.view(), "SPIDER");
  // A library without pictures is 24600 bytes long, all of it index, so the first picture starts
  // right there.
  EXPECT_EQ(entry.Start, 24600);
  EXPECT_EQ(entry.Compressed, 1);
  EXPECT_EQ(entry.Width, 13);
  EXPECT_EQ(entry.Height, 7);
  EXPECT_EQ(entry.Rlen, data.size());
  EXPECT_EQ(entry.Clen, PackedLength(data));
  // Chk is the byte sum cut to 16 bits. These 112 bytes are at most 40 each, so the sum stays
  // below 4480 and the mask changes nothing here; ChecksumStopsAt32768Bytes has a sum that wraps.
  EXPECT_EQ(entry.Chk, std::accumulate(data.begin(), data.end(), 0u) & 0xFFFF);
  EXPECT_EQ(file.size(), 24600u + entry.Clen);
  EXPECT_EQ(index[0].Clen, 1);
  EXPECT_TRUE(index[2].Name.empty());
  // The backup belongs to a replacement, which removes an old picture; a plain addition leaves
  // none.
  EXPECT_FALSE(dir.Exists("BMPLIB.bak"));

  // What EXTRACT gives back is the picture, and LIST sums it.
  run = Run("EXTRACT SPIDER LIST");
  EXPECT_EQ(dir.Read("SPIDER.OUT"), data);
  // LIST sets the length right-aligned in 8 columns, so the number of spaces depends on how many
  // digits the packed length has.
  EXPECT_NE(run.out.find("  1  SPIDER      24600" +
                         std::string(8 - std::to_string(entry.Clen).size(), ' ') +
                         std::to_string(entry.Clen)),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("       1" + std::string(11, ' ')), std::string::npos);
}

// A replacement that a failed file operation stops says "Replacing SPIDER" when the new picture
// is in the library afterwards, or when the stop came while the new file was read (where the
// original tool had removed the old picture already); a removal that failed prints nothing of
// the line, as the original's came before it.
TEST_F(AddTest, AStoppedReplacementPrintsItsLineWhenTheOriginalWould) {
  // A first byte with its high bit set is a run: 84h repeats the next byte 4 times, which matches
  // rlen = 4. The new picture packs to other bytes, so comparing stored bytes tells the old one
  // from the new.
  const Bytes old_stored = {0x84, 3};
  const Bytes before = test::LibraryBytes({{.name = "ANT", .stored = {0x84, 1}, .rlen = 4},
                                           {.name = "SPIDER", .stored = old_stored, .rlen = 4}});
  const IndexedImage image = Sample(8, 3);
  dir.Write("SPIDER.BMP", WriteBmp(image, BmpKind::kIndexed8));
  dir.Write("BMPUSER.RES", before);
  // This run succeeds and replaces the picture in `dir`; it is made for its count of file
  // operations. The passes below need the library as it was before, hence a new directory for
  // each.
  const std::uint64_t operations = test::RunTorvex(dir, "ADD SPIDER.BMP").operations;
  std::map<std::string, int> stops;
  for (std::uint64_t k = 1; k <= operations; ++k) {
    TempDir fresh;
    fresh.Write("QARVGA.PAL", GamePaletteFile());
    fresh.Write("SPIDER.BMP", WriteBmp(image, BmpKind::kIndexed8));
    fresh.Write("BMPUSER.RES", before);
    dos::FileServices files(fresh.path(), fresh.path());
    files.SetDurable(false);
    dos::TestSeams seams;
    seams.InjectFault(k, dos::DosError::kDiskWriteError);
    files.Install(&seams);
    std::string out;
    std::string errors;
    dos::Console console(&out, &errors);
    app::RunServices platform{files, console};
    // Some faults do not stop the run. With exit code 0 there is no stopped replacement to judge,
    // so the pass is skipped.
    if (app::RunProgram(app::SplitCommandTail("ADD SPIDER.BMP"), platform) == 0) continue;
    SCOPED_TRACE("operation " + std::to_string(k) + "\n" + out + errors);
    const bool replaced =
        test::StoredPictures(fresh.Read("BMPUSER.RES")).at("SPIDER") != old_stored;
    // The report of the stop goes to the console's second stream, while the "Replacing" line goes
    // to the first; that is why the two are captured apart.
    const bool reading = errors.find("ADD stopped while reading it") != std::string::npos;
    const bool printed = out.find("Replacing SPIDER") != std::string::npos;
    EXPECT_EQ(printed, replaced || reading);
    // Counts the stops by kind, with `replaced` taking precedence over `reading`.
    ++stops[replaced ? "after the new picture was in" : reading ? "reading" : "removal"];
  }
  // All three kinds must have occurred. Without this the loop could pass although the faults never
  // reached one of the cases it is meant to cover.
  EXPECT_EQ(stops.size(), 3u);
}

TEST_F(AddTest, ReplacingSlotTwoOfFiveCompactsThenAppends) {
  std::vector<test::StoredPicture> pictures;
  const char* names[] = {"ANT", "SPIDER", "CAT", "DOG", "EEL"};
  for (int i = 0; i < 5; ++i) {
    Bytes stored(static_cast<std::size_t>(10 + i), static_cast<std::uint8_t>(i));
    // A first byte below 80h is a count of literal bytes that follow. DOG, with i = 3, is 13 bytes
    // long: a count of 12, then twelve bytes of value 3, which is what its EXTRACT must give
    // below.
    stored[0] = static_cast<std::uint8_t>(stored.size() - 1);  // one literal packet
    pictures.push_back({.name = names[i],
                        .stored = stored,
                        .rlen = static_cast<std::uint16_t>(stored.size() - 1),
                        .width = 1,
                        .height = 1});
  }
  const Bytes before = test::LibraryBytes(pictures);
  dir.Write("BMPUSER.RES", before);
  IndexedImage image = Sample(8, 3);
  const Bytes data = PictureOf(image);
  dir.Write("SPIDER.BMP", WriteBmp(image, BmpKind::kIndexed8));

  test::RunResult run = Run("ADD SPIDER.BMP LIST");
  const std::string clen = std::to_string(PackedLength(data));
  // Only the first line is compared here, as the listing of the same run follows it.
  EXPECT_EQ(run.out.substr(0, run.out.find('\n') + 1), StoredLine("Replacing ", "SPIDER", data));
  // In the run's own listing the four kept pictures are compacted in their old order and the
  // new one comes last, behind their bytes.
  EXPECT_NE(run.out.find("  1  ANT         24600      10       9       0\n"
                         "  2  CAT         24610      12      11       0\n"
                         "  3  DOG         24622      13      12       0\n"
                         "  4  EEL         24635      14      13       0\n"
                         "  5  SPIDER      24649" +
                         std::string(8 - clen.size(), ' ') + clen),
            std::string::npos)
      << run.out;
  // The backup is the library as it was before the replacement, byte for byte.
  EXPECT_EQ(dir.Read("BMPLIB.bak"), before);
  const Bytes file = Library();
  EXPECT_EQ(file.size(), 24649u + PackedLength(data));
  // A second run has to find the pictures through the index on disk, so this also checks what was
  // saved and not just what the first run held in memory.
  run = Run("EXTRACT SPIDER EXTRACT DOG");
  EXPECT_EQ(dir.Read("SPIDER.OUT"), data);
  EXPECT_EQ(dir.Read("DOG.OUT"), Bytes(12, 3));
}

TEST_F(AddTest, WildcardWithADirectoryPrefix) {
  std::filesystem::create_directory(dir / "pics");
  dir.Write("pics/ONE.bmp", WriteBmp(Sample(3, 3), BmpKind::kIndexed8));
  dir.Write("pics/two.BMP", WriteBmp(Sample(5, 2), BmpKind::kTrue24));
  dir.WriteText("pics/notes.txt", "not a picture");
  // The same directory is named in both slash styles and in another letter case, and both must
  // find the two files. The names stored are in capitals whatever the file's case: two.BMP becomes
  // TWO.
  for (const char* pattern : {"pics/*.bmp", "PICS\\*.BMP"}) {
    // Without this the second pattern would meet the pictures of the first and print "Replacing"
    // lines.
    std::filesystem::remove(dir / "BMPUSER.RES");
    test::RunResult run = Run(std::string("ADD ") + pattern);
    EXPECT_EQ(run.out, StoredLine("Adding ", "ONE", PictureOf(Sample(3, 3))) +
                           StoredLine("Adding ", "TWO", PictureOf(Sample(5, 2))))
        << pattern;
  }
  // Nothing matches, or a directory is mistyped: nothing at all is printed.
  for (const char* nothing : {"*.BMP", "NODIR\\*.BMP", "NODIR/ONE.BMP", "PICS\\NODIR\\*.*"}) {
    const test::RunResult run = Run(std::string("ADD ") + nothing);
    EXPECT_EQ(run.exit_code, 0) << nothing;
    EXPECT_EQ(run.out, "") << nothing;
  }
}

// A library already 2 GiB long takes no new picture: its index could not point at the bytes. The
// file stays as long as it was and its index names nothing new; a file is read only as far as its
// index, as the library is left sparse.
TEST_F(AddTest, ALibraryPastTheReachOfItsIndexTakesNoNewPicture) {
  dir.Write("BMPUSER.RES", test::LibraryBytes({test::UnpackedPicture("ANT", {1, 2, 3})}));
  constexpr std::uintmax_t kSize = std::uintmax_t{1} << 31;
  // 2^31 is one more than 2147483647, the largest value of a signed 32-bit field. Growing the file
  // adds zeros behind ANT's bytes without touching the index.
  std::filesystem::resize_file(dir / "BMPUSER.RES", kSize);
  dir.Write("NEW.BMP", WriteBmp(Sample(4, 4), BmpKind::kIndexed8));
  const test::RunResult run = Run("ADD NEW.BMP");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out,
            "Adding NEW: the picture would start at byte 2147483648 of the library, past the "
            "2147483647 its index can point at; not stored.\n");
  EXPECT_EQ(std::filesystem::file_size(dir / "BMPUSER.RES"), kSize);
  Bytes index(library::kIndexSize);
  std::ifstream(dir / "BMPUSER.RES", std::ios::binary)
      .read(reinterpret_cast<char*>(index.data()), static_cast<std::streamsize>(index.size()));
  const LibraryIndex saved = test::IndexOf(index);
  EXPECT_TRUE(library::FindSlot(saved, "ANT").has_value());
  EXPECT_FALSE(library::FindSlot(saved, "NEW").has_value());
  // No working file of the run may stay behind after the refusal.
  for (const std::string& name : dir.List()) EXPECT_EQ(name.find(".torvex-"), std::string::npos);
}

// On a file system without hard links (FAT) the new library's copy is renamed into place: the
// library is made whole and the copy does not stay beside it.
TEST_F(AddTest, IntoANewLibraryWhereTheDiskHasNoHardLinks) {
  dir.Write("SPIDER.BMP", WriteBmp(Sample(13, 7), BmpKind::kIndexed8));
  dos::TestSeams seams;
  seams.RefuseHardLinks();
  const test::RunResult run = test::RunTorvex(
      dir, "ADD SPIDER.BMP", [&](dos::FileServices& files) { files.Install(&seams); });
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(test::StoredPictures(Library()).at("SPIDER"), test::Packed(PictureOf(Sample(13, 7))));
  // The exact list proves that no copy is left. PAL.TXT is in it because ADD writes the palette
  // out as text.
  EXPECT_EQ(dir.List(),
            (std::vector<std::string>{"BMPUSER.RES", "PAL.TXT", "QARVGA.PAL", "SPIDER.BMP"}));
}

TEST_F(AddTest, ALongFileNameGivesItsFirstEightCharacters) {
  dir.Write("longfilename.bmp", WriteBmp(Sample(4, 4), BmpKind::kIndexed8));
  EXPECT_EQ(Run("ADD LONGFILENAME.BMP").out,
            StoredLine("Adding ", "LONGFILE", PictureOf(Sample(4, 4))));
  EXPECT_EQ(test::IndexOf(Library())[1].Name.view(), "LONGFILE");
}

TEST_F(AddTest, AFullLibraryTakesNoNewNameButStillReplaces) {
  std::vector<test::StoredPicture> pictures;
  // Fills all the slots: P0000 is in slot 1, P0005 in slot 6 and P1023 in the last one. Slot 0 is
  // the header and holds no picture.
  for (int i = 0; i < 1024; ++i) {
    char name[9];
    std::snprintf(name, sizeof name, "P%04d", i);
    pictures.push_back({.name = name, .stored = {0x81, 7}, .rlen = 1, .width = 1, .height = 1});
  }
  const Bytes before = test::LibraryBytes(pictures);
  dir.Write("BMPUSER.RES", before);
  // The new file would stop the run if it were read.
  test::BmpFile truncated{
      .width = 3, .height = 2, .colors = {GameColor(0)}, .pixels = Bytes(8, 0), .size_field = 1000};
  dir.Write("NEWPIC.BMP", test::EncodeBmp(truncated));
  test::RunResult run = Run("ADD NEWPIC.BMP");
  // The verb and name are printed before a slot is looked for, so the message follows them on the
  // same line.
  EXPECT_EQ(run.out, "Adding NEWPICNo available index.\n");
  EXPECT_EQ(Library().size(), before.size());
  EXPECT_FALSE(dir.Exists("BMPLIB.bak"));

  // The picture of the last slot and one of the first are replaced alike.
  for (const char* name : {"P1023", "P0005"}) {
    // The second character tells the two names apart: '1' in P1023 means the last slot, '0' in
    // P0005 means slot 6. On the second pass this also shows that replacing P1023 left the earlier
    // slots in place.
    ASSERT_EQ(std::string(test::IndexOf(Library())[name[1] == '1' ? kLastSlot : 6].Name.view()),
              name);
    dir.Write(std::string(name) + ".BMP", WriteBmp(Sample(4, 1), BmpKind::kIndexed8));
    run = Run(std::string("ADD ") + name + ".BMP");
    EXPECT_EQ(run.out, StoredLine("Replacing ", name, PictureOf(Sample(4, 1))));
    const LibraryIndex index = test::IndexOf(Library());
    auto slot = FindSlot(index, name);
    ASSERT_TRUE(slot.has_value()) << name;
    // The old pictures were 1 byte long unpacked and the new one is 4, so the length shows that
    // the slot describes the new picture.
    EXPECT_EQ(index[*slot].Rlen, 4) << name;
  }
}

TEST_F(AddTest, StarDotStarMeetsDotAndDotDotAndLosesNothing) {
  dir.Write("BMPUSER.RES",
            test::LibraryBytes(
                {{.name = "OLD", .stored = {0x81, 9}, .rlen = 1, .width = 1, .height = 1}}));
  std::filesystem::create_directory(dir / "sub");
  dir.Write("sub/a.bmp", WriteBmp(Sample(4, 2), BmpKind::kIndexed8));
  test::RunResult run = Run("ADD SUB\\*.* LIST");
  // "." and ".." have an empty name, which the first free slot carries, so they count as
  // replacements; neither reads as a picture and nothing is removed for them.
  EXPECT_EQ(run.out.substr(0, run.out.find("Num")),
            "Replacing Couldn't read bmp!\n"
            "Replacing Couldn't read bmp!\n" +
                StoredLine("Adding ", "A", PictureOf(Sample(4, 2))));
  EXPECT_FALSE(dir.Exists("BMPLIB.bak"));
  EXPECT_NE(run.out.find("  1  OLD         24600       2"), std::string::npos);
}

TEST_F(AddTest, AnUnreadableReplacementKeepsTheOldPicture) {
  const Bytes before = test::LibraryBytes(
      {{.name = "ANT", .stored = {0x81, 1}, .rlen = 1, .width = 1, .height = 1},
       {.name = "SPIDER", .stored = {0x82, 2}, .rlen = 2, .width = 2, .height = 1}});
  dir.Write("BMPUSER.RES", before);
  dir.WriteText("SPIDER.BMP", "this is no bitmap at all");
  test::RunResult run = Run("ADD SPIDER.BMP");
  // The file is read before the old picture is removed, so a file that fails to read costs
  // nothing: no backup is made and the old slot keeps its start.
  EXPECT_EQ(run.out, "Replacing SPIDERCouldn't read bmp!\n");
  EXPECT_FALSE(dir.Exists("BMPLIB.bak"));
  const LibraryIndex index = test::IndexOf(Library());
  EXPECT_EQ(index[2].Name.view(), "SPIDER");
  // ANT's two stored bytes lie before it: 24600 + 2 = 24602.
  EXPECT_EQ(index[2].Start, 24602);
  EXPECT_EQ(Library().size(), before.size());
  run = Run("EXTRACT SPIDER");
  EXPECT_EQ(dir.Read("SPIDER.OUT"), Bytes({2, 2}));
}

TEST_F(AddTest, EveryKindOfFileStoresTheSameBytes) {
  // Five colours fit even the 4-bit kind, so one image can be written in all five formats. The
  // width of 21 is no multiple of 4, so the rows need padding, to 24 bytes.
  IndexedImage image = Sample(21, 9);
  const std::pair<const char*, BmpKind> files[] = {{"P8", BmpKind::kIndexed8},
                                                   {"P24", BmpKind::kTrue24},
                                                   {"P4", BmpKind::kIndexed4},
                                                   {"PR8", BmpKind::kRle8},
                                                   {"POS2", BmpKind::kOs2Indexed8}};
  for (auto [name, kind] : files) dir.Write(std::string(name) + ".BMP", WriteBmp(image, kind));
  test::RunResult run = Run("ADD *.BMP EXTRACT P8 EXTRACT P24 EXTRACT P4 EXTRACT PR8 EXTRACT POS2");
  EXPECT_EQ(run.exit_code, 0);
  for (auto [name, kind] : files) {
    EXPECT_EQ(dir.Read(std::string(name) + ".OUT"), PictureOf(image)) << name;
  }
}

TEST_F(AddTest, PicturesOutsideTheBuffersAreRefusedAndNothingIsWritten) {
  IndexedImage wide = Sample(321, 200);  // rows of 324 bytes: 64800 in all
  IndexedImage empty = Sample(0, 5);
  dir.Write("WIDE.BMP", WriteBmp(wide, BmpKind::kIndexed8));
  dir.Write("EMPTY.BMP", WriteBmp(empty, BmpKind::kIndexed8));
  // The largest picture below 64 KB, and one of exactly 64 KB, which no picture block holds.
  dir.Write("LARGEST.BMP", WriteBmp(Sample(4, 16383), BmpKind::kIndexed8));
  dir.Write("SIXTY4K.BMP", WriteBmp(Sample(256, 256), BmpKind::kIndexed8));
  // There are two limits. A picture below 64 KB is read and then measured against 64000 bytes, as
  // 324 * 200 = 64800 and 4 * 16383 = 65532 are; 256 * 256 = 65536 already fails as unreadable,
  // with another message.
  test::RunResult run = Run("ADD WIDE.BMP ADD EMPTY.BMP ADD LARGEST.BMP ADD SIXTY4K.BMP");
  EXPECT_EQ(run.out,
            "Adding WIDE: the picture takes 64800 bytes, more than the 64000 a library picture "
            "may; not stored.\n"
            "Adding EMPTY: the picture has no pixels; not stored.\n"
            "Adding LARGEST: the picture takes 65532 bytes, more than the 64000 a library "
            "picture may; not stored.\n"
            "Adding SIXTY4KCouldn't read bmp!\n");
  // ADD creates the library even when it stores nothing, so the file is there with its bare index.
  EXPECT_EQ(Library().size(), 24600u);
  EXPECT_TRUE(test::IndexOf(Library())[1].Name.empty());
}

TEST_F(AddTest, AnIncompressiblePictureOf64000BytesIsStoredWhole) {
  IndexedImage image{320, 200, {}, {}};
  for (int j = 0; j < 256; ++j) image.colors.push_back(GameColor(j));
  // Neighbouring bytes differ throughout, also across rows: from the end of one row to the start
  // of the row above, the counter moves by 639, which is no multiple of 251. The packer therefore
  // finds no run.
  for (int i = 0; i < 320 * 200; ++i) image.indices.push_back(static_cast<std::uint8_t>(i % 251));
  const Bytes data = PictureOf(image);
  dir.Write("NOISE.BMP", WriteBmp(image, BmpKind::kIndexed8));
  test::RunResult run = Run("ADD NOISE.BMP EXTRACT NOISE");
  // A literal packet carries up to 127 bytes behind one count byte. 64000 bytes need 504 packets,
  // 503 full ones and one of 119, so 64000 + 504 = 64504: the packed form is longer than the
  // picture and must still be stored.
  EXPECT_EQ(run.out.substr(0, run.out.find('\n') + 1),
            "Adding NOISE (Compressed Length = 64504; Real Length = 64000)\n");
  const IndexEntry entry = test::IndexOf(Library())[1];
  EXPECT_EQ(entry.Clen, 64504);
  EXPECT_EQ(entry.Chk, 0);  // no sum from 32768 bytes on
  EXPECT_EQ(Library().size(), 24600u + 64504u);
  EXPECT_EQ(dir.Read("NOISE.OUT"), data);
}

TEST_F(AddTest, ChecksumStopsAt32768Bytes) {
  // 128 by 255 is 32640 bytes, summed; 128 by 256 is 32768, not.
  for (auto [height, summed] : {std::pair{255, true}, std::pair{256, false}}) {
    IndexedImage image = Sample(128, height);
    const Bytes data = PictureOf(image);
    dir.Write("C.BMP", WriteBmp(image, BmpKind::kIndexed8));
    std::filesystem::remove(dir / "BMPUSER.RES");
    Run("ADD C.BMP");
    // For a height of 255 the left 64 columns add 163200 and the right 64 add 326400, 489600 in
    // all; cut to 16 bits that is 30848. One more row reaches 32768 bytes and the field stays 0.
    EXPECT_EQ(test::IndexOf(Library())[1].Chk,
              summed ? std::accumulate(data.begin(), data.end(), 0u) & 0xFFFF : 0u);
  }
}

TEST(AddWordsTest, AddAsTheLastWordCreatesTheLibraryAndStops) {
  for (test::RunWay way : test::kBothWays) {
    SCOPED_TRACE(test::WayName(way));
    // This directory has no palette, which would end an ADD with exit code 2. Exit code 0 shows
    // that the missing word is noticed before the palette is read.
    TempDir dir;
    test::RunResult run = test::RunTorvexAs(way, dir, "LIST ADD");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(run.out.ends_with("\ninsufficient number of parameters\n")) << run.out;
    EXPECT_EQ(dir.Read("BMPUSER.RES").size(), 24600u);
  }
}

TEST_F(AddTest, ThePaletteIsReadForEachAddBeforeAnyFile) {
  dir.Write("A.BMP", WriteBmp(Sample(4, 1), BmpKind::kIndexed8));
  std::filesystem::remove(dir / "QARVGA.PAL");
  // No file matches, and yet the run ends with an error: the palette is read before the file name
  // is looked up.
  test::RunResult run = Run("ADD NOTHING.BMP");
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.out, "Run-time error 2: file not found.\n");

  // The second argument is the count the file declares, whatever number of colours is given.
  dir.Write("QARVGA.PAL", test::PaletteFile({{1, 1, 1}}, 0));
  run = Run("ADD A.BMP");
  EXPECT_EQ(run.out, "QARVGA.PAL declares 0 colours; a palette holds 1 to 256.\n");
  EXPECT_EQ(Library().size(), 24600u);

  dir.Write("QARVGA.PAL", GamePaletteFile());
  run = Run("ADD A.BMP ADD A.BMP");
  // 256 entries of 24 characters make one table. After two ADDs it is still one, so the text file
  // is written anew rather than extended.
  EXPECT_EQ(dir.Read("PAL.TXT").size(), 256u * 24);
  EXPECT_NE(run.out.find("Replacing A"), std::string::npos);
}

TEST_F(AddTest, FileTooSmallStopsButKeepsWhatTheRunStored) {
  dir.Write("A.BMP", WriteBmp(Sample(4, 1), BmpKind::kIndexed8));
  test::BmpFile truncated{
      .width = 3, .height = 2, .colors = {GameColor(0)}, .pixels = Bytes(8, 0), .size_field = 1000};
  dir.Write("B.BMP", test::EncodeBmp(truncated));
  test::RunResult run = Run("ADD A.BMP ADD B.BMP LIST");
  // The stop is not an error to the caller: the exit code is 0, but the LIST behind it is not
  // carried out, as the output below ends with the message.
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out,
            StoredLine("Adding ", "A", PictureOf(Sample(4, 1))) + "Adding BFile too small!\n");
  // The picture stored before the stop must be in the index on disk.
  EXPECT_EQ(test::IndexOf(Library())[1].Name.view(), "A");
}

TEST_F(AddTest, AFileThatIsNotThereIsReportedWithTwoBells) {
  std::string out;
  dos::FileServices files(dir.path(), dir.path());
  dos::Console console(&out);
  LibraryState library(files, console);
  bmp::GamePalette palette;
  // Calls AddPicture directly, without the command words around it, so there is no banner and no
  // palette file is read. The name is reported in capitals.
  AddPicture(library, palette, "c:nothere.bmp");
  AddPicture(library, palette, "");
  EXPECT_EQ(out, "File C:NOTHERE.BMP not found.\n\a\a");
}

// Standard output and the reports on standard error of one in-process run, banner left out.
struct ReportedRun {
  int exit_code = 0;
  std::string out;
  std::string errors;
};

ReportedRun RunWithReports(const TempDir& dir, std::string_view command_line) {
  dos::FileServices files(dir.path(), dir.path());
  // Declared before the console, which writes into its strings through the pointers it is given,
  // so that they outlive it.
  ReportedRun run;
  dos::Console console(&run.out, &run.errors);
  app::RunServices platform{files, console};
  const std::vector<std::string> words = app::SplitCommandTail(command_line);
  run.exit_code = app::RunProgram(words, platform);
  EXPECT_EQ(run.out.rfind(test::BannerText(), 0), 0u);
  run.out.erase(0, test::BannerText().size());
  return run;
}

// A name the index load refuses would leave a library that no later run can open: such a file is
// refused before anything is written, and the rest of the wildcard goes on.
TEST_F(AddTest, ANameTheIndexLoadRefusesIsNotAddedAndTheRestGoesOn) {
  struct Case {
    std::string file;
    std::string name;
    bool stored;
  };
  // The expected texts are put together in this order, so it must be the order in which the
  // wildcard takes the files. Capitals are made of plain letters only: the bytes C3h A9h stay as
  // they are. FFh is accepted and FEh is not, which fixes the upper end of the refused range.
  const Case cases[] = {{"ANT.BMP", "ANT", true},
                        {"caf\xc3\xa9.bmp", "CAF\xc3\xa9", false},
                        {"\x80X.bmp", "\x80X", false},
                        {"\xfe.bmp", "\xfe", false},
                        {"\xff.bmp", "\xff", true}};
  dir.Write("BMPUSER.RES", test::LibraryBytes({}));
  const IndexedImage image = Sample(5, 3);
  const Bytes data = PictureOf(image);
  std::string expected_out;
  std::string expected_errors;
  const std::string why =
      "the picture name holds bytes from 80h to FEh, which a library index "
      "refuses";
  for (const Case& c : cases) {
    dir.Write(c.file, WriteBmp(image, BmpKind::kIndexed8));
    if (c.stored) {
      expected_out += StoredLine("Adding ", c.name, data);
    } else {
      expected_out += "Adding " + c.name + ": " + why + "; not stored.\n";
      // A refusal is told twice: on standard output under the picture's name in capitals, on the
      // error stream under the file's name as it is on disk.
      expected_errors += "torvex: " + c.file + ": " + why + "; not added\n";
    }
  }
  const ReportedRun run = RunWithReports(dir, "ADD *.BMP");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, expected_out);
  EXPECT_EQ(run.errors, expected_errors);
  const auto stored = test::StoredPictures(Library());
  EXPECT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored.count("ANT"), 1u);
  EXPECT_EQ(stored.count("\xff"), 1u);

  // The next run opens the library, and a refused file alone changes no byte of it.
  const Bytes before = Library();
  const ReportedRun again = RunWithReports(dir, "ADD caf\xc3\xa9.bmp LIST");
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(again.out.find("Bad characters"), std::string::npos) << again.out;
  // The listing's total still counts two pictures, ANT and FFh.
  EXPECT_NE(again.out.find("\n       2  "), std::string::npos) << again.out;
  EXPECT_EQ(Library(), before);
}

// The first `count` bytes at `offset` of a file, read without reading the rest of it.
Bytes ReadAt(const std::filesystem::path& path, std::int64_t offset, std::size_t count) {
  Bytes bytes(count);
  std::ifstream in(path, std::ios::binary);
  in.seekg(offset);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
  // A read that ends early gives just the bytes it got, so a short file shows up as a shorter
  // result and not as trailing zeros.
  bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return bytes;
}

// Start is a signed 32-bit field: a picture appended to a library of 2 GiB or more (a padded or
// damaged file; sparse here) is refused with nothing written, rather than stored under a Start
// cut to 32 bits. A replacement compacts the library first, so it still fits.
TEST_F(AddTest, APictureThatWouldStartPast2GiBIsNotStored) {
  struct Case {
    std::int64_t size;
    const char* file;
    const char* name;
    bool stored;
  };
  constexpr std::int64_t k2GiB = std::int64_t{1} << 31;
  // The first two sizes lie on either side of the limit: 2147483647 can still be a Start, though
  // the picture then ends beyond it, and 2147483648 cannot. The size of 2^32 + 100 cut to 32 bits
  // would be 100, an offset that looks valid, so a check for a negative Start alone would miss it.
  const Case cases[] = {{k2GiB - 1, "NEW.BMP", "NEW", true},
                        {k2GiB, "NEW.BMP", "NEW", false},
                        {(std::int64_t{1} << 32) + 100, "NEW.BMP", "NEW", false},
                        {(std::int64_t{1} << 32) + 100, "ANT.BMP", "ANT", true}};
  const IndexedImage image = Sample(5, 3);
  const Bytes packed = test::Packed(PictureOf(image));
  dir.Write("NEW.BMP", WriteBmp(image, BmpKind::kIndexed8));
  dir.Write("ANT.BMP", WriteBmp(image, BmpKind::kIndexed8));
  const std::filesystem::path library = dir / "BMPUSER.RES";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " into " + std::to_string(c.size) + " bytes");
    std::filesystem::remove(dir / "BMPLIB.bak");
    dir.Write("BMPUSER.RES", test::LibraryBytes({{.name = "ANT", .stored = {0x81, 7}, .rlen = 1}}));
    std::filesystem::resize_file(library, static_cast<std::uintmax_t>(c.size));
    const Bytes index_before = ReadAt(library, 0, kIndexSize);
    const ReportedRun run = RunWithReports(dir, std::string("ADD ") + c.file);
    EXPECT_EQ(run.exit_code, 0) << run.out;
    if (!c.stored) {
      const std::string why = "the picture would start at byte " + std::to_string(c.size) +
                              " of the library, past the 2147483647 its index can point at";
      EXPECT_EQ(run.out, "Adding NEW: " + why + "; not stored.\n");
      EXPECT_EQ(run.errors, "torvex: NEW.BMP: " + why + "; not added\n");
      EXPECT_EQ(std::filesystem::file_size(library), static_cast<std::uintmax_t>(c.size));
      // Slot 0 is named at the end of every run; the slots are as they were.
      EXPECT_EQ(ReadAt(library, kEntrySize, kIndexSize - kEntrySize),
                Bytes(index_before.begin() + kEntrySize, index_before.end()));
      continue;
    }
    // One side has to be a std::string: comparing two `const char*` would compare addresses, not
    // text.
    const bool replacing = c.name == std::string("ANT");
    EXPECT_EQ(run.out, StoredLine(replacing ? "Replacing " : "Adding ", c.name, PictureOf(image)));
    EXPECT_EQ(run.errors, "");
    // The picture is where its slot says, whole.
    const LibraryIndex index = test::IndexOf(ReadAt(library, 0, kIndexSize));
    const std::optional<int> slot = FindSlot(index, c.name);
    ASSERT_TRUE(slot.has_value());
    const std::int64_t start = index[*slot].Start;
    // ANT is the sole picture, so once it is removed the compacted library is a bare index and its
    // replacement starts right behind it. A new picture starts at the old end of the file.
    EXPECT_EQ(start, replacing ? std::int64_t{kIndexSize} : c.size);
    EXPECT_EQ(ReadAt(library, start, packed.size()), packed);
  }
}

// name -> stored bytes of every picture whose bytes the file holds.
std::map<std::string, Bytes> StoredPictures(const Bytes& file) {
  std::map<std::string, Bytes> pictures;
  // A file too short for an index counts as holding no picture, so the index is never parsed from
  // fewer bytes than it needs.
  if (file.size() < kIndexSize) return pictures;
  const LibraryIndex index = test::IndexOf(file);
  for (int slot = 1; slot <= kLastSlot; ++slot) {
    const IndexEntry& entry = index[slot];
    // Added in 64 bits, as Start plus Clen can pass the range of 32.
    const std::int64_t end = std::int64_t{entry.Start} + entry.Clen;
    // Skips slots without stored bytes and those whose bytes are not wholly in the file. A picture
    // cut short thus counts as lost, which is what the fault test has to notice.
    if (entry.Clen == 0 || entry.Start < 0 || end > static_cast<std::int64_t>(file.size())) {
      continue;
    }
    pictures[std::string(entry.Name.view())] =
        Bytes(file.begin() + entry.Start, file.begin() + end);
  }
  return pictures;
}

TEST(AddFaultTest, NoFailingFileOperationLosesAPicture) {
  auto setup = [](const TempDir& dir) {
    dir.Write("QARVGA.PAL", GamePaletteFile());
    dir.Write("BMPUSER.RES",
              test::LibraryBytes({{.name = "ANT", .stored = {0x81, 1}, .rlen = 1},
                                  {.name = "SPIDER", .stored = {0x82, 2}, .rlen = 2}}));
    dir.Write("SPIDER.BMP", WriteBmp(Sample(6, 4), BmpKind::kIndexed8));
    dir.Write("NEW.BMP", WriteBmp(Sample(9, 3), BmpKind::kTrue24));
  };
  TempDir reference_dir;
  setup(reference_dir);
  // The run without faults gives both the number of operations to fail in turn and the stored
  // bytes a finished run must produce.
  const test::RunResult reference = test::RunTorvex(reference_dir, "ADD SPIDER.BMP ADD NEW.BMP");
  ASSERT_EQ(reference.exit_code, 0);
  const auto after = StoredPictures(reference_dir.Read("BMPUSER.RES"));
  ASSERT_EQ(after.size(), 3u);
  const Bytes old_spider = {0x82, 2};

  // Each operation is failed in two ways, the second time with the fault set as a short write.
  for (bool short_write : {false, true}) {
    for (std::uint64_t k = 1; k <= reference.operations; ++k) {
      TempDir dir;
      setup(dir);
      dos::TestSeams seams;
      seams.InjectFault(k, dos::DosError::kDiskWriteError, short_write);
      const test::RunResult run =
          test::RunTorvex(dir, "ADD SPIDER.BMP ADD NEW.BMP",
                          [&](dos::FileServices& files) { files.Install(&seams); });
      SCOPED_TRACE("operation " + std::to_string(k) + (short_write ? " short" : "") + "\n" +
                   run.out);
      // A fault either does not stop the run or ends it with 101, the run-time error for a disk
      // write; no other code is accepted.
      EXPECT_TRUE(run.exit_code == 0 || run.exit_code == 101);
      const Bytes file = dir.Read("BMPUSER.RES");
      const LibraryIndex index = test::IndexOf(file);
      for (int slot = 1; slot <= kLastSlot; ++slot) {
        // The index never names bytes the file does not hold.
        EXPECT_LE(std::int64_t{index[slot].Start} + index[slot].Clen,
                  static_cast<std::int64_t>(file.size()))
            << "slot " << slot;
      }
      const auto library = StoredPictures(file);
      const auto backup = StoredPictures(dir.Read("BMPLIB.bak"));
      // A picture counts as kept when the library or the backup holds it with exactly these bytes,
      // since a run stopped in the middle of a replacement may leave the old one in the backup
      // alone.
      auto holds = [&](const std::string& name, const Bytes& bytes) {
        auto in = [&](const std::map<std::string, Bytes>& pictures) {
          auto it = pictures.find(name);
          return it != pictures.end() && it->second == bytes;
        };
        return in(library) || in(backup);
      };
      EXPECT_TRUE(holds("ANT", {0x81, 1}));
      // SPIDER is being replaced, so the old or the new bytes will do, but one of them must be
      // whole.
      EXPECT_TRUE(holds("SPIDER", old_spider) || holds("SPIDER", after.at("SPIDER")));
      // The bracket matters: "Adding NEW" is printed before anything is stored, while the lengths
      // in brackets announce a stored picture. From then on NEW must be in the library itself, not
      // just in the backup.
      if (run.out.find("Adding NEW (") != std::string::npos) {
        EXPECT_EQ(library.count("NEW"), 1u);
        // `at` throws on a missing name; the guard lets the expectation above report it and the
        // loop go on.
        if (library.count("NEW") != 0) {
          EXPECT_EQ(library.at("NEW"), after.at("NEW"));
        }
      }
    }
  }
}

}  // namespace
}  // namespace torvex::library
