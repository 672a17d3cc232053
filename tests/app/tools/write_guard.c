/* A write guard for a program under test, loaded with LD_PRELOAD: a call
 * that would make something new (a folder, a file, a node, a link, a
 * socket, a rename's target) outside the folders named in
 * PLRN_WRITE_GUARD_ALLOW (absolute, separated by ':') is refused with EACCES
 * and noted, one line "<call> <path>", in the file PLRN_WRITE_GUARD_LOG. What
 * exists already is let through (nothing is made), as is a path whose folder
 * does not exist or is no folder (the call fails by itself). It sees the calls a program and
 * its libraries make through the C library's exported names, not those the
 * C library makes inside itself (mkdtemp, tmpfile). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

/* Default visibility keeps every wrapper exported even when the library is built with hidden
   symbols, so a preload puts it ahead of the C library's definition of the same name. */
#define GUARD_EXPORT __attribute__((visibility("default")))

/* The real open functions are variadic, so they are called through variadic pointer types with the
   mode passed as the third argument. */
typedef int (*open_fn)(const char*, int, ...);
typedef int (*openat_fn)(int, const char*, int, ...);

/* RTLD_NEXT finds the next definition after this library in lookup order, which is the one the
   wrapper stands in front of; it is looked up again on every call. */
static void* next(const char* name) { return dlsym(RTLD_NEXT, name); }

/* The absolute path a call names (relative to dirfd or the working folder),
 * with its folder's links resolved; 0 when that folder does not exist or is
 * no folder. */
