.pragma library

// What names a device to the user: its remark, or its CID while the remark
// is empty (a device nobody has named yet would otherwise show no name at
// all, on its cards and in the questions about it).
function of(device) {
    if (!device)
        return ""
    var remark = device.remark === undefined || device.remark === null ? "" : String(device.remark)
    return remark.trim() !== "" ? remark : String(device.cid || "")
}
