#include "core/file/zipfile.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "core/common/resource/message_table.h"
#include "core/common/ustring.h"

namespace {

constexpr uint32_t kEndRecordSignature = 0x06054b50;
constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr uint64_t kEndRecordSize = 22;
constexpr uint64_t kDirRecordSize = 46;
constexpr uint64_t kLocalHeaderSize = 30;
constexpr uint32_t kInputBufferSize = 32768;
constexpr uint64_t kMaxScan = 65535;  // end record plus the longest comment

#define ZIP_HERE(function) ::Common::MakeErrorLocation("core/file/zipfile", function, __LINE__)

uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t U64(const uint8_t* p) { return uint64_t(U32(p)) | uint64_t(U32(p + 4)) << 32; }

// True when [offset, offset + length) lies within [0, limit), without overflow.
bool Fits(uint64_t offset, uint64_t length, uint64_t limit) { return offset <= limit && length <= limit - offset; }

const unsigned short* ZipErrorText(uint32_t code) {
  switch (code) {
    case FILE_ERROR_READ: return GetMessageText(MSG_FILE_READ_FAILED);
    case FILE_ERROR_END_OF_FILE: return GetMessageText(MSG_FILE_END_REACHED);
    case FILE_ERROR_NO_MEMORY: return GetMessageText(MSG_FILE_NO_MEMORY);
    case FILE_ERROR_OPEN: return GetMessageText(MSG_FILE_OPEN_FAILED);
    case FILE_ERROR_NOT_SUPPORTED: return GetMessageText(MSG_FILE_NOT_SUPPORTED);
    case FILE_ERROR_NOT_FOUND: return GetMessageText(MSG_FILE_NOT_FOUND);
    default: return GetMessageText(MSG_FILE_CODE_CORRUPTED);
  }
}

Common::Error ZipError(uint32_t code, const Common::ErrorLocation& location) {
  return Common::Error(code, ZipErrorText(code), location);
}

// The error `code` at `location` with the file's pending error as its reason.
Common::Error ZipErrorWithReason(uint32_t code, ri_file& file, const Common::ErrorLocation& location) {
  Common::Error error = ZipError(code, location);
  error.AddReason(TakeFileError(file));
  return error;
}

// Reads exactly `length` bytes at `position`. On failure the file's error is
// left pending for the caller to take.
bool ReadAt(ri_file& file, uint64_t position, void* buffer, uint64_t length) {
  file.ReadAt(position, buffer, length);
  return !file.HoldsFailure();
}

// Central-directory record fields.
namespace dir {
uint16_t Method(const uint8_t* r) { return U16(r + 10); }
uint32_t Crc(const uint8_t* r) { return U32(r + 16); }
uint32_t CompressedSize(const uint8_t* r) { return U32(r + 20); }
uint32_t Size(const uint8_t* r) { return U32(r + 24); }
uint16_t NameLength(const uint8_t* r) { return U16(r + 28); }
uint64_t Length(const uint8_t* r) { return kDirRecordSize + U16(r + 28) + U16(r + 30) + U16(r + 32); }
uint32_t LocalHeaderOffset(const uint8_t* r) { return U32(r + 42); }
// The system that made the record (high byte of "version made by"; 3 is
// Unix) and, for Unix, the file's mode in the high half of the attributes.
uint8_t MadeBySystem(const uint8_t* r) { return uint8_t(U16(r + 4) >> 8); }
uint32_t UnixMode(const uint8_t* r) { return U32(r + 38) >> 16; }
const uint8_t* Name(const uint8_t* r) { return r + kDirRecordSize; }
}  // namespace dir

// Lookup rule: ASCII letters compare without regard to case; a '\' asked for
// matches only a stored '/', a stored '\' matches nothing. Both sides are
// folded to one form (upper case, '/') and then compared byte for byte; a
// stored name holding '\' never enters the index.
uint8_t FoldStored(uint8_t c) { return c >= 'a' && c <= 'z' ? uint8_t(c - ('a' - 'A')) : c; }

// The folded form of a requested name; false when it cannot match any stored
// name (a unit beyond one byte).
bool FoldRequest(const unsigned short* request, std::string& folded) {
  folded.clear();
  for (; *request; ++request) {
    const unsigned r = *request;
    if (r > 0xff) return false;
    folded.push_back(char(r == '\\' ? '/' : FoldStored(uint8_t(r))));
  }
  return true;
}

// Compares two names as their folded forms order (folding a folded name
// again changes nothing, so either side may be a folded request).
int CompareFolded(const uint8_t* a, std::size_t a_length, const uint8_t* b, std::size_t b_length) {
  for (std::size_t i = 0; i < a_length && i < b_length; ++i) {
    const uint8_t p = FoldStored(a[i]);
    const uint8_t q = FoldStored(b[i]);
    if (p != q) return p < q ? -1 : 1;
  }
  return a_length == b_length ? 0 : a_length < b_length ? -1 : 1;
}

int CompareRecords(const uint8_t* x, const uint8_t* y) {
  return CompareFolded(dir::Name(x), dir::NameLength(x), dir::Name(y), dir::NameLength(y));
}

// A hash of the folded form (FNV-1a), kept in the index so that a lookup
// compares small keys and reads the directory only where the hash matches.
uint32_t HashFolded(const uint8_t* name, std::size_t length) {
  uint32_t hash = 2166136261u;
  for (std::size_t i = 0; i < length; ++i) hash = (hash ^ FoldStored(name[i])) * 16777619u;
  return hash;
}

}  // namespace

