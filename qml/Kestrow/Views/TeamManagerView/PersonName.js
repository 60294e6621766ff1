.pragma library

// What names a person to the user: their nickname, or while they have none
// (every new account starts without one) the account they sign in with -
// known for the user themselves - else their CID, as a device without a
// remark goes by its CID. `user` is the signed-in user (VELKLinkUser).
function of(nickname, cid, user) {
    var name = nickname === undefined || nickname === null ? "" : String(nickname)
    if (name.trim() !== "")
        return name
    var id = cid === undefined || cid === null ? "" : String(cid)
    if (user && id !== "" && id === String(user.userCID)) {
        var account = String(user.mobileNumber || "") !== "" ? String(user.mobileNumber)
                                                              : String(user.emailAddress || "")
        if (account !== "")
            return account
    }
    return id
}

// A team member (VELKLinkTeamMember).
function ofMember(member, user) {
    return member ? of(member.nickname, member.cid, user) : ""
}

// The signed-in user.
function ofUser(user) {
    return user ? of(user.nickname, user.userCID, user) : ""
}
