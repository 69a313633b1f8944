/*
 * Starts the server program on a temporary directory, talks to it over HTTP or a bare socket, and
 * compares its answers with what the qarres and torvex commands give for the same library. The
 * fixture fills the directory, Served runs the process and supplies its port, token and page
 * headers, and some tests keep answers or reference files in further TempDirs. The library on disk
 * is the state that server, commands and tests share: its bytes are read before a request and
 * again after it to tell a change from a refusal. A test that runs several servers on one
 * directory stops each before the next starts.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "library/picture_data.h"
#include "tests/bmp/bmp_writer.h"
#include "tests/qarres/qarres_run.h"
#include "tests/serve/served.h"
#include "tests/support/library_files.h"

namespace torvex::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// What a sanitizer adds to a process's memory: AddressSanitizer keeps freed memory aside and both
// shadow all of it, so the memory bounds leave room for that in their builds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr long kSanitizerSlack = 1L << 20;
#else
// Counted in KiB, as PeakKiB() is: the sanitizer builds' 1L << 20 is therefore 1 GiB of room, and
// a plain build adds nothing to the bounds.
constexpr long kSanitizerSlack = 0;
#endif

// Copies pictures and palettes but no library, so a BMPUSER.RES in `dir` comes from what the
// caller does next. copy_file without options throws when the target exists, so `dir` must not
// hold these names yet.
void CopySamples(const TempDir& dir) {
  for (const auto& entry : std::filesystem::directory_iterator(TORVEX_SAMPLES_DIR)) {
    // extension() keeps the dot and the case, so a file ending in .bmp in small letters is passed
    // over.
    if (entry.path().extension() != ".BMP" && entry.path().extension() != ".PAL") continue;
    std::filesystem::copy_file(entry.path(), dir / entry.path().filename().string());
  }
}

// The sample pictures added to BMPUSER.RES by torvex, with the game palette beside them.
void SampleLibrary(const TempDir& dir) {
  // The files have to be in place before ADD runs, since '*.BMP' names what lies in the directory.
  CopySamples(dir);
  // ASSERT_EQ leaves this function alone, not the test. Called from SetUp(), it still stops the
  // test: googletest does not run the body after a fatal failure there.
  ASSERT_EQ(RunTorvexBinary(dir, "ADD '*.BMP'").exit_code, 0);
}

// A packed picture of `width` x `height` whose bytes are a pattern of `seed`.
StoredPicture PackedPicture(std::string name, int seed, std::uint16_t width, std::uint16_t height) {
  // Rows are padded to a multiple of four bytes: a width of 9 gives (9 + 3) & ~3 = 12, and a width
  // of 8 stays 8.
  const std::size_t stride = (width + 3u) & ~3u;
  Bytes data = PatternBytes(seed, stride * height);
  // Brings each byte into 0 to 6, so a picture uses at most seven palette indices whatever the
  // pattern holds.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(data[i] % 7);
  StoredPicture picture;
  picture.name = std::move(name);
  picture.stored = Packed(data);
  // rlen is the length before packing and has 16 bits, so stride * height must stay below 65536.
  // The largest picture FullLibrary() asks for is 47 x 27, which is 48 * 27 = 1296 bytes.
  picture.rlen = static_cast<std::uint16_t>(data.size());
  // The sum is taken over the unpacked bytes, row padding included, not over what Packed() made of
  // them.
  picture.chk = library::PictureChecksum(data);
  picture.width = width;
  picture.height = height;
  return picture;
}

// A library of `count` pictures of several sizes; by default all 1024 slots.
Bytes FullLibrary(int count = 1024) {
  std::vector<StoredPicture> pictures;
  // Widths run from 8 to 47 and heights from 4 to 27. Picture 45, for one, is 13 wide and 25 high,
  // which makes 16 * 25 = 400 bytes before packing.
  for (int i = 0; i < count; ++i) {
    char name[16];
    // Numbering starts at 0 while slots start at 1, so P0000 is the picture of slot 1.
    std::snprintf(name, sizeof name, "P%04d", i);
    pictures.push_back(PackedPicture(name, i, static_cast<std::uint16_t>(8 + i % 40),
                                     static_cast<std::uint16_t>(4 + i % 24)));
  }
  return LibraryBytes(pictures);
}

// The sample library with one picture's sum wrong and another's bytes past the end of the file.
Bytes DamagedLibrary(const Bytes& whole) {
  Bytes file = whole;
  // The index is decoded, changed and encoded again, so the damage sits in two well-formed entries
  // and the pictures' own bytes stay as they were.
  library::LibraryIndex index = IndexOf(file);
  // One more than the right sum is enough to make slot 2 disagree with its bytes.
  ++index[2].Chk;
  // Slot 3 now starts 100 bytes beyond the end, so no byte of it can be read.
  index[3].Start = static_cast<std::int32_t>(file.size()) + 100;
  std::vector<std::uint8_t> bytes = library::IndexBytes(index);
  // The index lies at the front of the file and keeps its size, so writing it over the first bytes
  // moves nothing behind it.
  std::copy(bytes.begin(), bytes.end(), file.begin());
  return file;
}

// Runs the schema check over answers saved in `dir`: each pair is a schema file's name and an
// answer's file name.
void ExpectValid(const TempDir& dir,
                 const std::vector<std::pair<std::string, std::string>>& pairs) {
  // The checker gets the schema directory and then one schema=answer argument for each pair. The
  // arguments stand in single quotes for the shell, so no path may hold a single quote.
  std::string command =
      "/usr/bin/python3 '" TORVEX_SERVE_TESTS "/check_answers.py' '" TORVEX_DOCS_DIR "/schemas'";
  for (const auto& [schema, answer] : pairs) {
    command += " '" + schema + "=" + (dir / answer).string() + "'";
  }
  // Both output streams go to a file, so that a failed check can show the checker's report as the
  // test's message.
  command += " > '" + (dir / "schema-check.txt").string() + "' 2>&1";
  // std::system gives a wait status, not an exit code; it is 0 when the shell and the checker
  // ended normally with 0.
  const int status = std::system(command.c_str());
  const Bytes report = dir.Read("schema-check.txt");
  EXPECT_EQ(status, 0) << std::string(report.begin(), report.end());
}

// A request that got no response becomes an empty string, so a HasSubstr check on it fails in the
// ordinary way instead of an empty Result being dereferenced.
std::string Text(const httplib::Result& result) { return result ? result->body : std::string(); }

// googletest makes a new fixture object for each test, so no test sees another's changes to the
// library. A Served declared in a test's body is destroyed before `dir`, so the directory outlives
// its server.
class ServeTest : public ::testing::Test {
 protected:
  void SetUp() override { SampleLibrary(dir); }
  TempDir dir;
};

// Asks for one answer of each kind, saves them and has one run of the checker look at them
// together; the later checks are about what the answers say.
TEST_F(ServeTest, EveryJsonAnswerValidatesAgainstItsSchema) {
  const Bytes samples = dir.Read("BMPUSER.RES");
  dir.Write("FULL.RES", FullLibrary());
  dir.Write("damaged.res", DamagedLibrary(samples));
  // 100 bytes are too few for an index, which is the case the "short-index" check below looks for.
  dir.Write("SHORT.RES", Bytes(100, 1));
  Served served(dir.path());
  ASSERT_TRUE(served.started()) << served.Errors();
  httplib::Client client = served.Client();
  // A directory apart from the served one, so that saved answers do not turn up among the files
  // the server looks at.
  const TempDir answers;
  std::vector<std::pair<std::string, std::string>> checks;
  // The ASSERT leaves the lambda before anything is noted in `checks`, so the schema check is not
  // given a file that was not written. The nine calls below make answer0.json to answer8.json.
  auto save = [&](const std::string& schema, const std::string& path, int status = 200) {
    const httplib::Result result = client.Get(path);
    ASSERT_TRUE(result) << path;
    EXPECT_EQ(result->status, status) << path << ": " << result->body;
    EXPECT_EQ(result->get_header_value("Content-Type"), "application/json; charset=utf-8") << path;
    const std::string name = "answer" + std::to_string(checks.size()) + ".json";
    answers.WriteText(name, result->body);
    checks.emplace_back(schema, name);
  };
  save("libraries.schema.json", "/api/libraries");
  // Damaged and short libraries are asked for with the default status of 200: they are described,
  // not refused.
  for (const char* library : {"BMPUSER.RES", "FULL.RES", "damaged.res", "SHORT.RES"}) {
    save("library.schema.json", std::string("/api/libraries/") + library);
  }
  save("screens.schema.json", "/api/screens");
  save("palette.schema.json", "/api/palette");
  save("error.schema.json", "/api/libraries/NONE.RES", 404);
  // An adapter name the server does not know is the request's own error, hence 400 and not 404.
  save("error.schema.json", "/api/libraries/BMPUSER.RES/pictures/1/screen.png?adapter=x", 400);
  ExpectValid(answers, checks);

  // The damaged library is served as far as it reads, with what is wrong with it.
  const std::string damaged = Text(client.Get("/api/libraries/damaged.res"));
  // Slot 2's sum gives the "checksum" finding and slot 3's start the "outside-file" one, as
  // DamagedLibrary() set them.
  EXPECT_THAT(damaged, HasSubstr("\"kind\": \"checksum\""));
  EXPECT_THAT(damaged, HasSubstr("\"kind\": \"outside-file\""));
  EXPECT_THAT(damaged, HasSubstr("\"whole\": false"));
  EXPECT_THAT(Text(client.Get("/api/libraries/SHORT.RES")), HasSubstr("\"short-index\""));
  // Each library's pictures are those qarres ls --json gives, whole or not.
  for (const char* library : {"BMPUSER.RES", "FULL.RES", "damaged.res"}) {
    const std::string ls = RunQarres(dir, std::string("ls --json ") + library).out;
    const std::string served_json = Text(client.Get(std::string("/api/libraries/") + library));
    // What comes before the pictures differs between the two, so both are cut at the same key and
    // compared to the end. If either lacks the key, substr throws and the test fails.
    EXPECT_EQ(served_json.substr(served_json.find("\"pictures\": [")),
              ls.substr(ls.find("\"pictures\": [")))
        << library;
  }
  const std::string listing = Text(client.Get("/api/libraries"));
  // A library has a target when a torvex option selects it: /USER does so for BMPUSER.RES, and
  // FULL.RES has none.
  EXPECT_THAT(listing, HasSubstr("\"file\": \"FULL.RES\", \"target\": null, \"pictures\": 1024"));
  EXPECT_THAT(listing, HasSubstr("\"file\": \"BMPUSER.RES\", \"target\": \"/USER\""));
  // A browser takes brotli, which the HTTP library would spend a third of a second on for the
  // 1024 pictures: the answer goes as it is.
  httplib::Client browser = served.Client();
  // Leaves the body as it came over the wire; the client would otherwise unpack a compressed
  // answer itself.
  browser.set_decompress(false);
  const httplib::Result full =
      browser.Get("/api/libraries/FULL.RES", {{"Accept-Encoding", "gzip, deflate, br, zstd"}});
  ASSERT_TRUE(full);
  // get_header_value gives an empty string when the header is not there, which is how an answer
  // sent as it is looks.
  EXPECT_EQ(full->get_header_value("Content-Encoding"), "");
}

// The five names hold markup, a quote with a backslash, control bytes, bytes that are no UTF-8 and
// a closing tag: each breaks a different shortcut in writing JSON.
TEST_F(ServeTest, NamesOfAnyBytesComeBackExactlyThroughJson) {
  const std::vector<std::string> names = {"<script>", "a\"b'c\\", std::string("\x01\x1f\x7f", 3),
                                          "\xff\x80\xe9", "</p>&amp"};
  std::vector<StoredPicture> pictures;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // At 8 x 2 a picture has 16 bytes; the size does not matter here, only the name.
    pictures.push_back(PackedPicture(names[i], static_cast<int>(i), 8, 2));
  }
  dir.Write("NAMES.RES", LibraryBytes(pictures));
  Served served(dir.path());
  ASSERT_TRUE(served.started()) << served.Errors();
  dir.WriteText("names.json", Text(served.Client().Get("/api/libraries/NAMES.RES")));
  // Decoded by a JSON parser of its own, each name comes back as its bytes and as ls shows it.
  const std::string command =
      "/usr/bin/python3 -c 'import json,sys; "
      "d=json.load(open(sys.argv[1])); "
      "print(\"\\n\".join(p[\"name_hex\"]+\" \"+p[\"name\"] for p in "
      "d[\"pictures\"]))' '" +
      (dir / "names.json").string() + "' > '" + (dir / "names.txt").string() + "'";
  // Python ends with an error when the answer does not parse, so this also shows that the whole
  // answer is JSON.
  ASSERT_EQ(std::system(command.c_str()), 0);
  const Bytes decoded = dir.Read("names.txt");
  EXPECT_EQ(std::string(decoded.begin(), decoded.end()),
            "3c7363726970743e <script>\n"
            "61226227635c a\"b'c\\x5C\n"
            "011f7f \\x01\\x1F\\x7F\n"
            "ff80e9 \\xFF\\x80\\xE9\n"
            "3c2f703e26616d70 </p>&amp\n");
}

// Every file the server hands out is the one the command line writes, byte for byte.
TEST_F(ServeTest, PicturesAndFilesAreTheBytesTheCommandsWrite) {
  // The references are all made by commands before the server starts, and the library is not
  // changed afterwards, so both sides work from the same bytes.
  dir.Write("FULL.RES", FullLibrary());
  ASSERT_EQ(RunQarres(dir, "export BMPUSER.RES -o user").exit_code, 0);
  ASSERT_EQ(RunQarres(dir, "export BMPUSER.RES --scale 3 -o user3").exit_code, 0);
  ASSERT_EQ(RunQarres(dir, "export BMPUSER.RES --format bmp -o userbmp").exit_code, 0);
  ASSERT_EQ(RunQarres(dir, "export FULL.RES -o full").exit_code, 0);
  ASSERT_EQ(RunQarres(dir, "sheet BMPUSER.RES -o sheet.png").exit_code, 0);
  ASSERT_EQ(RunQarres(dir, "palette -o palette.gpl").exit_code, 0);
  ASSERT_EQ(RunQarres(dir, "palette -o palette.png").exit_code, 0);
  ASSERT_EQ(RunQarres(dir, "export BMPUSER.RES -o user.zip").exit_code, 0);
  Served served(dir.path());
  ASSERT_TRUE(served.started()) << served.Errors();
  httplib::Client client = served.Client();
  struct Library {
    std::string file;
    std::vector<std::pair<std::string, std::string>> exported;  // URL suffix, exported file
  };
  // The indexes tell which slots are filled and under what name a command exported each.
  const library::LibraryIndex user = IndexOf(dir.Read("BMPUSER.RES"));
  const library::LibraryIndex full = IndexOf(dir.Read("FULL.RES"));
  int checked = 0;
  // Each tuple joins a library, a pointer to its index and pairs of a URL suffix and a pattern;
  // the %s in a pattern takes the picture's name. The server addresses pictures by slot and the
  // export by name, and the index links the two.
  for (const auto& [library, index, folders] :
       {std::tuple{
            "BMPUSER.RES", &user,
            std::vector<std::pair<std::string, std::string>>{{".png", "user/%s.png"},
                                                             {".png?scale=3", "user3/%s.png"},
                                                             {".bmp", "userbmp/%s.bmp"}}},
        std::tuple{"FULL.RES", &full,
                   std::vector<std::pair<std::string, std::string>>{{".png", "full/%s.png"}}}}) {
    for (int slot = 1; slot <= library::kLastSlot; ++slot) {
      const library::IndexEntry& entry = (*index)[static_cast<std::size_t>(slot)];
      // A stored length of 0 marks an empty slot, for which no file was exported.
      if (entry.Clen == 0) continue;
      const std::string name(entry.Name.view());
      for (const auto& [suffix, pattern] : folders) {
        const std::string url =
            std::string("/api/libraries/") + library + "/pictures/" + std::to_string(slot) + suffix;
        char exported[64];
        std::snprintf(exported, sizeof exported, pattern.c_str(), name.c_str());
        const httplib::Result result = client.Get(url);
        ASSERT_TRUE(result) << url;
        // Fatal, so that a server that fails does not add a message for each of the thousand
        // pictures still to come.
        ASSERT_EQ(result->status, 200) << url << result->body;
        EXPECT_EQ(BodyBytes(result), dir.Read(exported)) << url;
        ++checked;
      }
    }
  }
  // Twelve samples in three forms and 1024 pictures in one make 1060. Without the count, an index
  // read as empty would let the loops pass with nothing compared.
  EXPECT_EQ(checked, 12 * 3 + 1024);
  // A thumbnail is the picture at the largest scale that fits its box.
  const httplib::Result thumb =
      client.Get("/api/libraries/BMPUSER.RES/pictures/3/thumb.png?box=100");
  ASSERT_TRUE(thumb);
  // 31 * 3 = 93 fits into 100 and 31 * 4 = 124 does not, so the scale is 3 and the bytes can be
  // compared with the export made by --scale 3.
  EXPECT_EQ(thumb->get_header_value("X-Scale"), "3");  // GEM is 31x31
  EXPECT_EQ(BodyBytes(thumb), dir.Read("user3/GEM.png"));
  for (const auto& [url, file] : std::vector<std::pair<std::string, std::string>>{
           {"/api/libraries/BMPUSER.RES/sheet.png", "sheet.png"},
           {"/api/palette.gpl", "palette.gpl"},
           {"/api/palette.png", "palette.png"},
           {"/api/libraries/BMPUSER.RES/export.zip", "user.zip"}}) {
    EXPECT_EQ(BodyBytes(client.Get(url)), dir.Read(file)) << url;
  }
  // The screen SHOW draws, as the page torvex writes when there is no window.
  ASSERT_EQ(RunTorvexBinary(dir, "SHOW GEM", "DISPLAY= ").exit_code, 0);
  EXPECT_EQ(BodyBytes(client.Get("/api/libraries/BMPUSER.RES/pictures/3/screen.png")),
            dir.Read("TORVEX01.PNG"));
  // Both SHOW runs write TORVEX01.PNG, so the first screen has to be compared before this run
  // replaces it.
  ASSERT_EQ(RunTorvexBinary(dir, "/640 SHOW GEM", "DISPLAY= TORVEX_PC_ADAPTER=trident").exit_code,
            0);
  // The query says what the command was told by other means: adapter= stands for TORVEX_PC_ADAPTER
  // and mode= for /640.
  EXPECT_EQ(BodyBytes(client.Get(
                "/api/libraries/BMPUSER.RES/pictures/3/screen.png?adapter=trident&mode=640x480")),
            dir.Read("TORVEX01.PNG"));
  const httplib::Result ega =
      client.Get("/api/libraries/BMPUSER.RES/pictures/3/screen.png?adapter=ega");
  ASSERT_TRUE(ega);
  // The adapter is a known one that cannot show the mode, which is 422; a name that is no adapter
  // at all gets 400.
  EXPECT_EQ(ega->status, 422);
  EXPECT_THAT(ega->body, HasSubstr("unable to initialize 800x600 graphics"));
  // A picture not changed since is not sent again.
  const httplib::Result first = client.Get("/api/libraries/FULL.RES/pictures/7.png");
  const httplib::Result again = client.Get("/api/libraries/FULL.RES/pictures/7.png",
                                           {{"If-None-Match", first->get_header_value("ETag")}});
  // The second request carries the ETag of the first, and the file has not changed between them.
  EXPECT_EQ(again->status, 304);
  // Slots run from 1 to 1024, so 0 and 1025 do not exist, and 500 exists but is empty in a library
  // of twelve pictures. A scale or box out of range is 400, as the picture itself is there.
  for (const auto& [url, status] : std::vector<std::pair<std::string, int>>{
           {"/api/libraries/BMPUSER.RES/pictures/0.png", 404},
           {"/api/libraries/BMPUSER.RES/pictures/1025.png", 404},
           {"/api/libraries/BMPUSER.RES/pictures/500.png", 404},
           {"/api/libraries/BMPUSER.RES/pictures/1.png?scale=17", 400},
           {"/api/libraries/BMPUSER.RES/pictures/1/thumb.png?box=8", 400}}) {
    const httplib::Result result = client.Get(url);
    ASSERT_TRUE(result) << url;
    EXPECT_EQ(result->status, status) << url;
  }
}

// Decodes up to the first character that is no base64 digit, which is how the = padding ends it;
// bits left over then are dropped. An empty text gives no bytes.
Bytes FromBase64(std::string_view text) {
  constexpr std::string_view kDigits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  Bytes bytes;
  std::uint32_t group = 0;
  int bits = 0;
  for (const char c : text) {
    const std::size_t value = kDigits.find(c);
    if (value == std::string_view::npos) break;
    // Each digit adds six bits at the low end. For "TWE=", T and W are 19 and 22, so group is 19 *
    // 64 + 22 = 1238 with 12 bits; 1238 >> 4 = 77 is 'M', and 4 bits wait for the next digit.
    group = group << 6 | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // The cast keeps the low eight bits. Bits already handed out stay above them in `group` and
      // are shifted off in time, so it needs no masking.
      bytes.push_back(static_cast<std::uint8_t>(group >> bits));
    }
  }
  return bytes;
}

// The previews' PNGs, in order, from a preview answer.
std::vector<Bytes> PreviewPngs(const std::string& answer) {
  std::vector<Bytes> pngs;
  constexpr std::string_view kStart = "\"png\": \"data:image/png;base64,";
  // Refused files have no such key, so the result has one entry for each accepted file, in the
  // order of the answer. The search goes on one character further, as the key cannot begin inside
  // itself.
  for (std::size_t at = answer.find(kStart); at != std::string::npos;
       at = answer.find(kStart, at + 1)) {
    // The data ends at the next quote, a character that base64 does not use.
    const std::size_t from = at + kStart.size();
    pngs.push_back(
        FromBase64(std::string_view(answer).substr(from, answer.find('"', from) - from)));
  }
  return pngs;
}

// The same five files go through qarres import in one directory and through the server in another,
// and the two libraries must be equal byte for byte. Between them they cover a new picture,
// inexact colours, a replacement, a broken file and one too large.
TEST_F(ServeTest, PreviewThenStoreGivesTheLibraryThatImportGives) {
  const std::vector<Rgb> palette = SamplePaletteColors();
  IndexedImage exact{.width = 20, .height = 7, .indices = {}, .colors = palette};
  // Indices 0 to 49 of the library's own palette, so no colour has to be approximated and
  // "inexact" stays empty.
  for (int i = 0; i < 20 * 7; ++i) exact.indices.push_back(static_cast<std::uint8_t>(i % 50));
  Bytes odd_rgba;
  for (int i = 0; i < 9 * 5; ++i) {
    // Red runs from 1 to 44 * 5 + 1 = 221 and so stays within a byte. The first pixel, (1, 3,
    // 250), is the colour looked for in the list of inexact ones below.
    odd_rgba.insert(odd_rgba.end(), {static_cast<std::uint8_t>(i * 5 + 1), 3, 250, 255});
  }
  IndexedImage large{.width = 400, .height = 300, .indices = {}, .colors = palette};
  // 400 * 300 is 120000 bytes, above the limit of 64000 that the preview reports.
  large.indices.assign(400 * 300, 1);
  const std::vector<std::pair<std::string, Bytes>> files = {
      {"HERO.png", PngFile(exact)},  {"odd-colours.png", RgbaPng(9, 5, odd_rgba)},
      {"GEM.png", PngFile(exact)},   {"broken.png", Bytes{0x89, 'P', 'N', 'G', 1, 2, 3}},
      {"LARGE.png", PngFile(large)},
  };
  const TempDir reference;
  // The copy is taken before the server changes the library, so both imports start from the same
  // bytes.
  reference.Write("BMPUSER.RES", dir.Read("BMPUSER.RES"));
  reference.Write("QARVGA.PAL", dir.Read("QARVGA.PAL"));
  std::string arguments;
  for (const auto& [name, bytes] : files) {
    reference.Write(name, bytes);
    arguments += " '" + name + "'";
  }
  // Two of the five files are refused here too, so the test rests on the library that results and
  // not on this exit code.
  RunQarres(reference, "import BMPUSER.RES" + arguments);

  Served served(dir.path());
  ASSERT_TRUE(served.started()) << served.Errors();
  httplib::Client client = served.Client();
  httplib::MultipartFormDataItems items;
  for (const auto& [name, bytes] : files) {
    // The items go in the order of the command's arguments. New pictures take slots in that order,
    // so another order would give a different library.
    items.push_back({"file", std::string(bytes.begin(), bytes.end()), name, "image/png"});
  }
  const Bytes before = dir.Read("BMPUSER.RES");
  // PageHeaders() goes with the request because a preview is held to the same checks as a change,
  // though it writes nothing.
  const httplib::Result preview =
      client.Post("/api/libraries/BMPUSER.RES/preview", served.PageHeaders(), items);
  ASSERT_TRUE(preview);
  ASSERT_EQ(preview->status, 200) << preview->body;
  EXPECT_EQ(dir.Read("BMPUSER.RES"), before) << "a preview writes nothing";
  const TempDir answers;
  answers.WriteText("preview.json", preview->body);
  const std::string& text = preview->body;
  // 20 * 7 = 140 bytes, with no padding as 20 is a multiple of four.
  EXPECT_THAT(text, HasSubstr("\"file\": \"HERO.png\", \"accepted\": true, \"name\": \"HERO\", "
                              "\"name_hex\": \"4845524f\", \"width\": 20, \"height\": 7, "
                              "\"bytes\": 140, \"limit\": 64000, \"inexact\": [], "
                              "\"replaces\": null"));
  EXPECT_THAT(text, HasSubstr("\"file\": \"GEM.png\", \"accepted\": true"));
  // GEM.png has the name of the sample in slot 3, so it is announced as a replacement and not as a
  // new picture.
  EXPECT_THAT(text, HasSubstr("\"replaces\": {\"slot\": 3, \"name\": \"GEM\""));
  // The file's name is put in capitals and cut to eight characters: odd-colours becomes ODD-COLO.
  EXPECT_THAT(text, HasSubstr("\"file\": \"odd-colours.png\", \"accepted\": true, \"name\": "
                              "\"ODD-COLO\""));
  EXPECT_THAT(text, HasSubstr("{\"rgb\": [1, 3, 250], \"index\": "));
  EXPECT_THAT(text, HasSubstr("\"file\": \"broken.png\", \"accepted\": false, \"reason\": "));
  EXPECT_THAT(text, HasSubstr("\"file\": \"LARGE.png\", \"accepted\": false, \"reason\": "));

  // The very items of the preview are sent again; the server is not asked to remember anything
  // from it.
  const httplib::Result stored =
      client.Post("/api/libraries/BMPUSER.RES/import", served.PageHeaders(), items);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->status, 200) << stored->body;
  answers.WriteText("import.json", stored->body);
  ExpectValid(answers,
              {{"previews.schema.json", "preview.json"}, {"import.schema.json", "import.json"}});
  EXPECT_EQ(dir.Read("BMPUSER.RES"), reference.Read("BMPUSER.RES"));
  EXPECT_THAT(stored->body, HasSubstr("{\"file\": \"GEM.png\", \"slot\": 3, \"name\": \"GEM\", "
                                      "\"name_hex\": \"47454d\", \"replaced\": true}"));
  EXPECT_THAT(stored->body, HasSubstr("\"refused\": [{\"file\": \"broken.png\", \"reason\": "));

  // The preview showed each picture as it is now stored.
  const std::vector<Bytes> pngs = PreviewPngs(text);
  // Five files less the broken one and the large one.
  ASSERT_EQ(pngs.size(), 3u);
  const library::LibraryIndex index = IndexOf(dir.Read("BMPUSER.RES"));
  // In the order of the upload, which is the order PreviewPngs() returns the pictures in.
  const std::vector<std::string> names = {"HERO", "ODD-COLO", "GEM"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::optional<int> slot = library::FindSlot(index, names[i]);
    ASSERT_TRUE(slot) << names[i];
    // The slot is looked up by name, since GEM kept slot 3 while the other two were added.
    EXPECT_EQ(BodyBytes(client.Get("/api/libraries/BMPUSER.RES/pictures/" + std::to_string(*slot) +
                                   ".png")),
              pngs[i])
        << names[i];
  }

  // A name given for one file is the name it is stored under, as --name gives it.
  reference.Write("one.png", PngFile(exact));
  // The reference directory takes the same second step. Its library equals the server's by now, so
  // comparing whole files still works.
  RunQarres(reference, "import BMPUSER.RES one.png --name 'a<b>'");
  // The content is HERO.png's, made from the same image as one.png. The extra part called "name"
  // plays the role of --name.
  httplib::MultipartFormDataItems named = {
      {"file", std::string(files[0].second.begin(), files[0].second.end()), "one.png", ""},
      {"name", "a<b>", "", ""}};
  const httplib::Result renamed =
      client.Post("/api/libraries/BMPUSER.RES/import", served.PageHeaders(), named);
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->status, 200) << renamed->body;
  EXPECT_EQ(dir.Read("BMPUSER.RES"), reference.Read("BMPUSER.RES"));
}

// What a client that keeps sending got back: the answer's first line, and how much of the body
// it sent before the answer came or the server closed the connection.
struct Flood {
  // Stays empty when no connection was made or no answer came.
  std::string status_line;
  // Counts the pieces and not the head. Bytes the kernel has buffered count as sent even if the
  // server has not read them, so the tests' bounds lie above the server's own caps.
  std::size_t sent = 0;
};

// Sends `head`, then `piece` again and again, up to `limit` bytes, reading the answer as soon as
// there is one.
Flood SendEndlessly(int port, const std::string& head, const std::string& piece,
                    std::size_t limit) {
  // Sending and reading share one loop because the answer is expected in the middle of the upload:
  // a client that sent everything first would not notice when it came.
  Flood flood;
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(sock);
    return flood;
  }
  (void)::send(sock, head.data(), head.size(), MSG_NOSIGNAL);
  std::string answer;
  // Ends the loop even when the server neither answers nor closes the connection.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    // Once `limit` bytes are out, it waits just for the answer; asking for POLLOUT then would make
    // poll return at once, again and again.
    const short events = flood.sent < limit ? POLLIN | POLLOUT : POLLIN;
    pollfd ready{.fd = sock, .events = events, .revents = 0};
    // A wait of at most 100 ms brings the loop back to its deadline when nothing happens.
    if (::poll(&ready, 1, 100) <= 0) continue;
    // A hang-up or an error goes through recv as well, so an answer sent just before the close is
    // still picked up.
    if ((ready.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      char buffer[512];
      const ssize_t got = ::recv(sock, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got > 0) answer.append(buffer, static_cast<std::size_t>(got));
      // The first line is all that is wanted, so the loop ends with it, or when there is nothing
      // more to read.
      if (got <= 0 || answer.find("\r\n") != std::string::npos) break;
    }
    if ((ready.revents & POLLOUT) != 0) {
      // MSG_NOSIGNAL turns a closed connection into an error instead of a SIGPIPE that would end
      // the test program. MSG_DONTWAIT keeps a full buffer from blocking the loop while an answer
      // waits.
      const ssize_t put = ::send(sock, piece.data(), piece.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      // EAGAIN means that the buffer is full for now; other errors mean that the connection is
      // gone.
      if (put < 0 && errno != EAGAIN) break;
      if (put > 0) flood.sent += static_cast<std::size_t>(put);
    }
  }
  ::close(sock);
  // With no line end in the answer, find gives npos and substr takes all there is.
  flood.status_line = answer.substr(0, answer.find("\r\n"));
  return flood;
}

// An upload past the caps is refused while it comes, not once it has been read whole.
TEST_F(ServeTest, AnOversizedUploadIsRefusedBeforeItIsReadWhole) {
  Served served(dir.path());
  ASSERT_TRUE(served.started()) << served.Errors();
  const Bytes before = dir.Read("BMPUSER.RES");
  // PeakKiB() is a high-water mark, so it is read before the first upload and the growth since
  // then is what gets bounded.
  const long memory_before = served.PeakKiB();
  // Ends after its last header without the blank line: each case adds its own length header and
  // then closes the head.
  const std::string head = "POST /api/libraries/BMPUSER.RES/import HTTP/1.1\r\nHost: 127.0.0.1:" +
                           std::to_string(served.port()) + "\r\nAuthorization: Bearer " +
                           served.token() +
                           "\r\nContent-Type: multipart/form-data; boundary=XYZ\r\n";
  const std::string part =
      "--XYZ\r\nContent-Disposition: form-data; name=\"file\"; "
      "filename=\"big.png\"\r\n\r\n";
  const std::string megabyte(1 << 20, 'x');
  // 256 MiB, far above the bounds checked below, so a server that read everything would show it in
  // `sent`.
  constexpr std::size_t kLimit = 256u << 20;
  // A length that says too much: refused before a byte of the body is taken.
  const Flood declared = SendEndlessly(
      served.port(), head + "Content-Length: 1073741824\r\n\r\n" + part, megabyte, kLimit);
  // 1073741824 is 1 GiB, so the length header alone is reason enough to refuse.
  EXPECT_EQ(declared.status_line, "HTTP/1.1 413 Payload Too Large");
  // Some megabytes may be in the sockets' buffers before the client sees the answer, so the bound
  // is not zero.
  EXPECT_LT(declared.sent, 16u << 20);
  // A body without a length: counted as it comes, and cut off at the cap on one file.
  std::string chunk = "100000\r\n" + megabyte + "\r\n";
  // 4a is hex for 74, the length of `part`, so the first chunk is the part's head. The chunks
  // after it announce 100000, hex for the 1 MiB each carries, and add to one file that does not
  // end.
  const Flood chunked = SendEndlessly(
      served.port(),
      head + "Transfer-Encoding: chunked\r\n\r\n" + "4a\r\n" + part.substr(0, 0x4a) + "\r\n", chunk,
      kLimit);
  EXPECT_EQ(chunked.status_line, "HTTP/1.1 413 Payload Too Large");
  EXPECT_LT(chunked.sent, 48u << 20);
  // Anywhere but an upload, a body without a length is not taken at all.
  const Flood elsewhere = SendEndlessly(
      served.port(),
      "POST /api/libraries/BMPUSER.RES/pictures/1/rename HTTP/1.1\r\nHost: 127.0.0.1:" +
          std::to_string(served.port()) + "\r\nAuthorization: Bearer " + served.token() +
          "\r\nTransfer-Encoding: chunked\r\n\r\n",
      chunk, kLimit);
  // 411 asks for a length, unlike 413: this body is refused for its form before its size matters.
  EXPECT_EQ(elsewhere.status_line, "HTTP/1.1 411 Length Required");
  EXPECT_LT(elsewhere.sent, 16u << 20);
  // Too many files, however small.
  httplib::MultipartFormDataItems items;
  // 65 files of one byte each: no cap on bytes comes near, so the refusal is for their number.
  for (int i = 0; i < 65; ++i) {
    items.push_back({"file", "x", "file" + std::to_string(i) + ".png", ""});
  }
  const httplib::Result many =
      served.Client().Post("/api/libraries/BMPUSER.RES/import", served.PageHeaders(), items);
  ASSERT_TRUE(many);
  EXPECT_EQ(many->status, 413);
  // What the server took never passed its caps, and nothing was stored.
  EXPECT_LT(served.PeakKiB() - memory_before, (48L << 10) + kSanitizerSlack);
  EXPECT_EQ(dir.Read("BMPUSER.RES"), before);
  // After three uploads cut off midway and one refused, the same process still answers.
  EXPECT_EQ(served.Client().Get("/api/libraries")->status, 200);
}

// A change needs the token, the server's own Host, and its own Origin (or, from a script, the
// Bearer header); without them nothing is changed.
TEST_F(ServeTest, ChangesFromElsewhereAreRefusedAndChangeNothing) {
  const Bytes before = dir.Read("BMPUSER.RES");
  Served served(dir.path());
  ASSERT_TRUE(served.started()) << served.Errors();
  // The cookie is the right one in every case that uses it, so those refusals come from the Origin
  // or Host.
  const std::string cookie = served.CookieName() + "=" + served.token();
  struct Case {
    const char* what;
    // Whether the token is sent in an Authorization header; the case's `headers` go with the
    // request either way.
    bool bearer;
    httplib::Headers headers;
  };
  // Each case lacks or falsifies one thing and has the rest right, so a 403 points at the check
  // concerned. The Bearer case shows that a right token does not make up for a foreign Origin.
  const std::vector<Case> cases = {
      {"a cross-site page with the cookie",
       false,
       {{"Cookie", cookie}, {"Origin", "http://evil.example"}}},
      {"the cookie without an Origin", false, {{"Cookie", cookie}}},
      {"an Origin of another port", false, {{"Cookie", cookie}, {"Origin", "http://127.0.0.1:1"}}},
      {"the null Origin", false, {{"Cookie", cookie}, {"Origin", "null"}}},
      {"the own Origin without a token", false, {{"Origin", served.Origin()}}},
      {"a Bearer header with a foreign Origin", true, {{"Origin", "https://evil.example"}}},
      {"a foreign Host",
       false,
       {{"Cookie", cookie}, {"Origin", served.Origin()}, {"Host", "evil.example"}}},
  };
  const Bytes gem = dir.Read("GEM.BMP");
  // Sent as NEW.BMP, a name the library does not hold, so an import let through would change the
  // file.
  httplib::MultipartFormDataItems items = {
      {"file", std::string(gem.begin(), gem.end()), "NEW.BMP", ""}};
  for (const Case& c : cases) {
    // A plain client, so that nothing is sent beyond what the case names.
    httplib::Client client("127.0.0.1", served.port());
    if (c.bearer) client.set_bearer_token_auth(served.token());
    for (const char* path :
         {"/api/libraries/BMPUSER.RES/import", "/api/libraries/BMPUSER.RES/preview"}) {
      const httplib::Result result = client.Post(path, c.headers, items);
      ASSERT_TRUE(result) << c.what;
      EXPECT_EQ(result->status, 403) << c.what << " " << path;
    }
    // 47454d is the right name for slot 3. The request would succeed but for its headers, so 403
    // cannot stand for a conflict.
    const httplib::Result deleted =
        client.Delete("/api/libraries/BMPUSER.RES/pictures/3?name_hex=47454d", c.headers);
    ASSERT_TRUE(deleted) << c.what;
    EXPECT_EQ(deleted->status, 403) << c.what << " delete";
    const httplib::Result renamed =
        client.Post("/api/libraries/BMPUSER.RES/pictures/3/rename", c.headers,
                    R"({"name_hex": "47454d", "new_name": "X"})", "application/json");
    ASSERT_TRUE(renamed) << c.what;
    EXPECT_EQ(renamed->status, 403) << c.what << " rename";
  }
  EXPECT_EQ(dir.Read("BMPUSER.RES"), before);
  // --read-only: the same change from the page itself is refused.
  served.Stop(SIGTERM);
  // These requests carry the page's own headers, so the option alone accounts for the refusals
  // that follow.
  Served read_only(dir.path(), {"--read-only"});
  ASSERT_TRUE(read_only.started()) << read_only.Errors();
  const httplib::Result refused =
      read_only.Client().Post("/api/libraries/BMPUSER.RES/import", read_only.PageHeaders(), items);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  EXPECT_EQ(
      read_only.Client()
          .Delete("/api/libraries/BMPUSER.RES/pictures/3?name_hex=47454d", read_only.PageHeaders())
          ->status,
      403);
  EXPECT_EQ(read_only.Client()
                .Post("/api/libraries/BMPUSER.RES/pictures/3/rename", read_only.PageHeaders(),
                      R"({"name_hex": "47454d", "new_name": "X"})", "application/json")
                ->status,
            403);
  // Reading goes on as before, and the listing tells the page that changes are off.
  EXPECT_THAT(Text(read_only.Client().Get("/api/libraries")), HasSubstr("\"read_only\": true"));
  EXPECT_EQ(dir.Read("BMPUSER.RES"), before);
  // The page's own change goes through.
  read_only.Stop(SIGTERM);
  Served writable(dir.path());
  const httplib::Result taken =
      writable.Client().Post("/api/libraries/BMPUSER.RES/import", writable.PageHeaders(), items);
  ASSERT_TRUE(taken);
  // The counterpart of the refusals: the same upload is accepted once headers and mode allow it,
  // so it was not refused for its content.
  EXPECT_EQ(taken->status, 200) << taken->body;
  EXPECT_NE(dir.Read("BMPUSER.RES"), before);
}

// The names torvex LIST lists, one a line, in its order: the word after the number that begins
// each picture's line (the total's line has figures only).
std::string ListNames(const TempDir& dir) {
  // Works on the command's printed text, so it shows what a user of torvex sees and not what the
  // server reports.
  std::istringstream lines(RunTorvexBinary(dir, "LIST").out);
  std::string names;
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    int number = 0;
    std::string name;
    // A line counts when it starts with a number and goes on with a word that begins with no
    // digit, so the helper is for libraries whose names start that way. isdigit needs the cast, as
    // a negative char is undefined for it.
    if (words >> number >> name && !std::isdigit(static_cast<unsigned char>(name[0]))) {
      names += name + "\n";
    }
  }
  return names;
}

// Deletes and renames through the server, then has torvex read the same file, so both programs
// must agree on what the changed index says.
TEST_F(ServeTest, DeleteAndRenameAgreeWithTorvexList) {
  Served served(dir.path());
  ASSERT_TRUE(served.started()) << served.Errors();
  httplib::Client client = served.Client();
  const httplib::Headers page = served.PageHeaders();
  const TempDir answers;
  // GEM (slot 3, 47454d) goes; BMPLIB.bak keeps the library as it was.
  const Bytes before = dir.Read("BMPUSER.RES");
  // A change names the slot and, in hex, the name expected in it, so a request made from an old
  // listing cannot hit another picture.
  const httplib::Result deleted =
      client.Delete("/api/libraries/BMPUSER.RES/pictures/3?name_hex=47454d", page);
  ASSERT_TRUE(deleted);
  ASSERT_EQ(deleted->status, 200) << deleted->body;
  answers.WriteText("deleted.json", deleted->body);
  EXPECT_THAT(deleted->body,
              HasSubstr("{\"deleted\": {\"slot\": 3, \"name\": \"GEM\", \"name_hex\": "
                        "\"47454d\"}, \"backup\": \"BMPLIB.bak\", \"version\": "));
  EXPECT_EQ(dir.Read("BMPLIB.bak"), before);
  // KEY (now slot 3) becomes KEY2.
  const httplib::Result renamed =
      client.Post("/api/libraries/BMPUSER.RES/pictures/3/rename", page,
                  R"({"name_hex": "4b4559", "new_name": "key2"})", "application/json");
  ASSERT_TRUE(renamed);
  ASSERT_EQ(renamed->status, 200) << renamed->body;
  answers.WriteText("renamed.json", renamed->body);
  // The new name was sent in small letters and is stored in capitals: 4b 45 59 32.
  EXPECT_THAT(renamed->body, HasSubstr("\"name\": \"KEY2\", \"name_hex\": \"4b455932\""));
  ExpectValid(answers,
              {{"deleted.schema.json", "deleted.json"}, {"renamed.schema.json", "renamed.json"}});
  const std::string listed = ListNames(dir);
  EXPECT_THAT(listed, Not(HasSubstr("GEM\n")));
  EXPECT_THAT(listed, HasSubstr("KEY2\n"));
  // The line end is part of the pattern: KEY2 does not match it, while KEY alone on a line would.
  EXPECT_THAT(listed, Not(HasSubstr("KEY\n")));
  // The server's own listing says the same as torvex.
  std::string served_names;
  const std::string json = Text(client.Get("/api/libraries/BMPUSER.RES"));
  // The key is nine characters long, hence at + 9 for the start of the name. "name_hex" does not
  // match it, because the quote comes straight after name.
  for (std::size_t at = json.find("\"name\": \""); at != std::string::npos;
       at = json.find("\"name\": \"", at + 1)) {
    served_names += json.substr(at + 9, json.find('"', at + 9) - at - 9) + "\n";
  }
  // Compared as whole strings, so the order has to agree too, not just the set of names.
  EXPECT_EQ(served_names, listed);

  // What the request expected is no longer there, or the change is refused: nothing changes.
  const Bytes now = dir.Read("BMPUSER.RES");
  struct Case {
    const char* what;
    // Chooses the request: a POST with `body` when true, otherwise a DELETE that has its data in
    // the path.
    bool rename;
    std::string path;
    std::string body;
    int status;
  };
  // The status tells the reasons apart: 409 when the library no longer holds what was expected or
  // already holds the new name, 404 for a slot that cannot exist, 422 for a name that cannot be
  // stored, 400 for a request that cannot be understood.
  const std::vector<Case> cases = {
      {"a picture deleted meanwhile", false, "/pictures/3?name_hex=47454d", "", 409},
      {"a slot that holds another name now", false, "/pictures/1?name_hex=4b4559", "", 409},
      {"a name_hex that is not hex", false, "/pictures/1?name_hex=zz", "", 400},
      {"a slot past the index", false, "/pictures/1025?name_hex=47454d", "", 404},
      {"a rename to a name held", true, "/pictures/3/rename",
       R"({"name_hex": "4b455932", "new_name": "CASTLE"})", 409},
      {"a rename to a name ADD refuses", true, "/pictures/3/rename",
       R"({"name_hex": "4b455932", "new_name": "TOO LONG NAME"})", 422},
      {"a rename of a name gone", true, "/pictures/3/rename",
       R"({"name_hex": "4b4559", "new_name": "X"})", 409},
      {"a rename without its fields", true, "/pictures/3/rename", R"({"new_name": "X"})", 400},
      {"a rename that is no JSON", true, "/pictures/3/rename", "new_name=X", 400},
  };
  for (const Case& c : cases) {
    const std::string url = "/api/libraries/BMPUSER.RES" + c.path;
    const httplib::Result result =
        c.rename ? client.Post(url, page, c.body, "application/json") : client.Delete(url, page);
    ASSERT_TRUE(result) << c.what;
    EXPECT_EQ(result->status, c.status) << c.what << ": " << result->body;
  }
  // One comparison after all nine requests is enough, as any change by one of them would show
  // here.
  EXPECT_EQ(dir.Read("BMPUSER.RES"), now);
}

// Every request that lacks what the server asks of it is refused before anything is read for it.
TEST_F(ServeTest, RequestsWithoutTheTokenOrFromElsewhereAreRefused) {
  const Bytes before = dir.Read("BMPUSER.RES");
  Served served(dir.path());
  ASSERT_TRUE(served.started()) << served.Errors();
  const std::string own_host = "127.0.0.1:" + std::to_string(served.port());
  struct Case {
    const char* what;
    bool bearer;
    httplib::Headers headers;
    int status;
  };
  // Wrong and shortened tokens stand beside right ones in each form. Cookies are not kept apart by
  // port, so a browser also sends those of another server on the same host, and the right one has
  // to be found by its name.
  const std::vector<Case> cases = {
      {"no token", false, {}, 403},
      {"a wrong token", false, {{"Authorization", "Bearer " + std::string(64, '0')}}, 403},
      {"a token one byte short",
       false,
       {{"Authorization", "Bearer " + served.token().substr(1)}},
       403},
      {"a wrong cookie",
       false,
       {{"Cookie", served.CookieName() + "=" + std::string(64, 'a')}},
       403},
      {"a foreign Host", true, {{"Host", "evil.example:" + std::to_string(served.port())}}, 403},
      {"the right host on another port", true, {{"Host", "127.0.0.1:1"}}, 403},
      {"the cookie", false, {{"Cookie", served.CookieName() + "=" + served.token()}}, 200},
      {"the cookies of another server and this one, as a browser sends both",
       false,
       {{"Cookie", "qarres_token_1=" + std::string(64, 'b') + "; " + served.CookieName() + "=" +
                       served.token()}},
       200},
      {"the Bearer header", true, {}, 200},
      {"localhost as Host", true, {{"Host", "localhost:" + std::to_string(served.port())}}, 200},
  };
  for (const Case& c : cases) {
    httplib::Client client("127.0.0.1", served.port());
    if (c.bearer) client.set_bearer_token_auth(served.token());
    const httplib::Result result = client.Get("/api/libraries/BMPUSER.RES", c.headers);
    ASSERT_TRUE(result) << c.what;
    EXPECT_EQ(result->status, c.status) << c.what;
    if (c.status == 403) {
      // CASTLE is a picture of the sample library, so its absence shows that a refusal gives
      // nothing of the listing away.
      EXPECT_THAT(result->body, Not(HasSubstr("CASTLE"))) << c.what;
    }
    // The protective headers are expected on refusals as well as on answers.
    EXPECT_EQ(result->get_header_value("X-Content-Type-Options"), "nosniff") << c.what;
    EXPECT_THAT(result->get_header_value("Content-Security-Policy"), HasSubstr("script-src 'self'"))
        << c.what;
  }
  // The first visit's token becomes an HttpOnly cookie, and leaves the address.
  httplib::Client visit("127.0.0.1", served.port());
  const httplib::Result first = visit.Get("/?token=" + served.token() + "&x=1");
  ASSERT_TRUE(first);
  // The client does not follow redirects unless told to, so the 303 itself can be looked at.
  EXPECT_EQ(first->status, 303);
  // Just the token is taken out of the query; x=1 stays.
  EXPECT_EQ(first->get_header_value("Location"), "/?x=1");
  EXPECT_EQ(first->get_header_value("Set-Cookie"),
            served.CookieName() + "=" + served.token() + "; HttpOnly; SameSite=Strict; Path=/");
  const httplib::Result wrong = visit.Get("/?token=" + std::string(64, '1'));
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 403);
  // A wrong token must not be made into a cookie.
  EXPECT_FALSE(wrong->has_header("Set-Cookie"));
  EXPECT_EQ(dir.Read("BMPUSER.RES"), before);
}

// No name in a request reaches a file outside the directory, nor a file of it that is no library.
TEST_F(ServeTest, PathTricksAndLinksReachNothingOutsideTheDirectory) {
  const TempDir outside;
  // The name SECRET stands inside each library that must stay out of reach, so finding it in an
  // answer shows that one was read.
  outside.Write("SECRET.RES", LibraryBytes({PackedPicture("SECRET", 1, 8, 2)}));
  outside.Write("QARVGA.PAL", dir.Read("QARVGA.PAL"));
  std::filesystem::create_symlink(outside / "SECRET.RES", dir / "LINKED.RES");
  std::filesystem::create_directory(dir / "sub");
  // A proper library and no link, but one level down: the server offers just what lies in the
  // directory itself.
  dir.Write("sub/INNER.RES", LibraryBytes({PackedPicture("SECRET", 2, 8, 2)}));
  Served served(dir.path());
  ASSERT_TRUE(served.started()) << served.Errors();
  httplib::Client client = served.Client();
  const std::string secret_dir = outside.path().string();
  // The slashes are mostly written as %2F so that they arrive within one part of the path. The
  // paths name links, parents, absolute files, a subdirectory, a name in the wrong case and a file
  // that is no library. substr(1) drops the leading slash because %2F puts it back.
  const std::vector<std::string> paths = {
      "/api/libraries/LINKED.RES",
      "/api/libraries/LINKED.RES/pictures/1/screen.png",
      "/api/libraries/..%2F" + outside.path().filename().string() + "%2FSECRET.RES",
      "/api/libraries/%2e%2e%2f%2e%2e%2fetc%2fpasswd",
      "/api/libraries/%2e%2e",
      "/api/libraries/" + std::string("%2F") + secret_dir.substr(1) + "%2FSECRET.RES",
      "/api/libraries/sub%2FINNER.RES",
      "/api/libraries/bmpuser.res",
      "/api/libraries/QARVGA.PAL",
      "/static/..%2F..%2F..%2Fetc%2Fpasswd",
      "/static/../server.cpp",
      "/../../etc/passwd",
  };
  for (const std::string& path : paths) {
    const httplib::Result result = client.Get(path);
    ASSERT_TRUE(result) << path;
    EXPECT_EQ(result->status, 404) << path << ": " << result->body;
    // Several of the paths spell SECRET themselves, so this also fails if the answer repeats the
    // name asked for.
    EXPECT_THAT(result->body, Not(HasSubstr("SECRET"))) << path;
    // What a passwd file's first line begins with.
    EXPECT_THAT(result->body, Not(HasSubstr("root:"))) << path;
  }
  const std::string listing = Text(client.Get("/api/libraries"));
  // A library that cannot be opened must not be listed either.
  EXPECT_THAT(listing, Not(HasSubstr("LINKED")));
  EXPECT_THAT(listing, Not(HasSubstr("INNER")));
  // A palette that is a link is not read either.
  std::filesystem::remove(dir / "QARVGA.PAL");
  std::filesystem::create_symlink(outside / "QARVGA.PAL", dir / "QARVGA.PAL");
  // The link leads to a copy of the same palette, so it is refused for being a link and not for
  // what it holds. The server is running meanwhile, so it has to look at the file again for this
  // request.
  EXPECT_EQ(client.Get("/api/palette")->status, 404);
}

// A thread keeps the event stream open and collects it while the test changes the library through
// torvex. `stream` is shared and guarded by the mutex; the two atomics carry the end signal and
// the time of arrival.
TEST_F(ServeTest, AnAddInAnotherProcessIsAnnouncedWithinASecond) {
  Served served(dir.path());
  ASSERT_TRUE(served.started()) << served.Errors();
  std::string stream;
  std::mutex stream_mutex;
  std::atomic<bool> done{false};
  // Ticks of the steady clock, with 0 for no event yet. The first event sets it and later ones
  // leave it alone.
  std::atomic<std::int64_t> announced_at{0};
  std::thread listener([&] {
    httplib::Client client = served.Client();
    client.Get("/api/events", [&](const char* data, std::size_t length) {
      const std::lock_guard lock(stream_mutex);
      stream.append(data, length);
      // Searched in everything received so far, since one event may arrive in two pieces.
      if (stream.find("event: library") != std::string::npos && announced_at == 0) {
        announced_at = std::chrono::steady_clock::now().time_since_epoch().count();
      }
      // Returning false makes the client drop the stream, but this is asked just when data
      // arrives.
      return !done;
    });
  });
  // The stream greets first with every library.
  for (int i = 0; i < 200; ++i) {
    {
      const std::lock_guard lock(stream_mutex);
      // A blank line ends an event. The ADD has to wait for the greeting, or the change could be
      // part of it instead of an event of its own. The wait is at most 200 times 10 ms.
      if (stream.find("\n\n") != std::string::npos) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  {
    const std::lock_guard lock(stream_mutex);
    EXPECT_THAT(stream,
                HasSubstr("event: hello\ndata: {\"libraries\": [{\"file\": \"BMPUSER.RES\""));
  }
  dir.Write("NEW.BMP", dir.Read("GEM.BMP"));
  ASSERT_EQ(RunTorvexBinary(dir, "ADD NEW.BMP").exit_code, 0);
  // Taken once torvex has ended. An event that came while it was still finishing gives a negative
  // delay, which passes.
  const auto added = std::chrono::steady_clock::now();
  // Waits three seconds though one is allowed, so that a late event is reported as late and not as
  // absent.
  while (announced_at == 0 && std::chrono::steady_clock::now() - added < std::chrono::seconds(3)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_NE(announced_at, 0) << "no event came";
  // Puts the stored tick count back into a time point of the same clock, as the atomic holds a
  // plain number.
  const auto delay = std::chrono::steady_clock::time_point(
                         std::chrono::steady_clock::duration(announced_at.load())) -
                     added;
  EXPECT_LT(delay, std::chrono::seconds(1));
  // A library that goes is announced as gone.
  std::filesystem::rename(dir / "BMPUSER.RES", dir / "OTHER.RES");
  for (int i = 0; i < 150; ++i) {
    {
      const std::lock_guard lock(stream_mutex);
      // Waits up to 150 times 10 ms. The rename shows as two changes: the old name gone and the
      // new one with a version.
      if (stream.find("\"gone\": true") != std::string::npos) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  done = true;
  {
    const std::lock_guard lock(stream_mutex);
    EXPECT_THAT(stream, HasSubstr("data: {\"file\": \"BMPUSER.RES\", \"gone\": true}"));
    EXPECT_THAT(stream, HasSubstr("data: {\"file\": \"OTHER.RES\", \"version\": \""));
  }
  // The stream ends with the server, which a kill stops in order.
  EXPECT_EQ(served.Stop(SIGTERM), 0);
  // Joined after Stop(): a quiet stream gives the listener no occasion to see `done`, so it is the
  // closed connection that ends its Get.
  listener.join();
}

// --open gives the browser a page of the user's own that sends it on, so the token is in no
// command line; the page goes with the server.
TEST_F(ServeTest, OpenHandsTheBrowserAPageRatherThanTheToken) {
  // Puts a script called xdg-open first in PATH, which notes what it was given. `runtime` takes
  // the place of the user's runtime directory, so whatever the server leaves there can be seen.
  const TempDir tools;
  // $0 is the script's own path, so both notes land in `tools`. The page is copied before the
  // arguments are written, so once xdg-open.args exists the copy is complete.
  tools.WriteText("xdg-open",
                  "#!/bin/sh\ncat \"$1\" > \"$0.page\"\nprintf '%s\\n' \"$@\" > \"$0.args\"\n");
  ASSERT_EQ(::chmod((tools.path() / "xdg-open").c_str(), 0755), 0);
  const TempDir runtime;
  // Copied into a string at once, because setenv may invalidate what getenv returned.
  const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  ::setenv("PATH", (tools.path().string() + ":" + path).c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  // The server takes over the environment when it starts, so PATH can be put back straight after.
  Served served(dir.path(), {"--open"});
  ::setenv("PATH", path.c_str(), 1);
  ASSERT_TRUE(served.started()) << served.Errors();
  // The server runs the script on its own time, so the test waits for its note, for up to five
  // seconds.
  for (int i = 0; i < 500 && !tools.Exists("xdg-open.args"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(tools.Exists("xdg-open.args")) << served.Errors();
  const Bytes args_bytes = tools.Read("xdg-open.args");
  const Bytes page_bytes = tools.Read("xdg-open.page");
  const std::string args(args_bytes.begin(), args_bytes.end());
  const std::string page(page_bytes.begin(), page_bytes.end());
  EXPECT_THAT(args, Not(HasSubstr(served.token())));
  EXPECT_THAT(args, HasSubstr(runtime.path().string()));
  EXPECT_THAT(page, HasSubstr("url=" + served.Origin() + "/?token=" + served.token() + "\""));
  // The script writes one argument a line, so the first line is the path of the page that was
  // opened.
  const std::filesystem::path opened = args.substr(0, args.find('\n'));
  // Read and write for the owner and nothing for others, as the page holds the token.
  EXPECT_EQ(std::filesystem::status(opened).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(served.Stop(SIGTERM), 0);
  EXPECT_TRUE(runtime.List().empty());
}

TEST_F(ServeTest, StopsInOrderOnASignal) {
  // A stop by SIGTERM is an orderly end with 0; SIGINT gives 130, which is 128 + 2, as shells
  // report an interrupted command.
  for (const auto& [signal, code] : {std::pair{SIGTERM, 0}, std::pair{SIGINT, 130}}) {
    Served served(dir.path());
    ASSERT_TRUE(served.started()) << served.Errors();
    EXPECT_EQ(served.Client().Get("/api/libraries")->status, 200);
    EXPECT_EQ(served.Stop(signal), code) << signal;
  }
}

// Two changes of the index within one tick of the file's clock leave its size and times as they
// were; the answers made before the second must not be given after it. Slots 1 and 2 trade their
// entries in place, back and forth, with a picture and the library asked for between.
// The version the listing gives the first library of the directory.
std::string ListedVersion(const std::string& listing) {
  constexpr std::string_view kKey = "\"version\": \"";
  const std::size_t at = listing.find(kKey);
  // Empty when the listing has no version, so two such listings compare equal and the check for a
  // new version fails.
  if (at == std::string::npos) return {};
  const std::size_t from = at + kKey.size();
  return listing.substr(from, listing.find('"', from) - from);
}

TEST_F(ServeTest, AnIndexChangedWithinOneClockTickIsNotAnsweredFromBefore) {
  const std::filesystem::path file = dir / "BMPUSER.RES";
  Served served(dir.path());
  ASSERT_TRUE(served.started()) << served.Errors();
  httplib::Client client = served.Client();
  const std::string picture = "/api/libraries/BMPUSER.RES/pictures/1.png";
  const std::string first = Text(client.Get(picture));
  const std::string second = Text(client.Get("/api/libraries/BMPUSER.RES/pictures/2.png"));
  ASSERT_FALSE(first.empty());
  // If the two pictures were alike, trading them could not be seen.
  ASSERT_NE(first, second);
  // Kept open and written in place, so the file stays the same inode and just its content and
  // times change.
  const int fd = ::open(file.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  // The size and both times, down to the nanosecond: what a cache can compare without reading the
  // file.
  const auto stamp = [&] {
    struct stat st {};
    ::fstat(fd, &st);
    return std::tuple{st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec,
                      st.st_ctim.tv_nsec};
  };
  constexpr std::size_t kTwoEntries = 2 * library::kEntrySize;
  std::array<std::uint8_t, kTwoEntries> entries{};
  // Entry 0 comes before slot 1, so the entries of slots 1 and 2 start one entry into the file.
  ASSERT_EQ(::pread(fd, entries.data(), kTwoEntries, library::kEntrySize), kTwoEntries);
  int within_one_tick = 0;
  // Five changes within a tick are enough; 200 rounds bound the attempt where the clock is finer.
  for (int round = 0; round < 200 && within_one_tick < 5; ++round) {
    // Even rounds begin with the entries as they were and leave them traded; odd rounds put them
    // back. Round 0 expects `first` before its write and `second` after it.
    const bool swapped = round % 2 == 0;
    // Asked for before the change: both answers are made, or taken from before, now.
    ASSERT_EQ(Text(client.Get(picture)), swapped ? first : second);
    const httplib::Result listed = client.Get("/api/libraries/BMPUSER.RES");
    ASSERT_TRUE(listed && listed->status == 200);
    const std::string version_listed = ListedVersion(Text(client.Get("/api/libraries")));
    // Taken after the requests and right before the write, so that it describes the file the
    // answers were made from.
    const auto before = stamp();
    // Rotating two entries by one swaps them.
    std::rotate(entries.begin(), entries.begin() + library::kEntrySize, entries.end());
    ASSERT_EQ(::pwrite(fd, entries.data(), kTwoEntries, library::kEntrySize), kTwoEntries);
    // An equal stamp means that the file's size and times do not give the change away; this is the
    // case the test is after.
    if (stamp() == before) ++within_one_tick;
    ASSERT_EQ(Text(client.Get(picture)), swapped ? second : first) << "round " << round;
    // Nor does the browser's copy of the library stand: its ETag and version are not those of
    // before.
    const httplib::Result again = client.Get("/api/libraries/BMPUSER.RES",
                                             {{"If-None-Match", listed->get_header_value("ETag")}});
    ASSERT_TRUE(again);
    // 304 here would tell the browser to keep the library from before the swap.
    EXPECT_EQ(again->status, 200) << "round " << round;
    EXPECT_NE(again->body, listed->body) << "round " << round;
    EXPECT_NE(ListedVersion(Text(client.Get("/api/libraries"))), version_listed)
        << "round " << round;
  }
  ::close(fd);
  // Without such a round the checks above have passed but have not met the case, so the test
  // reports itself as skipped.
  if (within_one_tick == 0) {
    GTEST_SKIP() << "no two changes of the file fell in one tick of its clock: this file system "
                    "gives each change a time of its own (TMPDIR on one with whole-second times, "
                    "ext4 with 128-byte inodes say, tries it)";
  }
}

// qarres hands serve over to the server's program beside it; without one, it says so and stops.
TEST_F(ServeTest, WithoutTheServersProgramQarresSaysSo) {
  const TempDir alone;
  // The program is copied by itself into a new directory, so no qarres-serve lies beside it.
  std::filesystem::copy_file(QARRES_BIN, alone / "qarres");
  const std::string command = "cd '" + alone.path().string() + "' && ./qarres serve '" +
                              dir.path().string() + "' >/dev/null 2>err.txt";
  // system() gives a wait status, from which WIFEXITED and WEXITSTATUS take the exit code.
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const Bytes err = alone.Read("err.txt");
  // MatchesRegex has to match the whole text, so nothing else may be printed. The message names
  // both places that were tried and the system's reason.
  EXPECT_THAT(std::string(err.begin(), err.end()),
              ::testing::MatchesRegex("qarres: serve: the server's program cannot be started "
                                      "from .*/qarres-serve or .*/qarres-serve \\(No such file "
                                      "or directory\\)\n"));
}

