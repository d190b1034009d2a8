#pragma once
// The farm at a glance for `qvalb-broker status`: each server as HAProxy
// holds it (state, weight) with its agent's answer and its sessions, and,
// when asked, who is where.

#include <map>
#include <optional>
#include <string>

#include "broker/directory/SessionDirectory.h"

namespace qv::broker {

struct StatusInput {
    const SessionDirectory& directory;
    const std::map<std::string, std::string>& agentErrors;
    const std::optional<std::string>& haproxyError;
    std::string haproxySocket;
    std::string backend;
};

std::string statusText(const StatusInput& input, bool withUsers);

}  // namespace qv::broker
