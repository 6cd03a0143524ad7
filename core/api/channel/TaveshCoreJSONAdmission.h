#pragma once

#include <string_view>

#include "api/channel/TaveshCoreJSONState.h"

// Which command names the channel admits in each state. Admission only
// filters names: an admitted name that no handler knows still ends as
// "UnknownCommand", a refused one never reaches the command table. Names are
// compared without regard to ASCII letter case.
//
//   UNINITIALIZED, QUIT_ASAP          the basic set (application information,
//                                     GUI position, translations, quit)
//   WAITING_FORCED_UPDATE_CONFIRM     basic + update, application settings, coroner
//   WAITING_CONDITIONAL_UPDATE_CONFIRM  the forced set + skipUpdate
//   WAITING_USERSETTINGS              basic + user and application settings, coroner
//   WAITING_TCS_CREDENTIALS           the user-settings set + the sign-in commands
//   WAITING_FOR_SSO_LOGIN_TO_COMPLETE quit, the sign-on result, coroner
//   MISSING_MANDATORY_CONFIGURATION   devices, levels, core and application settings ...
//   TCS_AUTHENTICATED                 the missing-configuration set + performAuthentication
//   INITIALIZED                       everything but the three sign-in commands
//   QUITTING and unknown values       nothing
bool isCommandAdmitted(TaveshCoreJSONState state, std::string_view command);
