/*
 * Runs the cleaning over a temporary tree with an outbound, TICs, delayed TICs and a file store,
 * then compares what is left and what was logged. Store writes a file and returns its CRC, which
 * Tic can put into a TIC, so a test decides whether the two agree. The log is opened at level 3
 * because the debug lines are checked too. The last test feeds TNeededFiles directly, without
 * files.
 */
#include "files/clean.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "config/settings.h"
#include "config/test_tables.h"
#include "core/fileops.h"
#include "core/log.h"
#include "core/strutil.h"
#include "platform/host.h"
#include "platform/test_temp_dir.h"
#include "store/run_context.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;

class CleanTest : public testing::Test {
 protected:
  RunContext ctx_;
  // Refers into ctx_, which therefore has to be declared first.
  Settings& settings_ = ctx_.tables.settings;
  void SetUp() override {
    ResetRunDefaults();
    settings_.Outbound = tmp_ / "out/";
    settings_.TICPath = tmp_ / "tics/";
    settings_.FilesPath = tmp_ / "files/";
    settings_.DelayedPath = tmp_ / "delayed/";
    for (const char* d : {"out", "tics", "files", "delayed"}) fs::create_directories(tmp_ / d);
    log_ = tmp_ / "corvel.log";
    ASSERT_EQ(OpenLogFile(log_), "");
    SetLogLevel(3);
  }
  void TearDown() override {
    SetLogLevel(0);
    CloseLogFile();
  }

  // A file in the store; gives its CRC-32 as a TIC writes it.
  std::string Store(const std::string& rel, const std::string& content) {
    // The CRC is read back from the file on disk, by the same function the cleaning uses.
    tmp_.Put("files/" + rel, content);
    return HexStr(WholeFileCrc32(tmp_ / ("files/" + rel)));
  }
  // An empty file or crc leaves out that line altogether, which gives the TICs without File or
  // Crc.
  void Tic(const std::string& rel, const std::string& file, const std::string& crc) {
    std::string text = "Area TEST\r\n";
    if (!file.empty()) text += "File " + file + "\r\n";
    if (!crc.empty()) text += "Crc " + LowerCase(crc) + "\r\n";
    tmp_.Put(rel, text + "Pw X\r\n");
  }
  bool LogHas(const std::string& text) const { return Slurp(log_).find(text) != std::string::npos; }

  TempDir tmp_;
  std::string log_;
};

TEST_F(CleanTest, DeletesOnlyWhatNoWaitingTicNeeds) {
  Tic("tics/a.tic", "KEEP.ZIP", Store("KEEP.ZIP", "waiting"));
  Store("NEWER.ZIP", "sent long ago");
  Tic("tics/b.tic", "NEWER.ZIP", "DEADBEEF");  // a newer file of that name waits elsewhere
  Store("SENT.ZIP", "sent");
  Tic("tics/c.TIC", "NOCRC.ZIP", "");  // no Crc line: kept by name
  Store("NOCRC.ZIP", "no crc");
  Tic("tics/d.tic", "", "12345678");  // no File line: protects nothing
  Tic("tics/e.txt", "SENT.ZIP", "");  // not a TIC
  Tic("delayed/f.tic", "readme.txt", Store("README.TXT", "read me"));
  // The TIC gives the bare name, yet has to protect the copy inside 1000.fld.
  Tic("delayed/g.tic", "KEEP2.ZIP", Store("1000.fld/KEEP2.ZIP", "delayed"));
  Store("2000.fld/SENT.ZIP", "sent from a folder");
  // Empty from the start and with an upper-case extension: it has to be removed all the same.
  fs::create_directories(tmp_ / "files/3000.FLD");
  Store("other.dir/X.ZIP", "not ours");
  // A link with -Z has no TIC; its flow file still lists the file.
  Store("NOTIC.ZIP", "for a link without tics");
  Store("SENT2.ZIP", "sent, marked by the mailer");
  // The flow file lies in a directory below the outbound, where zone directories are looked for.
  // Its first line is unsent and keeps NOTIC.ZIP; the second starts with '~' and so protects
  // nothing.
  tmp_.Put("out/fidonet/139c0001.hlo",
           tmp_ / "files/NOTIC.ZIP\r\n~" + tmp_ / "files/SENT2.ZIP\r\n");
  // Without write permission the file must still be deleted.
  fs::permissions(tmp_ / "files/SENT.ZIP", fs::perms::owner_read);

  CleanOutbound(settings_, Logger("MAIN: ", false));

  EXPECT_EQ(ListTree(tmp_ / "files"),
            (std::vector<std::string>{"1000.fld/", "1000.fld/KEEP2.ZIP", "KEEP.ZIP", "NOCRC.ZIP",
                                      "NOTIC.ZIP", "README.TXT", "other.dir/", "other.dir/X.ZIP"}));
  for (const char* name : {"NEWER.ZIP", "SENT.ZIP", "SENT2.ZIP"}) {
    EXPECT_TRUE(LogHas(std::string("MAIN: Sent file found and deleted: ") + name)) << name;
  }
  EXPECT_TRUE(LogHas("MAIN: Searching for sent files..."));
  EXPECT_TRUE(LogHas("DEBUG: Adding file a.tic"));
  EXPECT_TRUE(LogHas("DEBUG: Adding file c.TIC"));
  EXPECT_FALSE(LogHas("DEBUG: Adding file e.txt"));
  EXPECT_TRUE(LogHas("DEBUG: Checking file KEEP2.ZIP"));
  EXPECT_TRUE(LogHas("MAIN: ERROR! Strange, found TIC d.tic without FILE field in it. Maybe bug?"));
  // Processed are the 7 files directly in the store and one each in 1000.fld and 2000.fld; X.ZIP
  // is not counted. Cleaned are NEWER.ZIP, SENT2.ZIP and both copies of SENT.ZIP. The folders are
  // 2000.fld and 3000.FLD.
  EXPECT_TRUE(LogHas("MAIN: Finished, 9 file(s) processed, 4 file(s) cleaned, 2 dir(s) cleaned."));
  // The TICs themselves are not touched.
  EXPECT_EQ(ListTree(tmp_ / "tics").size(), 5u);
  EXPECT_EQ(ListTree(tmp_ / "delayed").size(), 2u);
}

