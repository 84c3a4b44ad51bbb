#include "data/version_block.h"

#include "build_settings.h"

static_assert(sizeof(PL_PRODUCT_VERSION) <= kVersionFieldSize, "the version must fit its field");

// Read through a volatile so that the compiler cannot fold the build-time text into the code.
extern "C" __attribute__((used)) volatile const char pl_version_block[kVersionBlockSize] =
    "PLVERBLK" PL_PRODUCT_VERSION;

std::string ProgramVersion()
{
    std::string version;
    for (std::size_t i = 8; i < kVersionBlockSize && pl_version_block[i] != '\0'; ++i)
        version += pl_version_block[i];
    return version;
}
