#include "products/pondrel/install/msi/linux_install/custom_file.h"

#include <memory>

#include "core/common/resource/resource_archive.h"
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

constexpr std::uint64_t kCopyBlock = 4096;

std::string Console(const Processor::String& text) {
  std::unique_ptr<char, decltype(&free)> converted(ToConsoleText(text), &free);
  return converted != nullptr ? converted.get() : std::string();
}

[[noreturn]] void ThrowFileError(const char* format, const std::string& argument) {
  FileError error;
  error.Format(format, argument.c_str());
  throw error;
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
  CreateDirectoryRecursive(target.get());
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

const Processor::String& CustomFileResource::GetName() const { return m_targetName.IsEmpty() ? m_name : m_targetName; }

void CustomFileResource::Install() {
  CustomFile::Install();
  const std::string entryName = Console(m_name);
  std::unique_ptr<si_file> entry(OpenResourceFile(entryName.c_str()));
  if (entry == nullptr) ThrowFileError("Data file %s not found", entryName);
  std::unique_ptr<rio_dir> target = OpenTargetDir(m_dir);
  const std::string fileName = Console(GetName());
  // Written beside the file and renamed over it, so that a failed write
  // leaves the file as it was.
  Processor::String temporary = GetName();
  temporary.AppendAscii(".tmp");
  target->Remove(temporary.Terminated());
  TakeFileError(*target);
  std::unique_ptr<rio_file> output(target->Create(temporary.Terminated(), true, nullptr));
  if (output == nullptr) ThrowFileError("Cannot create output file: %s", fileName);
  auto fail = [&](const char* format, const std::string& argument) {
    output.reset();
    target->Remove(temporary.Terminated());
    ThrowFileError(format, argument);
  };

  unsigned char block[kCopyBlock];
  for (;;) {
    std::uint64_t got = 0;
    entry->Read(block, sizeof block, got);
    if (got == 0) break;
    output->Write(block, got);
    if (output->HoldsFailure()) fail("Cannot write output file: %s", fileName);
  }
  // A read that fails looks like the end: a cut copy must not pass as whole.
  if (entry->HoldsFailure() && entry->PendingError().GetCode() != FILE_ERROR_END_OF_FILE) {
    fail("Cannot read data file %s", entryName);
  }
  output->Flush();
  if (output->HoldsFailure()) fail("Cannot write output file: %s", fileName);
  output.reset();
  target->Rename(temporary.Terminated(), GetName().Terminated());
  if (target->HoldsFailure()) fail("Cannot write output file: %s", fileName);
}

CustomFileExec::CustomFileExec(const Processor::String& dir, const Processor::String& name, const char* programPath)
    : CustomFile(dir, name), m_programPath(programPath) {}

void CustomFileExec::Install() {
  CustomFile::Install();
  std::unique_ptr<ElfImage> image = ElfImage::Open(m_programPath);
  if (image == nullptr) return;
  Processor::String path = m_dir;
  path.AppendAscii("/").Append(m_name);
  std::unique_ptr<char[]> target;
  NarrowToChars(target, path.Terminated());
  // The run goes on without the copy; the uninstaller is then missing.
  if (!image->WriteCopy(target.get())) LogError("Failed to write the program copy %s", target.get());
}

std::unique_ptr<CustomFile> CreateCustomFileFromXml(const xml_tag& element) {
  return std::make_unique<CustomFile>(Processor::String(element.getString("dir", Common::UString())),
                                      Processor::String(element.getString("name", Common::UString())));
}
