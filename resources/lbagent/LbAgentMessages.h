#pragma once
// The message table of qvalbservice (event source "qvalbService").

#include "support/eventlog/MessageTable.h"

namespace qv {

const MessageTable& lbAgentMessages();

}  // namespace qv
