#pragma once
// The native socket a SIP context is given: made, bound and switched to
// non-blocking here, then handed over.
#include <cstdint>

class SocketBuilder
{
public:
    // Address families as the connection options carry them.
    enum Family
    {
        FamilyIPv4 = 2,
        FamilyIPv6 = 23
    };
    // IP protocol numbers.
    enum Protocol
    {
        ProtocolUdp = 17
    };

    struct Parameters
    {
        uint8_t disableConnectionReset = 0; // datagram sockets: port-unreachable reports do not end receiving
        uint8_t bind = 0;
        uint8_t nonBlocking = 0;
        const char *address = nullptr; // IPv6 only: the address to bind (IPv4 binds the wildcard)
        uint16_t port = 0;
    };

    // A datagram socket for protocol 17, else a stream socket; -1 on failure.
    static int create(int family, int protocol, const Parameters &parameters);
    // The local port of a bound socket; 0 when it has none.
    static uint16_t socketLocalPort(int socket);
};
