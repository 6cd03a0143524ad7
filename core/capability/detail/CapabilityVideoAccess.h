#pragma once

class Capability;

// What the capability base and the capability set ask of video capabilities,
// kept in one place so that the base does not cast on its own: the cast
// checks the object's real class, since a capability's media class can be
// changed through JSON and so does not prove the object is a video one.
namespace uni_detail {

// getH239Roles() of a capability of class VIDEO that is a CapabilityVideo;
// -1 for every other capability.
int capabilityH239Roles(const Capability& cap);

// getVideoFormats() of a capability of class VIDEO that is a CapabilityVideo;
// 0 for every other capability.
int capabilityVideoFormats(const Capability& cap);

}  // namespace uni_detail
