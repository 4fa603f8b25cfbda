// Out-of-line defaults of the file interfaces.
#include "core/common/resource/message_table.h"
#include "core/include/file/file.h"

namespace {

constexpr const char kObjectSource[] = "core/common/file_object";
// Source names recorded in error locations: IOCTL uses the first, the other defaults here use this
// one.
constexpr const char kFileSource[] = "core/include/file/file";

// The label and line come from the caller, so the location names the unsupported method and not
// this helper.
Common::Error NotSupported(const char* label, std::uint32_t line) {
  return Common::Error(FILE_ERROR_NOT_SUPPORTED, GetMessageText(MSG_FILE_NOT_SUPPORTED),
                       Common::MakeErrorLocation(kFileSource, label, line));
}

}  // namespace

file_object::~file_object() = default;

// A failure already pending is kept, so the first cause is not replaced by this one.
void file_object::IOCTL(void*) {
  if (HoldsFailure()) return;
  m_error = Common::Error(FILE_ERROR_NOT_SUPPORTED, GetMessageText(MSG_FILE_NOT_SUPPORTED),
                          Common::MakeErrorLocation(kObjectSource, "IOCTL", __LINE__));
}

// An error object whose code is 0 does not count as a failure.
bool file_object::HoldsFailure() const { return !m_error.IsEmpty() && m_error.GetCode() != 0; }

void file_object::ResetPendingError() { m_error = Common::NoError; }

// Moves the pending error out to the caller. The copy must be taken before the reset, which leaves
// the object ready for further calls.
Common::Error TakeFileError(file_object& object) {
  Common::Error error = object.PendingError();
  object.ResetPendingError();
  return error;
}

void ThrowError(const Common::Error& error) { throw Common::Error(error); }

i_file::~i_file() = default;

// All or nothing: the counting overload does the work, and a short count without a failure becomes
// an end-of-file error. Asking for 16 bytes and getting 10 is such a case.
void i_file::Read(void* buffer, uint64_t size) {
  uint64_t count = 0;
  Read(buffer, size, count);
  if (HoldsFailure() || count == size) return;
  SetPendingError(Common::Error(FILE_ERROR_END_OF_FILE, GetMessageText(MSG_FILE_END_REACHED),
                                Common::MakeErrorLocation(kFileSource, "Read", __LINE__)));
}

sized_file::~sized_file() = default;

void raccess_file::Rewind() { Seek(0); }

// Measures by seeking to the end and back, so the file position changes for a moment and other
// users of the same object must not rely on it meanwhile.
uint64_t raccess_file::Size() {
  const uint64_t position = SeekCurrent(0);
  const uint64_t end = SeekEnd(0);
  Seek(position);
  return end;
}

void raccess_file::Unlock(uint64_t, uint64_t) {
  if (!HoldsFailure()) SetPendingError(NotSupported("Unlock", __LINE__));
}

void ri_file::LockShared(uint64_t, uint64_t, bool) {
  if (!HoldsFailure()) SetPendingError(NotSupported("LockShared", __LINE__));
}

// The count is cleared first, so it is 0 on the early return too. The position is not put back
// after the read.
void ri_file::ReadAt(uint64_t position, void* buffer, uint64_t size, uint64_t& count) {
  count = 0;
  if (HoldsFailure()) return;
  Seek(position);
  if (!HoldsFailure()) Read(buffer, size, count);
}

void ri_file::ReadAt(uint64_t position, void* buffer, uint64_t size) {
  uint64_t count = 0;
  ReadAt(position, buffer, size, count);
  if (HoldsFailure() || count == size) return;
  SetPendingError(Common::Error(FILE_ERROR_END_OF_FILE, GetMessageText(MSG_FILE_END_REACHED),
                                Common::MakeErrorLocation(kFileSource, "Read", __LINE__)));
}

// Does nothing by default; a class that holds back written data has to override it.
void o_file::Flush() {}

o_file::~o_file() = default;

// A short count without a reported failure is taken as a full disk.
void o_file::Write(const void* data, uint64_t size) {
  uint64_t count = 0;
  Write(data, size, count);
  if (HoldsFailure() || count == size) return;
  SetPendingError(Common::Error(FILE_ERROR_DISK_FULL, GetMessageText(MSG_FILE_DISK_FULL),
                                Common::MakeErrorLocation(kFileSource, "Write", __LINE__)));
}

void ro_file::LockExclusive(uint64_t, uint64_t, bool) {
  if (!HoldsFailure()) SetPendingError(NotSupported("LockExclusive", __LINE__));
}
