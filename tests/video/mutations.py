#!/usr/bin/env python3
"""Applies each driver and machine mutation of README.md to a scratch copy of the source tree,
rebuilds the affected tests and checks that at least one test fails.

    tests/video/mutations.py [SCRATCH_DIR]

Exits with 1 when a mutation survives (every test passes with it) or no longer applies (the line
it changes has moved on: update the table).
"""
import os
import shutil
import subprocess
import sys
from pathlib import Path

# name, file, the exact text, what it becomes; or name, file and a list of such pairs, each of
# which must occur exactly once.
MUTATIONS = [
    ("WD unlock sent to 3D4h regardless", "video/probes.cpp",
     "OutIndexedWord(video, port::kMonoCrtc, 0x29, 0x85);",
     "OutIndexedWord(video, port::kColourCrtc, 0x29, 0x85);"),
    ("WD unlock sent to the selected CRT controller", "video/probes.cpp",
     "OutIndexedWord(video, port::kMonoCrtc, 0x29, 0x85);",
     "OutIndexedWord(video, static_cast<std::uint16_t>(CrtcBase(video) + port::kCrtcOffset), "
     "0x29, 0x85);"),
    ("WD scratch register 2Bh tested at 3D4h regardless", "video/probes.cpp",
     "const auto crtc = static_cast<std::uint16_t>(CrtcBase(video) + port::kCrtcOffset);",
     "const auto crtc = port::kColourCrtc;"),
    ("WD probe without its second try at bit 6", "video/probes.cpp",
     "  if ((hw.InByte(port::kSequencer + 1) & 0x40) == 0) return true;\n"
     "  hw.OutByte(port::kSequencer + 1, static_cast<std::uint8_t>(s | 0x40));\n",
     ""),
    ("Trident without the 00h written to 0Bh", "video/probes.cpp",
     "  hw.OutByte(port::kSequencer, 0x0B);\n  hw.OutByte(port::kSequencer + 1, 0x00);\n",
     "  hw.OutByte(port::kSequencer, 0x0B);\n"),
    ("Trident 0Eh not restored", "video/probes.cpp",
     "  hw.OutByte(port::kSequencer + 1, old);\n  if (t != 2) return false;",
     "  if (t != 2) return false;"),
    ("Trident version 3 only", "video/probes.cpp",
     "return hw.InByte(port::kSequencer + 1) >= 3;",
     "return hw.InByte(port::kSequencer + 1) == 3;"),
    ("Trident version above 3", "video/probes.cpp",
     "return hw.InByte(port::kSequencer + 1) >= 3;",
     "return hw.InByte(port::kSequencer + 1) > 3;"),
    ("Tseng key written to 3D8h always", "video/probes.cpp",
     "hw.OutByte(static_cast<std::uint16_t>(base + port::kModeControlOffset), 0xA0);",
     "hw.OutByte(0x3D8, 0xA0);"),
    ("Tseng input status read at 3DAh always", "video/probes.cpp",
     "const auto input_status_1 = static_cast<std::uint16_t>(base + port::kInputStatus1Offset);",
     "const auto input_status_1 = std::uint16_t{0x3DA};"),
    ("Tseng register 33h tested at 3B4h", "video/probes.cpp",
     "const auto crtc = static_cast<std::uint16_t>(base + port::kCrtcOffset);",
     "const auto crtc = port::kMonoCrtc;"),
    ("Tseng register 33h tested at 3D4h", "video/probes.cpp",
     "const auto crtc = static_cast<std::uint16_t>(base + port::kCrtcOffset);",
     "const auto crtc = port::kColourCrtc;"),
    ("Tseng attribute 16h toggling bit 5", "video/probes.cpp",
     [("hw.OutByte(port::kAttribute, static_cast<std::uint8_t>(a ^ 0x10));",
       "hw.OutByte(port::kAttribute, static_cast<std::uint8_t>(a ^ 0x20));"),
      ("if (b != (a ^ 0x10)) return false;", "if (b != (a ^ 0x20)) return false;")]),
    ("Tseng attribute 16h only required to change", "video/probes.cpp",
     "if (b != (a ^ 0x10)) return false;", "if (b == a) return false;"),
    ("Tseng register 33h toggled by XOR 03h", "video/probes.cpp",
     [("hw.OutByte(crtc + 1, static_cast<std::uint8_t>(old ^ 0x0F));",
       "hw.OutByte(crtc + 1, static_cast<std::uint8_t>(old ^ 0x03));"),
      ("return v == (old ^ 0x0F);", "return v == (old ^ 0x03);")]),
    ("Oak-87 0Dh mask widened", "video/probes.cpp",
     "return BitsWritable(video, port::kOakExtended, 0x0D, 0x38) &&\n"
     "         BitsWritable(video, port::kOakExtended, 0x23, 0x1F);",
     "return BitsWritable(video, port::kOakExtended, 0x0D, 0x3C) &&\n"
     "         BitsWritable(video, port::kOakExtended, 0x23, 0x1F);"),
    ("Oak-87 23h mask narrowed", "video/probes.cpp",
     "return BitsWritable(video, port::kOakExtended, 0x0D, 0x38) &&\n"
     "         BitsWritable(video, port::kOakExtended, 0x23, 0x1F);",
     "return BitsWritable(video, port::kOakExtended, 0x0D, 0x38) &&\n"
     "         BitsWritable(video, port::kOakExtended, 0x23, 0x0F);"),
    ("Cirrus 54xx 1Eh mask narrowed", "video/probes.cpp",
     "BitsWritable(video, port::kSequencer, 0x1E, 0x3F);",
     "BitsWritable(video, port::kSequencer, 0x1E, 0x1F);"),
    ("Cirrus 54xx 06h not restored when it does not read 0Fh", "video/probes.cpp",
     "    WriteIndexed(video, port::kSequencer, 0x06, old);\n    return false;",
     "    return false;"),
    ("Cirrus 64xx lock value changed", "video/probes.cpp",
     "WriteIndexed(video, port::kGraphics, 0x0A, 0xCE);",
     "WriteIndexed(video, port::kGraphics, 0x0A, 0xCC);"),
    ("VGA/MCGA probe that always says yes", "video/probes.cpp",
     "  return reported == 0x13;", "  return reported == 0x13 || reported != 0x13;"),
    ("S3 detection run at 3B4h", "video/s3_detect.cpp",
     "(video.hardware.InByte(pc::port::kMiscOutputRead) & 0x01) != 0\n"
     "                            ? pc::port::kColourCrtc\n"
     "                            : pc::port::kMonoCrtc;",
     "pc::port::kMonoCrtc;"),
    ("S3 detection run at 3D4h", "video/s3_detect.cpp",
     "(video.hardware.InByte(pc::port::kMiscOutputRead) & 0x01) != 0\n"
     "                            ? pc::port::kColourCrtc\n"
     "                            : pc::port::kMonoCrtc;",
     "pc::port::kColourCrtc;"),
    ("S3 detection without clearing CRTC 11h", "video/s3_detect.cpp",
     "  WriteIndexed(video, crtc, kCrtcProtect, 0x00);\n", ""),
    ("S3 detection without locking 38h first", "video/s3_detect.cpp",
     "  WriteIndexed(video, crtc, kS3Lock, 0x00);\n", ""),
    ("S3 35h mask narrowed in both tests", "video/s3_detect.cpp",
     [("if (BitsWritable(video, crtc, kS3Bank, 0x0F)) return false;",
       "if (BitsWritable(video, crtc, kS3Bank, 0x07)) return false;"),
      ("if (!BitsWritable(video, crtc, kS3Bank, 0x0F)) return false;",
       "if (!BitsWritable(video, crtc, kS3Bank, 0x07)) return false;")]),
    ("VESA window A taken as read-write without bit 0", "video/vesa.cpp",
     "constexpr std::uint8_t kWindowReadWrite = 0x07;",
     "constexpr std::uint8_t kWindowReadWrite = 0x06;"),
    ("VESA window A taken as read-write without bit 1", "video/vesa.cpp",
     "constexpr std::uint8_t kWindowReadWrite = 0x07;",
     "constexpr std::uint8_t kWindowReadWrite = 0x05;"),
    ("VESA window A taken as read-write without bit 2", "video/vesa.cpp",
     "constexpr std::uint8_t kWindowReadWrite = 0x07;",
     "constexpr std::uint8_t kWindowReadWrite = 0x03;"),
    ("VESA mode set asking to keep video memory", "video/vesa.cpp",
     "  registers.bx = mode.ModeNumber;",
     "  registers.bx = static_cast<std::uint16_t>(mode.ModeNumber | 0x8000);"),
    ("VESA.TXT granularity and window size swapped", "video/vesa.cpp",
     [('"  Wingran = " + n(info.WinGranularity)', '"  Wingran = " + n(info.WinSize)'),
      ('"  Winsize = " + n(info.WinSize)', '"  Winsize = " + n(info.WinGranularity)')]),
    ("VESA.TXT planes and banks swapped", "video/vesa.cpp",
     [('"  NumPlanes = " + n(info.NumberOfPlanes)', '"  NumPlanes = " + n(info.NumberOfBanks)'),
      ('"  Numbanks = " + n(info.NumberOfBanks)', '"  Numbanks = " + n(info.NumberOfPlanes)')]),
    ("VESA.TXT character sizes swapped", "video/vesa.cpp",
     [('"  Xchar = " + n(info.XCharSize)', '"  Xchar = " + n(info.YCharSize)'),
      ('"  Ychar = " + n(info.YCharSize)', '"  Ychar = " + n(info.XCharSize)')]),
    ("VESA.TXT lists only the modes with a resolution", "video/vesa.cpp",
     [("    DumpVesaMode(video, mode, block);\n", ""),
      ("      if (known.mode == mode) AddMode(video, driver, mode, known.width, known.height, 8);",
       "      if (known.mode == mode) {\n        DumpVesaMode(video, mode, block);\n"
       "        AddMode(video, driver, mode, known.width, known.height, 8);\n      }")]),
    ("BIOS mode set without the default colours", "platform/pc/video_bios.cpp",
     "  dac_.LoadDefaults();\n  if ((registers.al() & kBiosKeepMemory) == 0) {",
     "  if ((registers.al() & kBiosKeepMemory) == 0) {"),
    ("VESA mode set without the default colours", "platform/pc/video_bios.cpp",
     "      dac_.LoadDefaults();\n      vesa_window_ = {0, 0};",
     "      vesa_window_ = {0, 0};"),
]

