#include "server/CSignatureCheck.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "common/CRegularFile.h"

namespace cobaltix {
namespace {

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct CmsFree {
  void operator()(CMS_ContentInfo* c) const { CMS_ContentInfo_free(c); }
};
struct StoreFree {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
struct SignersFree {
  void operator()(STACK_OF(X509) * s) const { sk_X509_free(s); }
};

// A bundle of every public certificate authority is about 200 KiB.
constexpr uint64_t kMaxTrustFileBytes = 4 << 20;

// Every certificate of the PEM file becomes a trust anchor; false when there is none.
bool LoadTrustAnchors(X509_STORE* store, const std::string& path) {
  // Read as any file from outside: a FIFO or device named here must not hang or flood us.
  std::string pem;
  if (!CRegularFile::ReadText(path, kMaxTrustFileBytes, CRegularFile::Links::kFollow, pem)) return false;
  std::unique_ptr<BIO, BioFree> in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!in) return false;
  int count = 0;
  while (X509* cert = PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, cert) == 1) ++count;
    X509_free(cert);
  }
  ERR_clear_error();  // the end of the file reads as an error
  return count > 0;
}

bool HasCodeSigningUsage(X509* cert) {
  return (X509_get_extension_flags(cert) & EXFLAG_XKUSAGE) != 0 &&
         (X509_get_extended_key_usage(cert) & XKU_CODE_SIGN) != 0;
}

// The subject must hold exactly one common name, equal to the publisher.
bool IsPublisher(X509* cert, const std::string& publisher) {
  X509_NAME* subject = X509_get_subject_name(cert);
  int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
  if (index < 0 || X509_NAME_get_index_by_NID(subject, NID_commonName, index) >= 0) return false;
  ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
  unsigned char* utf8 = nullptr;
  int length = ASN1_STRING_to_UTF8(&utf8, data);
  if (length < 0) return false;
  bool equal = std::string(reinterpret_cast<char*>(utf8), static_cast<size_t>(length)) == publisher;
  OPENSSL_free(utf8);
  return equal;
}

}  // namespace

CSignatureCheck::Result CSignatureCheck::Verify(int fd, const std::string& signatureDer, const std::string& publisher,
                                                const std::string& trustAnchorsPem) {
  if (publisher.empty() || trustAnchorsPem.empty()) return Result::kNoSettings;
  std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
  if (!store || !LoadTrustAnchors(store.get(), trustAnchorsPem)) return Result::kNoTrustAnchors;
  // The chain is checked for any purpose here; the signer's code-signing usage is checked
  // below (the S/MIME purpose CMS_verify would apply rejects code-signing certificates).
  X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY);

  if (signatureDer.empty()) return Result::kNoSignature;
  std::unique_ptr<BIO, BioFree> sigIn(BIO_new_mem_buf(signatureDer.data(), static_cast<int>(signatureDer.size())));
  std::unique_ptr<CMS_ContentInfo, CmsFree> cms(sigIn ? d2i_CMS_bio(sigIn.get(), nullptr) : nullptr);
  if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) {
    ERR_clear_error();
    return Result::kNoSignature;
  }
  if (CMS_is_detached(cms.get()) != 1) return Result::kNotVerified;

  if (lseek(fd, 0, SEEK_SET) != 0) return Result::kReadFailed;
  std::unique_ptr<BIO, BioFree> content(BIO_new_fd(fd, BIO_NOCLOSE));
  if (!content) return Result::kReadFailed;
  int verified = CMS_verify(cms.get(), nullptr, store.get(), content.get(), nullptr, CMS_BINARY);
  ERR_clear_error();
  if (verified != 1) return Result::kNotVerified;

  std::unique_ptr<STACK_OF(X509), SignersFree> signers(CMS_get0_signers(cms.get()));
  if (!signers || sk_X509_num(signers.get()) == 0) return Result::kNotVerified;
  for (int i = 0; i < sk_X509_num(signers.get()); ++i) {
    X509* signer = sk_X509_value(signers.get(), i);
    if (!HasCodeSigningUsage(signer)) return Result::kNoCodeSigning;
    if (!IsPublisher(signer, publisher)) return Result::kWrongPublisher;
  }
  return Result::kValid;
}

const char* CSignatureCheck::Describe(Result result) {
  switch (result) {
    case Result::kValid:
      return "valid";
    case Result::kNoSettings:
      return "no publisher configured";
    case Result::kNoTrustAnchors:
      return "no trust anchors";
    case Result::kNoSignature:
      return "no signature";
    case Result::kNotVerified:
      return "signature not verified";
    case Result::kNoCodeSigning:
      return "signer not allowed to sign code";
    case Result::kWrongPublisher:
      return "signer is not the publisher";
    case Result::kReadFailed:
      return "file not readable";
    case Result::kNotStarted:
      return "the installer was not started";
  }
  return "";
}

}  // namespace cobaltix
