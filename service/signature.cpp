/*
 * Signs byte strings and checks signed ones, in memory or from a file. SignData appends the
 * trailer that CheckSignedData takes apart from the end, and both load their key through ReadKey,
 * which lets only Ed25519 keys pass. VerifyDownloadedProgram ties the file check to the current
 * update key and removes what fails. The only shared state is the replacement key, guarded by
 * g_keyLock.
 */
#include "service/signature.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "build_settings.h"
#include "data/folders.h"
#include "data/logger.h"

namespace {
// These deleters let the OpenSSL objects be freed on every early return.
struct PkeyFree
{
    void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree
{
    void operator()(EVP_MD_CTX *p) const { EVP_MD_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// A key written on one line with "\n" for its line breaks (as a build setting holds it) becomes PEM.
std::string NormalisePem(std::string_view text)
{
    // The four characters A, \, n, B become A, line break, B. Real line breaks pass unchanged, so
    // a text that has been through here once can go through again, as the update key does.
    std::string pem;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            pem += '\n';
            ++i;
        } else {
            pem += text[i];
        }
    }
    return pem;
}

Pkey ReadKey(std::string_view pemText, bool isPrivate)
{
    std::string pem = NormalisePem(pemText);
    if (pem.empty())
        return nullptr;
    // The BIO reads straight from pem without copying it, so pem is declared first and outlives
    // it.
    std::unique_ptr<BIO, int (*)(BIO *)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                             BIO_free);
    if (!bio)
        return nullptr;
    Pkey key(isPrivate ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                       : PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    // A PEM key of another type, such as RSA, parses well but is refused here, so callers need no
    // type check of their own.
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        return nullptr;
    return key;
}

std::string KeyToPem(EVP_PKEY *key, bool isPrivate)
{
    std::unique_ptr<BIO, int (*)(BIO *)> bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!bio)
        return {};
    int ok = isPrivate ? PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)
                       : PEM_write_bio_PUBKEY(bio.get(), key);
    if (ok != 1)
        return {};
    char *p = nullptr;
    // p points into the BIO's own memory, so the text is copied out before the BIO is freed.
    long n = BIO_get_mem_data(bio.get(), &p);
    return n > 0 ? std::string(p, static_cast<std::size_t>(n)) : std::string();
}

std::mutex g_keyLock;
// Tells a replacement with an empty key from no replacement: after SetUpdatePublicKey("") the
// build setting is no longer used and checks give SIGNATURE_BAD_KEY.
bool g_keySet = false;
std::string g_key;
} // namespace

const char *SignatureResultText(int result)
{
    switch (result) {
    case SIGNATURE_OK:
        return "signature valid";
    case SIGNATURE_UNREADABLE:
        return "file cannot be read";
    case SIGNATURE_NO_TRAILER:
        return "no signature";
    case SIGNATURE_BAD_LENGTH:
        return "signature trailer does not match the file";
    case SIGNATURE_BAD_KEY:
        return "no usable update key";
    case SIGNATURE_MISMATCH:
        return "signature does not verify";
    default:
        return "unknown";
    }
}

int CheckSignedData(std::string_view data, std::string_view publicKeyPem)
{
    // The size is tested first, so none of the offsets counted back from the end can fall before
    // the start.
    if (data.size() < kSignatureTrailerSize ||
        std::memcmp(data.data() + data.size() - 8, kSignatureMagic, 8) != 0)
        return SIGNATURE_NO_TRAILER;
    // With 180 bytes in all, the payload is bytes 0 to 99, the signature 100 to 163, the length
    // 164 to 171 and the magic 172 to 179. The loop starts at the highest byte, so 64 00 00 00 00
    // 00 00 00 (hex) gives 100, which equals 180 - 80.
    const auto *lengthBytes = reinterpret_cast<const unsigned char *>(data.data() + data.size() - 16);
    std::uint64_t length = 0;
    for (int i = 7; i >= 0; --i)
        length = (length << 8) | lengthBytes[i];
    std::uint64_t payloadSize = data.size() - kSignatureTrailerSize;
    if (length != payloadSize || length == 0)
        return SIGNATURE_BAD_LENGTH;
    Pkey key = ReadKey(publicKeyPem, false);
    if (!key)
        return SIGNATURE_BAD_KEY;
    MdCtx ctx(EVP_MD_CTX_new());
    // No digest is named because Ed25519 does its own hashing; it also needs the whole payload in
    // one call, not in pieces.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return SIGNATURE_BAD_KEY;
    const auto *payload = reinterpret_cast<const unsigned char *>(data.data());
    const unsigned char *signature = payload + payloadSize;
    int ok = EVP_DigestVerify(ctx.get(), signature, kSignatureSize, payload, payloadSize);
    // OpenSSL gives 0 for a wrong signature and may give a negative value for other errors; only 1
    // is accepted.
    return ok == 1 ? SIGNATURE_OK : SIGNATURE_MISMATCH;
}