struct zip_file_state {
  // An entry of the name index: the hash of its folded name, its record's
  // offset in the directory and its place in stored order.
  struct Named {
    uint32_t hash;
    uint32_t record;
    uint32_t number;
  };

  std::unique_ptr<ri_file> file;
  uint64_t file_size = 0;
  int64_t archive_offset = 0;
  uint32_t entry_count = 0;
  uint32_t directory_size = 0;
  // File offset of the central directory: the last entry's data ends there.
  uint64_t directory_position = 0;
  std::unique_ptr<uint8_t[]> directory;
  // The entries' local-header offsets, ascending: an entry's data must end
  // before the next header, so no two entries share bytes.
  std::vector<uint32_t> header_offsets;
  // Every entry whose name can be asked for, by hash, then folded name, then
  // stored order, so that the first stored of equal names is found first
  // (ties of the hash are settled by the names: a lookup stays O(log n)
  // whatever the names are).
  std::vector<Named> index;
  // Serialises every positioned read of the file by the entry streams.
  std::recursive_mutex mutex;
};

namespace {

// Identifiers and iterators point into the central directory, so they share
// the archive's state and keep it alive, as the entry streams do.
class zip_identifier : public file_identifier {
 public:
  zip_identifier(std::shared_ptr<zip_file_state> state, const uint8_t* record, int32_t remaining)
      : m_state(std::move(state)), m_record(record), m_remaining(remaining) {}
  file_identifier* Clone() const override { return new (std::nothrow) zip_identifier(m_state, m_record, m_remaining); }
  const std::shared_ptr<zip_file_state>& State() const { return m_state; }
  const uint8_t* Record() const { return m_record; }
  int32_t Remaining() const { return m_remaining; }

 private:
  std::shared_ptr<zip_file_state> m_state;
  const uint8_t* m_record;
  int32_t m_remaining;
};

class zip_iterator : public i_dir::iterator {
 public:
  zip_iterator(std::shared_ptr<zip_file_state> state, const uint8_t* record, int32_t remaining)
      : m_state(std::move(state)), m_record(record), m_remaining(remaining) {
    LoadName();
  }

  void Next() override {
    if (HoldsFailure()) return;
    if (m_remaining >= 2) {
      --m_remaining;
      m_record += dir::Length(m_record);
      LoadName();
    } else {
      SetPendingError(ZipError(FILE_ERROR_END_OF_FILE, ZIP_HERE("Next")));
    }
  }
  file_identifier* GetIdentifier() override {
    return new (std::nothrow) zip_identifier(m_state, m_record, m_remaining);
  }
  const unsigned short* GetName() override { return m_name.c_str(); }
  uint64_t GetSize() override { return dir::Size(m_record); }
  uint64_t GetAllocatedSize() override { return dir::CompressedSize(m_record); }
  uint32_t GetType() override { return FILE_TYPE_REGULAR; }

