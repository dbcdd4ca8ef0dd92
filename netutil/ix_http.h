/* HTTP/1.x messages of the network utility library: a request built from a
 * method, a URI, header lines and a body; a response collected chunk by
 * chunk and split into status line, header lines and body. No network
 * input or output happens here. */
#ifndef IX_HTTP_H
#define IX_HTTP_H

#include "box_abi.h"

#ifdef __cplusplus
extern "C" {
#endif
BOX_ABI_BEGIN

/* One header line, stored whole ("Name: value", no line end). */
typedef struct ix_http_field {
    char *text;
    struct ix_http_field *next;
} ix_http_field;

typedef struct ix_http_field_list {
    ix_http_field *first;
    ix_http_field *last;
} ix_http_field_list;

/* The message record. It owns every text, node and raw; a request's body
 * stays the caller's. */
typedef struct ix_http_header {
    char *protocol;       /* response: first word of the status line */
    char *method;         /* request method; "GET" when none was set */
    char *uri;            /* request target before escaping; "/" when none was set */
    int status_code;
    char *reason_phrase;  /* without line end */
    int minor_version;    /* the digit after "HTTP/1." */
    int header_size;      /* header part up to and including the empty line */
    ix_http_field_list fields;
    int field_count;
    char *search_name;    /* name given to the last ix_http_get_field */
    ix_http_field *search_cursor;
    char *body;           /* response: into raw after the header part */
    int body_size;
    char *raw;            /* built request, or the response so far (zero-terminated) */
    int raw_length;
    int parsed;           /* 1 once ix_http_response_parse succeeded */
} ix_http_header;

ix_http_header *ix_http_new_header(void);
void ix_http_free(ix_http_header *hdr);

void ix_http_set_method(ix_http_header *hdr, const char *method);
void ix_http_set_uri(ix_http_header *hdr, const char *uri);
void ix_http_change_uri(ix_http_header *hdr, const char *uri);
/* Appends a copy of a whole header line ("Name: value"). */
void ix_http_set_field(ix_http_header *hdr, const char *line);
/* Adds "Authorization: Basic ..." for user and password (null = empty),
 * encoded with ix_base64_encode. 0, or -1. */
int ix_http_add_basic_authentication(ix_http_header *hdr, const char *user, const char *password);

/* Builds the request into raw and returns it (null on failure). */
char *ix_http_build_request(ix_http_header *hdr);

/* Appends received bytes; the new raw_length, or -1. */
int ix_http_response_append(ix_http_header *hdr, const char *data, int len);
/* 1 when the header part is complete, 0 when not, -1 for a null record. */
int ix_http_is_header_entire(ix_http_header *hdr);
/* Splits the response; 0, or -1 (more data may be appended and the parse
 * tried again). */
int ix_http_response_parse(ix_http_header *hdr);

/* Value of the first header line whose name matches (ignoring case), then of
 * the next ones; null when there is none. Pointers into the record. */
char *ix_http_get_field(ix_http_header *hdr, const char *name);
char *ix_http_get_next_field(ix_http_header *hdr);

void ix_http_debug_hdr(ix_http_header *hdr);

BOX_ABI_END
#ifdef __cplusplus
}
#endif

#endif
