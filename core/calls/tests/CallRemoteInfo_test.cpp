/*
 * Compares the text made by CallRemoteInfo::toJSON with expected JSON, first for a default object,
 * then for a filled one, and lastly for a copy whose source changes afterwards.
 */
#include "calls/handler/CallRemoteInfo.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CallRemoteInfoTest, JsonFormWritesItsMembersInOrderWithNullsForEmptyDisplayAndAliases) {
    CallRemoteInfo empty;
    EXPECT_EQ(std::string(empty.toJSON().toString().c_str()),
              R"({"id":"","display":null,"aliasList":null,"productID":"","versionID":"",)"
              R"("IPAddress":""})");

    CallRemoteInfo full;
    full.id = "sip:bob@example.org";
    full.productID = "Peer";
    full.versionID = "2.1";
    full.IPAddress = "192.0.2.7";
    full.display = "Bob";
    full.aliasList.add(TlcAlias(TlcAlias::ALIAS_SIP_URI, "sip:bob@example.org"));
    full.aliasList.add(TlcAlias(TlcAlias::ALIAS_PARTY_NUMBER, "1234"));
    const std::string text = full.toJSON().toString().c_str();
    // Position 0 ties this piece to the start of the text. The search stops before the number of
    // "type", so that value is not pinned.
    EXPECT_EQ(text.find(R"({"id":"sip:bob@example.org","display":"Bob","aliasList":[{"type":)"), 0u)
        << text;
    EXPECT_NE(text.find(R"("alias":"1234"}],"productID":"Peer","versionID":"2.1",)"
                        R"("IPAddress":"192.0.2.7"})"),
              std::string::npos)
        << text;

    // A copy is whole and independent.
    CallRemoteInfo copy(full);
    // An alias list or display shared with the source would now change the copy's JSON as well.
    full.aliasList.clear();
    full.display = "";
    EXPECT_EQ(std::string(copy.toJSON().toString().c_str()), text);
}

}  // namespace