  const std::shared_ptr<zip_file_state>& State() const { return m_state; }
  const uint8_t* Record() const { return m_record; }
  int32_t Remaining() const { return m_remaining; }

 private:
  void LoadName() {
    const uint8_t* name = dir::Name(m_record);
    m_name.assign(name, name + dir::NameLength(m_record));
  }

  std::shared_ptr<zip_file_state> m_state;
  const uint8_t* m_record;
  int32_t m_remaining;
  Common::UString m_name;
};

// Checks the entry's local header against its central record and the file,
// and finds where its data starts in the file. 0 when it fits, else
// FILE_ERROR_CORRUPTED, or FILE_ERROR_READ with the file's error pending.
// The caller holds the state's mutex.
uint32_t LocateEntryData(zip_file_state& state, const uint8_t* record, uint64_t& data_position) {
  ri_file& file = *state.file;
  const uint64_t limit = state.file_size;
  const uint64_t header_position = uint64_t(state.archive_offset) + dir::LocalHeaderOffset(record);
  if (!Fits(header_position, kLocalHeaderSize, limit)) return FILE_ERROR_CORRUPTED;
  uint8_t header[kLocalHeaderSize];
  if (!ReadAt(file, header_position, header, sizeof header)) return FILE_ERROR_READ;
  const bool descriptor = (U16(header + 6) & 0x0008) != 0;
  bool good = U32(header) == kLocalHeaderSignature && U16(header + 8) == dir::Method(record);
  if (good && !descriptor) {
    good = U32(header + 14) == dir::Crc(record) && U32(header + 18) == dir::CompressedSize(record) &&
           U32(header + 22) == dir::Size(record);
  }
  data_position = header_position + kLocalHeaderSize + U16(header + 26) + U16(header + 28);
  if (!good || !Fits(data_position, dir::CompressedSize(record), limit)) return FILE_ERROR_CORRUPTED;
  // No two entries share bytes, or many records over one entry would
  // multiply its output without bound: the header is this entry's alone and
  // the data ends before the next entry's local header (or the directory).
  const auto& offsets = state.header_offsets;
  const auto same = std::equal_range(offsets.begin(), offsets.end(), dir::LocalHeaderOffset(record));
  if (same.second - same.first != 1) return FILE_ERROR_CORRUPTED;
  const uint64_t end =
      same.second == offsets.end() ? state.directory_position : uint64_t(state.archive_offset) + *same.second;
  if (data_position > end || dir::CompressedSize(record) > end - data_position) return FILE_ERROR_CORRUPTED;
  return 0;
}

// One entry, read forward only. The zip entry is a sequential stream; it
// takes the random-access interface only because directories hand out
// ri_file objects, and refuses every seek.
class file_in_zip : public ri_file {
 public:
  file_in_zip(std::shared_ptr<zip_file_state> state, const uint8_t* record)
      : m_state(std::move(state)), m_record(record), m_size(dir::Size(record)) {
    ReadLocalHeader();
  }
  ~file_in_zip() override {
    if (m_stream) inflateEnd(m_stream.get());
  }

  void Read(void* buffer, uint64_t length, uint64_t& count) override;
  using i_file::Read;
  void Rewind() override {
    if (!HoldsFailure()) SetPendingError(ZipError(FILE_ERROR_NOT_SUPPORTED, ZIP_HERE("Rewind")));
  }
  uint64_t Size() override { return m_size; }
  uint64_t Seek(uint64_t) override { return RefuseSeek(); }
  uint64_t SeekCurrent(int64_t) override { return RefuseSeek(); }
  uint64_t SeekEnd(int64_t) override { return RefuseSeek(); }

 private:
  uint64_t RefuseSeek() {
    if (!HoldsFailure()) SetPendingError(ZipError(FILE_ERROR_NOT_SUPPORTED, ZIP_HERE("Seek")));
    return 0;
  }
  void ReadLocalHeader();
  void ReadFailed(const char* function) {
    SetPendingError(ZipErrorWithReason(FILE_ERROR_READ, *m_state->file, ZIP_HERE(function)));
  }

