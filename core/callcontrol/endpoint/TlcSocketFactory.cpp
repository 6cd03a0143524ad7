#include "callcontrol/endpoint/TlcSocketFactory.h"

#include <mutex>
#include <new>

#include "base/object/UniRef.h"
#include "net/socket/DSocketUDP.h"

namespace {

// Constant-initialised, so the lock exists before any static constructor asks.
std::recursive_mutex factoryMutex;
TlcSocketFactory* currentFactory = nullptr;  // one reference; under factoryMutex

}  // namespace

DSocketUDP* TlcSocketFactory::createUDPSocket() {
    return new (std::nothrow) DSocketUDP();
}

TlcSocketFactory* TlcSocketFactory::getInstance() {
    std::lock_guard<std::recursive_mutex> guard(factoryMutex);
    if (currentFactory == nullptr) currentFactory = new TlcSocketFactory();
    currentFactory->addRef();
    return currentFactory;
}

void TlcSocketFactory::setInstance(TlcSocketFactory* factory) {
    TlcSocketFactory* previous;
    {
        std::lock_guard<std::recursive_mutex> guard(factoryMutex);
        if (factory != nullptr) factory->addRef();
        previous = currentFactory;
        currentFactory = factory;
    }
    if (previous != nullptr) previous->release();
}

DSocketUDP* TlcSocketFactory::newUDPSocket() {
    UniRef<TlcSocketFactory> factory = UniRef<TlcSocketFactory>::adopt(getInstance());
    return factory->createUDPSocket();
}
