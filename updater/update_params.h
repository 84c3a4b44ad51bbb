// The parameter text the client starts the updater with:
//   "<info><src>SRC</src><dst>DST</dst><processname>NAME</processname></info>"
// SRC is the downloaded new version, DST the running program's file, NAME its file name. The client puts
// the values in as they are (no escaping), so a path holding "&" or "<" is not well-formed XML: the text
// is read by that fixed layout first, and only otherwise as an XML document.
#pragma once

#include <string>
#include <string_view>

struct UpdateParams
{
    std::string src;         // file-system (UTF-8) path of the signed new version
    std::string dst;         // file-system path of the program to replace
    std::string processName; // file name of dst
};

// Reads and checks the text: both paths absolute, free of control characters, naming files (not
// folders), and the process name equal to dst's file name. False with the reason in `why`.
bool ParseUpdateParams(std::string_view text, UpdateParams &params, std::string &why);
