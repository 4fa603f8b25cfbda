#pragma once
// The installer's exceptions. main() catches them in this order:
// FatalError, TransactionError, ExitError, Error, then Common::Error.

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "core/common/resource/message_table.h"
#include "products/pondrel/install/msi/linux_install/install_log.h"

// A description holds at most this many bytes, the terminator included.
inline constexpr int kErrorDescriptionSize = 4096;

class Error {
 public:
  Error() = default;
  virtual ~Error();

  // Formats the description (cut to 4095 characters) and writes the uncut
  // text to the log at error level first. Returns the formatted length.
  int Format(const char* format, ...) INSTALLER_PRINTF(2, 3);
  int FormatV(const char* format, va_list args);
  // As Format, with the console text of a catalogue message as the format.
  int FormatMessage(MessageId message, ...);

  // Null until formatted. Copies made by a throw share the text.
  const char* descr = nullptr;

 protected:
  // A fresh buffer for a new description; a description that is already
  // set is reported and dropped.
  char* StartDescription();

 private:
  std::shared_ptr<char[]> buffer_;
};

// A failure that ends the run.
class FatalError : public Error {
 public:
  ~FatalError() override;
};

// A state the code does not expect; the description begins
// "Internal error at <file>:<line>: ".
class InternalError : public FatalError {
 public:
  InternalError(const char* source_file, int source_line) : file(source_file), line(source_line) {}
  ~InternalError() override;

  int Format(const char* format, ...) INSTALLER_PRINTF(2, 3);
  // The description without its location prefix (what the user is shown);
  // null until formatted.
  const char* Message() const { return descr != nullptr ? descr + prefixLength_ : nullptr; }

  const char* file;
  int line;

 private:
  int prefixLength_ = 0;
};

// A data file is in neither archive.
class NoResourceError : public FatalError {
 public:
  ~NoResourceError() override;
};

// A package-manager command failed; `output` holds what it printed, rewound.
// The description stays null.
class TransactionError : public Error {
 public:
  explicit TransactionError(FILE* captured_output) : output(captured_output) {}
  ~TransactionError() override;

  FILE* output;
};

// The whole text of a captured output, the stream rewound before and after.
std::string ReadStreamText(FILE* stream);
// What the log says of a failed package command: that it failed, and its
// output.
std::string PackageCommandFailureText(const std::string& output);

class AptError : public Error {
 public:
  ~AptError() override;
};

class YumError : public Error {
 public:
  ~YumError() override;
};

// Only the base of FileError.
class LocalError : public Error {
 public:
  ~LocalError() override;

 protected:
  LocalError() = default;
};

// A custom file cannot be extracted or written.
class FileError : public LocalError {
 public:
  ~FileError() override;
};

// Leave the run with this exit status. Deliberately outside the Error tree.
class ExitError {
 public:
  explicit ExitError(int exit_code) : code(exit_code) {}
  // The user chose to leave (a dialog's Cancel, a declined question):
  // status 0, and the run says so.
  static ExitError Cancelled() {
    ExitError exit(0);
    exit.cancelled = true;
    return exit;
  }

  // A failure's exit after its text was shown: `shown` goes into the log.
  static ExitError AfterFailure(int exit_code, std::string shown) {
    ExitError exit(exit_code);
    exit.shown = std::move(shown);
    return exit;
  }

  int code;
  bool cancelled = false;
  std::string shown;
};
