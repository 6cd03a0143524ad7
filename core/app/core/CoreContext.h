#pragma once

#include "services/host/DeploymentSettings.h"

class CoreApplication;
class CoreCallStatsSlots;
class CoreEventQueue;
class CorePaths;
class CoreShutdown;
class DataStoreHost;
class TaveshCore;
class UniLogger;
struct CoreParts;

// What the core object's helpers and role adapters share of it: its parts,
// names and folders, deployment, event queue, application and logger. The
// core makes it once, before its helpers, and it outlives them.
struct CoreContext {
    TaveshCore& core;
    CoreParts& parts;
    CorePaths& paths;
    const DeploymentSettings& deployment;
    CoreEventQueue& events;
    CoreCallStatsSlots& statsSlots;
    const CoreShutdown& shutdown;
    DataStoreHost& storeHost;
    CoreApplication* application;
    UniLogger* logger;
};
