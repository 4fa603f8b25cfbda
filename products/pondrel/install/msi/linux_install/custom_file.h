#pragma once
// Files the installer itself puts into the product's uninstall directory, so
// that the product can be removed later without the installer: support files
// from the resource archive, an executable copy of the running program, and
// entries for files written by other means (the uninstall script and record).
// Failures of Install are thrown as FileError. Every file is written under a
// temporary name beside it and renamed into place once whole.
#include <memory>
#include <string>

#include "processor/utils/string16.h"

class xml_tag;

class CustomFile {
 public:
  CustomFile(const Processor::String& dir, const Processor::String& name);
  virtual ~CustomFile();
  CustomFile(const CustomFile&) = delete;
  CustomFile& operator=(const CustomFile&) = delete;

  // Makes the directory; the file itself is written by whoever registered it.
  virtual void Install();
  // Deletes the file; every failure is ignored.
  virtual void Remove();
  virtual Processor::String GetDir() const;
  virtual const Processor::String& GetName() const;

  // A "custom-file" element with the attributes "dir" and "name".
  std::unique_ptr<xml_tag> ToXml() const;

 protected:
  Processor::String m_dir;
  Processor::String m_name;
};

// An entry of the installer's resource archive, written under the target
// name (the entry name when that is empty).
class CustomFileResource : public CustomFile {
 public:
  CustomFileResource(const Processor::String& dir, const Processor::String& entryName,
                     const Processor::String& targetName);
  void Install() override;
  const Processor::String& GetName() const override;

 private:
  Processor::String m_targetName;
};

// An executable copy of the program at `programPath` (ElfImage). A program
// that cannot be read as an image, or a copy that cannot be written, is a
// FileError naming the file and the reason; nothing is left behind.
class CustomFileExec : public CustomFile {
 public:
  CustomFileExec(const Processor::String& dir, const Processor::String& name, const char* programPath);
  void Install() override;

 private:
  const char* m_programPath;
};

// A plain CustomFile from the "dir" and "name" attributes (empty when absent).
std::unique_ptr<CustomFile> CreateCustomFileFromXml(const xml_tag& element);
