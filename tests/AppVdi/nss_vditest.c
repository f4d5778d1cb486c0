/* A name-service module of the tests ("vditest"), built by a test with its figures and loaded
   only where that test's nsswitch.conf names it (in a mount namespace of its own):
   - VDITEST_ACCOUNTS accounts from uid VDITEST_FIRST_ACCOUNT on, "vdit<uid>" with home "/" and
     shell /bin/sh, answered at once;
   - every other uid from VDITEST_SLOW_FROM on answered "no entry" after VDITEST_DELAY_US
     microseconds, as a directory (LDAP, SSSD) or a slow module may;
   - the first VDITEST_FAIL_ASKS asks of uid VDITEST_FAIL_UID by a process of root fail (an
     unreachable directory: the database could not be asked). */
#define _GNU_SOURCE
#include <errno.h>
#include <nss.h>
#include <pwd.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

static atomic_long fails_left = VDITEST_FAIL_ASKS;

static int is_account(unsigned long uid) {
    return uid >= VDITEST_FIRST_ACCOUNT && uid < (unsigned long)VDITEST_FIRST_ACCOUNT + VDITEST_ACCOUNTS;
}

static enum nss_status fill(uid_t uid, struct passwd *pw, char *buf, size_t len, int *errnop) {
    char name[32];
    snprintf(name, sizeof name, "vdit%lu", (unsigned long)uid);
    const size_t need = strlen(name) + 1 + sizeof "x" + 1 + sizeof "/" + sizeof "/bin/sh";
    if (len < need) {
        *errnop = ERANGE;
        return NSS_STATUS_TRYAGAIN;
    }
    char *p = buf;
    pw->pw_name = strcpy(p, name);
    p += strlen(name) + 1;
    pw->pw_passwd = strcpy(p, "x");
    p += sizeof "x";
    pw->pw_gecos = strcpy(p, "");
    p += 1;
    pw->pw_dir = strcpy(p, "/");
    p += sizeof "/";
    pw->pw_shell = strcpy(p, "/bin/sh");
    pw->pw_uid = uid;
    pw->pw_gid = (gid_t)uid;
    return NSS_STATUS_SUCCESS;
}

enum nss_status _nss_vditest_getpwuid_r(uid_t uid, struct passwd *pw, char *buf, size_t len, int *errnop) {
    if ((long)uid == (long)VDITEST_FAIL_UID && getuid() == 0) {
        long left = atomic_load(&fails_left);
        while (left > 0 && !atomic_compare_exchange_weak(&fails_left, &left, left - 1)) {
        }
        if (left > 0) {
            *errnop = EIO;
            errno = EIO;
            return NSS_STATUS_UNAVAIL;
        }
    }
    if (is_account(uid)) return fill(uid, pw, buf, len, errnop);
    if (uid >= VDITEST_SLOW_FROM && VDITEST_DELAY_US > 0) {
        struct timespec pause = {VDITEST_DELAY_US / 1000000, (VDITEST_DELAY_US % 1000000) * 1000L};
        while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
        }
    }
    *errnop = ENOENT;
    return NSS_STATUS_NOTFOUND;
}

enum nss_status _nss_vditest_getpwnam_r(const char *name, struct passwd *pw, char *buf, size_t len, int *errnop) {
    char *end = NULL;
    if (strncmp(name, "vdit", 4) == 0) {
        const unsigned long uid = strtoul(name + 4, &end, 10);
        if (end != name + 4 && *end == '\0' && is_account(uid)) return fill((uid_t)uid, pw, buf, len, errnop);
    }
    *errnop = ENOENT;
    return NSS_STATUS_NOTFOUND;
}
