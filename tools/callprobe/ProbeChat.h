#pragma once

#include <string>
#include <vector>

namespace callprobe {

// --chat JID --xmpp-server HOST: the probe as the core of a chat client. It
// logs our XMPP manager in with the account JID (the password from
// CALLPROBE_PASSWORD), prints the manager's state changes, its log lines of
// the login (the login-phase requests and their answers among them) and
// every report it posts to the core, by kind with its fields (the
// availability report first), reads and lists the account's conversations,
// with --message JID TEXT sends one message, stays logged in for --seconds
// and logs out. PASS when the connection came up (the manager active,
// availability true), the message (if any) was sent while the manager was
// active, and the connection went down cleanly (idle again).
//
// Without --xmpp-server the probe starts prosody of its own on 127.0.0.1
// (ProbeChatServer) for the domain "localhost", with the account of the JID
// (a password drawn when CALLPROBE_PASSWORD is empty), a second account
// for bob, "1002" (a number's: the manager opens a contact's conversation
// only with those; "1003" when the JID's is 1002) and a private CA, and
// holds a conversation: alice (the JID's manager, in the mode asked for)
// and bob (a second manager, direct TCP with TLS) log in and read their
// conversations, alice opens hers with bob, they send each other a
// message, enter the room "probe@conference.localhost" where alice's
// message must reach bob, and leave it; alice logs in again and reads the
// archive of her conversation with bob, which must hold both messages.
// PASS when every message sent came back as a report on the other side and
// both logged out cleanly. With --bosh alice only logs in and out, as on a
// given server: our client sends its stanzas inside BOSH bodies without the
// "jabber:client" namespace, so a message's body does not reach the peer.
//
// Options beside it: --bosh (BOSH instead of a direct connection),
// --xmpp-tls (direct: TLS required; BOSH: https), --proxy HOST:PORT (an HTTP
// CONNECT proxy for BOSH, its user from --proxy-user and password from
// CALLPROBE_PROXY_PASSWORD), --ca FILE (a private CA the server may chain
// to), --seconds S (default 3; with a given server).

// Whether the arguments ask for a chat run (--chat among them).
bool isChatRun(int argc, char** argv);

// Parses the arguments, runs the login, the conversation and the logout and
// prints the result line ("PASS" or "FAIL: reason"). 0: passed; 1: the
// connection or the conversation failed; 2: bad arguments, no password or
// the own server did not start.
int runChat(int argc, char** argv);

// The help text of the chat options, and their names (as the parser
// takes them).
std::string chatHelp();
std::vector<std::string> chatOptionNames();

}  // namespace callprobe
