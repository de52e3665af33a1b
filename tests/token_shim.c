/* A PKCS#11 module in front of another (SoftHSM2's) that behaves as a
 * hardware token does with its user PIN, which SoftHSM2 never locks:
 * each wrong PIN costs one of TRIES tries, the flags of C_GetTokenInfo say
 * when tries were lost (CKF_USER_PIN_COUNT_LOW) and when one is left
 * (CKF_USER_PIN_FINAL_TRY), and once none is left the PIN is locked
 * (CKF_USER_PIN_LOCKED, and C_Login answers CKR_PIN_LOCKED whatever it is
 * given). A right PIN before that gives the tries back. The count is kept
 * in the file STATE, so that it lasts from one process to the next, as a
 * token's does.
 *
 * Built by the signing tests:
 *   cc -shared -fPIC -DTARGET='"softhsm2.so"' -DSTATE='"file"' \
 *      -I/usr/include/p11-kit-1 token_shim.c -o shim.so -ldl
 */
#include <dlfcn.h>
#include <p11-kit/pkcs11.h>
#include <stdio.h>

#ifndef TRIES
#define TRIES 3
#endif

static CK_FUNCTION_LIST shim;
static CK_FUNCTION_LIST_PTR real;

static int failures(void) {
  int count = 0;
  FILE *f = fopen(STATE, "r");
  if (f) {
    if (fscanf(f, "%d", &count) != 1) count = 0;
    fclose(f);
  }
  return count;
}

static void set_failures(int count) {
  FILE *f = fopen(STATE, "w");
  if (f) {
    fprintf(f, "%d\n", count);
    fclose(f);
  }
}

static CK_RV shim_login(CK_SESSION_HANDLE session, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin,
                        CK_ULONG length) {
  if (user != CKU_USER) return real->C_Login(session, user, pin, length);
  int count = failures();
  if (count >= TRIES) return CKR_PIN_LOCKED;
  CK_RV said = real->C_Login(session, user, pin, length);
  if (said == CKR_PIN_INCORRECT) {
    set_failures(count + 1);
    /* The try that used the last one up locks the PIN, as a token does. */
    if (count + 1 >= TRIES) return CKR_PIN_LOCKED;
  } else if (said == CKR_OK || said == CKR_USER_ALREADY_LOGGED_IN) {
    set_failures(0);
  }
  return said;
}

static CK_RV shim_token_info(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info) {
  CK_RV said = real->C_GetTokenInfo(slot, info);
  if (said != CKR_OK) return said;
  info->flags &= ~(CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED);
  int count = failures();
  if (count >= TRIES)
    info->flags |= CKF_USER_PIN_LOCKED;
  else if (count == TRIES - 1)
    info->flags |= CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY;
  else if (count > 0)
    info->flags |= CKF_USER_PIN_COUNT_LOW;
  return said;
}

CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
  if (!real) {
    void *library = dlopen(TARGET, RTLD_NOW | RTLD_LOCAL);
    if (!library) return CKR_GENERAL_ERROR;
    CK_C_GetFunctionList get = (CK_C_GetFunctionList)dlsym(library, "C_GetFunctionList");
    if (!get || get(&real) != CKR_OK) return CKR_GENERAL_ERROR;
    shim = *real;
    shim.C_GetFunctionList = C_GetFunctionList;
    shim.C_Login = shim_login;
    shim.C_GetTokenInfo = shim_token_info;
  }
  *list = &shim;
  return CKR_OK;
}
