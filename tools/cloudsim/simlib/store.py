"""The simulator's database: accounts and tokens, loaded from a JSON file.

    {
      "appKey": "QZ7TX2LW5NB0R8YH3MVE",
      "captchaCode": 246810,                 optional: fixed verification code
      "accounts": [
        {"cid": "U-ALICE-000000000001",      20 characters (or 40 hex digits)
         "phone": "13800000001",             phone and/or email
         "email": "alice@example.com",
         "password": "alice-pass",
         "nickname": "Alice",
         "tokens": ["<40 hex digits>", ...]} optional: auTokens valid at start
      ]
    }

Sections for terminals, teams and inbox entries are kept as loaded for the
message families that serve them.
"""

import hashlib
import json
import os
import secrets

TOKEN_SIZE = 20
CID_SIZE = 20


class DataError(Exception):
    pass


def token_ref(token):
    """A short, non-reversible name for a token in logs."""
    return "tok:" + hashlib.sha256(token).hexdigest()[:8]


def _cid_bytes(value, where):
    if isinstance(value, str) and len(value) == 2 * CID_SIZE:
        try:
            return bytes.fromhex(value)
        except ValueError:
            pass
    if isinstance(value, str):
        raw = value.encode("latin-1", errors="strict") if all(ord(c) < 256 for c in value) else b""
        if len(raw) == CID_SIZE:
            return raw
    raise DataError("%s: a CID is 20 characters or 40 hex digits" % where)


# The wire carries a password as its length in characters and at most its
# first 16 Latin-1 bytes; that is all a check can compare, and all a hash of
# it needs to cover.
PASSWORD_BYTES = 16


def _password_digest(salt, first_bytes):
    return hashlib.scrypt(bytes(first_bytes), salt=salt, n=1 << 14, r=8, p=1, dklen=32)


class Account:
    """An account. Its password is known as typed (the data file, a client)
    or, once kept in a state file, only as a salted hash of what the wire can
    carry of it (`password_hash`: {"length", "salt", "scrypt"})."""

    def __init__(self, cid, phone, email, password, nickname, extra, password_hash=None):
        self.cid = cid
        self.phone = phone
        self.email = email
        self._password = None
        self._hash = None
        if password is not None:
            self.password = password
        else:
            self._hash = password_hash
        self.nickname = nickname
        self.extra = extra

    @property
    def name(self):
        return self.email or self.phone

    @property
    def password(self):
        raise AttributeError("a password is checked, not read: password_matches(), password_is()")

    @password.setter
    def password(self, text):
        self._password = text
        self._hash = None

    def password_hash(self):
        """The hash a state file keeps (made once per password)."""
        if self._hash is None:
            try:
                first = self._password.encode("latin-1")[:PASSWORD_BYTES]
                salt = secrets.token_bytes(16)
                digest = _password_digest(salt, first).hex()
            except UnicodeEncodeError:  # no client can send it: nothing matches
                salt, digest = b"", ""
            self._hash = {"length": len(self._password), "salt": salt.hex(), "scrypt": digest}
        return self._hash

    def _matches(self, length, first_bytes):
        if self._password is not None:
            try:
                stored = self._password.encode("latin-1")
            except UnicodeEncodeError:
                return False
            if length != len(self._password):
                return False
            n = min(length, PASSWORD_BYTES)
            return secrets.compare_digest(bytes(first_bytes[:n]), stored[:n])
        h = self._hash
        if not h["scrypt"] or length != h["length"]:
            return False
        n = min(length, PASSWORD_BYTES)
        digest = _password_digest(bytes.fromhex(h["salt"]), first_bytes[:n]).hex()
        return secrets.compare_digest(digest, h["scrypt"])

    def password_matches(self, length, field):
        """The wire carries the length in characters and at most 16 Latin-1 bytes."""
        return self._matches(length, field)

    def password_is(self, text):
        """Whether `text` is the password (a kept hash: as far as the wire
        could tell)."""
        if self._password is not None:
            return secrets.compare_digest(text.encode("utf-8"), self._password.encode("utf-8"))
        try:
            raw = text.encode("latin-1")
        except UnicodeEncodeError:
            return False
        return self._matches(len(text), raw)


def _password_hash(value, at):
    """A kept password hash: {"length": n, "salt": hex, "scrypt": hex (empty: matches nothing)}."""
    if value is None:
        raise DataError(at + ": password or passwordHash is required")
    try:
        ok = (isinstance(value, dict) and isinstance(value["length"], int) and 0 < value["length"] <= 255
              and isinstance(value["scrypt"], str) and isinstance(value["salt"], str)
              and len(bytes.fromhex(value["scrypt"])) in (0, 32) and bytes.fromhex(value["salt"]) is not None)
    except (KeyError, ValueError, TypeError):
        ok = False
    if not ok:
        raise DataError(at + ".passwordHash: length, salt and scrypt (hex)")
    return {"length": value["length"], "salt": value["salt"], "scrypt": value["scrypt"]}


