/*
 * Loads a PEM file into memory, decodes its certificates one after another with OpenSSL and
 * encodes each again as DER, in file order. The loop ends when OpenSSL finds no further start
 * line. The result is all or nothing: a damaged block discards the certificates before it, and the
 * failure is raised under an error that names the file.
 */
#include "enterprise/common/http/cacerts_from_file.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <string>

#include "core/common/text_conversion.h"
#include "enterprise/common/file_utils/file_io.h"
#include "enterprise/common/http/http_errors.h"

namespace Http {
namespace {

constexpr const char kSource[] = "enterprise/common/http/cacerts_from_file";

Core::SizedBuffer EncodeCertificate(X509* certificate) {
  // The first call, with no output, only measures; the second writes into a block of exactly that
  // length.
  const int length = i2d_X509(certificate, nullptr);
  if (length < 0)
    throw Common::Error(HTTP_ERROR_SSL, "ASN1 internal error",
                        Common::MakeErrorLocation(kSource, "EncodeCertificate", __LINE__));
  Core::SizedBuffer buffer = Core::SizedBuffer::Allocate(static_cast<std::uint64_t>(length));
  // i2d_X509 moves the pointer it is given past the written bytes, so it gets a copy and the
  // buffer keeps its start.
  unsigned char* out = buffer.data.get();
  if (length > 0 && i2d_X509(certificate, &out) != length)
    throw Common::Error(HTTP_ERROR_SSL, "ASN1 internal error",
                        Common::MakeErrorLocation(kSource, "EncodeCertificate", __LINE__));
  return buffer;
}

std::list<Core::SizedBuffer> ReadCertificates(const Common::UString& path) {
  const Core::SizedBuffer file = FileUtils::ReadBinaryFile(path);
  // An empty file has no block, and BIO_new_mem_buf refuses a null pointer. It points here with
  // length 0 instead and then fails as a file without certificates.
  static const unsigned char kEmpty = 0;
  std::unique_ptr<BIO, int (*)(BIO*)> bio(
      BIO_new_mem_buf(file.size ? file.data.get() : &kEmpty, static_cast<int>(file.size)), BIO_free);
  std::list<Core::SizedBuffer> certificates;
  // The error queue belongs to the thread and may hold entries from earlier work, which would be
  // mistaken for this file's result below.
  ERR_clear_error();
  for (;;) {
    std::unique_ptr<X509, void (*)(X509*)> certificate(
        bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr, X509_free);
    if (certificate) {
      certificates.push_back(EncodeCertificate(certificate.get()));
      continue;
    }
    const unsigned long last = ERR_peek_last_error();
    // Running out of input also shows as a "no start line" error. After at least one certificate
    // it is the normal end; with none it means the file holds no certificate and is raised below.
    if (!certificates.empty() && ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE) {
      ERR_clear_error();
      return certificates;
    }
    char text[1024];
    std::memset(text, '?', sizeof text - 1);
    text[sizeof text - 1] = 0;
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    ERR_clear_error();
    throw Common::Error(HTTP_ERROR_SSL, ("SSL: " + std::string(text)).c_str(),
                        Common::MakeErrorLocation(kSource, "EnumCACertificatesInFile", __LINE__));
  }
}

}  // namespace

std::list<Core::SizedBuffer> EnumCACertificatesInFile(const Common::UString& path) {
  try {
    return ReadCertificates(path);
  } catch (const Common::Error& cause) {
    std::string name;
    Utf16ToUtf8(name, path.c_str(), path.size());
    Common::Error error(HTTP_ERROR_SSL, ("Can't load CA certificates from file: '" + name + "'").c_str(),
                        Common::MakeErrorLocation(kSource, "EnumCACertificatesInFile", __LINE__));
    error.AddReason(cause);
    throw error;
  }
}

}  // namespace Http