// A request whose body is still coming when the stop signal arrives is read to its end and
// answered; only then does the server exit.
TEST_F(ServeTest, ARequestInFlightAcrossTheStopSignalIsAnswered) {
  // Uses a bare socket, as the HTTP client would send the body in one go and leave no gap for the
  // signal.
  Served served(dir.path());
  ASSERT_TRUE(served.started()) << served.Errors();
  const Bytes picture = dir.Read("SPIDER.BMP");
  const std::string body =
      "--XYZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"SPIDER.BMP\"\r\n"
      "Content-Type: image/bmp\r\n\r\n" +
      std::string(picture.begin(), picture.end()) + "\r\n--XYZ--\r\n";
  // Connection: close makes the end of the answer the end of the stream, which the reading loop
  // below relies on. Content-Length covers both halves, so the server knows that more is to come.
  const std::string head = "POST /api/libraries/BMPUSER.RES/preview HTTP/1.1\r\nHost: 127.0.0.1:" +
                           std::to_string(served.port()) + "\r\nAuthorization: Bearer " +
                           served.token() +
                           "\r\nConnection: close\r\n"
                           "Content-Type: multipart/form-data; boundary=XYZ\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n";
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(served.port()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // Without a time limit, a server that dropped the request but kept the connection would hang the
  // test.
  const timeval patience{.tv_sec = 20, .tv_usec = 0};
  ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  const std::string first = head + body.substr(0, body.size() / 2);
  const std::string rest = body.substr(body.size() / 2);
  ASSERT_EQ(::send(sock, first.data(), first.size(), MSG_NOSIGNAL), std::ssize(first));
  // Gives the server time to take the head and start on the body, so that the signal finds the
  // request begun.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Sent with kill and not with Stop(), which returns the exit code and so would wait for the
  // server while it waits for the rest of the body.
  ASSERT_EQ(::kill(served.pid(), SIGTERM), 0);
  // Time for the server to act on the signal while half the body is still outstanding.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(::send(sock, rest.data(), rest.size(), MSG_NOSIGNAL), std::ssize(rest));
  std::string answer;
  char buffer[4096];
  // Reads until the server closes the connection; an error or the time limit ends it as well, and
  // the checks then see a short answer.
  for (ssize_t got = 0; (got = ::recv(sock, buffer, sizeof buffer, 0)) > 0;) {
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(sock);
  EXPECT_THAT(answer, ::testing::StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(answer, HasSubstr("\"file\": \"SPIDER.BMP\", \"accepted\": true"));
  // The exit code is that of an ordinary stop, so finishing the request did not turn the end into
  // a failure.
  EXPECT_EQ(served.Stop(SIGTERM), 0);
}

// The server killed at any moment of a deletion or of a replacement by upload leaves what the
// next run repairs: every other picture with its bytes, and the one changed as it was or as it
// became (a deleted one may be gone).
TEST(ServeHardStopTest, AKillDuringADeleteOrAnImportLosesNoOtherPicture) {
  // 300 pictures of 60000 bytes each, stored as they are: each change copies 18 MB.
  std::vector<StoredPicture> stored;
  // What each picture must still hold after a kill, by name.
  std::map<std::string, Bytes> pictures;
  for (int i = 1; i <= 300; ++i) {
    char name[9];
    std::snprintf(name, sizeof name, "P%04d", i);
    // 60000 is close to the most that the 16-bit rlen can state, which makes the copying long
    // enough for kills to land in it.
    const Bytes bytes = PatternBytes(i, 60000);
    pictures[name] = bytes;
    stored.push_back({.name = name,
                      .stored = bytes,
                      .rlen = static_cast<std::uint16_t>(bytes.size()),
                      .compressed = 0,
                      .width = 250,
                      .height = 240});
  }
  const Bytes library = LibraryBytes(stored);
  // The palette and the image use the same three colours, so the import has none to approximate.
  const std::vector<Rgb> colours = {{0, 0, 0}, {250, 250, 250}, {200, 10, 10}};
  IndexedImage image{.width = 40, .height = 20, .indices = {}, .colors = colours};
  for (int i = 0; i < image.width * image.height; ++i) {
    image.indices.push_back(static_cast<std::uint8_t>(i * 7 / 5 % 3));
  }
  const Bytes upload = WriteBmp(image, BmpKind::kIndexed8);
  // Every run gets a new directory with the same library, so no kill builds on what another left.
  const auto setup = [&](const TempDir& dir) {
    dir.Write("BMPUSER.RES", library);
    dir.Write("QARVGA.PAL", PaletteFile(colours));
  };
  for (const bool import : {false, true}) {
    SCOPED_TRACE(import ? "an import replacing P0002" : "a deletion of P0002");
    // One call for both kinds of change. 5030303032 is P0002 in hex, and the upload is named
    // P0002.BMP so that it replaces that picture instead of adding one.
    const auto change = [&](const Served& served) {
      httplib::Client client = served.Client();
      if (!import) {
        return client.Delete("/api/libraries/BMPUSER.RES/pictures/2?name_hex=5030303032",
                             served.PageHeaders());
      }
      const httplib::MultipartFormDataItems items = {
          {"file", std::string(upload.begin(), upload.end()), "P0002.BMP", "image/bmp"}};
      return client.Post("/api/libraries/BMPUSER.RES/import", served.PageHeaders(), items);
    };
    // The change uncut, as the scale of the moments the kills land at, and what it makes of P0002.
    std::chrono::steady_clock::duration length{};
    Bytes became;
    {
      const TempDir dir;
      setup(dir);
      Served served(dir.path());
      ASSERT_TRUE(served.started()) << served.Errors();
      const auto start = std::chrono::steady_clock::now();
      const httplib::Result done = change(served);
      // Covers the request alone, without the server's start, as the kills are timed from the
      // request too.
      length = std::chrono::steady_clock::now() - start;
      ASSERT_TRUE(done);
      ASSERT_EQ(done->status, 200) << done->body;
      // After a deletion P0002 is not in the map, and operator[] then gives empty bytes; after an
      // import these are the new picture's.
      became = StoredPictures(dir.Read("BMPUSER.RES"))["P0002"];
    }
    constexpr int kMoments = 10;
    // Eleven kills, from the moment the request starts to the full length measured above. Timings
    // vary, so the last may find the change finished, which the checks allow for.
    for (int moment = 0; moment <= kMoments; ++moment) {
      SCOPED_TRACE("killed at " + std::to_string(moment) + "/" + std::to_string(kMoments));
      const TempDir dir;
      setup(dir);
      Served served(dir.path());
      ASSERT_TRUE(served.started()) << served.Errors();
      // In a thread of its own because the request blocks until the kill; its result is dropped,
      // since the connection may be cut at any point.
      std::thread client([&] { change(served); });
      // With a measured length of 200 ms, moment 3 waits 60 ms.
      std::this_thread::sleep_for(length * moment / kMoments);
      // SIGKILL cannot be caught, so the server has no chance to tidy up or finish.
      served.Stop(SIGKILL);
      client.join();
      // This run is the one that repairs, so it has to come before the library is read and the
      // directory listed.
      const RunResult list = RunTorvexBinary(dir, "LIST 2>/dev/null");
      EXPECT_EQ(list.exit_code, 0) << list.out;
      EXPECT_THAT(list.out, Not(HasSubstr("Uable to load")));
      const std::map<std::string, Bytes> found = StoredPictures(dir.Read("BMPUSER.RES"));
      for (const auto& [name, bytes] : pictures) {
        const auto it = found.find(name);
        if (name == "P0002") {
          // A deletion may have been completed, but an import must leave the old picture or the
          // new one.
          if (it == found.end()) {
            EXPECT_FALSE(import) << "the replaced picture is lost";
          } else {
            // Either set of bytes will do, but no mixture of the two.
            EXPECT_TRUE(it->second == bytes || it->second == became) << "P0002 is neither";
          }
          continue;
        }
        ASSERT_NE(it, found.end()) << "lost " << name;
        EXPECT_EQ(it->second, bytes) << "damaged " << name;
      }
      for (const std::string& name : dir.List()) {
        // Working files of a change that was cut short must be gone after the repair.
        EXPECT_EQ(name.find(".torvex-"), std::string::npos) << "left behind: " << name;
      }
    }
  }
}

TEST_F(ServeTest, ThePageIsServedFromTheProgram) {
  Served served(dir.path());
  ASSERT_TRUE(served.started()) << served.Errors();
  httplib::Client client = served.Client();
  const httplib::Result page = client.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  std::ifstream in(TORVEX_PAGE_DIR "/index.html", std::ios::binary);
  // Compared with the page's source file, so a program built from an older page fails here.
  EXPECT_EQ(page->body, std::string(std::istreambuf_iterator<char>(in), {}));
  // The ETag spares the page a second time.
  const httplib::Result again =
      client.Get("/", {{"If-None-Match", page->get_header_value("ETag")}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 304);
  // A 304 has no body; the browser goes on with its own copy.
  EXPECT_TRUE(again->body.empty());
  // As a browser asks, taking brotli: the files come as they are, which the HTTP library would
  // spend 10 ms or more on each.
  client.set_decompress(false);
  const httplib::Headers browser = {{"Accept-Encoding", "gzip, deflate, br, zstd"}};
  // Goes through the source files and not a fixed list, so a file added to the page must also be
  // served to pass.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(TORVEX_PAGE_DIR)) {
    if (!entry.is_regular_file()) continue;
    // generic_string() writes forward slashes, as the URL needs them.
    const std::string relative =
        std::filesystem::relative(entry.path(), TORVEX_PAGE_DIR).generic_string();
    std::ifstream file(entry.path(), std::ios::binary);
    const httplib::Result served_file = client.Get("/static/" + relative, browser);
    ASSERT_TRUE(served_file) << relative;
    EXPECT_EQ(served_file->status, 200) << relative;
    EXPECT_EQ(served_file->get_header_value("Content-Encoding"), "") << relative;
    EXPECT_EQ(served_file->body, std::string(std::istreambuf_iterator<char>(file), {})) << relative;
    if (relative.ends_with(".js")) {
      // Script type is checked apart because nosniff makes browsers refuse scripts sent as another
      // type.
      EXPECT_EQ(served_file->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
    }
  }
}

}  // namespace
}  // namespace torvex::test

namespace torvex::test {
namespace {

// The files of a directory and their bytes.
std::map<std::string, Bytes> FilesOf(const std::filesystem::path& directory) {
  std::map<std::string, Bytes> files;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    std::ifstream in(entry.path(), std::ios::binary);
    // Keyed by the bare file name, so exports into two directories can be compared with ==.
    files[entry.path().filename().string()] = Bytes(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

// 64 connections fetch the listing, the pictures and their thumbnails while another process
// imports a picture and deletes it again and again. TORVEX_SERVE_LOAD_SECONDS sets how long
// (10 s unless set; at most 30 s); each connection also stops after its share of requests.
TEST(ServeLoadTest, SixtyFourConnectionsWhileAnotherProcessImportsAndDeletes) {
  if (std::system("command -v wrk >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "wrk (Debian package wrk) is not installed";
  }
  const char* setting = std::getenv("TORVEX_SERVE_LOAD_SECONDS");
  // Unset gives 10; text that is no number becomes 0 and is raised to 1; 60 is lowered to 30.
  const int seconds = std::clamp(setting != nullptr ? std::atoi(setting) : 10, 1, 30);
  const TempDir dir;
  CopySamples(dir);
  // 1023 pictures leave one slot free, which the other process fills and empties.
  dir.Write("BMPUSER.RES", FullLibrary(1023));
  std::filesystem::copy_file(dir / "GEM.BMP", dir / "ZZZZ.BMP");
  ASSERT_EQ(RunQarres(dir, "export BMPUSER.RES -o before").exit_code, 0);
  // Read before the load starts, as the standard that the library is held to afterwards.
  const std::map<std::string, Bytes> before = FilesOf(dir / "before");

  Served served(dir.path());
  ASSERT_TRUE(served.started()) << served.Errors();
  std::atomic<bool> loading{true};
  std::atomic<int> cycles{0};
  std::atomic<int> failed_changes{0};
  // Each round does both steps before it looks at `loading` again, so the library is without ZZZZ
  // when the thread ends. Failures are counted and checked later in the test's own thread.
  std::thread churn([&] {
    while (loading) {
      if (RunQarres(dir, "import BMPUSER.RES ZZZZ.BMP").exit_code != 0) ++failed_changes;
      if (RunTorvexBinary(dir, "DEL ZZZZ").exit_code != 0) ++failed_changes;
      ++cycles;
    }
  });
  const std::string report = (dir / "wrk.txt").string();
  // Four threads share the 64 connections, 16 each, with 200000 requests a thread at most.
  // LOAD_SLOTS is 1023, so the changing slot is not asked for and an error cannot be excused by a
  // deletion.
  const std::string command =
      "LOAD_TOKEN=" + served.token() + " LOAD_SLOTS=1023 LOAD_REQUESTS_PER_THREAD=200000 wrk -t4 " +
      "-c64 -d" + std::to_string(seconds) +
      "s --timeout 10s -s '" TORVEX_SERVE_TESTS "/load.lua' http://127.0.0.1:" +
      std::to_string(served.port()) + "/ >'" + report + "' 2>&1";
  const int status = std::system(command.c_str());
  // The other thread is stopped and joined before the first ASSERT that could leave the function,
  // since destroying a running std::thread ends the program.
  loading = false;
  churn.join();
  const Bytes output = dir.Read("wrk.txt");
  const std::string text(output.begin(), output.end());
  ASSERT_EQ(status, 0) << text;
  EXPECT_THAT(text, HasSubstr("requests in"));
  // wrk prints this line and the one about socket errors just when it has some to report.
  EXPECT_THAT(text, Not(HasSubstr("Non-2xx or 3xx responses"))) << text;
  EXPECT_THAT(text, Not(HasSubstr("Socket errors"))) << text;
  // With no finished cycle the load would have run against a library that did not change.
  EXPECT_GT(cycles, 0);
  EXPECT_EQ(failed_changes, 0);
  // The server's memory stayed under its bound: 128 MiB, room for the pictures' cache of 64 MiB,
  // the uploads' caps and the threads' stacks (kSanitizerSlack: a sanitizer's own memory).
  constexpr long kBoundKiB = (128L << 10) + kSanitizerSlack;
  // Read while the server still runs, as the figure belongs to the living process.
  const long peak = served.PeakKiB();
  EXPECT_LT(peak, kBoundKiB) << "VmHWM " << peak << " KiB";
  EXPECT_EQ(served.Stop(SIGTERM), 0);
  RecordProperty("requests", text.substr(0, 400));
  RecordProperty("peak_kib", std::to_string(peak));
  RecordProperty("change_cycles", std::to_string(cycles.load()));
  std::printf("%s\nserver VmHWM %ld KiB, %d import and delete cycles meanwhile\n", text.c_str(),
              peak, cycles.load());
  // Every picture is still there, whole, byte for byte.
  const QarresRun check = RunQarres(dir, "check BMPUSER.RES");
  // The check reads the library from the disk once the server has stopped, so no cache can stand
  // in for the file.
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  ASSERT_EQ(RunQarres(dir, "export BMPUSER.RES -o after").exit_code, 0);
  // The added picture is deleted at the end of every cycle, so the exports must match in names as
  // well as bytes. EXPECT_TRUE with == avoids printing a thousand files when they do not.
  EXPECT_TRUE(FilesOf(dir / "after") == before);
}

}  // namespace
}  // namespace torvex::test
