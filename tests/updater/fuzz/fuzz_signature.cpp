// The signature trailer of an update file over arbitrary input. The first byte chooses what the input
// is: a whole file as it arrived, or a payload that is signed with a fixed key and then changed at one
// place the input names (a byte flipped, the file cut or lengthened). Only an intact signed file by the
// key is accepted; every result has its text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "service/signature.h"

namespace {
void Check(bool ok)
{
    if (!ok)
        std::abort();
}

struct Keys
{
    std::string privatePem, publicPem;
    Keys()
    {
        std::ifstream in(PL_FUZZ_SIGNING_KEY, std::ios::binary);
        privatePem.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        BIO *text = BIO_new_mem_buf(privatePem.data(), static_cast<int>(privatePem.size()));
        EVP_PKEY *key = PEM_read_bio_PrivateKey(text, nullptr, nullptr, nullptr);
        BIO_free(text);
        Check(key != nullptr);
        BIO *out = BIO_new(BIO_s_mem());
        Check(PEM_write_bio_PUBKEY(out, key) == 1);
        char *bytes = nullptr;
        long n = BIO_get_mem_data(out, &bytes);
        publicPem.assign(bytes, static_cast<std::size_t>(n));
        BIO_free(out);
        EVP_PKEY_free(key);
    }
};

bool Known(int rc)
{
    return rc == SIGNATURE_OK || rc == SIGNATURE_NO_TRAILER || rc == SIGNATURE_BAD_LENGTH ||
           rc == SIGNATURE_MISMATCH;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const Keys keys;
    if (size < 3 || size > 100000)
        return 0;
    // An exact copy, so that the sanitizer sees any read past the file.
    const std::string input(reinterpret_cast<const char *>(data + 3), size - 3);

    if ((data[0] & 1) == 0) {
        const int rc = CheckSignedData(input, keys.publicPem);
        Check(Known(rc) && SignatureResultText(rc) != nullptr);
        if (rc == SIGNATURE_OK) {
            Check(input.size() > kSignatureTrailerSize);
            Check(std::memcmp(input.data() + input.size() - 8, kSignatureMagic, 8) == 0);
        }
        // A key that is no key refuses everything without reading the file as trusted.
        Check(CheckSignedData(input, input) != SIGNATURE_OK);
        return 0;
    }

    std::string file;
    Check(SignData(input, keys.privatePem, file) == SIGNATURE_OK);
    Check(file.size() == input.size() + kSignatureTrailerSize);
    const int whole = CheckSignedData(file, keys.publicPem);
    Check(whole == (input.empty() ? SIGNATURE_BAD_LENGTH : SIGNATURE_OK));

    const std::size_t at =
        (static_cast<std::size_t>(data[1]) | static_cast<std::size_t>(data[2]) << 8) % file.size();
    std::string changed = file;
    switch ((data[0] >> 1) % 3) {
    case 0:
        changed[at] = static_cast<char>(changed[at] ^ (1 << (data[1] & 7)));
        break;
    case 1:
        changed.resize(at);
        break;
    default:
        changed.insert(at, 1, static_cast<char>(data[2]));
        break;
    }
    const int rc = CheckSignedData(changed, keys.publicPem);
    Check(Known(rc) && rc != SIGNATURE_OK);
    return 0;
}
