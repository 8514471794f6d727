#include "store/serial.h"

#include <algorithm>
#include <cerrno>

#include "core/dates.h"
#include "core/strutil.h"
#include "platform/host.h"

namespace corvel {

namespace {

// value as 8 lower-case hex digits.
void PutHex8(uint32_t value, char* out) {
  static const char kDigits[] = "0123456789abcdef";
  for (int i = 7; i >= 0; --i, value >>= 4) out[i] = kDigits[value & 15];
}

std::string Hex8(uint32_t value) {
  std::string s(8, '0');
  PutHex8(value, s.data());
  return s;
}

std::string SequenceFile(const std::string& seq_file) {
  return seq_file.empty() ? std::string("MSGIDseq") : seq_file;
}

// The leading hex number of the first line; false when there is none or it
// does not fit in 32 bits.
bool ParseSequence(const std::string& text, uint32_t* out) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  uint64_t value = 0;
  size_t digits = 0;
  for (; i < text.size(); ++i, ++digits) {
    const int d = HexDigitValue(text[i]);
    if (d < 0) break;
    value = value * 16 + static_cast<uint64_t>(d);
    if (value > 0xFFFFFFFFu) return false;
  }
  if (digits == 0) return false;
  *out = static_cast<uint32_t>(value);
  return true;
}

// The sequence file is rewritten in place: one short line, no new file for
// every block.
void ReserveBlock(SerialState& state, const std::string& seq_file) {
  const uint32_t now = static_cast<uint32_t>(NowEpoch());
  const std::string path = SequenceFile(seq_file);
  File f;
  char buf[64];
  size_t got = 0;
  uint32_t stored = 0;
  if (f.Open(path, File::kReadWrite) != 0) {
    f.Open(path, File::kWrite);
  } else if (f.Read(buf, sizeof buf - 1, &got) != 0) {
    got = 0;
  }
  // A stored limit without room for a whole block above it would wrap the
  // serials round to 0 within the run: the clock is taken instead.
  const uint32_t block =
      state.Block == 0 ? kFirstSerialBlock : std::min(state.Block * 2, kMaxSerialBlock);
  const bool parsed = ParseSequence(std::string(buf, got), &stored);
  const bool room = stored <= UINT32_MAX - 1 - block;
  state.Current = parsed && stored > now && room ? stored + 1 : now;
  state.Limit = state.Current + block;
  state.Block = block;
  if (!f.is_open()) return;  // errors ignored
  const std::string line = Hex8(state.Limit) + "\r\n";
  if (f.Seek(0) == 0 && f.Write(line) == 0 && got > line.size()) {
    f.Truncate(static_cast<int64_t>(line.size()));
  }
}

// The next serial, reserving a block first when needed.
uint32_t NextValue(SerialState& state, const std::string& seq_file) {
  if (state.Limit == 0 || state.Current == state.Limit) ReserveBlock(state, seq_file);
  return ++state.Current;
}

}  // namespace

std::string NextSerial(SerialState& state, const std::string& seq_file) {
  return Hex8(NextValue(state, seq_file));
}

std::string UniqueName(SerialState& state, const std::string& seq_file) {
  char digits[8];
  PutHex8(NextValue(state, seq_file), digits);
  std::string name = "cv";
  name.append(digits + 2, 6);
  return name;
}

std::string UniqueTicName(SerialState& state, const std::string& seq_file, const std::string& dir,
                          const std::string& tic_extension) {
  const std::string base = dir.empty() ? dir : AddTrailingSlash(dir);
  for (;;) {
    const std::string name = UniqueName(state, seq_file) + tic_extension;
    if (!PathExists(base + name)) return name;
  }
}

std::string TempFolderName(SerialState& state, const std::string& seq_file) {
  return NextSerial(state, seq_file) + ".fld";
}

int MakeTempFolder(SerialState& state, const std::string& seq_file, const std::string& dir,
                   std::string* path) {
  const std::string base = dir.empty() ? dir : AddTrailingSlash(dir);
  Env* env = CurrentEnv();
  for (;;) {
    const std::string name = TempFolderName(state, seq_file);
    const std::string folder = base + name;
    // One look-up finds the name in any case (and the directory's own
    // spelling); the name as written is refused by mkdir itself.
    const std::string resolved = env->ResolveAbsent(folder);
    if (FileNameOf(resolved) != name) continue;
    const int rc = env->MakeDir(resolved);
    if (rc == EEXIST) continue;
    if (rc != 0) return rc;
    *path = folder + "/";
    return 0;
  }
}

}  // namespace corvel
