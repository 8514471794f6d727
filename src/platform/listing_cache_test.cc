#include "platform/listing_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <new>
#include <string>

#include "platform/host.h"
#include "platform/test_temp_dir.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;

// Runs a test with the change notes on or off (checked by times only).
class WatchMode {
 public:
  explicit WatchMode(bool on) { ProcessListingCache().SetWatchesEnabled(on); }
  ~WatchMode() { ProcessListingCache().SetWatchesEnabled(true); }
  WatchMode(const WatchMode&) = delete;
  WatchMode& operator=(const WatchMode&) = delete;
};

void MakeOwn(const std::string& path) {
  File f;
  ASSERT_EQ(f.Open(path, File::kCreateNew), 0) << path;
  ASSERT_EQ(f.Close(), 0);
}

// Each case changes the folder "box" (30 files, its listing cached) through
// the host layer and behind its back, without pauses, so that the changes
// share the directory's clock tick, and checks what a look-up sees next.
TEST(ListingCacheTest, SeesAnotherProgramsChangeRightAfterOursOrAfterAReading) {
  struct Case {
    const char* what;
    std::function<void(const TempDir&, const std::string&)> run;
  } cases[] = {
      {"made right after the listing was read",
       [](const TempDir& t, const std::string& n) {
         EXPECT_EQ(ResolveCase(t / ("box/x" + n)), t / ("box/x" + n));
         t.Put("box/Foreign" + n + ".Tic", "f");
         EXPECT_EQ(ResolveCase(t / ("box/FOREIGN" + n + ".TIC")), t / ("box/Foreign" + n + ".Tic"));
       }},
      {"made between a reading and one of ours",
       [](const TempDir& t, const std::string& n) {
         t.Put("box/mine" + n, "m");
         EXPECT_EQ(ResolveCase(t / ("box/x" + n)), t / ("box/x" + n));
         t.Put("box/Foreign" + n + ".Tic", "f");
         ASSERT_EQ(RemoveFile(t / ("box/mine" + n)), 0);
         EXPECT_EQ(ResolveCase(t / ("box/FOREIGN" + n + ".TIC")), t / ("box/Foreign" + n + ".Tic"));
       }},
      {"made right after one of ours",
       [](const TempDir& t, const std::string& n) {
         MakeOwn(t / ("box/Own" + n));
         t.Put("box/Foreign" + n + ".Tic", "f");
         EXPECT_EQ(ResolveCase(t / ("box/own" + n)), t / ("box/Own" + n));
         EXPECT_EQ(ResolveCase(t / ("box/foreign" + n + ".tic")), t / ("box/Foreign" + n + ".Tic"));
       }},
      {"renamed and removed right after our rename",
       [](const TempDir& t, const std::string& n) {
         t.Put("box/a" + n, "a");
         t.Put("box/b" + n, "b");
         EXPECT_EQ(ResolveCase(t / ("box/A" + n)), t / ("box/a" + n));
         ASSERT_EQ(RenamePath(t / ("box/A" + n), t / ("box/Ours" + n)), 0);
         fs::rename(t / ("box/b" + n), t / ("box/Theirs" + n));
         fs::remove(t / ("box/Ours" + n));
         EXPECT_EQ(ResolveCase(t / ("box/THEIRS" + n)), t / ("box/Theirs" + n));
         EXPECT_EQ(ResolveCase(t / ("box/B" + n)), t / ("box/B" + n));
         EXPECT_EQ(ResolveCase(t / ("box/OURS" + n)), t / ("box/OURS" + n));
       }},
      {"a target in another case made right after our move",
       [](const TempDir& t, const std::string& n) {
         t.Put("box/src" + n, "new");
         ASSERT_EQ(RenamePath(t / ("box/SRC" + n), t / ("box/mid" + n)), 0);
         t.Put("box/Target" + n + ".txt", "old");
         ASSERT_EQ(RenamePath(t / ("box/mid" + n), t / ("box/TARGET" + n + ".TXT")), 0);
         EXPECT_FALSE(fs::exists(t / ("box/TARGET" + n + ".TXT")));
         EXPECT_EQ(Slurp(t / ("box/Target" + n + ".txt")), "new");
       }},
      {"the folder replaced by another",
       [](const TempDir& t, const std::string& n) {
         t.Put("sub" + n + "/Old.Tic", "o");
         EXPECT_EQ(ResolveCase(t / ("sub" + n + "/OLD.TIC")), t / ("sub" + n + "/Old.Tic"));
         fs::rename(t / ("sub" + n), t / ("gone" + n));
         t.Put("sub" + n + "/New.Tic", "n");
         EXPECT_EQ(ResolveCase(t / ("sub" + n + "/OLD.TIC")), t / ("sub" + n + "/OLD.TIC"));
         EXPECT_EQ(ResolveCase(t / ("sub" + n + "/NEW.TIC")), t / ("sub" + n + "/New.Tic"));
       }},
  };
  for (bool watched : {true, false}) {
    WatchMode mode(watched);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (watched ? " (notes)" : " (times)"));
      TempDir tmp;
      for (int i = 0; i < 30; ++i) tmp.Put("box/f" + std::to_string(i), "x");
      // After a failure, one round per case shows which others fail too.
      const int max_rounds = testing::Test::HasFailure() ? 1 : 100;
      for (int round = 0; round < max_rounds && (round == 0 || !testing::Test::HasFailure());
           ++round) {
        c.run(tmp, std::to_string(round));
      }
    }
  }
}