  std::shared_ptr<zip_file_state> m_state;
  const uint8_t* m_record;
  std::unique_ptr<z_stream> m_stream;
  std::unique_ptr<uint8_t[]> m_input;
  uint64_t m_data_position = 0;
  uint32_t m_crc = 0;
  uint32_t m_compressed_left = 0;
  uint32_t m_uncompressed_left = 0;
  uint64_t m_size;
};

void file_in_zip::ReadLocalHeader() {
  const uint16_t method = dir::Method(m_record);
  if (method != 0 && method != Z_DEFLATED) {
    SetPendingError(ZipError(FILE_ERROR_NOT_SUPPORTED, ZIP_HERE("ReadLocalHeader")));
    return;
  }
  {
    std::lock_guard<std::recursive_mutex> lock(m_state->mutex);
    const uint32_t failed = LocateEntryData(*m_state, m_record, m_data_position);
    if (failed == FILE_ERROR_READ) {
      ReadFailed("ReadLocalHeader");
      return;
    }
    if (failed != 0) {
      SetPendingError(ZipError(failed, ZIP_HERE("ReadLocalHeader")));
      return;
    }
  }
  if (method == Z_DEFLATED) {
    m_input.reset(new (std::nothrow) uint8_t[kInputBufferSize]);
    m_stream.reset(new (std::nothrow) z_stream{});
    if (!m_input || !m_stream || inflateInit2(m_stream.get(), -MAX_WBITS) != Z_OK) {
      m_stream.reset();
      SetPendingError(ZipError(FILE_ERROR_NO_MEMORY, ZIP_HERE("ReadLocalHeader")));
      return;
    }
  }
  m_crc = 0;
  m_compressed_left = dir::CompressedSize(m_record);
  m_uncompressed_left = dir::Size(m_record);
}

void file_in_zip::Read(void* buffer, uint64_t length, uint64_t& count) {
  count = 0;
  if (length == 0 || HoldsFailure()) return;
  std::lock_guard<std::recursive_mutex> lock(m_state->mutex);
  if (m_uncompressed_left == 0) {
    if (m_crc != dir::Crc(m_record)) SetPendingError(ZipError(FILE_ERROR_CORRUPTED, ZIP_HERE("Read")));
    return;
  }
  ri_file& file = *m_state->file;
  uint32_t n = uint32_t(std::min<uint64_t>(length, m_uncompressed_left));
  if (!m_stream) {
    n = std::min(n, m_compressed_left);
    if (n > 0) {
      uint64_t got = 0;
      file.ReadAt(m_data_position, buffer, n, got);
      if (file.HoldsFailure()) {
        ReadFailed("Read");
        return;
      }
      count = got;
      m_data_position += got;
      m_compressed_left -= uint32_t(got);
      m_uncompressed_left -= uint32_t(got);
    }
  } else {
    z_stream& z = *m_stream;
    z.next_out = static_cast<Bytef*>(buffer);
    z.avail_out = n;
    int status = Z_OK;
    do {
      if (z.avail_in == 0 && m_compressed_left > 0) {
        const uint32_t want = std::min(m_compressed_left, kInputBufferSize);
        uint64_t got = 0;
        file.ReadAt(m_data_position, m_input.get(), want, got);
        if (file.HoldsFailure()) {
          ReadFailed("Read");
          break;
        }
        m_data_position += got;
        m_compressed_left -= uint32_t(got);
        z.next_in = m_input.get();
        z.avail_in = uint32_t(got);
      }
      status = inflate(&z, Z_SYNC_FLUSH);
    } while (status == Z_OK && z.avail_out > 0);
    count = n - z.avail_out;
    m_uncompressed_left -= uint32_t(count);
  }
  if (count > 0) {
    m_crc = uint32_t(crc32(m_crc, static_cast<const Bytef*>(buffer), uInt(count)));
    return;
  }
  if (!HoldsFailure()) SetPendingError(ZipError(FILE_ERROR_CORRUPTED, ZIP_HERE("Read")));
}

// Offset and size of the ".zip" section of a little-endian ELF file whose
// first 64 bytes are `ident`; false when there is none or the headers do not
// fit the file.
bool GetElfZipSection(ri_file& file, const uint8_t* ident, uint64_t file_size, uint64_t& offset, uint64_t& size) {
  const bool wide = ident[4] == 2;
  const uint32_t version = U32(ident + 20);
  const uint64_t shoff = wide ? U64(ident + 40) : U32(ident + 32);
  const uint16_t ehsize = U16(ident + (wide ? 52 : 40));
  const uint16_t shentsize = U16(ident + (wide ? 58 : 46));
  const uint16_t shnum = U16(ident + (wide ? 60 : 48));
  const uint16_t shstrndx = U16(ident + (wide ? 62 : 50));
  const uint16_t min_header = wide ? 64 : 52;
  const uint16_t min_entry = wide ? 64 : 40;
  if (version != 1 || ehsize < min_header || shentsize < min_entry || shnum == 0 || shstrndx >= shnum) return false;
  const uint64_t table_size = uint64_t(shentsize) * shnum;
  if (!Fits(shoff, table_size, file_size)) return false;
  std::unique_ptr<uint8_t[]> table(new (std::nothrow) uint8_t[table_size]);
  if (!table || !ReadAt(file, shoff, table.get(), table_size)) return false;

  auto section_offset = [&](const uint8_t* h) { return wide ? U64(h + 24) : U32(h + 16); };
  auto section_size = [&](const uint8_t* h) { return wide ? U64(h + 32) : U32(h + 20); };
  const uint8_t* names_header = table.get() + uint64_t(shstrndx) * shentsize;
  const uint64_t names_offset = section_offset(names_header);
  const uint64_t names_size = section_size(names_header);
  if (names_size == 0 || !Fits(names_offset, names_size, file_size)) return false;
  std::unique_ptr<uint8_t[]> names(new (std::nothrow) uint8_t[names_size]);
  if (!names || !ReadAt(file, names_offset, names.get(), names_size)) return false;

  static const char kName[] = ".zip";  // with its NUL
  for (uint16_t i = 0; i < shnum; ++i) {
    const uint8_t* h = table.get() + uint64_t(i) * shentsize;
    const uint32_t name = U32(h);
    if (name >= names_size) return false;
    if (names_size - name >= sizeof kName && std::memcmp(names.get() + name, kName, sizeof kName) == 0) {
      offset = section_offset(h);
      size = section_size(h);
      return true;
    }
  }
  return false;
}

}  // namespace

