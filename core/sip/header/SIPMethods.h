#pragma once

// The SIP methods as bits; a set of methods (an Allow set) is an OR of them.
namespace sip_method {

constexpr int ACK = 1;
constexpr int BYE = 2;
constexpr int CANCEL = 4;
constexpr int INFO = 8;
constexpr int INVITE = 16;
constexpr int MESSAGE = 32;
constexpr int NOTIFY = 64;
constexpr int OPTIONS = 128;
constexpr int PRACK = 256;
constexpr int REFER = 512;
constexpr int REGISTER = 1024;
constexpr int SERVICE = 2048;
constexpr int SUBSCRIBE = 4096;
constexpr int UPDATE = 8192;
constexpr int PUBLISH = 16384;

// The name of one method bit, "?" for any other value.
const char* name(int bit);
// The bit of a method name (any case), 0 for any other text.
int fromName(const char* text, int length);

}  // namespace sip_method