class Store:
    def __init__(self):
        self.app_key = "QZ7TX2LW5NB0R8YH3MVE"
        self.captcha_code = None
        self.accounts = []
        self.tokens = {}      # auToken -> Account
        self.captchas = []    # issued codes: dicts account/type/code, newest last
        self.sections = {}    # data of later families, as loaded
        self.tokens_file = None  # where issued tokens are kept across runs (keep_tokens)

    # -- loading --

    @classmethod
    def load(cls, path):
        try:
            with open(path, "r", encoding="utf-8") as f:
                data = json.load(f)
        except (OSError, ValueError) as e:
            raise DataError("%s: %s" % (path, e)) from None
        return cls.from_dict(data, os.path.basename(path))

    @classmethod
    def from_dict(cls, data, where="data"):
        store = cls()
        if not isinstance(data, dict):
            raise DataError("%s: the top level is an object" % where)
        key = data.get("appKey", store.app_key)
        if not isinstance(key, str) or not key.isascii() or not key:
            raise DataError("%s: appKey is an ASCII text" % where)
        store.app_key = key
        code = data.get("captchaCode")
        if code is not None and (not isinstance(code, int) or not 0 <= code <= 0xFFFFFFFF):
            raise DataError("%s: captchaCode is an unsigned 32-bit number" % where)
        store.captcha_code = code
        accounts = data.get("accounts", [])
        if not isinstance(accounts, list):
            raise DataError("%s: accounts is a list" % where)
        for i, a in enumerate(accounts):
            at = "%s: accounts[%d]" % (where, i)
            if not isinstance(a, dict):
                raise DataError(at + " is an object")
            phone, email = a.get("phone", ""), a.get("email", "")
            if not isinstance(phone, str) or not isinstance(email, str) or not (phone or email):
                raise DataError(at + ": phone or email is required")
            if len(phone.encode("latin-1", "replace")) > 11 or len(email.encode("utf-8")) > 48:
                raise DataError(at + ": phone has at most 11, email at most 48 bytes")
            password = a.get("password")
            password_hash = _password_hash(a.get("passwordHash"), at) if password is None else None
            if password is not None and not isinstance(password, str):
                raise DataError(at + ".password is a text")
            acct = Account(_cid_bytes(a.get("cid"), at + ".cid"), phone, email, password,
                           str(a.get("nickname", "")),
                           {k: v for k, v in a.items() if k not in
                            ("cid", "phone", "email", "password", "passwordHash", "nickname", "tokens")},
                           password_hash)
            if store.find(phone) or store.find(email):
                raise DataError(at + ": phone or email used twice")
            store.accounts.append(acct)
            for j, t in enumerate(a.get("tokens", [])):
                try:
                    tok = bytes.fromhex(t)
                except (TypeError, ValueError):
                    tok = b""
                if len(tok) != TOKEN_SIZE:
                    raise DataError("%s.tokens[%d]: 40 hex digits" % (at, j))
                store.tokens[tok] = acct
        store.sections = {k: v for k, v in data.items()
                          if k not in ("appKey", "captchaCode", "accounts")}
        return store

    def keep_tokens(self, path):
        """Keeps the auTokens in `path` (JSON, owner-only) across runs: those
        it holds for accounts of the data file are valid now, and every
        token issued or revoked from now on is written back at once."""
        self.tokens_file = path
        try:
            with open(path, "r", encoding="utf-8") as f:
                kept = json.load(f)
        except FileNotFoundError:
            kept = {"tokens": []}
        except (OSError, ValueError) as e:
            raise DataError("%s: %s" % (path, e)) from None
        entries = kept.get("tokens") if isinstance(kept, dict) else None
        if not isinstance(entries, list):
            raise DataError("%s: tokens is a list" % path)
        for i, entry in enumerate(entries):
            at = "%s: tokens[%d]" % (path, i)
            try:
                tok = bytes.fromhex(entry["token"])
                account = self.find(str(entry["account"]))
            except (TypeError, KeyError, ValueError):
                raise DataError(at + ": a token (40 hex digits) and an account") from None
            if len(tok) != TOKEN_SIZE:
                raise DataError(at + ".token: 40 hex digits")
            if account is not None:  # accounts registered in a run are not kept
                self.tokens[tok] = account
        self._save_tokens()

    def _save_tokens(self):
        if not self.tokens_file:
            return
        data = {"tokens": [{"token": t.hex(), "account": a.name} for t, a in self.tokens.items()]}
        part = self.tokens_file + ".part"
        fd = os.open(part, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            json.dump(data, f, indent=1)
        os.replace(part, self.tokens_file)

    # -- queries --

    def find(self, name):
        if not name:
            return None
        for a in self.accounts:
            if a.phone and a.phone == name:
                return a
            if a.email and a.email.lower() == name.lower():
                return a
        return None

    def account_by_token(self, token):
        return self.tokens.get(bytes(token))

    # -- changes --

    def add_account(self, name, password):
        is_email = "@" in name
        cid = ("U" + secrets.token_hex(10))[:CID_SIZE].upper().encode("ascii")
        acct = Account(cid, "" if is_email else name, name if is_email else "", password, "", {})
        self.accounts.append(acct)
        return acct

    def issue_token(self, account):
        token = secrets.token_bytes(TOKEN_SIZE)
        self.tokens[token] = account
        self._save_tokens()
        return token

    def revoke_token(self, token):
        if self.tokens.pop(bytes(token), None) is not None:
            self._save_tokens()

    def issue_captcha(self, name, captcha_type):
        code = self.captcha_code if self.captcha_code is not None else secrets.randbelow(900000) + 100000
        self.captchas.append({"account": name, "type": captcha_type, "code": code})
        del self.captchas[:-256]
        return code

    def take_captcha(self, name, types, code):
        """True when `code` was issued to `name` for one of `types`; a code is used once."""
        for i in range(len(self.captchas) - 1, -1, -1):
            c = self.captchas[i]
            if c["account"].lower() == name.lower() and c["type"] in types and c["code"] == code:
                del self.captchas[i]
                return True
        return False
