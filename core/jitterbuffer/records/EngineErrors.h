/*
 * Codes are positive here and negated at the point of return, so a store that refuses its memory
 * answers -4001. The thousands digit groups them by area, such as 4 for the packet store, 5 for
 * the decoder table and 7 for packet parsing and splitting.
 */
#pragma once

// The engine's error codes. Internal steps return the negative value; the
// interface stores its negation (WebRtcNetEQ_LastErrorCode) and names it by
// its absolute value (WebRtcNetEQ_ErrorText).

constexpr int kErrOther = 1;
// JbStoreExtract returns it negated for a slot index outside the store.
constexpr int kErrGeneric = 1000;  // a bare -1 from an internal step; has no name
constexpr int kErrFaultyInstruction = 1001;
constexpr int kErrFaultyNetworkType = 1002;
constexpr int kErrFaultyDelayValue = 1003;
constexpr int kErrFaultyPlayoutMode = 1004;
constexpr int kErrCorruptInstance = 1005;
constexpr int kErrIllegalMasterSlaveSwitch = 1006;
constexpr int kErrMasterSlave = 1007;
constexpr int kErrUnknownBufstatDecision = 2001;
constexpr int kErrRecoutDecoding = 2002;
constexpr int kErrRecoutSampleUnderrun = 2003;
constexpr int kErrRecoutDecodedTooMuch = 2004;
constexpr int kErrRecinCng = 3001;
constexpr int kErrRecinUnknownPayload = 3002;
constexpr int kErrRecinBufferInsert = 3003;
constexpr int kErrRecinSyncNotAllowed = 3004;
constexpr int kErrRecinSyncForbidden = 3005;
// Every refusal of JbStoreInit gives this one code, whichever argument was wrong.
constexpr int kErrStoreInit = 4001;
constexpr int kErrStoreInsert1 = 4002;
constexpr int kErrStoreInsert2 = 4003;
constexpr int kErrStoreInsert3 = 4004;
constexpr int kErrStoreInsert4 = 4005;
constexpr int kErrStoreInsert5 = 4006;
constexpr int kErrUnknownG723Header = 4007;
// The slot index was valid but the slot is free; JbStoreExtract also sets the record's length to
// 0.
constexpr int kErrStoreNonexistingPacket = 4008;
// Extraction and the earliest-packet search give this while payloadArea is null; flushing, ageing
// and the duration sum treat that state as empty instead.
constexpr int kErrStoreNotInitialised = 4009;
constexpr int kErrAmbiguousIlbcFrameSize = 4010;
constexpr int kErrCodecDbFull = 5001;
constexpr int kErrCodecDbNotExist1 = 5002;
constexpr int kErrCodecDbNotExist2 = 5003;
constexpr int kErrCodecDbNotExist3 = 5004;
constexpr int kErrCodecDbNotExist4 = 5005;
// Comes from JbStoreSizing when the id has no row in its table.
constexpr int kErrCodecDbUnknownCodec = 5006;
constexpr int kErrCodecDbPayloadTaken = 5007;
constexpr int kErrCodecDbUnsupportedCodec = 5008;
constexpr int kErrCodecDbUnsupportedFs = 5009;
constexpr int kErrDtmfDecParameter = 6001;
constexpr int kErrDtmfInsert = 6002;
constexpr int kErrDtmfGenUnknownSampFreq = 6003;
constexpr int kErrDtmfNotSupported = 6004;
constexpr int kErrRedSplit1 = 7001;
constexpr int kErrRedSplit2 = 7002;
constexpr int kErrRtpTooShortPacket = 7003;
constexpr int kErrRtpCorruptPacket = 7004;
