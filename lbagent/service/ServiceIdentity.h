#pragma once
// The names of the load-balancing service.

namespace qv::service {

inline constexpr const char* serviceName = "qvalbService";  // also the event source and the registry key
inline constexpr const char* displayName = "Quorvane Load Balancing Service";
inline constexpr const char* description = "Communicates load information to Quorvane";
inline constexpr const char* programName = "qvalbserv";  // as the usage lines show it

}  // namespace qv::service
