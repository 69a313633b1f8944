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

# name, file, the exact text, what it becomes
MUTATIONS = [
    ("WD unlock sent to 3D4h regardless", "video/probes.cpp",
     "OutIndexedWord(video, port::kMonoCrtc, 0x29, 0x85);",
     "OutIndexedWord(video, port::kColourCrtc, 0x29, 0x85);"),
    ("WD scratch register 2Bh tested at 3D4h regardless", "video/probes.cpp",
     "const auto crtc = static_cast<std::uint16_t>(CrtcBase(video) + port::kCrtcOffset);",
     "const auto crtc = port::kColourCrtc;"),
    ("WD probe without its second try at bit 6", "video/probes.cpp",
     "  if ((hw.InByte(port::kSequencer + 1) & 0x40) == 0) return true;\n"
     "  hw.OutByte(port::kSequencer + 1, static_cast<std::uint8_t>(s | 0x40));\n",
     ""),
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
    ("BIOS mode set without the default colours", "platform/pc/video_bios.cpp",
     "  dac_.LoadDefaults();\n  if ((registers.al() & kBiosKeepMemory) == 0) {",
     "  if ((registers.al() & kBiosKeepMemory) == 0) {"),
    ("VESA mode set without the default colours", "platform/pc/video_bios.cpp",
     "      dac_.LoadDefaults();\n      vesa_window_ = {0, 0};",
     "      vesa_window_ = {0, 0};"),
]

TESTS = ["tests/pc/pc_test", "tests/video/video_test", "tests/graphics/graphics_test"]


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
    targets = ["torvex"] + [Path(t).name for t in TESTS]
    build_command = ["cmake", "--build", str(build), "-j8", "--target"] + targets
    if run(build_command, tree) != 0:
        sys.exit("the unmutated tree does not build")
    env = dict(os.environ, TORVEX_BIN=str(build / "app" / "torvex"))
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)

    def suite_passes():
        return all(run([str(build / t)], build / Path(t).parent, env) == 0 for t in TESTS)

    if not suite_passes():
        sys.exit("the unmutated tests fail")
    failures = 0
    for name, file, before, after in MUTATIONS:
        path = tree / file
        original = path.read_text()
        if original.count(before) != 1:
            print(f"NOT APPLIED  {name}: the text is not in {file} exactly once")
            failures += 1
            continue
        path.write_text(original.replace(before, after))
        try:
            if run(build_command, tree) != 0:
                print(f"NO BUILD     {name}")
                failures += 1
            elif suite_passes():
                print(f"SURVIVED     {name}")
                failures += 1
            else:
                print(f"caught       {name}")
        finally:
            path.write_text(original)
    run(build_command, tree)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
