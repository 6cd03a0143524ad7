#pragma once

// The namespaces the layer reads and writes.
namespace xmpp::ns {

constexpr const char* kClient = "jabber:client";
constexpr const char* kDelay = "urn:xmpp:delay";
constexpr const char* kForward = "urn:xmpp:forward:0";
constexpr const char* kCarbons = "urn:xmpp:carbons:2";
constexpr const char* kMam0 = "urn:xmpp:mam:0";
constexpr const char* kRsm = "http://jabber.org/protocol/rsm";
constexpr const char* kPubSub = "http://jabber.org/protocol/pubsub";
constexpr const char* kPubSubEvent = "http://jabber.org/protocol/pubsub#event";
constexpr const char* kDataForms = "jabber:x:data";
constexpr const char* kIdle = "urn:xmpp:idle:1";
constexpr const char* kTime = "urn:xmpp:time";
constexpr const char* kMuc = "http://jabber.org/protocol/muc";
constexpr const char* kMucUser = "http://jabber.org/protocol/muc#user";
constexpr const char* kVersion = "jabber:iq:version";

}  // namespace xmpp::ns
