// SIP messages as the layer reads and writes them: libosip2's parser set
// up once, the header values transactions and dialogs are keyed on, and
// transport addresses.
#include "SipEngine.h"

#include <osipparser2/osip_port.h>

#include <netdb.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <strings.h>

#include <algorithm>
#include <string_view>

// Every datagram is logged at debug level, which is off unless asked for.
Q_LOGGING_CATEGORY(lcSipLayer, "Protocols.SipLayer", QtInfoMsg)

namespace siplayer {

// A null pointer is accepted, so the deleter may also be called directly. Otherwise the message
// goes back through libosip2, which frees its headers and bodies with it.
void MessageDeleter::operator()(osip_message_t *message) const
{
    if (message)
        osip_message_free(message);
}

namespace {

// libosip2's own traces (what it could not parse, mostly): peers cause
// them, so they are debug lines of this module.
void osipTrace(const char *file, int line, osip_trace_level_t level, const char *format, va_list ap)
{
    // Checked before any formatting, so a trace costs next to nothing while debug output is off.
    if (!lcSipLayer().isDebugEnabled())
        return;
    // vsnprintf cuts a longer trace at 511 characters and still ends it with a NUL, so a long
    // piece of peer input cannot run past the buffer.
    char text[512];
    vsnprintf(text, sizeof text, format, ap);
    qCDebug(lcSipLayer) << "libosip2" << level << (file ? file : "") << line << text;
}

} // namespace

// May be called from several threads and any number of times: the first call sets libosip2 up, and
// calls arriving meanwhile wait until that is done. parseMessage calls it before it touches the
// parser.
void initParser()
{
    static std::once_flag once;
    std::call_once(once, [] {
        parser_init();
        osip_trace_initialize_func(OSIP_WARNING, &osipTrace);
    });
}

// Returns two lower-case hex digits per byte, so the string is twice as long as `bytes`. The byte
// 0x3f, for example, gives 3 (b >> 4), then f (b & 15).
std::string randomHex(size_t bytes)
{
    std::vector<unsigned char> buf(bytes);
    size_t got = 0;
    // getrandom may deliver fewer bytes than asked for, or be interrupted by a signal before
    // delivering any. The loop therefore asks again for the rest, writing behind what it already
    // has.
    while (got < bytes) {
        const ssize_t n = getrandom(buf.data() + got, bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        got += size_t(n);
    }
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes * 2);
    for (unsigned char b : buf) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Turns libosip2's null for an absent field into an empty string, since building a std::string
// from null is undefined. The caller can no longer tell absent from empty.
std::string text(const char *p)
{
    return p ? std::string(p) : std::string();
}

// Resolves host:port for datagrams of `family` (AF_UNSPEC: any).
bool resolveAddress(const std::string &host, int port, int family, Address *out)
{
    // Port 0 and anything above 65535 are refused here, before a name lookup that may block on
    // DNS.
    if (host.empty() || port <= 0 || port > 65535)
        return false;
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *res = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res) != 0 || !res)
        return false;
    // The first address of the list is taken and the others are ignored. It must be copied before
    // freeaddrinfo, which releases the memory it lies in.
    memcpy(&out->storage, res->ai_addr, res->ai_addrlen);
    out->length = res->ai_addrlen;
    freeaddrinfo(res);
    return true;
}

// The value of a generic parameter (tag, branch, rport ...); false when absent.
bool paramOf(const osip_list_t *params, const char *name, std::string *value)
{
    const int n = osip_list_size(params);
    for (int i = 0; i < n; ++i) {
        auto *p = static_cast<osip_generic_param_t *>(osip_list_get(params, i));
        if (p && p->gname && strcasecmp(p->gname, name) == 0) {
            // `value` may be null to ask just whether the parameter is there. A parameter without
            // a value, such as a bare ";rport", gives true and an empty string.
            if (value)
                *value = text(p->gvalue);
            return true;
        }
    }
    return false;
}

