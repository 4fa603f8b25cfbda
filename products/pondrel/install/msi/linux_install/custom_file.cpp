/*
 * Makes a target directory, writes files into it and removes them again, throwing FileError when
 * the directory cannot be opened or a file cannot be written. The base Install only prepares the
 * directory; the derived ones run it first, then write their file, one by copying blocks of a
 * resource entry through AtomicFile, the other through ElfImage. Remove and ToXml ask the virtual
 * GetName, so a renamed entry is recorded and deleted under its name on disk. An element read back
 * gives a plain CustomFile, which can delete the file but no longer write it.
 */
#include "products/pondrel/install/msi/linux_install/custom_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "core/common/resource/resource_archive.h"
#include "core/file/atomic_file.h"
#include "core/file/unix/posixsp.h"
#include "core/file/utils.h"
#include "core/include/file/dir.h"
#include "core/include/file/file.h"
#include "core/xml/xml_tag.h"
#include "products/pondrel/install/msi/linux_install/console_text.h"
#include "products/pondrel/install/msi/linux_install/elf_image.h"
#include "products/pondrel/install/msi/linux_install/error.h"
#include "products/pondrel/install/msi/linux_install/install_log.h"
#include "products/pondrel/install/msi/linux_install/narrow_to_chars.h"

namespace {

constexpr std::uint64_t kCopyBlock = 65536;

// ToConsoleText hands over malloc'ed bytes, hence free as the deleter. A null result becomes an
// empty string, so an error message can still be built from it.
std::string Console(const Processor::String& text) {
  std::unique_ptr<char, decltype(&free)> converted(ToConsoleText(text), &free);
  return converted != nullptr ? converted.get() : std::string();
}

[[noreturn]] void ThrowFileError(const char* format, const std::string& argument) {
  FileError error;
  error.Format(format, argument.c_str());
  throw error;
}

// `failure` is an errno value. Callers pass it in as an argument, because building the message may
// change errno itself.
[[noreturn]] void ThrowWriteError(const std::string& path, int failure) {
  FileError error;
  error.Format("Cannot write output file: %s: %s", path.c_str(), strerror(failure));
  throw error;
}

// Joins the parts with one slash and narrows the result for the file calls; empty when the
// narrowing leaves no buffer.
std::string NativePath(const Processor::String& dir, const Processor::String& name) {
  Processor::String path = dir;
  path.AppendAscii("/").Append(name);
  std::unique_ptr<char[]> native;
  NarrowToChars(native, path.Terminated());
  return native != nullptr ? native.get() : std::string();
}

// The directory object of `dir`, or FileError.
std::unique_ptr<rio_dir> OpenTargetDir(const Processor::String& dir) {
  std::unique_ptr<rio_dir> current(OpenCurrentDir());
  std::unique_ptr<rio_dir> target(current != nullptr ? current->OpenDir(dir.Terminated()) : nullptr);
  if (target == nullptr) ThrowFileError("Cannot open dir: %s", Console(dir));
  return target;
}

}  // namespace

CustomFile::CustomFile(const Processor::String& dir, const Processor::String& name) : m_dir(dir), m_name(name) {}

CustomFile::~CustomFile() = default;

void CustomFile::Install() {
  std::unique_ptr<rio_dir> target = OpenTargetDir(m_dir);
  // An existing directory is fine; one that cannot be made shows when the
  // file is written.
  static_cast<void>(CreateDirectoryRecursive(target.get()));
}

void CustomFile::Remove() {
  std::unique_ptr<rio_dir> current(OpenCurrentDir());
  if (current == nullptr) return;
  std::unique_ptr<rio_dir> target(current->OpenDir(m_dir.Terminated()));
  if (target != nullptr) target->Remove(GetName().Terminated());
}

Processor::String CustomFile::GetDir() const { return m_dir; }

const Processor::String& CustomFile::GetName() const { return m_name; }

std::unique_ptr<xml_tag> CustomFile::ToXml() const {
  auto element = std::make_unique<xml_tag>("custom-file");
  element->setString("dir", m_dir.Text());
  element->setString("name", GetName().Text());
  return element;
}

CustomFileResource::CustomFileResource(const Processor::String& dir, const Processor::String& entryName,
                                       const Processor::String& targetName)
    : CustomFile(dir, entryName), m_targetName(targetName) {}

// m_name stays the archive's entry name even when a target name is set, so look the entry up by
// m_name and address the file on disk by GetName.
const Processor::String& CustomFileResource::GetName() const { return m_targetName.IsEmpty() ? m_name : m_targetName; }

void CustomFileResource::Install() {
  CustomFile::Install();
  const std::string entryName = Console(m_name);
  std::unique_ptr<si_file> entry(OpenResourceFile(entryName.c_str()));
  if (entry == nullptr) ThrowFileError("Data file %s not found", entryName);
  // Written whole under a temporary name beside the file, then renamed: an
  // older file stays usable until the new one is complete.
  const std::string path = NativePath(m_dir, GetName());
  AtomicFile file;
  auto check = [&](const Common::Error& error) {
    if (error) ThrowWriteError(path, SystemErrorOf(error));
  };
  check(file.Open(path, FileAttributes{0644}));
  unsigned char block[kCopyBlock];
  // Read may fill less than a block, so only `got` bytes are written, and zero ends the loop. With
  // full reads an entry of 150000 bytes takes 65536, 65536 and 18928 bytes, then a read of zero.
  for (;;) {
    std::uint64_t got = 0;
    entry->Read(block, sizeof block, got);
    if (got == 0) break;
    check(file.Write(block, got));
  }
  // A read that fails looks like the end: a cut copy must not pass as whole
  // (the temporary goes with `file`).
  if (entry->HoldsFailure() && entry->PendingError().GetCode() != FILE_ERROR_END_OF_FILE)
    ThrowFileError("Cannot read data file %s", entryName);
  // Commit comes last, after the read check: a throw before it leaves the file under the final
  // name as it was.
  check(file.Commit());
}

// Only the pointer is kept, so the caller's path string must live until Install has run.
CustomFileExec::CustomFileExec(const Processor::String& dir, const Processor::String& name, const char* programPath)
    : CustomFile(dir, name), m_programPath(programPath) {}

void CustomFileExec::Install() {
  CustomFile::Install();
  // Without the copy there is no uninstaller: the run fails.
  std::unique_ptr<ElfImage> image = ElfImage::Open(m_programPath);
  if (image == nullptr) ThrowFileError("Cannot read the program file %s", m_programPath);
  const std::string target = NativePath(m_dir, m_name);
  LogInfo("Writing the program copy %s.", target.c_str());
  if (!image->WriteCopy(target.c_str())) ThrowWriteError(target, image->LastError());
}

std::unique_ptr<CustomFile> CreateCustomFileFromXml(const xml_tag& element) {
  return std::make_unique<CustomFile>(Processor::String(element.getString("dir", Common::UString())),
                                      Processor::String(element.getString("name", Common::UString())));
}
