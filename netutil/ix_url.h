/* URL parsing and percent-escaping of the network utility library.
 *
 * Accepted forms: scheme://[user[:password]@]host[:port][/path] and
 * sip:[user[:password]@]host[:port]; IPv6 hosts in brackets. */
#ifndef IX_URL_H
#define IX_URL_H

#include "box_abi.h"

#ifdef __cplusplus
extern "C" {
#endif
BOX_ABI_BEGIN

/* A parsed URL. Every text is owned by the record. */
typedef struct ix_url {
    char *url;      /* copy of the whole text */
    char *scheme;   /* before "://", or "sip" */
    char *host;     /* without brackets */
    char *file;     /* from the first "/" after the host to the end; "/" when none */
    int port;       /* after the host's ":"; 80 when none is given */
    char *user;     /* null when there is no user part */
    char *password; /* null when the user part has no ":" */
} ix_url;

/* New record for text, or null (not a URL, no memory). */
ix_url *ix_url_new(const char *text);
void ix_url_free(ix_url *url);

/* Replaces the path: null means "/", a path not starting with "/" is refused
 * (null, the record keeps its path). The new path, or null. */
char *ix_url_change_file(ix_url *url, const char *path);

/* Writes src percent-escaped into dst, which must hold three characters per
 * character of src plus the terminator. Letters, digits, bytes from 0x7F up
 * and - _ . ! ~ * ' ( ) % ; / ? : @ & = + $ , stay as they are. */
void ix_url_escape_string(char *dst, const char *src);

/* Writes src with %XX (upper-case hexadecimal digits only) decoded into dst,
 * which must hold as many characters as src plus the terminator. A decoded
 * zero byte ends the output; a "%" without two such digits is kept as it is,
 * as are the characters after it. */
void ix_url_unescape_string(char *dst, const char *src);

BOX_ABI_END
#ifdef __cplusplus
}
#endif

#endif
