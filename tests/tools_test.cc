// The companion programs: fendrick (CRC counter) and execute (command runner).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/crc32.h"
#include "platform/test_temp_dir.h"
#include "scenario_support.h"

namespace corvel {
namespace {

Outcome RunTool(const std::string& dir, const std::string& tool,
                const std::vector<std::string>& args) {
  return RunIn(dir, std::string(CORVEL_BIN_DIR) + "/" + tool, args);
}

const char kFendrickBanner[] =
    "Fendrick/D16 v1.2   File CRC32 counter for Corvelline\n"
    "Compiled on 27 Dec 1999 01:42:06\n"
    "\n";
const char kFendrickUsage[] =
    "Usage: Fendrick [-Q] filename.ext\n"
    "-Q : be quiet, only print file CRC32 in hex to standard output\n";

TEST(FendrickTest, PrintsCrcOfAFile) {
  TempDir dir;
  dir.Put("abc.txt", "abc");
  dir.Put("digits.txt", "123456789");
  dir.Put("empty.txt", "");
  // Longer than one 16384-byte read block, not a multiple of it.
  std::string big;
  for (int i = 0; i < 40000; ++i) big.push_back(static_cast<char>(i * 7 + i / 256));
  dir.Put("big.bin", big);
  char big_hex[16];
  std::snprintf(big_hex, sizeof big_hex, "%x", Crc32Of(big.data(), big.size()));
  const std::string banner = kFendrickBanner;

  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"-Q", "abc.txt"}, "352441c2\n"},
      {{"-q", "digits.txt"}, "cbf43926\n"},
      {{"-Q", "big.bin"}, std::string(big_hex) + "\n"},
      {{"-Q", "empty.txt"}, "0\n"},
      {{"-Q", "missing.txt"}, "0\n"},
      {{"-Q"}, "0\n"},
      {{"-Q", "?"}, "0\n"},
      {{"abc.txt"},
       banner + "CRC32 counted for file abc.txt\nDecimal CRC32 is: 891568578, hex CRC32 is: "
                "352441c2\n"},
      {{"digits.txt", "ignored"},
       banner + "CRC32 counted for file digits.txt\nDecimal CRC32 is: -873187034, hex CRC32 "
                "is: cbf43926\n"},
      {{"missing.txt"},
       banner + "CRC32 counted for file missing.txt\nDecimal CRC32 is: 0, hex CRC32 is: 0\n"},
      // The name is found without regard to case.
      {{"-Q", "ABC.TXT"}, "352441c2\n"},
      {{}, banner + kFendrickUsage},
      {{"?"}, banner + kFendrickUsage},
      {{"-?"}, banner + kFendrickUsage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? std::string("no args") : c.args.back());
    const Outcome r = RunTool(dir.path(), "fendrick", c.args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, c.out);
  }
}

TEST(ExecuteTest, RunsItsArgumentsSilentlyAndPassesTheExitCode) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    int code;
  };
  const Case cases[] = {
      {{}, 0},
      {{"true"}, 0},
      {{"false"}, 1},
      {{"sh", "-c", "echo to-stdout; echo to-stderr >&2; exit 7"}, 7},
      {{"/bin/sh", "-c", "exit 42"}, 42},
      {{"no-such-program-for-corvel"}, 1},
      {{dir / "missing/packer"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? std::string("no args") : c.args.back());
    const Outcome r = RunTool(dir.path(), "execute", c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, "");
  }
}

TEST(ExecuteTest, ArgumentsReachTheProgramIntactWithoutAShell) {
  TempDir dir;
  dir.Put("a.tic", "");
  // corvel.ovl is the installed name of the same program.
  for (const char* tool : {"execute", "corvel.ovl"}) {
    SCOPED_TRACE(tool);
    const Outcome r = RunTool(dir.path(), tool,
                              {"sh", "-c", "printf '%s|' \"$@\" > args.txt", "sh", "bundle one.zip",
                               "$HOME;x", "*.tic", "`id`", ""});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Slurp(dir / "args.txt"), "bundle one.zip|$HOME;x|*.tic|`id`||");
  }
}

}  // namespace
}  // namespace corvel
