/*
 * Builds a root and leaf certificates with OpenSSL in memory and signs data with them. NewIdentity
 * makes a key and an unsigned certificate; MakeRoot and MakeLeaf then name the issuer, add the
 * extensions and sign last, because the signature covers all of these. MakeLeaf needs an issuer
 * that still holds its private key. Calls checked by Require throw, so a broken setup stops the
 * test there instead of surfacing later as a bad signature.
 */
#include "tests/support/TestPki.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <stdexcept>

namespace cobaltix::test {
namespace {

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};

void Require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test PKI: ") + what);
}

// The context lends the issuer's and the subject's data to values such as "hash" and
// "keyid:always". The subject's public key must therefore be set already. X509_add_ext stores a
// copy, so the extension made here is freed.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  Require(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// The day counts are relative to now and may be negative: -30 and -1 give a certificate that ended
// yesterday. The result has no issuer and no signature yet.
TestPki::Identity NewIdentity(const std::string& commonName, long notBeforeDays, long notAfterDays) {
  TestPki::Identity id;
  id.key.reset(EVP_EC_gen("P-256"));
  Require(id.key != nullptr, "key");
  id.cert.reset(X509_new());
  X509* cert = id.cert.get();
  // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions.
  X509_set_version(cert, 2);
  // Serial numbers are unique within the process, also when tests run on several threads.
  static std::atomic<long> serial{1};
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
  X509_gmtime_adj(X509_getm_notBefore(cert), notBeforeDays * 86400);
  X509_gmtime_adj(X509_getm_notAfter(cert), notAfterDays * 86400);
  X509_set_pubkey(cert, id.key.get());
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Cobaltix tests"), -1, -1,
                             0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                             -1, 0);
  return id;
}

}  // namespace

void TestPki::KeyFree::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
void TestPki::CertFree::operator()(X509* cert) const { X509_free(cert); }

TestPki::Identity TestPki::MakeRoot(const std::string& commonName) {
  Identity root = NewIdentity(commonName, -1, 3650);
  X509* cert = root.cert.get();
  X509_set_issuer_name(cert, X509_get_subject_name(cert));
  AddExtension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  AddExtension(cert, cert, NID_subject_key_identifier, "hash");
  Require(X509_sign(cert, root.key.get(), EVP_sha256()) > 0, "sign root");
  return root;
}

TestPki::Identity TestPki::MakeLeaf(const Identity& issuer, const LeafOptions& options) {
  Identity leaf = options.expired ? NewIdentity(options.commonName, -30, -1) : NewIdentity(options.commonName, -1, 365);
  X509* cert = leaf.cert.get();
  X509_set_issuer_name(cert, X509_get_subject_name(issuer.cert.get()));
  AddExtension(cert, issuer.cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(cert, issuer.cert.get(), NID_key_usage, "critical,digitalSignature");
  AddExtension(cert, issuer.cert.get(), NID_ext_key_usage, options.codeSigning ? "codeSigning" : "serverAuth");
  AddExtension(cert, issuer.cert.get(), NID_subject_key_identifier, "hash");
  // This copies the issuer's subject key identifier, which MakeRoot adds. With "always", a missing
  // identifier makes the extension fail and Require throw.
  AddExtension(cert, issuer.cert.get(), NID_authority_key_identifier, "keyid:always");
  Require(X509_sign(cert, issuer.key.get(), EVP_sha256()) > 0, "sign leaf");
  return leaf;
}

std::string TestPki::ToPem(const Identity& identity) {
  std::unique_ptr<BIO, BioFree> out(BIO_new(BIO_s_mem()));
  Require(PEM_write_bio_X509(out.get(), identity.cert.get()) == 1, "pem");
  char* data = nullptr;
  // The pointer leads into the BIO's own buffer, so the string must be copied before out is
  // destroyed.
  long length = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<size_t>(length));
}

std::string TestPki::SignDetached(const Identity& signer, const std::string& data) {
  std::unique_ptr<BIO, BioFree> in(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
  // CMS_BINARY signs the bytes as they are; without it line ends would be converted to CR LF and
  // binary data would no longer match its signature.
  CMS_ContentInfo* cms = CMS_sign(signer.cert.get(), signer.key.get(), nullptr, in.get(), CMS_DETACHED | CMS_BINARY);
  Require(cms != nullptr, "cms sign");
  std::unique_ptr<BIO, BioFree> out(BIO_new(BIO_s_mem()));
  bool ok = i2d_CMS_bio(out.get(), cms) == 1;
  CMS_ContentInfo_free(cms);
  Require(ok, "cms der");
  char* bytes = nullptr;
  long length = BIO_get_mem_data(out.get(), &bytes);
  return std::string(bytes, static_cast<size_t>(length));
}

}  // namespace cobaltix::test
