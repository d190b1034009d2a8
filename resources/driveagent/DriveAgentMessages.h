#pragma once
// The message table of qvdmp (event source "qvatdm").

#include "support/eventlog/MessageTable.h"

namespace qv {

const MessageTable& driveAgentMessages();

}  // namespace qv
