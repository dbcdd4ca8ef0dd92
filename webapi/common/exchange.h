// One command's exchange with the main application: the request out on one
// queue, the reply in on the other, then the answer read from the result
// area under its semaphore and handed to the program's printer.
#ifndef WEBAPI_EXCHANGE_H
#define WEBAPI_EXCHANGE_H

#include <cstdint>

#include "result_area.h"
#include "www_records.h"

namespace box::web {

// The exchange with the main application for a request in `msg`: send,
// wait for the reply, take the semaphore, check the result area, call
// `print` with the payload, give the semaphore back, unmap the area. The
// document is printed only when both the reply and the area carry the
// command code that was sent. With `check_status`, a reply status of 0 also
// ends the run. Returns cgiMain's result: 1, or 0 when the area is not mapped.
int run_exchange(www_msg &msg, bool check_status, void (*print)(std::int32_t code, const Payload &));

// The whole run of a program whose request has no fields: header, objects,
// command `code` with an all-zero parameter block, the exchange with the
// reply-status check. cgiMain's result.
int run_fieldless_command(std::int32_t code, void (*print)(std::int32_t code, const Payload &));

} // namespace box::web

#endif
