#pragma once

// The MD5 digest (RFC 1321) in the form the ranking server compares logon
// passwords by. Not for anything that needs a secure hash.

#include <string>

// The digest of text's bytes as 32 lower-case hexadecimal digits, in digest
// byte order.
std::string md5Hex(const std::string& text);