zip_file_impl::zip_file_impl(ri_file* file) : m_state(std::make_shared<zip_file_state>()) {
  m_state->file.reset(file);
  if (!file) {
    SetPendingError(ZipError(FILE_ERROR_OPEN, ZIP_HERE("zip_file_impl")));
    return;
  }
  Construct();
}

zip_file_impl::zip_file_impl(std::shared_ptr<zip_file_state> state) : m_state(std::move(state)) {}

zip_file_impl::~zip_file_impl() = default;

int64_t zip_file_impl::ArchiveOffset() const { return m_state->archive_offset; }

bool zip_file_impl::IsLinkEntry(iterator* entry) const {
  constexpr uint8_t kUnixSystem = 3;
  constexpr uint32_t kTypeMask = 0170000, kLinkType = 0120000;
  const auto* record = dynamic_cast<zip_iterator*>(entry);
  if (record == nullptr || record->State() != m_state || record->HoldsFailure()) return false;
  return dir::MadeBySystem(record->Record()) == kUnixSystem &&
         (dir::UnixMode(record->Record()) & kTypeMask) == kLinkType;
}

uint64_t zip_file_impl::FirstUsedOffset() const {
  if (!m_state->directory) return 0;
  uint64_t first = m_state->directory_position;
  // Ascending: the first is the lowest.
  if (!m_state->header_offsets.empty())
    first = std::min(first, uint64_t(m_state->archive_offset) + m_state->header_offsets.front());
  return first;
}

uint32_t zip_file_impl::EntryCount() const { return m_state->directory ? m_state->entry_count : 0; }

ri_file* zip_file_impl::GetArchiveFile() const { return m_state->file.get(); }

