#!/usr/bin/env python3
"""What a PKCS#11 token says of its user PIN, asked before the PIN is:

    pkcs11_token.py state MODULE URI
        prints one word for the token that the PKCS#11 URI names (its
        token=, manufacturer=, model= and serial= attributes), through the
        library MODULE: "ok", "low" (the token says wrong PINs have cost
        tries), "final" (the next wrong PIN is the last try), "locked"
        (the PIN is locked: only the token's security officer, with the
        SO PIN or PUK, can unlock it) or "missing" (no such token is
        there); where the library cannot be loaded or answers with an
        error, says so in one line and exits 1

The flags are read with C_GetTokenInfo, which needs no login, through the
library's C_GetFunctionList; the library is finalized again afterwards.
"""

import ctypes
import sys
import urllib.parse

CKR_OK = 0
CKR_CRYPTOKI_ALREADY_INITIALIZED = 0x191
CKF_USER_PIN_COUNT_LOW = 0x00010000
CKF_USER_PIN_FINAL_TRY = 0x00020000
CKF_USER_PIN_LOCKED = 0x00040000
# C_GetTokenInfo's place in CK_FUNCTION_LIST, after the version: C_Initialize,
# C_Finalize, C_GetInfo, C_GetFunctionList, C_GetSlotList, C_GetSlotInfo,
# C_GetTokenInfo.
INITIALIZE, FINALIZE, GET_SLOT_LIST, GET_TOKEN_INFO = 0, 1, 4, 6
ULONG = ctypes.c_ulong


class TokenInfo(ctypes.Structure):
    # CK_TOKEN_INFO as Unix compilers lay it out (PKCS#11 packs it only
    # on Windows); what follows the flags is read as room alone.
    _fields_ = [("label", ctypes.c_char * 32), ("manufacturerID", ctypes.c_char * 32),
                ("model", ctypes.c_char * 16), ("serialNumber", ctypes.c_char * 16),
                ("flags", ULONG), ("rest", ctypes.c_ubyte * 256)]


def fail(message):
    sys.exit("pkcs11_token.py: " + message)


def wanted(uri):
    """{field of CK_TOKEN_INFO: bytes} that the URI asks of the token."""
    if not uri.startswith("pkcs11:"):
        fail("%s is not a PKCS#11 URI" % uri)
    path = uri[len("pkcs11:"):].split("?", 1)[0]
    fields = {"token": "label", "manufacturer": "manufacturerID", "model": "model",
              "serial": "serialNumber"}
    asked = {}
    for attribute in filter(None, path.split(";")):
        name, _, value = attribute.partition("=")
        if name in fields:
            asked[fields[name]] = urllib.parse.unquote_to_bytes(value)
    return asked


def state(module, uri):
    try:
        library = ctypes.CDLL(module)
    except OSError as error:
        fail("PKCS11_MODULE=%s cannot be loaded: %s" % (module, error))
    functions = ctypes.POINTER(ctypes.c_void_p)()
    if library.C_GetFunctionList(ctypes.byref(functions)) != CKR_OK:
        fail("%s gives no function list" % module)
    # The pointers follow the version, two bytes padded to a pointer's size.
    table = ctypes.cast(functions, ctypes.POINTER(ctypes.c_void_p))

    def function(index, *argtypes):
        kind = ctypes.CFUNCTYPE(ULONG, *argtypes)
        return kind(table[1 + index])

    initialize = function(INITIALIZE, ctypes.c_void_p)
    finalize = function(FINALIZE, ctypes.c_void_p)
    slot_list = function(GET_SLOT_LIST, ctypes.c_ubyte, ctypes.POINTER(ULONG),
                         ctypes.POINTER(ULONG))
    token_info = function(GET_TOKEN_INFO, ULONG, ctypes.POINTER(TokenInfo))
    said = initialize(None)
    if said not in (CKR_OK, CKR_CRYPTOKI_ALREADY_INITIALIZED):
        fail("%s could not be initialized (CKR 0x%x)" % (module, said))
    try:
        count = ULONG(0)
        if slot_list(1, None, ctypes.byref(count)) != CKR_OK:
            fail("%s lists no slots" % module)
        slots = (ULONG * max(count.value, 1))()
        if slot_list(1, slots, ctypes.byref(count)) != CKR_OK:
            fail("%s lists no slots" % module)
        asked = wanted(uri)
        for slot in slots[:count.value]:
            info = TokenInfo()
            if token_info(slot, ctypes.byref(info)) != CKR_OK:
                continue
            if all(getattr(info, field).rstrip(b" \0") == value.rstrip(b" ")
                   for field, value in asked.items()):
                flags = info.flags
                if flags & CKF_USER_PIN_LOCKED:
                    return "locked"
                if flags & CKF_USER_PIN_FINAL_TRY:
                    return "final"
                if flags & CKF_USER_PIN_COUNT_LOW:
                    return "low"
                return "ok"
        return "missing"
    finally:
        finalize(None)


def main():
    args = sys.argv[1:]
    if len(args) != 3 or args[0] != "state":
        sys.exit(__doc__)
    print(state(args[1], args[2]))


if __name__ == "__main__":
    main()
