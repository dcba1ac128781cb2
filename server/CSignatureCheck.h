#pragma once
// Checks a downloaded installer against its detached signature: a DER CMS (PKCS#7)
// signature over the file's bytes, whose signer chains to one of the trust anchors in the
// PEM file named by "PublisherCA", carries the code-signing extended key usage and has
// the subject common name named by "Publisher". Without both settings nothing is trusted.
#include <string>

namespace cobaltix {

class CSignatureCheck {
 public:
  enum class Result {
    kValid,
    kNoSettings,      // "Publisher" or "PublisherCA" is not set
    kNoTrustAnchors,  // the PEM file cannot be read or holds no certificate
    kNoSignature,     // the signature is absent or not a CMS signature
    kNotVerified,     // wrong digest, untrusted or expired chain, content not detached
    kNoCodeSigning,   // a signer without the code-signing extended key usage
    kWrongPublisher,  // a signer whose common name is not the publisher
    kReadFailed,      // the file itself cannot be read
    kNotStarted,      // valid, but the installer could not be started (or the system refused)
  };

  // Verifies the bytes readable from fd (read from offset 0) against signatureDer.
  static Result Verify(int fd, const std::string& signatureDer, const std::string& publisher,
                       const std::string& trustAnchorsPem);
  static const char* Describe(Result result);
};

}  // namespace cobaltix