bool zip_file_impl::GetStoredEntryExtent(const unsigned short* name, uint64_t& offset, uint32_t& size) {
  std::unique_ptr<iterator> found(GetIterator(name));
  if (!found) return false;
  const uint8_t* record = static_cast<zip_iterator*>(found.get())->Record();
  if (dir::Method(record) != 0 || dir::CompressedSize(record) != dir::Size(record)) {
    SetPendingError(ZipError(FILE_ERROR_NOT_SUPPORTED, ZIP_HERE("GetStoredEntryExtent")));
    return false;
  }
  std::lock_guard<std::recursive_mutex> lock(m_state->mutex);
  uint64_t position = 0;
  const uint32_t failed = LocateEntryData(*m_state, record, position);
  if (failed == FILE_ERROR_READ) {
    SetPendingError(ZipErrorWithReason(FILE_ERROR_READ, *m_state->file, ZIP_HERE("GetStoredEntryExtent")));
    return false;
  }
  if (failed != 0) {
    SetPendingError(ZipError(failed, ZIP_HERE("GetStoredEntryExtent")));
    return false;
  }
  offset = position;
  size = dir::Size(record);
  ResetPendingError();
  return true;
}

int64_t zip_file_impl::SearchCentralDir(ri_file& file) {
  const uint64_t size = file.Size();
  if (file.HoldsFailure()) {
    SetPendingError(ZipErrorWithReason(FILE_ERROR_READ, file, ZIP_HERE("SearchCentralDir")));
    return 0;
  }
  uint8_t ident[64];
  uint64_t got = 0;
  file.ReadAt(0, ident, sizeof ident, got);
  const bool elf = !file.HoldsFailure() && got == sizeof ident &&
                   std::memcmp(ident,
                               "\x7f"
                               "ELF",
                               4) == 0 &&
                   (ident[4] == 1 || ident[4] == 2) && ident[5] == 1 && ident[6] == 1;
  // A short or failed look at the head only means "not ELF".
  file.ResetPendingError();
  if (elf) {
    uint64_t offset = 0;
    uint64_t length = 0;
    uint8_t record[kEndRecordSize];
    if (GetElfZipSection(file, ident, size, offset, length) && length >= kEndRecordSize && Fits(offset, length, size) &&
        ReadAt(file, offset + length - kEndRecordSize, record, sizeof record) && U32(record) == kEndRecordSignature) {
      ResetPendingError();
      return int64_t(offset + length - kEndRecordSize);
    }
    // The ELF route never reports; the file is searched like any other.
    file.ResetPendingError();
  }

  // Backward scan over at most the last 65,535 bytes, in overlapping blocks
  // that end 18 bytes before the end of the file.
  if (size <= 18) {
    SetPendingError(ZipError(FILE_ERROR_CORRUPTED, ZIP_HERE("SearchCentralDir")));
    return 0;
  }
  const uint64_t base = size - 18;
  const uint64_t limit = std::min<uint64_t>(size - 19, kMaxScan - 18);
  if (limit <= 4) {
    SetPendingError(ZipError(FILE_ERROR_CORRUPTED, ZIP_HERE("SearchCentralDir")));
    return 0;
  }
  uint8_t block[1024];
  uint64_t back = 4;
  do {
    back = std::min<uint64_t>(back + 1020, limit);
    const uint64_t n = std::min<uint64_t>(back, sizeof block);
    if (!ReadAt(file, base - back, block, n)) {
      SetPendingError(ZipErrorWithReason(FILE_ERROR_READ, file, ZIP_HERE("SearchCentralDir")));
      return 0;
    }
    for (uint64_t i = n - 4 + 1; i-- > 0;) {
      if (U32(block + i) == kEndRecordSignature) {
        ResetPendingError();
        return int64_t(base - back + i);
      }
    }
  } while (back < limit);
  SetPendingError(ZipError(FILE_ERROR_CORRUPTED, ZIP_HERE("SearchCentralDir")));
  return 0;
}

