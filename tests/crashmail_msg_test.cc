// Acceptance with a real tosser: the netmail PostNetmail writes is read by
// crashmail (SCAN of a *.MSG netmail area, driven by the partners'
// msg_scan.sh), which exports it to a packet with names, addresses, subject,
// kludges and text intact.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "config/settings.h"
#include "config/test_tables.h"
#include "msg/msgfile.h"
#include "platform/host.h"
#include "platform/test_temp_dir.h"
#include "scenario_support.h"
#include "store/run_context.h"
#include "store/serial.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;

// The message files of dir, sorted by name.
std::vector<std::string> MsgFiles(const std::string& dir) {
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

// The whole "From: ... To: ... Subject: ..." line the script prints per message.
std::string Summary(const std::string& from, const std::string& orig, const std::string& to,
                    const std::string& dest, const std::string& subject) {
  return "From: " + from + " (" + orig + ") To: " + to + " (" + dest + ") Subject: " + subject +
         "\n";
}

class CrashmailMsgTest : public ::testing::Test {
 protected:
  RunContext ctx_;
  Settings& settings_ = ctx_.tables.settings;
  void SetUp() override {
    script_ = FindPartnerScript("msg_scan.sh");
    ASSERT_FALSE(script_.empty())
        << "msg_scan.sh not found: set CORVEL_PARTNERS to the partners directory";
    ASSERT_FALSE(FindProgram("crashmail").empty())
        << "crashmail is not installed (apt-get install crashmail); this acceptance test needs it";
    ResetRunDefaults();
    ctx_.serials = SerialState();
    settings_.MsgIdSeq = tmp_ / "msgidseq";
    settings_.NetmailPath = tmp_ / "netmail/";
    fs::create_directories(tmp_ / "netmail");
  }
  void TearDown() override {
    ResetRunDefaults();
    ctx_.serials = SerialState();
  }

  // Runs the script on every message of the netmail folder, as named there.
  Outcome Scan() {
    std::vector<std::string> args = {"-b"};
    for (const std::string& f : MsgFiles(tmp_ / "netmail")) args.push_back(f);
    return RunIn("", script_, args);
  }

  std::string script_;
  TempDir tmp_;
};

TEST_F(CrashmailMsgTest, ReadsOpusNetmailWithIntlAndPoints) {
  settings_.NetmailType = 0;
  PostNetmail(ctx_, "Corvelline", "Sysop", "Notify", "2:5020/100", "2:5020/200",
              kMsgPrivate | kMsgKillSent | kMsgLocal, "Hello there\rSecond line\r", true);
  PostNetmail(ctx_, "System Operator", "Filefix", "secret", "2:5020/100.3", "2:463/7.5",
              kMsgPrivate | kMsgKillSent | kMsgLocal, "-FSX_INFO\r\r--- Corvelline\r", true);
  // The longest names and subject that FTS-0001 readers take whole.
  PostNetmail(ctx_, std::string(35, 'F'), "Robot", std::string(71, 'S'), "2:5020/100", "2:5020/300",
              kMsgPrivate | kMsgLocal, "Long fields\r", true);
  // The names crashmail opens: lower case "<n>.msg".
  ASSERT_EQ(MsgFiles(tmp_ / "netmail"),
            (std::vector<std::string>{tmp_ / "netmail/2.msg", tmp_ / "netmail/3.msg",
                                      tmp_ / "netmail/4.msg"}));

  const Outcome r = Scan();
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("EXPORTED 3 of 3"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(Summary("Corvelline", "2:5020/100", "Sysop", "2:5020/200", "Notify")),
            std::string::npos)
      << r.out;
  EXPECT_NE(
      r.out.find(Summary("System Operator", "2:5020/100.3", "Filefix", "2:463/7.5", "secret")),
      std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(Summary(std::string(35, 'F'), "2:5020/100", "Robot", "2:5020/300",
                               std::string(71, 'S'))),
            std::string::npos)
      << r.out;
  for (const char* line : {"| @MSGID: 2:5020/100 ", "| @MSGID: 2:5020/100.3 ", "| Hello there",
                           "| Second line", "| -FSX_INFO", "| --- Corvelline", "| Long fields"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  }
}

TEST_F(CrashmailMsgTest, ReadsFtsNetmail) {
  settings_.NetmailType = 1;
  PostNetmail(ctx_, "Corvelline", "Sysop", "Answer", "2:5020/100", "2:5020/200",
              kMsgPrivate | kMsgKillSent | kMsgLocal, "FTS folder\r", true);
  const Outcome r = Scan();
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("EXPORTED 1 of 1"), std::string::npos) << r.out;
  // Without INTL the packet carries the net and node numbers only.
  EXPECT_NE(r.out.find(Summary("Corvelline", "5020/100", "Sysop", "5020/200", "Answer")),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("| @MSGID: 2:5020/100 "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("| FTS folder"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace corvel
