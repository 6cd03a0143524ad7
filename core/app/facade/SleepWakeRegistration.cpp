#include "app/facade/SleepWakeRegistration.h"

bool SleepWakeRegistration::open(const char* who) {
    return power_.open(this, who, "Calls and devices are put on hold before the system sleeps");
}

void SleepWakeRegistration::onSystemPower(uint32_t messageType, intptr_t argument) {
    switch (messageType) {
        case kIOMessageSystemHasPoweredOn:
            handler_(1);
            break;
        case kIOMessageSystemWillSleep:
        case kIOMessageCanSystemSleep:
            handler_(0);
            power_.allowPowerChange(argument);
            break;
        default:
            break;
    }
}
