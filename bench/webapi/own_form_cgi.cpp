// Latency benchmark: the project's CGI layer reading two fields, then the
// same two bytes as the trivial CGI.
#include "cgic.h"

int cgiMain(void)
{
    int ch_num = 0;
    char name[256];
    cgiFormInteger("ch_num", &ch_num, 0);
    cgiFormString("search_name", name, sizeof name);
    cgiHeaderContentType("text/html");
    fputs("ok", cgiOut);
    return 0;
}
