/* The CGI library interface the web API programs are written against: the
 * library's main() reads the request's form data and calls the program's
 * cgiMain(); the process exits with cgiMain's result.
 *
 * Form data comes from the query string (GET and every method but POST) or
 * from a POST body of type application/x-www-form-urlencoded; names and
 * values are percent-decoded and "+" stands for a blank. */
#ifndef CGIC_H
#define CGIC_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    cgiFormSuccess,         /* the value was read */
    cgiFormTruncated,       /* the value did not fit and was cut */
    cgiFormBadType,         /* the value is not of the asked type */
    cgiFormEmpty,           /* the field is there with an empty value */
    cgiFormNotFound,        /* no such field */
    cgiFormConstrained,
    cgiFormNoSuchChoice,
    cgiFormMemory,
    cgiFormNoFileName,
    cgiFormNoContentType,
    cgiFormNotAFile,
    cgiFormOpenFailed,
    cgiFormIO,
    cgiFormEOF
} cgiFormResultType;

/* Where the response goes (standard output). */
extern FILE *cgiOut;

/* The program's entry point, called once the form data is read. */
int cgiMain(void);

/* Writes the response header for the given type. */
void cgiHeaderContentType(const char *mimeType);

/* Copies the value of field `name` into `result` (at most max - 1 bytes and a
 * terminator; a CR LF pair in the value becomes one LF). Success, Truncated,
 * Empty or NotFound; `result` is an empty string for the last two. A value
 * holding a NUL byte (%00) is Truncated, with `result` cut at the NUL. */
cgiFormResultType cgiFormString(const char *name, char *result, int max);

/* Reads field `name` as a decimal integer (leading blanks and a sign
 * allowed, reading stops at the first non-digit; values beyond int are cut
 * to its range). Success, or Empty, BadType or NotFound with `defaultV`
 * stored. */
cgiFormResultType cgiFormInteger(const char *name, int *result, int defaultV);

#ifdef __cplusplus
}
#endif

#endif