// Replaces the value in place when the parameter exists, so no second one of that name is added
// and the order stays. The list owns its strings, hence osip_free for the old value and
// osip_strdup for the new.
void setParam(osip_list_t *params, const char *name, const std::string &value)
{
    const int n = osip_list_size(params);
    for (int i = 0; i < n; ++i) {
        auto *p = static_cast<osip_generic_param_t *>(osip_list_get(params, i));
        if (p && p->gname && strcasecmp(p->gname, name) == 0) {
            osip_free(p->gvalue);
            p->gvalue = osip_strdup(value.c_str());
            return;
        }
    }
    osip_generic_param_add(params, osip_strdup(name), osip_strdup(value.c_str()));
}

// Serves To headers as well, which libosip2 gives the same type. An empty result means no header
// or no tag.
std::string tagOf(const osip_from_t *header)
{
    std::string tag;
    if (header)
        paramOf(&header->gen_params, "tag", &tag);
    return tag;
}

// Returns the first Via, the one added by the last hop. It still belongs to the message, and is
// null when there is none.
osip_via_t *topVia(const osip_message_t *m)
{
    return static_cast<osip_via_t *>(osip_list_get(&m->vias, 0));
}

std::string branchOf(const osip_message_t *m)
{
    std::string branch;
    if (osip_via_t *via = topVia(m))
        paramOf(&via->via_params, "branch", &branch);
    return branch;
}

// libosip2 allocates the text it writes, so it is copied and then released with osip_free. A null
// or unwritable URI gives an empty string; fromText and callIdOf follow the same pattern.
std::string uriText(const osip_uri_t *uri)
{
    char *s = nullptr;
    if (!uri || osip_uri_to_str(uri, &s) != 0 || !s)
        return {};
    std::string out(s);
    osip_free(s);
    return out;
}

std::string fromText(const osip_from_t *header)
{
    char *s = nullptr;
    if (!header || osip_from_to_str(header, &s) != 0 || !s)
        return {};
    std::string out(s);
    osip_free(s);
    return out;
}

// Returns 0 when there is no number, which looks the same as a real CSeq of 0. The digits are not
// checked here; for requests numberWithin does that in requestFault.
unsigned long cseqNumber(const osip_message_t *m)
{
    if (!m->cseq || !m->cseq->number)
        return 0;
    return strtoul(m->cseq->number, nullptr, 10);
}

// Whether a received message has what every SIP message must have.
bool wellFormed(const osip_message_t *m)
{
    // requestFault, requestKey and mergeKey dereference these fields without checking them, so a
    // message has to pass here first.
    if (!topVia(m) || !topVia(m)->host || !m->from || !m->to || !m->call_id || !m->call_id->number ||
        !m->cseq || !m->cseq->number || !m->cseq->method)
        return false;
    if (MSG_IS_REQUEST(m))
        return m->sip_method && m->req_uri && m->sip_version;
    return m->status_code >= 100 && m->status_code <= 699;
}

// Names the first gap in a request, testing the same fields as wellFormed; a change to one belongs
// in the other too. Null means nothing is missing. It is meant for requests: a response has no
// request line and would fail the last test.
const char *missingPart(const osip_message_t *m)
{
    if (!topVia(m))
        return "it has no Via header";
    if (!topVia(m)->host)
        return "its Via header names no host";
    if (!m->from)
        return "it has no From header";
    if (!m->to)
        return "it has no To header";
    if (!m->call_id || !m->call_id->number)
        return "it has no Call-ID header";
    if (!m->cseq || !m->cseq->number || !m->cseq->method)
        return "it has no CSeq header";
    if (!m->sip_method || !m->req_uri || !m->sip_version)
        return "its request line cannot be read";
    return nullptr;
}

namespace {

// The lengths are compared first, so "To" does not match "Topic". The view is not NUL-terminated,
// which is why the comparison is bounded by its size.
bool sameName(std::string_view a, const char *b)
{
    return a.size() == strlen(b) && strncasecmp(a.data(), b, a.size()) == 0;
}

// Line ends count as space, because checkHeader passes values that still carry theirs. A text of
// nothing but space gives an empty view.
std::string_view trimmed(std::string_view s)
{
    const char *space = " \t\r\n";
    const size_t first = s.find_first_not_of(space);
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(space) - first + 1);
}

