#pragma once

#include "app/core/CoreContext.h"

// The application's two reports of a carrier provisioning failure, from the
// core's event actions and from the endpoint's re-initialisation timer
// alike: the credentials are missing or refused ("credentialNotValid"), or
// the server could not be reached ("serverConnectionFailure"). Both carry the
// required sign-in kind (1 for the Pellamor service, else 0) and whether the
// user must name the server (the server list is the user's), then the last
// exchange's texts. Nothing without an application or a store.
void reportCredentialsNotValid(CoreContext& context);
void reportServerConnectionFailure(CoreContext& context);
