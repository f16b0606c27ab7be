// What the Connect field's text says: the host to connect to, and whether to speak TLS to it.
// "https://" before a name or address asks for TLS; any other text is the host, as typed.
#pragma once

#include <string>

struct ConnectText {
    std::string Host;  // a name or an address, given to the client as it is
    bool Tls = false;
};

// Reads the Connect field. A text that starts with "https://" (in any case) must go on with one
// name or address (an IPv6 address may stand in brackets; one "/" may end it) and nothing else:
// the port is the field beside it's. Fails with a message that says what is wrong.
ConnectText ParseConnectText(const std::string& text);

// The name in a Host line's value: without ":port", an IPv6 address without its brackets. The name
// TLS sends and checks the certificate against.
std::string HostNameOf(const std::string& hostValue);
