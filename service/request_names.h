// The names of the service requests: one constant for each request CServiceRequest::Start knows. A window
// starts a request and recognises its result by one of these, so that a misspelt name does not build. The
// text of a name (RequestNameText) is what the logs show.
#pragma once

#include <string_view>

enum class RequestName : unsigned char
{
    None,               // no request: what a notice that is not a request's result carries
    Login,              // sign-on, validate-password, then the balance
    CheckNewVersion,    // the sign-on alone, for the update dialog
    Heart,              // heart-beat
    SignOut,            // sign-out
    ReportInfoBefore,   // the install report and the usage records, before the log-in's end
    ReportInfoAfter,    // the reported servers, after the detection
    GetUserInfo,        // the server's messages and the recharge jump
    Balance,            // the balance alone (always 0)
    ChangePassword,     // the password page
    CheckContact,       // how many contacts the backup holds
    DownloadContact,    // the backup's contacts into the store
    ShowNumber,         // number display on or off
    CheckActivateEmail, // whether the bound e-mail address is active
    SendActivateEmail,  // the activation mail
    Unbind,             // the unbind test page
    SendBindEmail,      // the e-mail binding
    BindMobile,         // the mobile binding with its SMS code
    SendBindMobile,     // the SMS code for the mobile binding
};

// The last name of the list: the worker table holds one row for each name from Login to this one.
inline constexpr RequestName kLastRequestName = RequestName::SendBindMobile;

// "Login" for RequestName::Login and so on; "" for None and for a value that names no request.
const char *RequestNameText(RequestName name);
// True for a value that names a request (not None).
bool IsRequestName(RequestName name);
// True for the text of a request's name (compared exactly).
bool IsRequestName(std::string_view text);