void zip_file_impl::Construct() {
  ri_file& file = *m_state->file;
  const int64_t found = SearchCentralDir(file);
  if (found == 0) return;
  const uint64_t position = uint64_t(found);
  m_state->file_size = file.Size();
  uint8_t record[kEndRecordSize];
  if (file.HoldsFailure() || !ReadAt(file, position, record, sizeof record)) {
    SetPendingError(ZipErrorWithReason(FILE_ERROR_READ, file, ZIP_HERE("zip_file_impl")));
    return;
  }
  const uint16_t this_disk = U16(record + 4);
  const uint16_t directory_disk = U16(record + 6);
  const uint16_t on_disk = U16(record + 8);
  const uint16_t total = U16(record + 10);
  const uint32_t directory_size = U32(record + 12);
  const uint32_t directory_offset = U32(record + 16);
  if (on_disk != total || this_disk != 0 || directory_disk != 0 || total < 1 ||
      uint64_t(directory_offset) + directory_size > position || directory_size < total * kDirRecordSize) {
    SetPendingError(ZipError(FILE_ERROR_CORRUPTED, ZIP_HERE("zip_file_impl")));
    return;
  }
  m_state->entry_count = total;
  m_state->directory_size = directory_size;
  m_state->directory_position = position - directory_size;
  m_state->archive_offset = int64_t(position - directory_size - directory_offset);
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[directory_size]);
  if (!block) {
    SetPendingError(ZipError(FILE_ERROR_NO_MEMORY, ZIP_HERE("zip_file_impl")));
    return;
  }
  if (!ReadAt(file, position - directory_size, block.get(), directory_size)) {
    SetPendingError(ZipErrorWithReason(FILE_ERROR_READ, file, ZIP_HERE("zip_file_impl")));
    return;
  }
  if (!ReadDirectory(block.get())) {
    SetPendingError(ZipError(FILE_ERROR_CORRUPTED, ZIP_HERE("zip_file_impl")));
    return;
  }
  m_state->directory = std::move(block);
  ResetPendingError();
}

bool zip_file_impl::ReadDirectory(const uint8_t* block) {
  zip_file_state& state = *m_state;
  const uint32_t total = state.entry_count;
  // Every record, with its name, extra field and comment, must lie inside
  // the block, so that listing and lookups never leave it. A name holding
  // NUL would list as less than it is.
  state.header_offsets.reserve(total);
  state.index.reserve(total);
  uint64_t at = 0;
  for (uint32_t i = 0; i < total; ++i) {
    if (!Fits(at, kDirRecordSize, state.directory_size) || !Fits(at, dir::Length(block + at), state.directory_size))
      return false;
    const uint8_t* record = block + at;
    const uint8_t* name = dir::Name(record);
    const uint16_t length = dir::NameLength(record);
    if (std::memchr(name, 0, length)) return false;
    state.header_offsets.push_back(dir::LocalHeaderOffset(record));
    if (!std::memchr(name, '\\', length)) state.index.push_back({HashFolded(name, length), uint32_t(at), i});
    at += dir::Length(record);
  }
  std::sort(state.header_offsets.begin(), state.header_offsets.end());
  std::stable_sort(state.index.begin(), state.index.end(), [block](const auto& a, const auto& b) {
    if (a.hash != b.hash) return a.hash < b.hash;
    return CompareRecords(block + a.record, block + b.record) < 0;
  });
  return true;
}

ri_file* zip_file_impl::OpenI(const unsigned short* name, bool shared) {
  iterator* found = GetIterator(name);
  if (!found) return nullptr;
  ri_file* entry = OpenI(found, shared);
  delete found;
  return entry;
}

ri_file* zip_file_impl::OpenI(iterator* entry, bool) {
  auto* it = dynamic_cast<zip_iterator*>(entry);
  if (!it || it->HoldsFailure()) {
    SetPendingError(ZipError(FILE_ERROR_OPEN, ZIP_HERE("OpenI")));
    return nullptr;
  }
  ResetPendingError();
  // The record belongs to the iterator's archive, which may be another one.
  return new file_in_zip(it->State(), it->Record());
}

ri_file* zip_file_impl::OpenI(const file_identifier* entry, bool) {
  auto* id = dynamic_cast<const zip_identifier*>(entry);
  if (!id) {
    SetPendingError(ZipError(FILE_ERROR_OPEN, ZIP_HERE("OpenI")));
    return nullptr;
  }
  ResetPendingError();
  return new file_in_zip(id->State(), id->Record());
}

