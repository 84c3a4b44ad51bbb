// Trust verification of downloaded programs: a file is trusted only when it carries an Ed25519
// signature by the update key in a trailer appended to it, so that the program still runs as it is:
//
//   payload || signature (64 bytes, Ed25519 over the payload) || payload length (8 bytes, little-endian)
//   || magic "PLSIGED1" (8 bytes)
//
// A file is accepted only when the magic is there, the length equals the file size - 80 and is not 0,
// and the signature verifies with the update public key (the build setting PL_UPDATE_PUBKEY_PEM).
#pragma once

#include <string>
#include <string_view>

inline constexpr char kSignatureMagic[] = "PLSIGED1";
inline constexpr std::size_t kSignatureSize = 64;
inline constexpr std::size_t kSignatureTrailerSize = 80;

// Results of a check; 0 accepted, every other value refused.
enum SignatureResult : int
{
    SIGNATURE_OK = 0,
    SIGNATURE_UNREADABLE = -1, // the file cannot be read
    SIGNATURE_NO_TRAILER = -2, // shorter than a trailer, or no magic
    SIGNATURE_BAD_LENGTH = -3, // the length field does not match the file, or there is no payload
    SIGNATURE_BAD_KEY = -4,    // the public key cannot be read or is no Ed25519 key
    SIGNATURE_MISMATCH = -5,   // the signature does not verify with the key
};

// What a result means, for logs.
const char *SignatureResultText(int result);

// Checks signed bytes (payload and trailer) with a PEM public key.
int CheckSignedData(std::string_view data, std::string_view publicKeyPem);
// Checks a file (file-system name) with a PEM public key.
int CheckSignedFile(const std::string &fsPath, std::string_view publicKeyPem);
// Reads a whole file into `data`; false when it cannot be read.
bool ReadWholeFile(const std::string &fsPath, std::string &data);

// The update public key: the build setting, unless SetUpdatePublicKey replaced it (tests sign with a
// key they make themselves).
std::string UpdatePublicKey();
void SetUpdatePublicKey(std::string pem);

// The download queue's verified end: checks a downloaded program (GBK path) with the update key; a
// refused file is deleted and the reason logged. True when the file is accepted.
bool VerifyDownloadedProgram(const std::string &gbkPath);

// Appends the trailer to `payload` signed with a PEM private key. 0, or SIGNATURE_BAD_KEY.
int SignData(std::string_view payload, std::string_view privateKeyPem, std::string &signedData);
// A fresh Ed25519 key pair as PEM texts (tests). False when OpenSSL cannot make one.
bool MakeSigningKey(std::string &privateKeyPem, std::string &publicKeyPem);