// Whether `value` is a decimal number (digits only) of at most `limit`.
bool numberWithin(std::string_view value, unsigned long long limit)
{
    if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    // Leading zeros go before the length test, so "0000000000000000000005" counts as 5. One digit
    // is kept, so "000" is read as 0 and not as empty.
    while (value.size() > 1 && value[0] == '0')
        value.remove_prefix(1);
    // Nineteen digits at most stay below 2^64, so stoull cannot throw for overflow; a longer
    // number is refused without being converted.
    return value.size() <= 19 && std::stoull(std::string(value)) <= limit;
}

} // namespace

// Returns the status to refuse the request with, or 0, in which case `why` is left as it was. The
// version is tested first, so a request with several faults gets 505 rather than 400. The request
// must have passed wellFormed.
int requestFault(const osip_message_t *m, const char **why)
{
    // The version is compared without regard to case (RFC 3261 7.1).
    if (strcasecmp(m->sip_version, "SIP/2.0") != 0) {
        *why = "its SIP version is not 2.0";
        return 505;
    }
    // Method names are case-sensitive (RFC 3261 7.1).
    if (strcmp(m->cseq->method, m->sip_method) != 0) {
        *why = "its CSeq names another method";
        return 400;
    }
    if (!numberWithin(m->cseq->number, kMaxCSeq)) {
        *why = "its CSeq number is not a number below 2^31";
        return 400;
    }
    return 0;
}

namespace {

struct HeaderName
{
    const char *name;
    const char *compact; // null when it has none
    // Matches the long or the compact form, so "From" and "f" share one table entry and one of
    // each counts as a duplicate.
    bool is(std::string_view n) const { return sameName(n, name) || (compact && sameName(n, compact)); }
};

// The header fields a message carries at most once (RFC 3261 7.3.1: those
// whose value is no comma-separated list).
const HeaderName kSingleHeaders[] = {
    {"Call-ID", "i"},
    {"Content-Disposition", nullptr},
    {"Content-Length", "l"},
    {"Content-Type", "c"},
    {"CSeq", nullptr},
    {"Date", nullptr},
    {"Expires", nullptr},
    {"From", "f"},
    {"Max-Forwards", nullptr},
    {"MIME-Version", nullptr},
    {"Min-Expires", nullptr},
    {"Organization", nullptr},
    {"Priority", nullptr},
    {"Reply-To", nullptr},
    {"Retry-After", nullptr},
    {"Server", nullptr},
    {"Subject", "s"},
    {"Timestamp", nullptr},
    {"To", "t"},
    {"User-Agent", nullptr},
};

// Those an answer copies.
const HeaderName kAnswerHeaders[] = {
    {"Via", "v"}, {"From", "f"}, {"To", "t"}, {"Call-ID", "i"}, {"CSeq", nullptr},
};

// The array size is deduced, so the index returned fits a flag array sized from the same table; -1
// means the name is not in it.
template<size_t N> int indexOf(const HeaderName (&names)[N], std::string_view name)
{
    for (size_t i = 0; i < N; ++i) {
        if (names[i].is(name))
            return int(i);
    }
    return -1;
}

// A line with its line end, as it ends a header.
std::string lineOf(std::string_view line)
{
    std::string out(line);
    if (out.empty() || out.back() != '\n')
        out += "\r\n";
    return out;
}

} // namespace

