/* RTSP client of the RTSP peer test, built on libcurl's RTSP support (the
 * curl tool exposes only OPTIONS): OPTIONS, DESCRIBE, SETUP, PLAY and
 * TEARDOWN on one connection. libcurl checks every reply's CSeq and Session
 * itself. Prints one line per request: "<METHOD> <status>", then the SDP.
 * Usage: rtsp_curl_client rtsp://127.0.0.1:PORT/live */
#include <curl/curl.h>
#include <stdio.h>
#include <string.h>

/* libcurl compares the returned count with the bytes it handed over and aborts the transfer on a
   difference, so the full size * n is returned. */
static size_t sink(char *data, size_t size, size_t n, void *param)
{
    FILE *out = param;
    fwrite(data, size, n, out);
    return size * n;
}

/* Gives 0 only for a completed transfer with status 200, and 1 for a transport error or another
   status, so main can OR the results together. */
static int perform(CURL *curl, const char *method)
{
    long code = 0;
    CURLcode r = curl_easy_perform(curl);
    if (r != CURLE_OK) {
        fprintf(stderr, "%s failed: %s\n", method, curl_easy_strerror(r));
        return 1;
    }
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    printf("%s %ld\n", method, code);
    fflush(stdout);
    return code == 200 ? 0 : 1;
}

int main(int argc, char **argv)
{
    char track[1024];
    FILE *sdp = tmpfile();
    int failed = 0;
    if (argc != 2 || !sdp)
        return 2;
    /* The track URI is built from the argument rather than read from the SDP, so the server has to
       offer its stream under "track1". */
    snprintf(track, sizeof(track), "%s/track1", argv[1]);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURL *curl = curl_easy_init();
    if (!curl)
        return 2;
    curl_easy_setopt(curl, CURLOPT_URL, argv[1]);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, sink);
    /* Body bytes are parked in the temporary file so that they cannot land between the status
       lines on stdout. */
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, sdp);

    curl_easy_setopt(curl, CURLOPT_RTSP_STREAM_URI, "*");
    curl_easy_setopt(curl, CURLOPT_RTSP_REQUEST, (long)CURL_RTSPREQ_OPTIONS);
    /* A failed request does not stop the sequence; it only turns the exit status into 1. */
    failed |= perform(curl, "OPTIONS");

    /* The stream URI stays set on the handle, so it has to be replaced whenever the next request
       addresses something else: "*", the presentation or the track. */
    curl_easy_setopt(curl, CURLOPT_RTSP_STREAM_URI, argv[1]);
    curl_easy_setopt(curl, CURLOPT_RTSP_REQUEST, (long)CURL_RTSPREQ_DESCRIBE);
    failed |= perform(curl, "DESCRIBE");

    curl_easy_setopt(curl, CURLOPT_RTSP_STREAM_URI, track);
    curl_easy_setopt(curl, CURLOPT_RTSP_TRANSPORT, "RTP/AVP;unicast;client_port=5000-5001");
    curl_easy_setopt(curl, CURLOPT_RTSP_REQUEST, (long)CURL_RTSPREQ_SETUP);
    failed |= perform(curl, "SETUP");

    curl_easy_setopt(curl, CURLOPT_RTSP_STREAM_URI, argv[1]);
    curl_easy_setopt(curl, CURLOPT_RANGE, "0.000-");
    curl_easy_setopt(curl, CURLOPT_RTSP_REQUEST, (long)CURL_RTSPREQ_PLAY);
    failed |= perform(curl, "PLAY");

    /* Options persist across transfers, so the range meant for PLAY is cleared before the next
       request. */
    curl_easy_setopt(curl, CURLOPT_RANGE, NULL);
    curl_easy_setopt(curl, CURLOPT_RTSP_REQUEST, (long)CURL_RTSPREQ_TEARDOWN);
    failed |= perform(curl, "TEARDOWN");

    curl_easy_cleanup(curl);
    curl_global_cleanup();

    char buf[2048];
    size_t n;
    /* Going back to the start is needed both to reach the stored bytes and because C requires
       repositioning between writing and reading one stream. */
    rewind(sdp);
    printf("--- sdp\n");
    while ((n = fread(buf, 1, sizeof(buf), sdp)) > 0)
        fwrite(buf, 1, n, stdout);
    fclose(sdp);
    return failed;
}
