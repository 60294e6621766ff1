/*
 * Reads the Digest challenges out of a SIP answer and computes the header value that answers one.
 * Parameters are unquoted on the way in and quoted again on the way out, so the hashes work on the
 * bare values. A caller picks a challenge, checks its algorithm, lets the qop be chosen and fills
 * in a DigestAnswer; the header is then built around the response digest. The functions keep no
 * state, so nonce counts and cnonces are the caller's to track.
 */
#include "SipDigest.h"

#include <QCryptographicHash>

#include <osipparser2/osip_parser.h>

#include <cstdio>
#include <strings.h>

namespace siplayer {

namespace {

// libosip2 keeps the quotes of quoted-string parameters.
std::string unquoted(const char *value)
{
    if (!value)
        return {};
    std::string s(value);
    // The length check keeps a lone quote character from being taken for a pair.
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"')
        s = s.substr(1, s.size() - 2);
    // quoted-pair: "\x" stands for x
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // The backslash is dropped and the character after it kept; a backslash at the very end
        // has nothing to escape and stays.
        if (s[i] == '\\' && i + 1 < s.size())
            ++i;
        out += s[i];
    }
    return out;
}

bool equalsNoCase(const std::string &a, const char *b)
{
    return strcasecmp(a.c_str(), b) == 0;
}

void appendChallenges(const osip_list_t *list, bool proxy, std::vector<DigestChallenge> *out)
{
    const int n = osip_list_size(list);
    for (int i = 0; i < n; ++i) {
        // WWW-Authenticate and Proxy-Authenticate share their layout.
        auto *h = static_cast<osip_www_authenticate_t *>(osip_list_get(list, i));
        if (!h || !h->auth_type || strcasecmp(h->auth_type, "Digest") != 0)
            continue;
        DigestChallenge c;
        c.proxy = proxy;
        c.realm = unquoted(h->realm);
        c.nonce = unquoted(h->nonce);
        c.opaque = unquoted(h->opaque);
        c.algorithm = unquoted(h->algorithm);
        c.qopOptions = unquoted(h->qop_options);
        // A missing parameter becomes an empty string, so stale is false unless the server says
        // true, in whatever case.
        c.stale = equalsNoCase(unquoted(h->stale), "true");
        out->push_back(std::move(c));
    }
}

// Reverses unquoted: a quote or backslash in the value gets a backslash before it, so it cannot
// end the string early.
std::string quoted(const std::string &value)
{
    std::string out = "\"";
    for (char ch : value) {
        if (ch == '"' || ch == '\\')
            out += '\\';
        out += ch;
    }
    out += '"';
    return out;
}

} // namespace

// WWW-Authenticate challenges come before proxy ones, each marked by its proxy flag. A null
// response gives an empty list.
std::vector<DigestChallenge> digestChallengesOf(const osip_message_t *response)
{
    std::vector<DigestChallenge> out;
    if (!response)
        return out;
    appendChallenges(&response->www_authenticates, false, &out);
    appendChallenges(&response->proxy_authenticates, true, &out);
    return out;
}

bool digestAlgorithmSupported(const DigestChallenge &challenge)
{
    return challenge.algorithm.empty() || equalsNoCase(challenge.algorithm, "MD5") ||
           equalsNoCase(challenge.algorithm, "MD5-sess");
}

bool chooseDigestQop(const DigestChallenge &challenge, std::string *qop)
{
    // Cleared first, so an empty result with true means that the server offered no qop and the
    // short form of the digest applies.
    qop->clear();
    if (challenge.qopOptions.empty())
        return true;
    bool authInt = false;
    size_t start = 0;
    // For "auth-int, auth" the first round takes 0 to 8 and only notes auth-int; the second starts
    // at 9, trims the blank and returns auth. After the last option start is size + 1, which ends
    // the loop.
    while (start <= challenge.qopOptions.size()) {
        size_t end = challenge.qopOptions.find(',', start);
        if (end == std::string::npos)
            end = challenge.qopOptions.size();
        std::string option = challenge.qopOptions.substr(start, end - start);
        const size_t first = option.find_first_not_of(" \t");
        const size_t last = option.find_last_not_of(" \t");
        // An option of blanks only becomes empty and matches neither name.
        option = first == std::string::npos ? std::string() : option.substr(first, last - first + 1);
        if (equalsNoCase(option, "auth")) {
            *qop = "auth";
            return true;
        }
        if (equalsNoCase(option, "auth-int"))
            authInt = true;
        start = end + 1;
    }
    if (authInt) {
        *qop = "auth-int";
        return true;
    }
    return false;
}

std::string md5Hex(const std::string &data)
{
    // fromRawData does not copy; the string outlives the hash call, so the view stays valid.
    return QCryptographicHash::hash(QByteArray::fromRawData(data.data(), int(data.size())),
                                    QCryptographicHash::Md5)
        .toHex()
        .toStdString();
}

std::string digestResponse(const DigestChallenge &challenge, const DigestAnswer &answer)
{
    std::string ha1 = answer.ha1;
    // The session variant hashes the plain HA1 once more with nonce and cnonce, so answer.ha1 must
    // be the plain one even here.
    if (equalsNoCase(challenge.algorithm, "MD5-sess"))
        ha1 = md5Hex(ha1 + ':' + challenge.nonce + ':' + answer.cnonce);
    std::string a2 = answer.method + ':' + answer.uri;
    if (answer.qop == "auth-int")
        a2 += ':' + md5Hex(answer.body);
    const std::string ha2 = md5Hex(a2);
    if (answer.qop.empty())
        return md5Hex(ha1 + ':' + challenge.nonce + ':' + ha2);
    // Eight digits and the terminator; a 32-bit count fits at its largest. A count of 1 gives
    // 00000001, 26 gives 0000001a.
    char nc[9];
    std::snprintf(nc, sizeof nc, "%08x", answer.nonceCount);
    return md5Hex(ha1 + ':' + challenge.nonce + ':' + nc + ':' + answer.cnonce + ':' + answer.qop + ':' +
                  ha2);
}

std::string digestAuthorization(const DigestChallenge &challenge, const DigestAnswer &answer)
{
    // The server recomputes the digest from what is sent here, so user, realm, nonce and uri must
    // be the values that were hashed. The algorithm is named even when the challenge left it out.
    std::string v = "Digest username=" + quoted(answer.user) + ", realm=" + quoted(challenge.realm) +
                    ", nonce=" + quoted(challenge.nonce) + ", uri=" + quoted(answer.uri) +
                    ", response=" + quoted(digestResponse(challenge, answer)) +
                    ", algorithm=" + (challenge.algorithm.empty() ? std::string("MD5") : challenge.algorithm);
    // Without a qop these three are left out, matching the short form in digestResponse. With one,
    // nc is written exactly as it was hashed.
    if (!answer.qop.empty()) {
        char nc[9];
        std::snprintf(nc, sizeof nc, "%08x", answer.nonceCount);
        v += ", cnonce=" + quoted(answer.cnonce) + ", qop=" + answer.qop + ", nc=" + nc;
    }
    // Returned to the server unchanged, and only if it sent one.
    if (!challenge.opaque.empty())
        v += ", opaque=" + quoted(challenge.opaque);
    return v;
}

} // namespace siplayer
