#pragma once

#include <utility>

#include "base/object/UniRef.h"
#include "callcontrol/call/TlcCall.h"
#include "calls/handler/CallHandler.h"
#include "calls/line/LineController.h"
#include "calls/line/LinesManager.h"
#include "media/handler/MediumHandler.h"

// The steps every per-line operation of the core takes, in one place: the
// line's controller is taken with a reference (none for an index out of range
// or before the lines exist), its primary call handler with a reference, the
// controller let go; then the operation gets the handler (and, where it asks,
// the handler's call or one of its medium handlers, each with a reference).
// Every reference is released when the call returns, so an operation never
// keeps a raw pointer past it, and a handler whose call went idle meanwhile
// still answers (without a call) instead of vanishing under the caller.
//
// Whatever is missing, the operation's empty value is returned and use is not
// run. Threads: any; the lines manager is held by the caller's share.
namespace line_reference {

// The line's primary call handler with a reference, the controller already
// released; none when the line or its call is missing.
inline UniRef<CallHandler> primaryHandler(const LinesManager* lines, int line) {
    if (lines == nullptr) return UniRef<CallHandler>();
    UniRef<LineController> controller = lines->getLineController(line);
    if (!controller) return UniRef<CallHandler>();
    UniRef<CallHandler> handler = controller->getCallHandler();
    controller.reset();
    return handler;
}

// The line's transfer call handler (the new call of a transfer in progress)
// with a reference, or none.
inline UniRef<CallHandler> transferHandler(const LinesManager* lines, int line) {
    if (lines == nullptr) return UniRef<CallHandler>();
    UniRef<LineController> controller = lines->getLineController(line);
    if (!controller) return UniRef<CallHandler>();
    UniRef<CallHandler> handler = controller->getTransferCallHandler();
    controller.reset();
    return handler;
}

// use(CallHandler&) on the line's primary call handler.
template <typename Result, typename Use>
Result withCallHandler(const LinesManager* lines, int line, Result empty, Use&& use) {
    const UniRef<CallHandler> handler = primaryHandler(lines, line);
    if (!handler) return empty;
    return std::forward<Use>(use)(*handler);
}

// use(CallHandler&, TlcCall&) with the handler's call, taken with a reference.
template <typename Result, typename Use>
Result withTlcCall(const LinesManager* lines, int line, Result empty, Use&& use) {
    const UniRef<CallHandler> handler = primaryHandler(lines, line);
    if (!handler) return empty;
    const UniRef<TlcCall> call = handler->getTlcCall();
    if (!call) return empty;
    return std::forward<Use>(use)(*handler, *call);
}

// use(MediumHandler&) with the medium handler of a TlcMedium type (the
// handler hands it out with a reference, which is adopted here).
template <typename Result, typename Use>
Result withMediumHandler(const LinesManager* lines, int line, int mediumType, Result empty,
                         Use&& use) {
    const UniRef<CallHandler> handler = primaryHandler(lines, line);
    if (!handler) return empty;
    MediumHandler* counted = nullptr;
    switch (mediumType) {
        case TlcMedium::AUDIO:
            counted = handler->getMediumHandlerA();
            break;
        case TlcMedium::VIDEO:
            counted = handler->getMediumHandlerV();
            break;
        case TlcMedium::VIDEO_H239:
            counted = handler->getMediumHandlerH239();
            break;
        case TlcMedium::H224:
            counted = handler->getMediumHandlerH224();
            break;
        default:
            break;
    }
    const UniRef<MediumHandler> medium = UniRef<MediumHandler>::adopt(counted);
    if (!medium) return empty;
    return std::forward<Use>(use)(*medium);
}

}  // namespace line_reference
