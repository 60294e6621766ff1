.pragma library

// A relay's byte-array settings (device CID, path, GB28181 identifiers)
// reach QML as ArrayBuffers; the fields show and compare them as text.
function text(value) {
    if (value === undefined || value === null)
        return ""
    if (value instanceof ArrayBuffer) {
        var bytes = new Uint8Array(value)
        var s = ""
        for (var i = 0; i < bytes.length; ++i)
            s += String.fromCharCode(bytes[i])
        try {
            return decodeURIComponent(escape(s))
        } catch (e) {
            return s
        }
    }
    return String(value)
}

// A stream path (RTSP, RTMP) as players and servers read it, with one
// leading "/": the path field draws a fixed "/" before what is typed, and
// "live" and "/live" name the same stream.
function streamPath(value) {
    var t = text(value)
    return t === "" || t.charAt(0) === "/" ? t : "/" + t
}

var loopback = "127.0.0.1"

// A dotted IPv4 address (what the address field gives).
function isAddress(value) {
    var parts = text(value).split(".")
    if (parts.length !== 4)
        return false
    for (var i = 0; i < 4; ++i) {
        if (!/^(0|[1-9][0-9]{0,2})$/.test(parts[i]) || Number(parts[i]) > 255)
            return false
    }
    return true
}

// An RTMP server as typed after "rtmp://": a host name or address, an
// optional port 1..65535, an optional application path; no spaces.
function isServer(value) {
    var m = /^([A-Za-z0-9.\-]+|\[[0-9A-Fa-f:.]+\])(:([0-9]{1,5}))?(\/[^\s]*)?$/.exec(text(value))
    if (!m)
        return false
    if (m[3] !== undefined && (Number(m[3]) < 1 || Number(m[3]) > 65535))
        return false
    return true
}