static int resolve(int dirfd, const char* path, char* out) {
    /* Twice PATH_MAX so that a full base folder plus '/' plus a full relative path still fits
       before the result is cut down to PATH_MAX. */
    char joined[PATH_MAX * 2];
    /* A null or empty path gives 0, so letThrough passes the call on and the real call reports its
       own error. */
    if (!path || !*path) return 0;
    if (path[0] == '/') {
        snprintf(joined, sizeof joined, "%s", path);
    } else {
        char base[PATH_MAX];
        if (dirfd == AT_FDCWD) {
            if (!getcwd(base, sizeof base)) return 0;
        } else {
            /* The /proc link of a descriptor names the folder it was opened on, which gives the
               base for a path relative to dirfd. */
            char link[64];
            snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
            const ssize_t n = readlink(link, base, sizeof base - 1);
            if (n <= 0) return 0;
            /* readlink does not end its result with a terminator, so one is added after the n
               bytes it wrote. */
            base[n] = '\0';
        }
        snprintf(joined, sizeof joined, "%s/%s", base, path);
    }
    size_t length = strlen(joined);
    while (length > 1 && joined[length - 1] == '/') joined[--length] = '\0';
    /* Trailing slashes were stripped, so for "/home/u/out/" the last slash comes before "out".
       That name is kept as written, and only its folder is resolved. */
    char* slash = strrchr(joined, '/');
    const char* name = slash + 1;
    char folder[PATH_MAX];
    /* A name directly under the root, such as "/x", has "/" as its folder and needs no realpath. */
    if (slash == joined) {
        strcpy(folder, "/");
    } else {
        *slash = '\0';
        struct stat st;
        /* realpath resolves links and "..": with "/home/u/data/../out", the folder
           "/home/u/data/.." becomes "/home/u" if data exists. Otherwise it fails and the path
           counts as unresolvable. */
        if (!realpath(joined, folder) || stat(folder, &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
    }
    /* "." and ".." name folders that exist already, and an empty name comes from the path "/"
       alone, so none of them is checked. */
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0 || !*name) return 0;
    /* The separator is left out when the folder is the root, which avoids "//x". */
    snprintf(out, PATH_MAX, "%s%s%s", folder, strcmp(folder, "/") == 0 ? "" : "/", name);
    return 1;
}

static int allowed(const char* path) {
    /* The list is read on every call. When it is unset, no folder is allowed and every new path is
       refused. */
    const char* list = getenv("PLRN_WRITE_GUARD_ALLOW");
    while (list && *list) {
        const char* end = strchr(list, ':');
        const size_t n = end ? (size_t)(end - list) : strlen(list);
        char folder[PATH_MAX];
        char real[PATH_MAX];
        /* Empty entries, as between "::", and entries too long for the buffer are skipped. */
        if (n > 0 && n < sizeof folder) {
            memcpy(folder, list, n);
            folder[n] = '\0';
            /* The entry is resolved like the checked path so that a link in it still matches. An
               entry that does not exist is compared as written. */
            const char* root = realpath(folder, real) ? real : folder;
            const size_t r = strlen(root);
            /* The prefix must end at a separator or at the end: "/tmp/a" allows "/tmp/a" and
               "/tmp/a/x" but not "/tmp/ab". */
            if (strncmp(path, root, r) == 0 && (path[r] == '/' || path[r] == '\0')) return 1;
        }
        list = end ? end + 1 : NULL;
    }
    return 0;
}

static void note(const char* call, const char* path) {
    const char* log = getenv("PLRN_WRITE_GUARD_LOG");
    /* Without a log the call is still refused, only not noted. */
    if (!log) return;
    /* The real open is used so that opening the log does not go through this library's own open
       wrapper and its check. */
    const int fd = ((open_fn)next("open"))(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    char line[PATH_MAX + 64];
    const int n = snprintf(line, sizeof line, "%s %s\n", call, path);
    /* The outcome of the write is not acted on, so a failed note leaves the refusal as it is. */
    if (n > 0 && write(fd, line, (size_t)n) < 0) {
    }
    close(fd);
}

/* 1 when the call may go on; else errno is EACCES and the call noted. */
static int letThrough(const char* call, int dirfd, const char* path) {
    char full[PATH_MAX];
    /* resolve, lstat and realpath may change errno, so it is put back whenever the call is let
       through and the real call sets it as if unguarded. */
    const int saved = errno;
    struct stat st;
    /* The checks run in order: unresolvable, then already existing, then inside an allowed folder.
       lstat does not follow a final link, so a dangling link counts as existing. */
    if (!resolve(dirfd, path, full) || lstat(full, &st) == 0 || allowed(full)) {
        errno = saved;
        return 1;
    }
    note(call, full);
    errno = EACCES;
    return 0;
}

/* Only O_CREAT counts as making a file here. */
static int creates(int flags) { return (flags & O_CREAT) != 0; }

/* The mode argument is present only with O_CREAT or O_TMPFILE, so it is read only then. O_TMPFILE
   shares bits with O_DIRECTORY, so all its bits are compared. The mode is read as int because
   variadic arguments are promoted. */
static mode_t modeOf(int flags, va_list args) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(args, int) : 0;
}

/* A folder that already exists passes, and the real mkdir then fails with EEXIST. */
GUARD_EXPORT int mkdir(const char* path, mode_t mode) {
    if (!letThrough("mkdir", AT_FDCWD, path)) return -1;
    return ((int (*)(const char*, mode_t))next("mkdir"))(path, mode);
}

/* The at-variants note the same call name as the plain ones, so the log reads alike for both. */
GUARD_EXPORT int mkdirat(int dirfd, const char* path, mode_t mode) {
    if (!letThrough("mkdir", dirfd, path)) return -1;
    return ((int (*)(int, const char*, mode_t))next("mkdirat"))(dirfd, path, mode);
}

/* The mode is always passed on, as 0 when the flags take none. */
#define GUARD_OPEN(fn)                                               \
    GUARD_EXPORT int fn(const char* path, int flags, ...) {          \
        va_list args;                                                \
        va_start(args, flags);                                       \
        const mode_t mode = modeOf(flags, args);                     \
        va_end(args);                                                \
        if (creates(flags) && !letThrough("open", AT_FDCWD, path)) { \
            return -1;                                               \
        }                                                            \
        return ((open_fn)next(#fn))(path, flags, mode);              \
    }
/* Both the plain and the 64-bit names are wrapped, since a program or library may call either. */
GUARD_OPEN(open)
GUARD_OPEN(open64)

#define GUARD_OPENAT(fn)                                               \
    GUARD_EXPORT int fn(int dirfd, const char* path, int flags, ...) { \
        va_list args;                                                  \
        va_start(args, flags);                                         \
        const mode_t mode = modeOf(flags, args);                       \
        va_end(args);                                                  \
        if (creates(flags) && !letThrough("open", dirfd, path)) {      \
            return -1;                                                 \
        }                                                              \
        return ((openat_fn)next(#fn))(dirfd, path, flags, mode);       \
    }
GUARD_OPENAT(openat)
GUARD_OPENAT(openat64)

#define GUARD_CREAT(fn)                                               \
    GUARD_EXPORT int fn(const char* path, mode_t mode) {              \
        if (!letThrough("open", AT_FDCWD, path)) return -1;           \
        return ((int (*)(const char*, mode_t))next(#fn))(path, mode); \
    }
GUARD_CREAT(creat)
GUARD_CREAT(creat64)

#define GUARD_FOPEN(fn)                                                                              \
    GUARD_EXPORT FILE* fn(const char* path, const char* mode) {                                      \
        if (mode && (strchr(mode, 'w') || strchr(mode, 'a')) && !letThrough("open", AT_FDCWD, path)) \
            return NULL;                                                                             \
        return ((FILE * (*)(const char*, const char*)) next(#fn))(path, mode);                       \
    }
GUARD_FOPEN(fopen)
GUARD_FOPEN(fopen64)

GUARD_EXPORT int mknod(const char* path, mode_t mode, dev_t dev) {
    /* Each of the node, fifo, link and rename wrappers checks only the path that would be made,
       never the source or target it points at. */
    if (!letThrough("mknod", AT_FDCWD, path)) return -1;
    return ((int (*)(const char*, mode_t, dev_t))next("mknod"))(path, mode, dev);
}

GUARD_EXPORT int mknodat(int dirfd, const char* path, mode_t mode, dev_t dev) {
    if (!letThrough("mknod", dirfd, path)) return -1;
    return ((int (*)(int, const char*, mode_t, dev_t))next("mknodat"))(dirfd, path, mode, dev);
}

GUARD_EXPORT int mkfifo(const char* path, mode_t mode) {
    if (!letThrough("mkfifo", AT_FDCWD, path)) return -1;
    return ((int (*)(const char*, mode_t))next("mkfifo"))(path, mode);
}

/* The link's own path is checked, not its target, which may be anywhere. */
GUARD_EXPORT int symlink(const char* target, const char* path) {
    if (!letThrough("symlink", AT_FDCWD, path)) return -1;
    return ((int (*)(const char*, const char*))next("symlink"))(target, path);
}

GUARD_EXPORT int symlinkat(const char* target, int dirfd, const char* path) {
    if (!letThrough("symlink", dirfd, path)) return -1;
    return ((int (*)(const char*, int, const char*))next("symlinkat"))(target, dirfd, path);
}

/* Only the new name is checked, since an existing file gains no new content. */
GUARD_EXPORT int link(const char* from, const char* to) {
    if (!letThrough("link", AT_FDCWD, to)) return -1;
    return ((int (*)(const char*, const char*))next("link"))(from, to);
}

GUARD_EXPORT int linkat(int fromfd, const char* from, int tofd, const char* to, int flags) {
    if (!letThrough("link", tofd, to)) return -1;
    return ((int (*)(int, const char*, int, const char*, int))next("linkat"))(fromfd, from, tofd, to, flags);
}

/* A destination that exists already passes, so renaming onto an existing file outside the allowed
   folders is let through. */
GUARD_EXPORT int rename(const char* from, const char* to) {
    if (!letThrough("rename", AT_FDCWD, to)) return -1;
    return ((int (*)(const char*, const char*))next("rename"))(from, to);
}

GUARD_EXPORT int renameat(int fromfd, const char* from, int tofd, const char* to) {
    if (!letThrough("rename", tofd, to)) return -1;
    return ((int (*)(int, const char*, int, const char*))next("renameat"))(fromfd, from, tofd, to);
}

GUARD_EXPORT int renameat2(int fromfd, const char* from, int tofd, const char* to, unsigned flags) {
    if (!letThrough("rename", tofd, to)) return -1;
    return ((int (*)(int, const char*, int, const char*, unsigned))next("renameat2"))(fromfd, from, tofd, to,
                                                                                      flags);
}

/* Only Unix-domain addresses with at least one byte of path after the family field name a file. */
GUARD_EXPORT int bind(int fd, const struct sockaddr* address, socklen_t length) {
    if (address && address->sa_family == AF_UNIX && length > sizeof(sa_family_t)) {
        const struct sockaddr_un* un = (const struct sockaddr_un*)address;
        /* One byte more than sun_path, because the kernel does not require sun_path to end with a
           terminator. */
        char path[sizeof un->sun_path + 1];
        /* The path length is what the caller passed after the family field, capped at the size of
           sun_path. */
        const size_t n = length - sizeof(sa_family_t) < sizeof un->sun_path ? length - sizeof(sa_family_t)
                                                                            : sizeof un->sun_path;
        memcpy(path, un->sun_path, n);
        path[n] = '\0';
        /* A leading zero byte marks an abstract address, which makes nothing in the file system,
           so it is not checked. */
        if (path[0] != '\0' && !letThrough("bind", AT_FDCWD, path)) return -1;
    }
    return ((int (*)(int, const struct sockaddr*, socklen_t))next("bind"))(fd, address, length);
}
