// The client's identity as build constants: what the program's version block and string table carry on
// the platform the client first ran on. The texts here are UTF-8, as the build settings give them; the
// routines below return GBK like every other text of the program.
#pragma once

#include <string>
#include <string_view>

#include "build_settings.h"

inline constexpr const char *kProductVersion = PL_PRODUCT_VERSION;
inline constexpr const char *kProductNameUtf8 = PL_PRODUCT_NAME;
inline constexpr const char *kCompanyNameUtf8 = PL_COMPANY_NAME;
inline constexpr const char *kInviterCode = PL_INVITER_CODE;
inline constexpr const char *kBrandId = PL_BRAND_ID;

// The value of `key` in the version block: "ProductVersion", "ProductName" or "CompanyName" (GBK);
// empty for any other key or an empty setting.
std::string GetVersionString(std::string_view key);
// The inviter code (at most 127 characters).
std::string GetInviterId();