// Works on the raw bytes, apart from libosip2, so what an answer needs can be collected even from
// a message the parser rejects. A fault does not stop the scan: later Via, From, To, Call-ID and
// CSeq lines are still gathered.
HeaderCheck checkHeader(const char *data, size_t size)
{
    HeaderCheck check;
    const std::string_view text(data, size);
    // The header ends with the first empty line; a message without one has
    // no body.
    size_t end = text.find("\r\n\r\n");
    size_t separator = 4;
    // Bare line feeds may end the header too. Whichever empty line comes first wins, so one inside
    // the body does not move the boundary.
    const size_t bare = text.find("\n\n");
    if (bare != std::string_view::npos && (end == std::string_view::npos || bare < end)) {
        end = bare;
        separator = 2;
    }
    // In a datagram of 500 bytes with "\r\n\r\n" at 400, the body has 500 - 400 - 4 = 96 bytes,
    // and headEnd is 402, which keeps the line end of the last header.
    const size_t present = end == std::string_view::npos ? 0 : size - end - separator;
    const size_t headEnd = end == std::string_view::npos ? size : end + separator / 2;
    // Keeps the first fault found; later ones do not overwrite it.
    const auto fault = [&check](std::string why) {
        if (check.fault.empty())
            check.fault = std::move(why);
    };
    bool seen[std::size(kSingleHeaders)] = {};
    bool copiedSeen[std::size(kAnswerHeaders)] = {};
    // Where the folded lines of the header line before go: nowhere, or the
    // end of `vias` or of the last of `copied`.
    std::string *folded = nullptr;
    for (size_t at = 0; at < headEnd;) {
        size_t next = text.find('\n', at);
        // Each line keeps its line feed and is cut at headEnd, so it has at least one character
        // and line[0] below is valid.
        next = next == std::string_view::npos || next >= headEnd ? headEnd : next + 1;
        const std::string_view line = text.substr(at, next - at);
        const bool start = at == 0;
        at = next;
        if (line.find('\0') != std::string_view::npos) {
            fault(start ? "its start line holds a NUL byte" : "a header line holds a NUL byte");
            if (start) {
                // With the NUL bytes taken out, a start line beginning with "SIP/" is that of a
                // response, which matters because a response must not be answered. startLine stays
                // empty in this case.
                std::string readable(line);
                readable.erase(std::remove(readable.begin(), readable.end(), '\0'), readable.end());
                check.answerLike = readable.size() >= 4 && strncasecmp(readable.data(), "SIP/", 4) == 0;
            }
            folded = nullptr;
            continue;
        }
        if (start) {
            check.startLine = lineOf(line);
            continue;
        }
        // A folded line continues the header before it.
        if (line[0] == ' ' || line[0] == '\t') {
            // After a skipped header `folded` is null, so its continuation lines are dropped along
            // with it.
            if (folded)
                *folded += lineOf(line);
            continue;
        }
        folded = nullptr;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            fault("a header line has no colon");
            continue;
        }
        const std::string_view name = trimmed(line.substr(0, colon));
        const int single = indexOf(kSingleHeaders, name);
        if (single >= 0) {
            if (seen[single]) {
                fault(std::string("its ") + kSingleHeaders[single].name + " header appears more than once");
                // A repeated header is left out, so `copied` holds the first From, To, Call-ID or
                // CSeq.
                continue;
            }
            seen[single] = true;
        }
        if (sameName(name, "Content-Length") || sameName(name, "l")) {
            // With 96 body bytes present, 96 or less passes and 97 does not. A value that is not
            // all digits fails as well.
            if (!numberWithin(trimmed(line.substr(colon + 1)), present)) {
                check.lengthFits = false;
                fault("its Content-Length exceeds the datagram");
            }
            continue;
        }
        const int copied = indexOf(kAnswerHeaders, name);
        // Index 0 is Via, so that entry must stay first in kAnswerHeaders. Vias may repeat, and
        // they are joined in the order received, which an answer has to keep.
        if (copied == 0) {
            check.vias += lineOf(line);
            folded = &check.vias;
        } else if (copied > 0 && !copiedSeen[copied]) {
            copiedSeen[copied] = true;
            check.copied.push_back(lineOf(line));
            // Set again after every push_back, since adding an element may move the earlier ones.
            folded = &check.copied.back();
        }
    }
    return check;
}

// A deep copy, independent of the original; null when `m` is null or the copy fails.
MessagePtr clone(const osip_message_t *m)
{
    osip_message_t *c = nullptr;
    if (!m || osip_message_clone(m, &c) != 0)
        return {};
    return MessagePtr(c);
}

// The default host and port of a SIP URI.
MessagePtr newRequest(const char *method, const std::string &target)
{
    osip_message_t *m = nullptr;
    if (osip_message_init(&m) != 0)
        return {};
    // Owned from here on, so the early returns free the message. The URI is separate until
    // osip_message_set_uri hands it over, which is why a failed parse frees it by hand.
    MessagePtr msg(m);
    osip_uri_t *uri = nullptr;
    if (osip_uri_init(&uri) != 0)
        return {};
    if (osip_uri_parse(uri, target.c_str()) != 0) {
        osip_uri_free(uri);
        return {};
    }
    // The message takes over these strings and frees them later, so they must be libosip2 copies
    // and not the caller's pointers.
    osip_message_set_method(m, osip_strdup(method));
    osip_message_set_version(m, osip_strdup("SIP/2.0"));
    osip_message_set_uri(m, uri);
    return msg;
}