i_dir* zip_file_impl::OpenDir(const unsigned short* name) {
  if (name && name[0] == '.' && name[1] == 0) {
    ResetPendingError();
    return new zip_file_impl(m_state);
  }
  SetPendingError(ZipError(FILE_ERROR_NOT_SUPPORTED, ZIP_HERE("OpenDir")));
  return nullptr;
}

i_dir* zip_file_impl::OpenDir(iterator*) {
  SetPendingError(ZipError(FILE_ERROR_NOT_SUPPORTED, ZIP_HERE("OpenDir")));
  return nullptr;
}

i_dir* zip_file_impl::OpenDir(const file_identifier*) {
  SetPendingError(ZipError(FILE_ERROR_NOT_SUPPORTED, ZIP_HERE("OpenDir")));
  return nullptr;
}

i_dir* zip_file_impl::OpenParentDir(const unsigned short**) {
  ResetPendingError();
  return new zip_file_impl(m_state);
}

i_dir::iterator* zip_file_impl::GetIterator() {
  if (!m_state->directory) {
    SetPendingError(ZipError(FILE_ERROR_CORRUPTED, ZIP_HERE("GetIterator")));
    return nullptr;
  }
  ResetPendingError();
  return new zip_iterator(m_state, m_state->directory.get(), int32_t(m_state->entry_count));
}

i_dir::iterator* zip_file_impl::GetIterator(const unsigned short* name) {
  if (!m_state->directory) {
    SetPendingError(ZipError(FILE_ERROR_CORRUPTED, ZIP_HERE("GetIterator")));
    return nullptr;
  }
  std::string folded;
  if (name && FoldRequest(name, folded)) {
    const uint8_t* block = m_state->directory.get();
    const auto* key = reinterpret_cast<const uint8_t*>(folded.data());
    const uint32_t hash = HashFolded(key, folded.size());
    const auto& index = m_state->index;
    const auto found =
        std::lower_bound(index.begin(), index.end(), folded, [&](const zip_file_state::Named& e, const std::string&) {
          if (e.hash != hash) return e.hash < hash;
          const uint8_t* r = block + e.record;
          return CompareFolded(dir::Name(r), dir::NameLength(r), key, folded.size()) < 0;
        });
    if (found != index.end() && found->hash == hash) {
      const uint8_t* record = block + found->record;
      if (CompareFolded(dir::Name(record), dir::NameLength(record), key, folded.size()) == 0) {
        ResetPendingError();
        return new zip_iterator(m_state, record, int32_t(m_state->entry_count - found->number));
      }
    }
  }
  SetPendingError(ZipError(FILE_ERROR_END_OF_FILE, ZIP_HERE("Next")));
  return nullptr;
}

i_dir::iterator* zip_file_impl::GetIterator(const file_identifier* entry) {
  auto* id = dynamic_cast<const zip_identifier*>(entry);
  if (!id) {
    SetPendingError(ZipError(FILE_ERROR_NOT_FOUND, ZIP_HERE("GetIterator")));
    return nullptr;
  }
  ResetPendingError();
  return new zip_iterator(id->State(), id->Record(), id->Remaining());
}

i_dir::iterator* zip_file_impl::GetSelfIterator() {
  SetPendingError(ZipError(FILE_ERROR_NOT_SUPPORTED, ZIP_HERE("GetSelfIterator")));
  return nullptr;
}

uint8_t zip_file_impl::CompareDir(const i_dir* other) { return other == this ? 0 : 2; }

int zip_file_impl::CompareIdentifiers(const file_identifier* a, const file_identifier* b) {
  auto* x = dynamic_cast<const zip_identifier*>(a);
  auto* y = dynamic_cast<const zip_identifier*>(b);
  return x && y && x->Record() == y->Record() && x->Remaining() == y->Remaining() ? 0 : 1;
}

zip_file_impl* OpenZipArchive(ri_file* file) {
  auto* archive = new zip_file_impl(file);
  if (archive->HoldsFailure()) {
    delete archive;
    return nullptr;
  }
  return archive;
}
