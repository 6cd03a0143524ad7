#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "services/config/LocalAddressChooser.h"

// A network whose names, routes and local addresses the test writes down.
// Resolution of one name can be held until the test lets it go, to show what
// waits for a resolver.
class ScriptedNetwork : public LocalNetwork {
public:
    bool resolve(const UniStr& host, DSocketAddr& address) override {
        std::unique_lock<std::mutex> lock(mutex_);
        ++resolutions_;
        if (!heldName_.empty() && heldName_ == host.c_str()) {
            holding_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return !holding_; });
        }
        const auto found = names_.find(host.c_str());
        if (found == names_.end()) return false;
        address.setFromIPString(found->second.c_str());
        return true;
    }
    bool routeLocalAddress(const DSocketAddr& destination, DSocketAddr& local) override {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = routes_.find(destination.getHostString().c_str());
        if (found == routes_.end()) return false;
        local.setFromIPString(found->second.c_str());
        return true;
    }
    UniStrList localIPv4Addresses() override {
        std::lock_guard<std::mutex> lock(mutex_);
        UniStrList list;
        for (const std::string& address : addresses_) list.add(UniStr(address.c_str()));
        return list;
    }

    UniStrList dnsServers() override {
        std::lock_guard<std::mutex> lock(mutex_);
        UniStrList list;
        for (const std::string& address : dnsServers_) list.add(UniStr(address.c_str()));
        return list;
    }

    void setDnsServers(std::vector<std::string> servers) {
        std::lock_guard<std::mutex> lock(mutex_);
        dnsServers_ = std::move(servers);
    }
    void name(const std::string& host, const std::string& address) {
        std::lock_guard<std::mutex> lock(mutex_);
        names_[host] = address;
    }
    void route(const std::string& destination, const std::string& local) {
        std::lock_guard<std::mutex> lock(mutex_);
        routes_[destination] = local;
    }
    void setAddresses(std::vector<std::string> addresses) {
        std::lock_guard<std::mutex> lock(mutex_);
        addresses_ = std::move(addresses);
    }
    int resolutions() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return resolutions_;
    }

    // Resolution of the name blocks until release().
    void hold(const std::string& host) {
        std::lock_guard<std::mutex> lock(mutex_);
        heldName_ = host;
    }
    bool waitUntilHeld(int timeoutMs) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [this] { return holding_; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        heldName_.clear();
        holding_ = false;
        changed_.notify_all();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::string> names_;
    std::map<std::string, std::string> routes_;
    std::vector<std::string> addresses_;
    std::vector<std::string> dnsServers_;
    std::string heldName_;
    bool holding_ = false;
    int resolutions_ = 0;
};