bool ReadWholeFile(const std::string &fsPath, std::string &data)
{
    data.clear();
    FILE *f = std::fopen(fsPath.c_str(), "rb");
    if (f == nullptr)
        return false;
    char buffer[65536];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        data.append(buffer, n);
    // fread gives 0 both at the end and on an error, and ferror tells them apart. After an error,
    // data may hold the part read so far.
    bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok;
}

int CheckSignedFile(const std::string &fsPath, std::string_view publicKeyPem)
{
    std::string data;
    if (!ReadWholeFile(fsPath, data))
        return SIGNATURE_UNREADABLE;
    return CheckSignedData(data, publicKeyPem);
}

std::string UpdatePublicKey()
{
    std::lock_guard<std::mutex> lk(g_keyLock);
    return g_keySet ? g_key : NormalisePem(PL_UPDATE_PUBKEY_PEM);
}

void SetUpdatePublicKey(std::string pem)
{
    std::lock_guard<std::mutex> lk(g_keyLock);
    g_key = std::move(pem);
    g_keySet = true;
}

bool VerifyDownloadedProgram(const std::string &gbkPath)
{
    std::string fsPath = FsName(gbkPath);
    int result = CheckSignedFile(fsPath, UpdatePublicKey());
    if (result == SIGNATURE_OK)
        return true;
    // Every result but SIGNATURE_OK leads here, an unusable key included, and removes the file.
    std::remove(fsPath.c_str());
    g_logger.Write("update file refused (%s): %s", SignatureResultText(result), gbkPath.c_str());
    return false;
}

int SignData(std::string_view payload, std::string_view privateKeyPem, std::string &signedData)
{
    Pkey key = ReadKey(privateKeyPem, true);
    if (!key)
        return SIGNATURE_BAD_KEY;
    MdCtx ctx(EVP_MD_CTX_new());
    unsigned char signature[kSignatureSize];
    // Goes in as the room in the buffer and comes back as the length written.
    std::size_t sigLen = sizeof signature;
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), signature, &sigLen, reinterpret_cast<const unsigned char *>(payload.data()),
                       payload.size()) != 1 ||
        sigLen != kSignatureSize)
        return SIGNATURE_BAD_KEY;
    // The output is first touched here, so a failed signing leaves signedData as it was.
    signedData.assign(payload.data(), payload.size());
    signedData.append(reinterpret_cast<const char *>(signature), kSignatureSize);
    std::uint64_t length = payload.size();
    // Lowest byte first, as CheckSignedData expects: a length of 300 (hex 12C) is written as 2C 01
    // and six zero bytes.
    for (int i = 0; i < 8; ++i)
        signedData += static_cast<char>((length >> (8 * i)) & 0xFF);
    signedData.append(kSignatureMagic, 8);
    return SIGNATURE_OK;
}

bool MakeSigningKey(std::string &privateKeyPem, std::string &publicKeyPem)
{
    Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!key)
        return false;
    privateKeyPem = KeyToPem(key.get(), true);
    publicKeyPem = KeyToPem(key.get(), false);
    return !privateKeyPem.empty() && !publicKeyPem.empty();
}
