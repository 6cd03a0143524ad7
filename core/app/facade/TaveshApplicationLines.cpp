// The facade's forwarding operations over the core's lines and calls, its
// identity and folders, the network's identity and the address book. Each
// answers its empty value (false, 0, an empty text or list) where the core
// has no such line, call or part.

#include "app/core/CorePaths.h"
#include "app/core/CorePlatformKind.h"
#include "app/core/TaveshCore.h"
#include "app/facade/TaveshApplication.h"
#include "datastore/contact/Contact.h"
#include "media/manager/MediaManager.h"

// ---- lines and calls -------------------------------------------------------------------------

int TaveshApplication::getNumLines() const {
    return core_->getNumLines();
}

int TaveshApplication::setCallOnHold(int line, bool hold) {
    // The video first shows the hold slide, the audio leaves (or rejoins)
    // the other lines, then the call itself is held or resumed.
    if (const UniRef<MediaManager> media = core_->getMediaManager()) {
        media->setLineOnHold(line, hold);
        media->setLineAudioConnected(line, !hold);
    }
    return core_->setCallOnHold(line, hold) ? 1 : 0;
}

bool TaveshApplication::isCallOnHold(int line) const {
    return core_->isCallOnHold(line);
}

int TaveshApplication::transferCall(int line, const UniStr& destination) {
    core_->transferCall(line, destination);
    return 0;
}

int TaveshApplication::transferCallToLine(int line, int otherLine) {
    core_->transferCallToLine(line, otherLine);
    return 0;
}

void TaveshApplication::answerTransferRequest(int line, bool accept) {
    core_->answerTransferRequest(line, accept);
}

UniStr TaveshApplication::getCalledId(int line) const {
    return core_->getCalledId(line);
}

UniStr TaveshApplication::getRemoteProductId(int line) const {
    return core_->getRemoteProductId(line);
}

UniStr TaveshApplication::getRemoteVersionId(int line) const {
    return core_->getRemoteVersionId(line);
}

int TaveshApplication::getAudioMediumState(int line) const {
    return core_->getAudioMediumState(line);
}

int TaveshApplication::getH224MediumState(int line) const {
    return core_->getH224MediumState(line);
}

int TaveshApplication::getCallDuration(int line) const {
    return core_->getCallDuration(line);
}

int TaveshApplication::getCallProtocol(int line) const {
    return core_->getCallProtocol(line);
}

int TaveshApplication::getCallProtocols() const {
    return core_->getCallProtocols();
}

int TaveshApplication::sendDTMF(int line, const UniStr& digits, int mode) {
    return core_->sendDTMF(line, digits, mode) ? 1 : 0;
}

bool TaveshApplication::sendZIVOZoneDTMF(int line, int mode, double x, double y) {
    return core_->sendZIVOZoneDTMF(line, mode, x, y);
}

bool TaveshApplication::getZIVOZoneAt(int line, UniStr& name, double x, double y) {
    return core_->getZIVOZoneAt(line, name, x, y);
}

bool TaveshApplication::sendFECC(int line, int action, bool active) {
    return core_->sendFECC(line, action, active);
}

bool TaveshApplication::isCallStatisticsEnabled(int line) const {
    return core_->isCallStatisticsEnabled(line);
}

int TaveshApplication::processDebugString(int line, const UniStr& command) {
    return core_->processDebugString(line, command) ? 1 : 0;
}

bool TaveshApplication::setCallRateDL(int rate) {
    return core_->setCallRateDL(rate);
}

bool TaveshApplication::setCallRateUL(int rate) {
    return core_->setCallRateUL(rate);
}

// ---- identity, folders and the network -------------------------------------------------------

UniStr TaveshApplication::getWhiteLabelProductName() const {
    return core_->getProductName();
}

UniStr TaveshApplication::getWhiteLabelProductCompany() const {
    return core_->getCompanyName();
}

UniStr TaveshApplication::getWhiteLabelSkinProductName() const {
    return core_->getSkinProductName();
}

UniStr TaveshApplication::getWhiteLabelSkinName() const {
    return core_->getSkinName();
}

UniStr TaveshApplication::getVersion() {
    return TaveshCore::getVersion();
}

UniStr TaveshApplication::getBuildNumber() {
    return TaveshCore::getBuildNumber();
}

UniStr TaveshApplication::getBuild() const {
    return core_->getBuild();
}

bool TaveshApplication::loadWhiteLabel() {
    return core_->loadWhiteLabel();
}

UniStr TaveshApplication::getPlatformName() const {
    return UniStr(getPlatformDisplayName(getPlatformKind()));
}

UniStr TaveshApplication::getOperatingSystemPlatform() {
    return TaveshCore::getOperatingSystemPlatform();
}

UniStr TaveshApplication::getOperatingSystemVersion() const {
    return TaveshCore::getOSDescription();
}

UniStr TaveshApplication::getMinSupportedOS() {
    return TaveshCore::getMinSupportedOS();
}

UniPath TaveshApplication::getUpdatesFolder() const {
    return core_->getPath(CorePaths::PATH_UPDATES);
}

UniPath TaveshApplication::getTempFolder() const {
    return core_->getPath(CorePaths::PATH_TEMP);
}

UniPath TaveshApplication::getGuiHistoryFolder() const {
    return core_->getPath(CorePaths::PATH_HISTORY_GUI);
}

UniStr TaveshApplication::getHostAndDomainName() {
    return TaveshCore::getHostAndDomainName();
}

UniStrList TaveshApplication::getListOfLocalIp() {
    return TaveshCore::getLocalIPAddresses();
}

UniStrList TaveshApplication::getListOfMACAddresses() {
    return TaveshCore::getMacAddresses();
}

// ---- the address book ------------------------------------------------------------------------

UniStrList TaveshApplication::getContactList(int flags) const {
    return core_->getContactList(flags);
}

bool TaveshApplication::findContact(int flags, const UniStr& address,
                                    UniRef<Contact>& contact) const {
    return core_->findContact(flags, address, contact);
}
