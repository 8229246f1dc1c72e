// MD5 digest (RFC 1321) of a byte array, through OpenSSL's EVP interface.
#pragma once

#include <filesystem>
#include <optional>

#include "common/text.h"

// 32 upper-case hexadecimal digits.
Text Md5Hex(const Bytes& data);
// The digest of a file's whole content, read in pieces; none when the file
// cannot be read.
std::optional<Text> Md5HexOfFile(const std::filesystem::path& path);