TESTS = ["tests/pc/pc_test", "tests/video/video_test", "tests/graphics/graphics_test"]

# Faults of the other layers, each with the test programs that must catch it: the test programs,
# then a MUTATIONS entry.
LAYER_MUTATIONS = [
    (["tests/codec/codec_test"], "Unpacking not stopped at 65535 bytes", "codec/rle.cpp",
     "const std::size_t capacity = std::min<std::size_t>(dest.size(), 0xFFFF);",
     "const std::size_t capacity = dest.size();"),
    (["tests/dos/dos_test"], "A missing directory on the way reported as a missing file",
     "platform/dos/file_services.cpp",
     "if (!FindEntry(listings_, dir, parts[i], stable, next, kind)) return DosError::kPathNotFound;",
     "if (!FindEntry(listings_, dir, parts[i], stable, next, kind)) return DosError::kFileNotFound;"),
    (["tests/dos/dos_test"], "A missing file to rename reported as a missing directory",
     "platform/dos/file_services.cpp",
     "  if (!source.exists) return DosError::kFileNotFound;",
     "  if (!source.exists) return DosError::kPathNotFound;"),
    (["tests/dos/dos_test"], "A missing file to delete reported as a missing directory",
     "platform/dos/file_services.cpp",
     "  if (!resolved.exists) return DosError::kFileNotFound;\n  struct stat st {};\n"
     "  if (::lstat(",
     "  if (!resolved.exists) return DosError::kPathNotFound;\n  struct stat st {};\n"
     "  if (::lstat("),
    (["tests/dos/dos_test"], "A search with an empty mask looking at the directory",
     "platform/dos/file_services.cpp",
     "  if (mask.empty()) return DosError::kNoMoreFiles;\n", ""),
    (["tests/graphics/graphics_test"], "A row that ends at the bank's end blitted as split",
     "graphics/blit.cpp", "    if (rest >= width) {", "    if (rest > width) {"),
    (["tests/bmp/bmp_test"], "A pixel-data size field of 0 taken as it stands", "bmp/bmp_header.cpp",
     "header.image_size = data_size != 0 ? std::int64_t{data_size} : file_size - pixel_offset;",
     "header.image_size = std::int64_t{data_size};"),
    (["tests/e2e/interrupt_test"], "The interrupt still watched while the stop writes back",
     "app/program.cpp", "    platform.files.WatchInterrupt(nullptr);\n", ""),
    (["tests/e2e/e2e_test"], "A library moved aside put back only when a copy lies beside it",
     "library/store.cpp",
     "  if (!exists || LeftAlone(library, old_name)) return false;",
     "  if (!exists || LeftAlone(library, old_name) || !Exists(library, NewCopyName(name))) {\n"
     "    return false;\n  }"),
]


