#include "store/anndata.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/test_temp_dir.h"

namespace corvel {
namespace {

namespace fs = std::filesystem;

const std::string kHeader("\x02\x0E\x39\x00", 4);
const std::string kSig("\xEF\xBE\xAD\xDE", 4);

std::string LE(uint32_t v, int bytes) {
  std::string s;
  for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

std::string Pas(const std::string& s) { return static_cast<char>(s.size()) + s; }

AnnounceRecord FileRec(const std::string& tag, const std::string& name, uint32_t size) {
  AnnounceRecord r;
  r.Kind = kAnnounceFile;
  r.AreaTag = tag;
  r.FileName = name;
  r.Desc = "about " + name;
  r.Origin = "2:5020/100.0";
  r.Size = size;
  return r;
}

AnnounceRecord AreaRec(const std::string& tag) {
  AnnounceRecord r;
  r.Kind = kAnnounceNewArea;
  r.AreaTag = tag;
  r.Origin = "2:5020/200.0";
  return r;
}

// "tag/name" of every record, in list order.
std::vector<std::string> Keys(const AnnounceList& list) {
  std::vector<std::string> keys;
  for (const AnnounceRecord& r : list.records()) keys.push_back(r.AreaTag + "/" + r.FileName);
  return keys;
}

TEST(AnnounceData, StoreWritesHeaderOnceThenAppends) {
  TempDir tmp;
  const std::string path = tmp / "corvel.ann";
  AnnounceRecord f;
  f.Kind = kAnnounceFile;
  f.FileName = "NODELIST.Z24";
  f.Desc = "Nodelist";
  f.AreaTag = "NODEDIFF";
  f.Magic = "NODELIST";
  f.Replaces = "NODELIST.Z17";
  f.Origin = "2:5020/100.3";
  f.Size = 0x01020304;
  f.LongDesc = "line 1\rline 2";
  const std::string file_bytes = kSig + LE(2, 2) + Pas("NODELIST.Z24") + Pas("Nodelist") +
                                 Pas("NODEDIFF") + Pas("NODELIST") + Pas("NODELIST.Z17") +
                                 LE(2, 2) + LE(5020, 2) + LE(100, 2) + LE(3, 2) +
                                 LE(0x01020304, 4) + LE(13, 4) + "line 1\rline 2";
  EXPECT_EQ(EncodeAnnounceRecord(f), file_bytes);

  ASSERT_TRUE(StoreAnnounce(path, f));
  EXPECT_EQ(Slurp(path), kHeader + file_bytes);

  const AnnounceRecord a = AreaRec("NEWECHO");
  const std::string area_bytes = kSig + LE(1, 2) + Pas("") + Pas("") + Pas("NEWECHO") + Pas("") +
                                 Pas("") + LE(2, 2) + LE(5020, 2) + LE(200, 2) + LE(0, 2) +
                                 LE(0, 4) + LE(0, 4);
  ASSERT_TRUE(StoreAnnounce(path, a));
  EXPECT_EQ(Slurp(path), kHeader + file_bytes + area_bytes);
}

TEST(AnnounceData, EmptyOrShortFileGetsTheHeader) {
  TempDir tmp;
  for (const std::string& old : {std::string(), std::string("\x02\x0E", 2)}) {
    tmp.Put("corvel.ann", old);
    ASSERT_TRUE(StoreAnnounce(tmp / "corvel.ann", AreaRec("X")));
    EXPECT_EQ(Slurp(tmp / "corvel.ann"), kHeader + EncodeAnnounceRecord(AreaRec("X")));
  }
  EXPECT_FALSE(StoreAnnounce(tmp / "no/such/dir.ann", AreaRec("X")));
}

TEST(AnnounceData, LoadGivesTheFieldsBack) {
  TempDir tmp;
  const std::string path = tmp / "corvel.ann";
  AnnounceList list;
  EXPECT_FALSE(LoadAnnounceList(path, &list));

  AnnounceRecord f = FileRec("ECHO", "A.ZIP", 1234);
  f.Magic = "MAGIC";
  f.Replaces = "OLD.ZIP";
  f.LongDesc = "long\rdesc";
  AnnounceRecord bare = FileRec("ECHO", "B.ZIP", 1);
  bare.Origin = "";
  ASSERT_TRUE(StoreAnnounce(path, f));
  ASSERT_TRUE(StoreAnnounce(path, bare));
  ASSERT_TRUE(LoadAnnounceList(path, &list));
  ASSERT_EQ(list.records().size(), 2u);
  const AnnounceRecord& r = list.records()[0];
  EXPECT_EQ(r.Kind, kAnnounceFile);
  EXPECT_EQ(r.FileName, "A.ZIP");
  EXPECT_EQ(r.Desc, "about A.ZIP");
  EXPECT_EQ(r.AreaTag, "ECHO");
  EXPECT_EQ(r.Magic, "MAGIC");
  EXPECT_EQ(r.Replaces, "OLD.ZIP");
  EXPECT_EQ(r.Origin, "2:5020/100.0");
  EXPECT_EQ(r.Size, 1234u);
  EXPECT_EQ(r.LongDesc, "long\rdesc");
  EXPECT_FALSE(r.Announced);
  EXPECT_EQ(list.records()[1].Origin, "0:0/0.0");
}

TEST(AnnounceData, ListSortsByKindTagAndNameKeepingArrivalOrder) {
  AnnounceList list;
  AnnounceRecord first = FileRec("B", "SAME.ZIP", 10);
  first.Desc = "first";
  AnnounceRecord second = FileRec("B", "SAME.ZIP", 20);
  second.Desc = "second";
  list.Insert(FileRec("C", "A.ZIP", 1));
  list.Insert(first);
  list.Insert(AreaRec("Z"));
  list.Insert(FileRec("B", "Z.ZIP", 2));
  list.Insert(second);
  list.Insert(FileRec("B", "A.ZIP", 3));
  list.Insert(AreaRec("A"));
  list.Insert(FileRec("\x80", "A.ZIP", 4));  // bytes compare unsigned
  EXPECT_EQ(Keys(list), (std::vector<std::string>{"A/", "Z/", "B/A.ZIP", "B/SAME.ZIP", "B/SAME.ZIP",
                                                  "B/Z.ZIP", "C/A.ZIP", "\x80/A.ZIP"}));
  EXPECT_EQ(list.records()[3].Desc, "first");
  EXPECT_EQ(list.records()[4].Desc, "second");
  EXPECT_EQ(list.NewAreas(), 2u);
  EXPECT_EQ(list.Files(), 6u);
  EXPECT_EQ(list.TotalSize(), 40u);
}

TEST(AnnounceData, DamagedRecordsAreDroppedWhileReading) {
  const std::string good1 = EncodeAnnounceRecord(FileRec("E", "ONE", 1));
  const std::string good2 = EncodeAnnounceRecord(FileRec("E", "TWO", 2));
  std::string bad_sig = good1;
  bad_sig[0] = 'X';
  std::string bad_kind = EncodeAnnounceRecord(FileRec("E", "ODD", 3));
  bad_kind[4] = 7;
  // A long description length above 65535: the length is read, the bytes are not.
  std::string huge = good1.substr(0, good1.size() - 4) + LE(70000, 4);
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"junk between records", good1 + "JUNK" + good2, {"ONE", "TWO"}},
      {"bad signature", bad_sig + good2, {"TWO"}},
      {"unknown kind", bad_kind + good2, {"TWO"}},
      {"long description over the limit", huge + good2, {"ONE", "TWO"}},
      {"long description past the end", good1.substr(0, good1.size() - 4) + LE(60000, 4), {}},
      {"header only", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnnounceList list;
    DecodeAnnounceData(kHeader + c.body, &list);
    std::vector<std::string> names;
    for (const AnnounceRecord& r : list.records()) names.push_back(r.FileName);
    EXPECT_EQ(names, c.names);
  }
}

// Cut at every length, the file gives exactly the records it holds in full.
TEST(AnnounceData, TruncatedFileLoadsWholeRecordsOnly) {
  AnnounceRecord with_ldesc = FileRec("E", "TWO", 2);
  with_ldesc.LongDesc = "more\rtext";
  const std::string r1 = EncodeAnnounceRecord(FileRec("E", "ONE", 1));
  const std::string r2 = EncodeAnnounceRecord(with_ldesc);
  const std::string full = kHeader + r1 + r2;
  for (size_t len = 0; len <= full.size(); ++len) {
    SCOPED_TRACE(len);
    AnnounceList list;
    DecodeAnnounceData(full.substr(0, len), &list);
    const size_t want = len == full.size() ? 2 : len >= kHeader.size() + r1.size() ? 1 : 0;
    ASSERT_EQ(list.records().size(), want);
    if (want == 2) {
      EXPECT_EQ(list.records()[1].LongDesc, "more\rtext");
    }
  }
}

TEST(AnnounceData, LongDescriptionIsCutWhenStored) {
  AnnounceRecord r = FileRec("E", "BIG", 1);
  r.LongDesc = std::string(kMaxLongDesc + 10, 'd');
  AnnounceList list;
  DecodeAnnounceData(
      kHeader + EncodeAnnounceRecord(r) + EncodeAnnounceRecord(FileRec("E", "NEXT", 1)), &list);
  ASSERT_EQ(list.records().size(), 2u);
  EXPECT_EQ(list.records()[0].LongDesc.size(), kMaxLongDesc);
  EXPECT_EQ(list.records()[1].FileName, "NEXT");
}

TEST(AnnounceData, RewriteKeepsOnlyWhatWasNotAnnounced) {
  TempDir tmp;
  const std::string path = tmp / "corvel.ann";
  for (const AnnounceRecord& r : {FileRec("E", "ONE", 1), AreaRec("NEW"), FileRec("E", "TWO", 2)}) {
    ASSERT_TRUE(StoreAnnounce(path, r));
  }
  AnnounceList list;
  ASSERT_TRUE(LoadAnnounceList(path, &list));
  for (AnnounceRecord& r : list.records()) r.Announced = r.Kind == kAnnounceFile;
  ASSERT_TRUE(RewriteAnnounceData(path, list));
  EXPECT_EQ(Slurp(path), kHeader + EncodeAnnounceRecord(AreaRec("NEW")));

  AnnounceList rest;
  ASSERT_TRUE(LoadAnnounceList(path, &rest));
  ASSERT_EQ(rest.records().size(), 1u);
  rest.records()[0].Announced = true;
  ASSERT_TRUE(RewriteAnnounceData(path, rest));
  EXPECT_FALSE(fs::exists(path));
  // Nothing left and no file: still done.
  EXPECT_TRUE(RewriteAnnounceData(path, rest));
}

}  // namespace
}  // namespace corvel
