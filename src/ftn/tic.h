// The TIC file: the record, its reader and writer, and queries on it.
#ifndef CORVEL_FTN_TIC_H_
#define CORVEL_FTN_TIC_H_

#include <cstdint>
#include <string>
#include <vector>

#include "ftn/address.h"
#include "ftn/domain.h"

namespace corvel {

// Longest long description kept from one TIC.
constexpr size_t kMaxLdesc = 8191;
constexpr int64_t kMaxTicSize = 1 << 20;  // larger TICs are damaged

// One TIC in memory. Texts are empty when absent.
struct TicRecord {
  std::string TicPath;  // file it was read from or will be written to
  std::string Delayed;  // waiting copy of the file
  std::string Area;     // upper case
  std::string AreaDesc;
  std::string File;  // name part only (see TicNamePart)
  std::string Desc;
  std::string Date;      // upper case; see TicDateValue
  std::string FullName;  // name part only (see TicNamePart)
  std::string Replaces;  // upper case; empty when it named another directory
  std::string Magic;     // upper case
  std::string From;
  std::string To;
  FtnAddress FromAddress;  // From and To read by ReadTic and NewTic
  FtnAddress ToAddress;
  std::string Origin;
  std::string Created;  // kept for the log, never written
  std::string Crc;      // upper case
  std::string Pw;       // upper case
  std::string LDesc;    // lines each ended by CR; empty = absent
  std::vector<std::string> PathLines;
  std::vector<std::string> SeenBy;
  std::vector<std::string> OtherLines;  // unrecognised lines, verbatim
  bool UseLdesc = false;                // write Desc + Ldesc lines (else Desc lines only)
  bool Written = false;                 // never write this record again
};

// Reads a TIC (lines ended by CR, LF or CR LF; a Ctrl-Z ends the text).
// False when the file cannot be opened. Sets tic->TicPath to path.
bool ReadTic(const std::string& path, TicRecord* tic);
// As above; when the TIC is refused as damaged (larger than kMaxTicSize, or
// a line with a NUL or another control byte), *damage says why. A TIC that
// cannot be read leaves *damage empty.
bool ReadTic(const std::string& path, TicRecord* tic, std::string* damage);
// ReadTic of a file whose whole text has been read already.
bool ParseTicText(const std::string& path, const std::string& text, TicRecord* tic,
                  std::string* damage);

// The file's text as WriteTic writes it (lines ended by CR LF).
std::string TicText(const TicRecord& tic);
// TicText of record after record, as for the TICs of one file sent to one
// link after another: the groups of lines whose fields are those of the
// record before (all but From, To and Pw, as a rule) are not made again.
class TicTextCache {
 public:
  // TicText(tic); valid until the next call.
  const std::string& Text(const TicRecord& tic);
  // For a caller that passes one record whose fields other than From, To
  // and Pw it changes only together with a call of Changed(): from now on
  // no group is compared, and all are made again after Changed().
  void Trust() { trust_ = true; }
  void Changed() { changed_ = true; }
  // Makes every group again at the next call, as a fresh cache would.
  void Forget() { filled_ = false; }

 private:
  TicRecord key_;  // the fields the groups below were made of
  bool filled_ = false;
  bool trust_ = false;
  bool changed_ = false;
  std::string head_;     // Delayed to Origin
  std::string body_;     // Replaces to the Path lines
  std::string seen_by_;  // the Seenby lines
  std::string lines_;    // From, To and Pw of the last record
  std::string text_;
};

// The permissions of the TICs we create (they carry a password); the mailer
// runs as the same user or group.
constexpr int kTicPermissions = 0640;

// Creates or replaces path (created with kTicPermissions). False when
// Written is set or a write failed.
bool WriteTic(const std::string& path, const TicRecord& tic);

TicRecord NewTic(const std::string& tic_path, const std::string& area, const std::string& area_desc,
                 const std::string& file, const std::string& desc, const std::string& replaces,
                 const std::string& magic, const std::string& from, const std::string& to,
                 const std::string& origin, const std::string& crc, const std::string& pw,
                 const std::string& ldesc, bool use_ldesc);
// A deep copy with Written cleared and TicPath empty.
TicRecord CopyTic(const TicRecord& tic);
void SetLdesc(TicRecord* tic, const std::string& text);
// Makes a copy fit to pass on: the lines that only the sending system may
// act on are dropped (Delayed names a path of its own, Lfile a file of its
// own), and a Size line is written anew from size, the length of the file
// that goes with the copy.
void DropSenderLines(TicRecord* tic, uint64_t size);

bool TicSeenByHas(const TicRecord& tic, const std::string& address);
bool TicPathHas(const TicRecord& tic, const std::string& address);
// The addresses of the SeenBy entries and Path lines, each read once, sorted:
// a link is in either list when it is found here.
std::vector<FtnAddress> TicSeenAndPath(const TicRecord& tic);
// Removes SeenBy entries whose zone's domain (by domains) differs from that
// of address.
void DropForeignSeenBy(TicRecord* tic, const std::string& address,
                       const std::vector<DomainDef>& domains);
// Date as a number: digits only and not 8 long is decimal, else hexadecimal.
uint32_t TicDateValue(const TicRecord& tic);
// The Date field that reads as value: decimal, with a 0 in front where it
// would have 8 digits (which read as hexadecimal).
std::string TicDateField(uint32_t value);
// "<address> <utc seconds> <local date> <utc time> UTC+hhmm" for now.
std::string MakePathEntry(const std::string& address);
// "<crc> <file>" from the first Crc and File lines, upper-cased; the crc is
// "0" without a Crc line. Empty when the file cannot be opened.
std::string ReadTicFileAndCrc(const std::string& path);

// The last name component of a file name from a TIC: anything up to the last
// '/' or '\' and a drive prefix ("C:") are dropped; "." and ".." give "".
std::string TicNamePart(const std::string& value);
// True when a name or mask stays inside its directory: no '/', '\' or drive
// prefix, and not "." or ".." ("v1..2.txt" is a plain name).
bool IsPlainName(const std::string& value);

}  // namespace corvel

#endif  // CORVEL_FTN_TIC_H_