def run(command, cwd, env=None):
    return subprocess.run(command, cwd=cwd, env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode


def main():
    source = Path(__file__).resolve().parents[2]
    scratch = Path(sys.argv[1] if len(sys.argv) > 1 else source / "scratch" / "mutations")
    tree = scratch / "src"
    build = scratch / "build"
    if tree.exists():
        shutil.rmtree(tree)
    shutil.copytree(source, tree, ignore=shutil.ignore_patterns(".git", "build", "scratch"))
    if run(["cmake", "-S", str(tree), "-B", str(build), "-G", "Ninja",
            "-DCMAKE_BUILD_TYPE=Debug", "-DTORVEX_WITH_SDL=OFF"], tree) != 0:
        sys.exit("cmake failed")
    programs = sorted(set(TESTS).union(*(tests for tests, *_ in LAYER_MUTATIONS)))
    targets = ["torvex"] + [Path(t).name for t in programs]
    build_command = ["cmake", "--build", str(build), "-j8", "--target"] + targets
    if run(build_command, tree) != 0:
        sys.exit("the unmutated tree does not build")
    env = dict(os.environ, TORVEX_BIN=str(build / "app" / "torvex"))
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)

    def failed_tests(tests):
        """The tests that fail, by name; empty when all pass."""
        failed = []
        for t in tests:
            result = subprocess.run([str(build / t)], cwd=build / Path(t).parent, env=env,
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            names = sorted({line.split()[3].rstrip(",") for line in result.stdout.splitlines()
                            if line.startswith("[  FAILED  ] ") and len(line.split()) > 3
                            and "." in line.split()[3]})
            if result.returncode != 0:
                failed += names or [Path(t).name]
        return failed

    if failed_tests(programs):
        sys.exit("the unmutated tests fail")
    failures = 0
    for tests, name, file, *change in [(TESTS, *m) for m in MUTATIONS] + LAYER_MUTATIONS:
        edits = change[0] if len(change) == 1 else [tuple(change)]
        path = tree / file
        original = path.read_text()
        if any(original.count(before) != 1 for before, _ in edits):
            print(f"NOT APPLIED  {name}: a text is not in {file} exactly once")
            failures += 1
            continue
        mutated = original
        for before, after in edits:
            mutated = mutated.replace(before, after)
        path.write_text(mutated)
        try:
            if run(build_command, tree) != 0:
                print(f"NO BUILD     {name}")
                failures += 1
            else:
                failed = failed_tests(tests)
                if not failed:
                    print(f"SURVIVED     {name}")
                    failures += 1
                else:
                    print(f"caught       {name}: {', '.join(failed[:3])}"
                          + (f" and {len(failed) - 3} more" if len(failed) > 3 else ""))
        finally:
            path.write_text(original)
    run(build_command, tree)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
