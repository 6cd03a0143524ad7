#pragma once

#include <string>

namespace callprobe {

// --chat JID --xmpp-server HOST: the probe as the core of a chat client. It
// logs our XMPP manager in with the account JID (the password from
// CALLPROBE_PASSWORD), prints the manager's state changes, its log lines of
// the login (the login-phase requests and their answers among them) and the
// reports it posts to the core (the availability report first), stays logged
// in for --seconds and logs out. PASS when the connection came up (the
// manager active, availability true) and went down cleanly (idle again).
//
// Without --xmpp-server the probe starts prosody of its own on 127.0.0.1
// (ProbeChatServer) for the domain "localhost", with the account of the JID
// (a password drawn when CALLPROBE_PASSWORD is empty) and a private CA.
//
// Options beside it: --bosh (BOSH instead of a direct connection),
// --xmpp-tls (direct: TLS required; BOSH: https), --proxy HOST:PORT (an HTTP
// CONNECT proxy for BOSH, its user from --proxy-user and password from
// CALLPROBE_PROXY_PASSWORD), --ca FILE (a private CA the server may chain
// to), --seconds S (default 3).

// Whether the arguments ask for a chat run (--chat among them).
bool isChatRun(int argc, char** argv);

// Parses the arguments, runs the login and logout and prints the result line
// ("PASS" or "FAIL: reason"). 0: passed; 1: the connection failed; 2: bad
// arguments or no password.
int runChat(int argc, char** argv);

// The help text of the chat options.
extern const char* const kChatHelp;

}  // namespace callprobe
