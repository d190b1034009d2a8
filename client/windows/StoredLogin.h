#pragma once
// The login for the shares of one server, from the user's Windows Credential
// Manager: the generic credential whose target is "QVDMP/" and the server's
// name as the share URIs write it (cmdkey /generic:QVDMP/fileserver
// /user:NAME /pass). It never comes from the registry and is never logged.

#include <memory>
#include <string>
#include <string_view>

#include "client/protocol/ClientSession.h"
#include "support/error/Expected.h"

namespace qv::dm::client::win32 {

inline constexpr char16_t credentialPrefix[] = u"QVDMP/";

// Null when the user stores no such credential (the agent then connects with
// the session user's own); an error when the stored one cannot be used.
Expected<std::shared_ptr<const Login>, std::string> readStoredLogin(std::u16string_view server);

}  // namespace qv::dm::client::win32
