#pragma once

class SIPMessage;
class UniLogger;

// How long a registration lasts and when it is refreshed, from the 2xx to
// a REGISTER.
class SIPRegistrationExpiry {
public:
    // Assumed when the registrar names no expiry at all.
    static constexpr int kDefaultSeconds = 3600;
    static constexpr int kFallbackMargin = 5;

    // The "expires" parameter of the response's first Contact when it reads
    // as a non-zero number; else the Expires field's value; else 3600. Each
    // fallback is logged as a warning. Only the first Contact is looked at.
    static int fromResponse(SIPMessage* response, UniLogger* logger);

    // The first of seconds - margin, seconds - 5, seconds - 1 and seconds
    // that is above 0 (seconds above 0).
    static int refreshSeconds(int seconds, int margin);
};
