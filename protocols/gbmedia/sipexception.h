#pragma once
// Failures of the SIP side that are thrown and caught inside it: the media
// encoders and senders throw them, and their callers (the GB28181 agent)
// catch them as std::exception and turn them into SIP answers.
#include <stdexcept>

namespace sip::exception {

// A required object was not given.
class NullptrError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A format, payload type or medium this side cannot serve.
class UnsupportedError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Something a description must hold is missing (a medium, a connection line).
class NotFound : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// An address text that does not parse as an IP address.
class InvalidAddrError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A socket that cannot be made, bound or listened on.
class SocketError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

} // namespace sip::exception
