// pl_sign: the signing tool of the update programs.
//   pl_sign genkey PRIVATE.pem PUBLIC.pem      a fresh Ed25519 key pair
//   pl_sign sign PRIVATE.pem IN OUT            OUT = IN with the signature trailer (see service/signature.h)
//   pl_sign verify PUBLIC.pem FILE             exit 0 when FILE carries a valid signature by the key
//   pl_sign setversion IN OUT VERSION          OUT = IN with its version block holding VERSION
// No shell is involved anywhere; files are read and written whole.
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "data/version_block.h"
#include "service/signature.h"

namespace {
bool WriteFile(const std::string &path, const std::string &data, mode_t mode)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    ok = std::fclose(f) == 0 && ok;
    return ok && chmod(path.c_str(), mode) == 0;
}

mode_t ModeOf(const std::string &path)
{
    struct stat st = {};
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0644;
}

int Fail(const char *what, const std::string &detail)
{
    std::fprintf(stderr, "pl_sign: %s: %s\n", what, detail.c_str());
    return 1;
}

int SetVersion(const std::string &in, const std::string &out, const std::string &version)
{
    std::string data;
    if (!ReadWholeFile(in, data))
        return Fail("cannot read", in);
    if (version.empty() || version.size() >= kVersionFieldSize)
        return Fail("version must have 1 to 23 characters", version);
    std::string_view mark(kVersionBlockMark, 8);
    std::size_t at = data.find(mark);
    if (at == std::string::npos || data.find(mark, at + 1) != std::string::npos ||
        at + kVersionBlockSize > data.size())
        return Fail("no single version block in", in);
    std::string field(kVersionFieldSize, '\0');
    field.replace(0, version.size(), version);
    data.replace(at + 8, kVersionFieldSize, field);
    return WriteFile(out, data, ModeOf(in)) ? 0 : Fail("cannot write", out);
}
} // namespace

int main(int argc, char **argv)
{
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "genkey" && argc == 4) {
        std::string priv, pub;
        if (!MakeSigningKey(priv, pub))
            return Fail("cannot make a key", "");
        return WriteFile(argv[2], priv, 0600) && WriteFile(argv[3], pub, 0644)
                   ? 0
                   : Fail("cannot write", argv[2]);
    }
    if (command == "sign" && argc == 5) {
        std::string key, data, out;
        if (!ReadWholeFile(argv[2], key))
            return Fail("cannot read", argv[2]);
        if (!ReadWholeFile(argv[3], data))
            return Fail("cannot read", argv[3]);
        if (data.empty())
            return Fail("nothing to sign in", argv[3]);
        if (SignData(data, key, out) != SIGNATURE_OK)
            return Fail("not an Ed25519 private key", argv[2]);
        return WriteFile(argv[4], out, ModeOf(argv[3])) ? 0 : Fail("cannot write", argv[4]);
    }
    if (command == "verify" && argc == 4) {
        std::string key;
        if (!ReadWholeFile(argv[2], key))
            return Fail("cannot read", argv[2]);
        int result = CheckSignedFile(argv[3], key);
        std::printf("%s: %s\n", argv[3], SignatureResultText(result));
        return result == SIGNATURE_OK ? 0 : 1;
    }
    if (command == "setversion" && argc == 5)
        return SetVersion(argv[2], argv[3], argv[4]);
    std::fprintf(stderr, "usage: pl_sign genkey PRIVATE.pem PUBLIC.pem | sign PRIVATE.pem IN OUT | "
                         "verify PUBLIC.pem FILE | setversion IN OUT VERSION\n");
    return 2;
}
