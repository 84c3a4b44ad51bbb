// Encoding of the values the client puts into addresses and form bodies.
#pragma once

#include <string>
#include <string_view>

// A query value: letters, digits and "-._~@:" stay as they are, every other byte becomes %XX, so that a
// value can neither add a parameter nor break the request line.
std::string QueryEncode(std::string_view value);
// The "xml=" form body's document: only "%", "&" and "+" are escaped (%25, %26, %2B); every other byte
// stays as the writer produced it.
std::string FormEscape(std::string_view text);
