// Latency benchmark: GNU cgicc reading the same two fields, then the same
// two bytes as the trivial CGI.
#include <cgicc/Cgicc.h>
#include <cstdio>

int main()
{
    cgicc::Cgicc cgi;
    int ch_num = 0;
    auto it = cgi.getElement("ch_num");
    if (it != cgi.getElements().end())
        ch_num = it->getIntegerValue();
    std::string name;
    it = cgi.getElement("search_name");
    if (it != cgi.getElements().end())
        name = it->getValue();
    std::fputs("Content-type: text/html\r\n\r\nok", stdout);
    return ch_num == -12345 ? 1 : 0;
}
