// Out-of-line defaults of the directory interfaces.
#include "core/include/file/dir.h"
#include "core/common/resource/message_table.h"

namespace {

constexpr const char kDirHeader[] = "core/include/file/dir";
constexpr const char kDirSource[] = "core/file/dir";
// Passed to OpenDir to open the same directory once more as a separate object.
const unsigned short kDot[] = {'.', 0};

// The line comes from the caller, because __LINE__ in here would be the same for every default.
Common::Error NotSupported(const char* file, const char* label, std::uint32_t line) {
  return Common::Error(FILE_ERROR_NOT_SUPPORTED, GetMessageText(MSG_FILE_NOT_SUPPORTED),
                       Common::MakeErrorLocation(file, label, line));
}

}  // namespace

file_identifier::~file_identifier() = default;

i_dir::iterator::~iterator() = default;

i_dir::~i_dir() = default;

// Gives null without a pending error, unlike OpenSpecialDir, so a caller must test the pointer
// itself.
i_dir* i_dir::Duplicate() { return nullptr; }

i_dir* i_dir::OpenSpecialDir(uint32_t) {
  SetPendingError(NotSupported(kDirHeader, "OpenSpecialDir", __LINE__));
  return nullptr;
}

const unsigned short* i_dir::GetDirPath() { return nullptr; }

uint32_t i_dir::GetCapabilities() { return 137; }

// The outputs are zeroed before the error is set, so a caller that ignores the error does not read
// uninitialized values.
void i_dir::GetDriveSize(uint64_t& total, uint64_t& free, uint64_t& available) {
  total = free = available = 0;
  SetPendingError(NotSupported(kDirSource, "GetDriveSize", __LINE__));
}

// With capacity 0 the buffer is not touched; otherwise it becomes an empty string even though the
// call fails.
void i_dir::GetVolumeLabel(unsigned short* buffer, uint32_t capacity) {
  if (capacity != 0) buffer[0] = 0;
  SetPendingError(NotSupported(kDirSource, "GetVolumeLabel", __LINE__));
}

// Accepts both slashes while GetSeparator yields just the backslash, so comparing with
// GetSeparator alone would miss a '/'.
bool i_dir::IsSeparator(unsigned short c) { return c == '/' || c == '\\'; }

unsigned short i_dir::GetSeparator() { return '\\'; }

bool i_dir::IsCaseSensitive() { return false; }

void i_dir::IOCTL(void*) { SetPendingError(NotSupported(kDirHeader, "IOCTL", __LINE__)); }

void i_dir::EnableNotification(DirectoryListener*) {
  SetPendingError(NotSupported(kDirHeader, "EnableNotification", __LINE__));
}

// Does nothing and sets no error, unlike EnableNotification.
void i_dir::ResumeNotification() {}

// Follows no link: the default answers with this directory, opened again, and an unchanged copy of
// the entry. The caller owns both results.
std::pair<i_dir*, file_identifier*> i_dir::ResolveSymLinks(const file_identifier* entry) {
  i_dir* directory = OpenDir(kDot);
  // A failed OpenDir is reported through the pending error it left. A null entry is no failure and
  // gives the directory alone.
  if (HoldsFailure() || entry == nullptr) return {directory, nullptr};
  file_identifier* copy = entry->Clone();
  if (copy == nullptr) {
    // The reopened directory would leak here, as the caller gets two nulls when the copy fails.
    delete directory;
    SetPendingError(Common::Error(FILE_ERROR_NO_MEMORY, GetMessageText(MSG_FILE_NO_MEMORY),
                                  Common::MakeErrorLocation(kDirSource, "ResolveSymLinks", __LINE__)));
    return {nullptr, nullptr};
  }
  return {directory, copy};
}

uint32_t i_dir::Reserved1() { return 0; }

std::pair<uintptr_t, uintptr_t> i_dir::Reserved2() { return {0, 0}; }

uint32_t i_dir::Reserved3() { return 0; }

// The qualified name runs the base version; an unqualified call would call this function again
// without end.
i_dir* si_dir::OpenSpecialDir(uint32_t kind) { return i_dir::OpenSpecialDir(kind); }

// The base call is made for its pending error. Its result has the wider type i_dir*, so null is
// returned separately.
ri_dir* ri_dir::OpenSpecialDir(uint32_t kind) {
  i_dir::OpenSpecialDir(kind);
  return nullptr;
}

o_dir::~o_dir() = default;

// Like the o_dir defaults below, this returns void and ignores its arguments; the pending error is
// the one sign that nothing was done.
void o_dir::CreateHardLink(const unsigned short*, const unsigned short*) {
  SetPendingError(NotSupported(kDirHeader, "CreateHardLink", __LINE__));
}

void o_dir::CreateSymLink(const unsigned short*, const unsigned short*) {
  SetPendingError(NotSupported(kDirHeader, "CreateSymLink", __LINE__));
}

void o_dir::SetAccessRights(const unsigned short*, const access_rights*) {
  SetPendingError(NotSupported(kDirHeader, "SetAccessRights", __LINE__));
}

void o_dir::SetDOSAttributes(const unsigned short*, uint32_t) {
  SetPendingError(NotSupported(kDirHeader, "SetDOSAttributes", __LINE__));
}

void o_dir::SetUnixPermissions(const unsigned short*, uint32_t) {
  SetPendingError(NotSupported(kDirHeader, "SetUnixPermissions", __LINE__));
}

void o_dir::SetUnixOwner(const unsigned short*, uint32_t, uint32_t) {
  SetPendingError(NotSupported(kDirHeader, "SetUnixOwner", __LINE__));
}

void o_dir::CreateDeviceNode(const unsigned short*, uint32_t, uint32_t, uint32_t, uint32_t) {
  SetPendingError(NotSupported(kDirHeader, "CreateDeviceNode", __LINE__));
}

void o_dir::IOCTL(void*) { SetPendingError(NotSupported(kDirHeader, "IOCTL", __LINE__)); }

// The copy is the directory opened anew, so it fails whenever OpenDir does.
rio_dir* rio_dir::Duplicate() { return OpenDir(kDot); }

rio_dir* rio_dir::OpenSpecialDir(uint32_t kind) {
  i_dir::OpenSpecialDir(kind);
  return nullptr;
}

// Both i_dir and o_dir define an IOCTL; this names the one of i_dir.
void rio_dir::IOCTL(void* request) { i_dir::IOCTL(request); }
