// Digest authentication over raw SIP text: the challenges libosip2 reads
// out of a 401/407, the qop and algorithm choice, and the response digests
// against RFC 2617's example and values computed apart (Python hashlib).
#include "SipDigest.h"
#include "SipLayer.h"

#include <gtest/gtest.h>

#include <osipparser2/osip_parser.h>

#include <cstring>

using namespace siplayer;

namespace {

// Follows a digest answer through its stages without a socket or a context: challenges are read
// out of a parsed 401/407, a qop and algorithm are picked, and the response and its header text
// are computed. The tests share no state, so they can run in any order. The parse helper records a
// failure but still returns the empty pointer, so a caller must assert on it before use.
MessagePtr parse(const char *text)
{
    MessagePtr m = parseMessage(text, strlen(text));
    EXPECT_TRUE(m) << text;
    return m;
}

TEST(SipDigest, ChallengesOfAnAnswer)
{
    MessagePtr m = parse("SIP/2.0 407 Proxy Authentication Required\r\n"
                         "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bKx\r\n"
                         "From: <sip:a@b>;tag=1\r\nTo: <sip:a@b>;tag=2\r\nCall-ID: c\r\nCSeq: 2 REGISTER\r\n"
                         "WWW-Authenticate: Basic realm=\"old\"\r\n"
                         "WWW-Authenticate: Digest realm=\"3402000000\", nonce=\"n1\", algorithm=MD5\r\n"
                         "Proxy-Authenticate: Digest realm=\"proxy \\\"q\\\"\", nonce=\"n2\", opaque=\"op\", "
                         "qop=\"auth-int,auth\", stale=TRUE, algorithm=MD5-sess\r\n"
                         "Content-Length: 0\r\n\r\n");
    ASSERT_TRUE(m);
    const std::vector<DigestChallenge> c = digestChallengesOf(m.get());
    ASSERT_EQ(c.size(), 2u); // Basic is left out
    EXPECT_FALSE(c[0].proxy);
    EXPECT_EQ(c[0].realm, "3402000000");
    EXPECT_EQ(c[0].nonce, "n1");
    EXPECT_EQ(c[0].qopOptions, "");
    EXPECT_FALSE(c[0].stale);
    EXPECT_TRUE(c[1].proxy);
    // The quoted-pairs are undone: \"q\" on the wire is stored as "q" with plain quotes.
    EXPECT_EQ(c[1].realm, "proxy \"q\"");
    EXPECT_EQ(c[1].opaque, "op");
    // The list is kept as sent; picking one entry is left to chooseDigestQop.
    EXPECT_EQ(c[1].qopOptions, "auth-int,auth");
    EXPECT_EQ(c[1].algorithm, "MD5-sess");
    EXPECT_TRUE(c[1].stale);
}

TEST(SipDigest, QopAndAlgorithmChoice)
{
    struct Row
    {
        const char *offered;
        bool answerable;
        const char *chosen;
    } rows[] = {
        {"", true, ""},
        {"auth", true, "auth"},
        {"auth-int, auth", true, "auth"},
        {"AUTH-INT", true, "auth-int"},
        {"token,auth-conf", false, ""},
    };
    for (const Row &r : rows) {
        DigestChallenge c;
        c.qopOptions = r.offered;
        // The preset value shows that the output is written on refusal too: the last row expects
        // an empty string, not "unset".
        std::string qop = "unset";
        EXPECT_EQ(chooseDigestQop(c, &qop), r.answerable) << r.offered;
        // "auth" wins even when listed second, and "AUTH-INT" comes back in lower case.
        EXPECT_EQ(qop, r.chosen) << r.offered;
    }
    DigestChallenge c;
    for (const char *alg : {"", "MD5", "md5", "MD5-sess"}) {
        c.algorithm = alg;
        EXPECT_TRUE(digestAlgorithmSupported(c)) << alg;
    }
    for (const char *alg : {"SHA-256", "AKAv1-MD5"}) {
        c.algorithm = alg;
        EXPECT_FALSE(digestAlgorithmSupported(c)) << alg;
    }
}

TEST(SipDigest, ResponseDigests)
{
    // RFC 2617 section 3.5.
    DigestChallenge rfc;
    rfc.realm = "testrealm@host.com";
    rfc.nonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
    rfc.opaque = "5ccc069c403ebaf9f0171e9517f40e41";
    DigestAnswer a;
    a.user = "Mufasa";
    // The answer takes the hash of user:realm:password, so digestResponse does not need the
    // password itself.
    a.ha1 = md5Hex("Mufasa:testrealm@host.com:Circle Of Life");
    a.method = "GET";
    a.uri = "/dir/index.html";
    a.qop = "auth";
    a.cnonce = "0a4f113b";
    a.nonceCount = 1;
    EXPECT_EQ(digestResponse(rfc, a), "6629fae49393a05397450978507c4ef1");
    // The count 1 is written as eight digits, and algorithm=MD5 appears although the challenge
    // named none.
    EXPECT_EQ(digestAuthorization(rfc, a),
              "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
              "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"/dir/index.html\", "
              "response=\"6629fae49393a05397450978507c4ef1\", algorithm=MD5, cnonce=\"0a4f113b\", qop=auth, "
              "nc=00000001, opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");

    DigestChallenge gb;
    gb.realm = "3402000000";
    gb.nonce = "9bd055";
    DigestAnswer r;
    r.user = "34020000001320000001";
    r.ha1 = md5Hex("34020000001320000001:3402000000:12345678");
    r.method = "REGISTER";
    r.uri = "sip:34020000002000000001@3402000000";
    EXPECT_EQ(digestResponse(gb, r), "44ac5fd979560c6da6cec866a439bd48"); // no qop: RFC 2069 form

    // r.ha1 stays the plain user:realm:password hash; digestResponse itself has to mix in nonce
    // and cnonce for MD5-sess.
    gb.algorithm = "MD5-sess";
    r.qop = "auth";
    r.cnonce = "0a4f113b";
    r.nonceCount = 2;
    EXPECT_EQ(digestResponse(gb, r), "7e1780c87e4b4861942d25db6eb98a0e");

    gb.algorithm.clear();
    r.method = "MESSAGE";
    // With auth-int the body's hash enters the digest, so the body must be set before the call.
    r.qop = "auth-int";
    r.nonceCount = 1;
    r.body = "<?xml version=\"1.0\"?>";
    EXPECT_EQ(digestResponse(gb, r), "6a3eebc5d5543a71a8f3b24f863f86a6");
}

} // namespace