// Whether a name exists, in any case, and how it is spelt: with notes the
// look-up after the first reads the listing only (no stat of the folder),
// and must give what the stats give.
TEST(ListingCacheTest, ResolveCaseExistsFromTheListing) {
  for (bool watched : {true, false}) {
    SCOPED_TRACE(watched ? "notes" : "times");
    WatchMode mode(watched);
    TempDir tmp;
    tmp.Put("box/Mixed.Txt", "m");
    tmp.Put("box/both.txt", "l");
    tmp.Put("box/BOTH.TXT", "u");
    fs::create_symlink(tmp / "box/nowhere", tmp / "box/Link");
    struct Case {
      const char* path;
      bool exists;
      const char* resolved;
    } cases[] = {
        {"box/mixed.txt", true, "box/Mixed.Txt"},
        {"box/both.txt", true, "box/both.txt"},  // as written first
        {"box/BOTH.TXT", true, "box/BOTH.TXT"},
        {"box/Both.Txt", true, "box/BOTH.TXT"},  // else the smallest
        {"box/link", true, "box/Link"},          // a link counts as itself
        {"box/none", false, "box/none"},
        {"BOX/MIXED.TXT", true, "box/Mixed.Txt"},
        {"BOX/none", false, "box/none"},
    };
    for (int round = 0; round < 2; ++round) {  // the listing read, then kept
      for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string resolved;
        EXPECT_EQ(ResolveCaseExists(tmp / c.path, &resolved), c.exists);
        EXPECT_EQ(resolved, tmp / c.resolved);
      }
    }
    // Changes behind our back show at the next look-up.
    fs::remove(tmp / "box/Mixed.Txt");
    tmp.Put("box/NEW.tic", "n");
    std::string resolved;
    EXPECT_FALSE(ResolveCaseExists(tmp / "box/mixed.txt", &resolved));
    EXPECT_EQ(resolved, tmp / "box/mixed.txt");
    EXPECT_TRUE(ResolveCaseExists(tmp / "box/new.TIC", &resolved));
    EXPECT_EQ(resolved, tmp / "box/NEW.tic");
  }
}

