/* The yardstick of the latency benchmark: the least a CGI can do. */
#include <stdio.h>

int main(void)
{
    fputs("Content-type: text/html\r\n\r\nok", stdout);
    return 0;
}
