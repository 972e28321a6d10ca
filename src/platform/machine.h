// Who and where a run runs: the facts a fleet's dashboard groups its
// reports by. Read once at the start of a run; a fact the system does not
// give is empty (or false), never a guess.
#pragma once

#include <string>

namespace kav::platform {

struct MachineFacts {
    std::string netbiosName;  // what %COMPUTERNAME% says
    std::string dnsHostName;  // the host part of the DNS name
    std::string dnsDomain;    // empty outside a domain
    std::string account;      // "DOMAIN\user" the process runs as
    bool system = false;      // the LocalSystem account, as deployment engines run programs
    bool elevated = false;    // an administrator's full token
    std::string osVersion;    // "10.0.19045", as the kernel reports it (also under Wine)
    std::string osArchitecture;  // the machine's processor as Windows names it: "x86", "x64", "arm64"
};

}  // namespace kav::platform
