#pragma once

#include <string_view>

#include "base/text/UniStr.h"

// The copies of command, response and event texts that the channel writes to
// its log: the value of every member whose name is a secret's
// (SecretMasking::isSecretKey: "password", "passwd", "token", "secret" in any
// case, e.g. "encpasswd", "sip_authPassword", "http_password") shows as
// "***", at any depth. The scan reads the text as it stands, so a garbled
// command that the parser refused is masked as well; quoted and unquoted
// member names count, escapes in a name are resolved before the check. Texts
// delivered to listeners are never masked.
namespace JsonLogMasking {

constexpr const char* kMaskedValue = "\"***\"";

UniStr masked(std::string_view text);

}  // namespace JsonLogMasking
