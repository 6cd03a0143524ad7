/*
 * Turns the far end's details into a JSON object whose six keys are present whatever is known,
 * with null standing for an empty display name or alias list.
 */
#include "calls/handler/CallRemoteInfo.h"

#include <memory>

#include "log/json/JSON_array.h"
#include "log/json/JSON_primitive.h"

JSON_object CallRemoteInfo::toJSON() const {
    JSON_object out;
    out.set(UniStr("id"), JSON_primitive(id));
    if (display.isEmpty()) {
        out.setNull(UniStr("display"));
    } else {
        out.set(UniStr("display"), JSON_primitive(display));
    }
    if (aliasList.getCount() == 0) {
        out.setNull(UniStr("aliasList"));
    } else {
        // toJSON returns a heap array that this scope owns and frees.
        const std::unique_ptr<JSON_array> aliases(aliasList.toJSON());
        out.set(UniStr("aliasList"), *aliases);
    }
    out.set(UniStr("productID"), JSON_primitive(productID));
    out.set(UniStr("versionID"), JSON_primitive(versionID));
    out.set(UniStr("IPAddress"), JSON_primitive(IPAddress));
    return out;
}
