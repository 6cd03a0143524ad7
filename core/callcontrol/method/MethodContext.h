#pragma once

#include <cstdint>
#include <memory>

#include "base/object/ReferencedObject.h"
#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "net/socket/DSocketAddr.h"

// Every command queued to an object of call control that owns a thread (an
// endpoint, a call with its media and channels, the registrar) carries one
// number from this table; the names are what the log lines print.
//
// `TlcCall_SendCapabiities` is spelt as the logs have always spelt it.
enum MethodId : int32_t {
    TlcEndpoint_makeCall = 0,
    TlcEndpoint_gkRegister = 1,
    TlcEndpoint_gkUnregister = 2,
    TlcEndpoint_changeRegStatus = 3,
    TlcEndpoint_changeLocalPresenceStatus = 4,
    TlcEndpoint_sendPublish = 5,
    TlcEndpoint_sendPresenceNotification = 6,
    TlcEndpoint_disposeCall = 7,
    TlcEndpoint_checkSubscriptions = 8,
    TlcEndpoint_subscribe = 9,
    TlcEndpoint_unsubscribe = 10,
    TlcEndpoint_unregisterFromGatekeeper = 11,
    TlcEndpointSIP_onNewSIPMessage = 12,
    TlcEndpointSIP_onTransactionTimerExpired = 13,
    TlcGatekeeper_remoteEndpointCreated = 14,
    TlcGatekeeper_remoteEndpointRegistrationRequest = 15,
    TlcGatekeeper_remoteEndpointUnregistrationRequest = 16,
    TlcGatekeeper_remoteEndpointRegistrationExpired = 17,
    TlcGatekeeper_sendRegistrationResponse = 18,
    TlcGatekeeper_unregisterRemoteEndpoint = 19,
    TlcGatekeeper_registrationRequestTimeout = 20,
    TlcChannel_Close = 21,
    TlcChannel_HandleStateChanged = 22,
    TlcChannel_requestChangeBitrate = 23,
    TlcChannel_requestFastUpdate = 24,
    TlcChannel_requestFastUpdateGOB = 25,
    TlcChannel_requestFastUpdateMB = 26,
    TlcInChannel_Answer = 27,
    TlcInChannel_AnswerT120 = 28,
    TlcOutChannel_Open = 29,
    TlcMedium_CreateChannelIn = 30,
    TlcMedium_CreateChannelOut = 31,
    TlcMedium_requestChangeBitrate = 32,
    TlcMedium_requestFastUpdate = 33,
    TlcMedium_onRequestChangeBitrateRTCP = 34,
    TlcMedium_onRequestFastUpdateRTCP = 35,
    TlcMedium_onReceiveVideoFormatRequest = 36,
    TlcMedium_onReceiveVideoFormatResponse = 37,
    TlcMedium_onReceiveVideoFormatResendRequest = 38,
    TlcMedium_onRemoteFecModeChanged = 39,
    TlcMedium_onRequestFecStart = 40,
    TlcMedium_onRequestFecStop = 41,
    TlcMedium_setOutputCapability = 42,
    TlcMedium_onCryptoSuiteChanged = 43,
    TlcMedium_proposeNegotiableState = 44,
    TlcCall_proposeNegotiableState = 45,
    TlcCall_negotiateProposed = 46,
    TlcCall_checkNegotiationCompleteForAllMedia = 47,
    TlcCall_monitorTimer = 48,
    TlcCall_Start = 49,
    TlcCall_Answer = 50,
    TlcCall_Drop = 51,
    TlcCall_Redirect = 52,
    TlcCall_Transfer = 53,
    TlcCall_CreateMedium = 54,
    TlcCall_SetSignalingKeepaliveIntervalMs = 55,
    TlcCall_SendKeepAliveSignaling = 56,
    TlcCall_SendCapabiities = 57,
    TlcCall_SendZIVORequest = 58,
    TlcCall_SendPublish = 59,
    TlcCall_SendUserInput = 60,
    TlcCall_StartDirectMediaPathProcedure = 61,
    TlcCall_Ring = 62,
    TlcCall_SetRemoteOnHold = 63,
    TlcCall_HandleStateChanged = 64,
    TlcCall_sendPresentationTokenResponse = 65,
    TlcCall_sendRemotePresentationTokenOwnershipMessage = 66,
    SIP_onNewSIPMessage = 67,
    SIP_onNewSIPInvite = 68,
    SIP_handleSIPTransactionTimer = 69,
    SIP_handleSIPDialogTimer = 70,
    SIP_handleSend183WithSDP = 71,
    SIP_handleEmuIncomingH239Message = 72,
    // Endpoint commands of the chat subsystem; 73, 76 and 77 have no name.
    TlcEndpoint_xmppSupportChange = 73,
    XMPP_handlePresenceNotification = 74,
    XMPP_receiveInstantMsg = 75,
    TlcEndpoint_xmppConversationsChanged = 76,
    TlcEndpoint_xmppParticipantsChanged = 77,
};

// The name of a method id; "unknown" for 73 and for any id outside 0..75
// (compared unsigned, so negative ids too).
const char* methodName(int32_t id);

// Base of the argument payloads: each command that needs more than the plain
// fields of its context defines one record deriving from this (in the order
// and with the ownership its owner documents). The context owns it.
class MethodArgs {
public:
    virtual ~MethodArgs() = default;
};

// One queued command. The creator allocates it, sets `id` and the fields the
// id needs (the context owns what it holds: `args`, the reference in `target`,
// `text`, `address`), and posts it; from then on it belongs to the queue and
// then to the executing thread, which frees it after executing it.
struct MethodContext {
    int32_t id = 0;
    std::unique_ptr<MethodArgs> args;
    // The object the command acts on (a registration client, a medium, a
    // channel), with the context's own reference.
    UniRef<ReferencedObject> target;
    // A reason text, a note.
    std::unique_ptr<UniStr> text;
    // A transport address copy (the server address of a registration change).
    std::unique_ptr<DSocketAddr> address;
    int32_t value = 0;
    int32_t value2 = 0;
    int32_t value3 = 0;
    int32_t value4 = 0;
    int32_t value5 = 0;
    int32_t value6 = 0;
    int32_t value7 = 0;
    // Milliseconds of the owner's clock when the context was posted.
    uint32_t enqueueTimeMs = 0;

    MethodContext() = default;
    explicit MethodContext(int32_t methodId, int32_t firstValue = 0)
        : id(methodId), value(firstValue) {}

    // The args record as the type its id defines; null when absent or of
    // another type.
    template <typename T>
    T* argsAs() const {
        return dynamic_cast<T*>(args.get());
    }
    // The target as the class its id acts on; null when absent or of another
    // class. No reference is added.
    template <typename T>
    T* targetAs() const {
        return dynamic_cast<T*>(target.get());
    }
};

// The thread side of a queue: takes a context off the queue and runs it.
// Executing includes freeing: the executor deletes the context (and with it
// the payload) once the command is done, whatever its id.
class MethodContextExecutor {
public:
    virtual ~MethodContextExecutor() = default;
    virtual void executeMethodContext(MethodContext* context) = 0;
};