// One folder reached by two paths shares one watch; dropping the listing of
// one path (beyond the cache's size) keeps the other exact.
// More notes than one reading of the queue takes: every one is entered
// before the next look-up.
TEST(ListingCacheTest, NotesBeyondOneReadingAreAllEntered) {
  TempDir tmp;
  fs::create_directory(tmp / "many");
  EXPECT_EQ(ResolveCase(tmp / "MANY/NONE"), tmp / "many/NONE");  // listing cached
  auto name = [](int i) {
    return "file-with-a-rather-long-name-to-fill-the-queue-" + std::to_string(i);
  };
  constexpr int kFiles = 700;  // about 56 KB of notes
  for (int i = 0; i < kFiles; ++i) std::ofstream(tmp / ("many/" + name(i)));
  for (int i = 0; i < kFiles; i += 2) fs::remove(tmp / ("many/" + name(i)));
  for (int i = 0; i < kFiles; ++i) {
    std::string upper = name(i);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string expected = i % 2 == 0 ? upper : name(i);
    const std::string found = ResolveCase(tmp / ("many/" + upper));
    ASSERT_EQ(found.substr(found.rfind('/') + 1), expected) << i;
  }
}

TEST(ListingCacheTest, OneFolderByTwoPathsAndDroppedListings) {
  TempDir tmp;
  tmp.Put("Box/First", "1");
  ASSERT_EQ(::symlink((tmp / "Box").c_str(), (tmp / "link").c_str()), 0);
  EXPECT_EQ(ResolveCase(tmp / "box/FIRST"), tmp / "Box/First");
  EXPECT_EQ(ResolveCase(tmp / "link/FIRST"), tmp / "link/First");

  tmp.Put("Box/Second", "2");
  EXPECT_EQ(ResolveCase(tmp / "Box/second"), tmp / "Box/Second");
  EXPECT_EQ(ResolveCase(tmp / "link/SECOND"), tmp / "link/Second");

  // Look-ups in more folders than the cache keeps drop the oldest listings.
  for (size_t i = 0; i <= kMaxListings; ++i) {
    const std::string d = "d" + std::to_string(i);
    tmp.Put(d + "/F", "");
    EXPECT_EQ(ResolveCase(tmp / (d + "/f")), tmp / (d + "/F"));
    if (i == kMaxListings / 2) {
      EXPECT_EQ(ResolveCase(tmp / "link/first"), tmp / "link/First");
    }
  }
  tmp.Put("Box/Third", "3");
  fs::remove(tmp / "Box/First");
  EXPECT_EQ(ResolveCase(tmp / "link/THIRD"), tmp / "link/Third");
  EXPECT_EQ(ResolveCase(tmp / "link/first"), tmp / "link/first");
  EXPECT_EQ(ResolveCase(tmp / "BOX/third"), tmp / "Box/Third");
  EXPECT_EQ(ResolveCase(tmp / "BOX/first"), tmp / "Box/first");
}

// What the test and its helper process have done.
struct Shared {
  std::atomic<int64_t> begun{0};   // operations the helper has begun
  std::atomic<int64_t> done{0};    // and finished
  std::atomic<int64_t> rounds{0};  // look-up rounds the test has begun
  std::atomic<bool> stop{false};
};

// Wakes the other side of the socket pair.
void Wake(int sock) { (void)!::send(sock, "x", 1, MSG_NOSIGNAL); }

// Waits until moved() or the stop; a wake-up only ends a wait early.
template <typename Moved>
void WaitFor(int sock, const Shared* shared, Moved moved) {
  char buf[256];
  while (!moved() && !shared->stop.load()) {
    struct pollfd p = {sock, POLLIN, 0};
    ::poll(&p, 1, 20);
    while (::recv(sock, buf, sizeof buf, 0) > 0) {
    }
  }
}

