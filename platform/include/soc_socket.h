/* The SoC runtime's datagram sockets, as the live-stream player uses them:
 * open a UDP port, join a multicast group on it, receive into the caller's
 * memory, close.
 *
 * Declarations written for this project from what its programs call. On the
 * box the vendor's runtime library provides them; on a PC platform/soc does,
 * over real UDP sockets. */
#ifndef SOC_SOCKET_H
#define SOC_SOCKET_H

#include <stdint.h>

#include "soc_base.h"

#ifdef __cplusplus
extern "C" {
#endif

struct rm_socket;
typedef struct rm_socket *RMsocket;

/* A datagram socket bound to port on the local address (0: any). Null when
 * the port cannot be had. */
RMsocket RMSocketOpenDgram(uint32_t local_address, uint32_t port);
/* Joins the multicast group named by group (dotted IPv4 text) on the
 * interface (0: the one the routing table gives). 6 on success. */
RMstatus RMSocketJoinMulticastSession(RMsocket socket, const char *group, uint32_t interface_address);
/* Waits for one datagram and copies at most room bytes of it to buffer.
 * The number of bytes copied; 0 on failure. */
uint32_t RMSocketRecv(RMsocket socket, void *buffer, uint32_t room);
RMstatus RMSocketClose(RMsocket socket);

#ifdef __cplusplus
}
#endif

#endif
