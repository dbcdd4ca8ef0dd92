// The CGI library's main(): reads the request's form data and runs the
// program's cgiMain(). The process exits with cgiMain's result.
#include <cstdio>
#include <cstdlib>

#include "cgic.h"
#include "form_data.h"

namespace {

// The response is buffered whole up to this size and written in one go; a
// buffer of our own also spares stdio its terminal check and allocation.
char out_buffer[16384];

} // namespace

int main()
{
    std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
    cgiOut = stdout;
    if (!box::cgi::load_request_form(std::getenv("REQUEST_METHOD"), std::getenv("QUERY_STRING"),
                                     std::getenv("CONTENT_TYPE"), std::getenv("CONTENT_LENGTH"), 0))
        return 1;   // an unreadable request: no response at all, the server reports the failure
    return cgiMain();
}