TEST_F(CleanTest, FolderWhoseOnlyFileWasSentGoesInOneRun) {
  Store("5000.fld/ONLY.ZIP", "sent");
  // The logger passed in has no "MAIN: " prefix, so finding it in the log shows that RunClean adds
  // it.
  EXPECT_EQ(RunClean(settings_, Logger()), 0);
  EXPECT_TRUE(ListTree(tmp_ / "files").empty());
  EXPECT_TRUE(LogHas("MAIN: Finished, 1 file(s) processed, 1 file(s) cleaned, 1 dir(s) cleaned."));
}

TEST_F(CleanTest, EmptyStoreOrNoStore) {
  EXPECT_EQ(RunClean(settings_, Logger("", false)), 0);
  EXPECT_TRUE(LogHas("MAIN: Finished, no files to clean."));

  // With no store the run ends before its first log line. The message goes to standard error only,
  // and the result is still 0.
  settings_.FilesPath.clear();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(RunClean(settings_, Logger()), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR! Cannot perform CLEAN, FilesPath is undefined!\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(CleanTest, NeededMeansSameNameAndCrc) {
  TNeededFiles needed;
  needed.Add("1A2B3C4D README.TXT");
  needed.Add("0000ABCD SHORT.ZIP");
  // A CRC of "0" matches whatever CRC the file has.
  needed.Add("0 ANY.ZIP");
  // Two TICs wait for different files of one name. Both CRCs have to be found, so a lookup may not
  // stop at the first entry of that name.
  needed.Add("FFFFFFFF SAME.ZIP");
  needed.Add("00000001 SAME.ZIP");
  // IsNeeded searches by halving, so it gives right answers only after sorting.
  needed.Sort();
  struct Case {
    const char* name;
    uint32_t crc;
    bool needed;
  };
  const Case cases[] = {
      {"README.TXT", 0x1A2B3C4D, true},
      {"readme.txt", 0x1A2B3C4D, true},
      {"README.TXT", 0x1A2B3C4E, false},
      {"OTHER.TXT", 0x1A2B3C4D, false},
      {"short.zip", 0xABCD, true},
      {"ANY.ZIP", 0x12345678, true},
      {"SAME.ZIP", 1, true},
      {"SAME.ZIP", 0xFFFFFFFF, true},
      {"SAME.ZIP", 2, false},
  };
  for (const Case& c : cases) EXPECT_EQ(needed.IsNeeded(c.name, c.crc), c.needed) << c.name;
}

}  // namespace
}  // namespace corvel
