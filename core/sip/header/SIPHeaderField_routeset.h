#pragma once

#include "sip/header/SIPHeaderField.h"
#include "sip/header/SIPRouteList.h"

// Route, Record-Route, Service-Route: a list of URIs, printed as
// "<uri>,<uri>". A field parsed from a message holds one entry (the header
// line is split at commas first); a field built from a list prints them all.
class SIPHeaderField_routeset : public SIPHeaderField {
public:
    SIPHeaderField_routeset(int kind, const SIPRouteList& routes);

    UniStr getValue() const override;
    UniHeaderField* clone() const override;
    bool parseValue(const UniStrAbstract& valueText) override;
    void copyTo(UniHeaderField* target) const override;

    virtual SIPRouteList getURIs() const {
        resolve();
        return routes_;
    }
    virtual void setURIs(const SIPRouteList& routes) {
        change();
        routes_ = routes;
    }

    const SIPRouteList& routesRef() const {
        resolve();
        return routes_;
    }

protected:
    ~SIPHeaderField_routeset() override = default;

private:
    SIPRouteList routes_;
};
