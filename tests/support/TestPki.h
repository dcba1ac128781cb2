#pragma once
// Certificates, keys and detached CMS signatures made at run time for signature tests, so
// that no private key is ever committed. EC P-256 keys keep it fast.
#include <memory>
#include <string>

typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;

namespace cobaltix::test {

class TestPki {
 public:
  struct KeyFree {
    void operator()(EVP_PKEY* key) const;
  };
  struct CertFree {
    void operator()(X509* cert) const;
  };
  struct Identity {
    std::unique_ptr<EVP_PKEY, KeyFree> key;
    std::unique_ptr<X509, CertFree> cert;
  };
  struct LeafOptions {
    std::string commonName;
    bool codeSigning = true;  // extended key usage codeSigning, else serverAuth only
    bool expired = false;     // valid until yesterday
  };

  // A self-signed certificate authority.
  static Identity MakeRoot(const std::string& commonName);
  // A signing certificate issued by issuer.
  static Identity MakeLeaf(const Identity& issuer, const LeafOptions& options);
  static std::string ToPem(const Identity& identity);
  // A detached DER CMS signature of data, with the signer's certificate included.
  static std::string SignDetached(const Identity& signer, const std::string& data);
};

}  // namespace cobaltix::test
