#pragma once
// HTTP digest authentication as SIP uses it (RFC 2617, RFC 3261 22.4): the
// challenges of a 401/407 answer and the Authorization value that answers
// one.
//
//   HA1      = MD5(user:realm:password)            ("MD5", or given precomputed)
//            = MD5(MD5(user:realm:password):nonce:cnonce)          ("MD5-sess")
//   HA2      = MD5(method:uri)                      (no qop, qop=auth)
//            = MD5(method:uri:MD5(body))            (qop=auth-int)
//   response = MD5(HA1:nonce:HA2)                   (no qop)
//            = MD5(HA1:nonce:nc:cnonce:qop:HA2)     (qop=auth, auth-int)
#include <string>
#include <vector>

typedef struct osip_message osip_message_t;

namespace siplayer {

struct DigestChallenge
{
    bool proxy = false; // Proxy-Authenticate (answered by Proxy-Authorization)
    std::string realm;
    std::string nonce;
    std::string opaque;
    std::string algorithm;  // as offered; empty means MD5
    std::string qopOptions; // comma-separated, unquoted; empty when none offered
    bool stale = false;
};

// The Digest challenges of a 401 (WWW-Authenticate) or 407
// (Proxy-Authenticate) answer, in order; other schemes are left out.
std::vector<DigestChallenge> digestChallengesOf(const osip_message_t *response);

// Whether the challenge's algorithm is one this side computes (MD5, MD5-sess).
bool digestAlgorithmSupported(const DigestChallenge &challenge);
// The qop to answer with: "auth" when offered, else "auth-int" when offered,
// else empty (no qop offered). False when only unknown qops are offered.
bool chooseDigestQop(const DigestChallenge &challenge, std::string *qop);

std::string md5Hex(const std::string &data);

struct DigestAnswer
{
    std::string user;   // the name sent as username
    std::string ha1;    // MD5(user:realm:password), lower-case hex
    std::string method; // of the request
    std::string uri;    // its Request-URI, as written
    std::string body;   // its body (for auth-int)
    std::string qop;    // from chooseDigestQop
    std::string cnonce; // with a qop
    unsigned nonceCount = 1;
};

// The response digest (32 lower-case hex digits).
std::string digestResponse(const DigestChallenge &challenge, const DigestAnswer &answer);
// The whole Authorization/Proxy-Authorization value, "Digest username=...".
std::string digestAuthorization(const DigestChallenge &challenge, const DigestAnswer &answer);

} // namespace siplayer