bool uriTarget(const osip_uri_t *uri, std::string *host, int *port)
{
    if (!uri || !uri->host || !*uri->host)
        return false;
    *host = uri->host;
    *port = uri->port && *uri->port ? atoi(uri->port) : 5060;
    // Text that is no number becomes 0 in atoi and is refused here. `host` and `port` have been
    // written by then, so they mean something only when the result is true.
    return *port > 0 && *port <= 65535;
}

// The method is passed separately so that another method's key can be formed from the same
// message: an ACK with branch z9hG4bKa1 sent by cam:5070, asked for as INVITE, gives
// "z9hG4bKa1|cam:5070|INVITE".
std::string requestKey(const osip_message_t *m, const std::string &method)
{
    const osip_via_t *via = topVia(m);
    const std::string branch = branchOf(m);
    const std::string sentBy = text(via->host) + ':' + text(via->port);
    if (branch.compare(0, 7, "z9hG4bK") == 0)
        return branch + '|' + sentBy + '|' + method;
    // RFC 2543 peers: no unique branch.
    return callIdOf(m) + '|' + tagOf(m->from) + '|' + text(m->cseq->number) + '|' + sentBy + '|' + method;
}

// Leaves out branch and sent-by, in which copies of one request that took different paths differ,
// so those copies get equal keys here but different ones from requestKey.
std::string mergeKey(const osip_message_t *m)
{
    return callIdOf(m) + '|' + tagOf(m->from) + '|' + text(m->cseq->number) + '|' + text(m->cseq->method);
}

// The result is not null even for a status libosip2 has no phrase for, so it can be put straight
// into a string.
const char *reasonOf(int status)
{
    const char *reason = osip_message_get_reason(status);
    return reason ? reason : "Unknown";
}

MessagePtr parseMessage(const char *data, size_t size)
{
    initParser();
    // Refused before libosip2 allocates anything.
    if (!data || size == 0 || size > kMaxDatagram)
        return {};
    osip_message_t *m = nullptr;
    if (osip_message_init(&m) != 0)
        return {};
    // Takes ownership before parsing, so a message that fails halfway is freed with whatever was
    // already read.
    MessagePtr owned(m);
    if (osip_message_parse(m, data, size) != 0)
        return {};
    return owned;
}

std::string messageText(osip_message_t *message)
{
    char *s = nullptr;
    size_t length = 0;
    if (!message || osip_message_to_str(message, &s, &length) != 0 || !s)
        return {};
    // Built with the length libosip2 reports, so a body containing NUL bytes is not cut short.
    std::string out(s, length);
    osip_free(s);
    return out;
}

std::string callIdOf(const osip_message_t *message)
{
    char *s = nullptr;
    if (!message || !message->call_id || osip_call_id_to_str(message->call_id, &s) != 0 || !s)
        return {};
    std::string out(s);
    osip_free(s);
    return out;
}

const char *eventTypeName(EventType type)
{
    // There is no default case, so a compiler that warns about unhandled enumerators points here
    // when an EventType is added. The "?" below is for values outside the enum.
    switch (type) {
    case EventType::RegistrationSuccess:
        return "RegistrationSuccess";
    case EventType::RegistrationFailure:
        return "RegistrationFailure";
    case EventType::CallInvite:
        return "CallInvite";
    case EventType::CallReinvite:
        return "CallReinvite";
    case EventType::CallAck:
        return "CallAck";
    case EventType::CallCancelled:
        return "CallCancelled";
    case EventType::CallClosed:
        return "CallClosed";
    case EventType::CallReleased:
        return "CallReleased";
    case EventType::CallMessageNew:
        return "CallMessageNew";
    case EventType::MessageNew:
        return "MessageNew";
    case EventType::MessageAnswered:
        return "MessageAnswered";
    case EventType::MessageRedirected:
        return "MessageRedirected";
    case EventType::MessageRequestFailure:
        return "MessageRequestFailure";
    case EventType::MessageServerFailure:
        return "MessageServerFailure";
    case EventType::MessageGlobalFailure:
        return "MessageGlobalFailure";
    }
    return "?";
}

} // namespace siplayer