// The helper: creates Ext<k>.TIC, then renames it to Moved<k>.Tic, for k =
// 0..count-1. After each step it waits for the test to begin another round
// of look-ups.
[[noreturn]] void Churn(const std::string& dir, int count, Shared* shared, int sock) {
  for (int k = 0; k < count && !shared->stop.load(); ++k) {
    const std::string made = dir + "/Ext" + std::to_string(k) + ".TIC";
    shared->begun.store(2 * k + 1);
    const int fd = ::open(made.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
    if (fd < 0 || ::close(fd) != 0) ::_exit(1);
    for (int step = 0; step < 2; ++step) {
      if (step == 1) {
        const std::string moved = dir + "/Moved" + std::to_string(k) + ".Tic";
        shared->begun.store(2 * k + 2);
        if (::rename(made.c_str(), moved.c_str()) != 0) ::_exit(2);
      }
      const int64_t seen = shared->rounds.load();
      shared->done.store(2 * k + step + 1);
      Wake(sock);
      WaitFor(sock, shared, [&] { return shared->rounds.load() != seen; });
    }
  }
  ::_exit(0);
}

// Another process creates and renames files in a folder while this one looks
// names up there and makes, renames and removes its own: no look-up misses a
// change that was finished before it began. Every other round the helper's
// step falls between our last look-up and our next own change, else anywhere.
TEST(ListingCacheTest, NoMissWhileAnotherProcessChangesTheFolder) {
  constexpr int kCount = 300;
  for (bool watched : {true, false}) {
    SCOPED_TRACE(watched ? "notes" : "times");
    WatchMode mode(watched);
    TempDir tmp;
    for (int i = 0; i < 30; ++i) tmp.Put("box/f" + std::to_string(i), "x");
    const std::string box = tmp / "box";
    void* mem =
        ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    Shared* shared = new (mem) Shared;
    int socks[2];  // the test's end, the helper's end
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, socks), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(socks[0]);
      Churn(box, kCount, shared, socks[1]);
    }
    ::close(socks[1]);

    // Each round removes the file the round before made (as written, so
    // without a look-up), looks the helper's last names up, then makes,
    // renames and looks up its own next file.
    int misses = 0, rounds = 0;
    std::string own = box + "/Own0.Tic";
    MakeOwn(own);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (shared->done.load() < 2 * kCount && std::chrono::steady_clock::now() < deadline) {
      ++rounds;
      const int64_t before = shared->done.load();
      shared->rounds.fetch_add(1);
      Wake(socks[0]);
      if (rounds % 2 == 0) {
        WaitFor(socks[0], shared, [&] {
          return shared->done.load() != before || shared->done.load() == 2 * kCount ||
                 std::chrono::steady_clock::now() > deadline;
        });
      }
      ASSERT_EQ(RemoveFile(own), 0);
      const int64_t done = shared->done.load();
      if (done > 0) {
        const std::string k = std::to_string((done - 1) / 2);
        const std::string ext = box + "/Ext" + k + ".TIC", moved = box + "/Moved" + k + ".Tic";
        const std::string ext_found = ResolveCase(box + "/ext" + k + ".tic");
        const std::string moved_found = ResolveCase(box + "/MOVED" + k + ".TIC");
        const bool renamed = done % 2 == 0;
        // Ext<k> may be renamed meanwhile; Moved<k> stays once made.
        if (renamed ? ext_found == ext || moved_found != moved
                    : (ext_found != ext || moved_found == moved) && shared->begun.load() == done) {
          ++misses;
          ADD_FAILURE() << "after step " << done << ": " << ext_found << ", " << moved_found;
        }
      }
      EXPECT_EQ(ResolveCase(own), own);
      own = box + "/Own" + std::to_string(rounds);
      MakeOwn(own + ".new");
      ASSERT_EQ(RenamePath(own + ".NEW", own + ".Tic"), 0);
      own += ".Tic";
      EXPECT_EQ(ResolveCase(box + "/own" + std::to_string(rounds) + ".TIC"), own);
      if (misses > 5) break;
    }
    shared->stop.store(true);
    ::close(socks[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(shared->done.load(), 2 * kCount);
    EXPECT_EQ(misses, 0);
    ::munmap(mem, sizeof(Shared));
  }
}

}  // namespace
}  // namespace corvel
