/*
 * Answers lookups of the client's identity from the version block and build constants, turning
 * each UTF-8 text to GBK on the way out.
 */
#include "data/version_info.h"

#include "data/gbk_text.h"
#include "data/version_block.h"

std::string GetVersionString(std::string_view key)
{
    if (key == "ProductVersion")
        return Utf8ToGbk(ProgramVersion());
    if (key == "ProductName")
        return Utf8ToGbk(kProductNameUtf8);
    if (key == "CompanyName")
        return Utf8ToGbk(kCompanyNameUtf8);
    return {};
}

std::string GetInviterId()
{
    return std::string(CutGbk(Utf8ToGbk(kInviterCode), 127));
}
