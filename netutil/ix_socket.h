/* Socket helpers of the network utility library: IPv4 UDP and TCP sockets,
 * readiness with a millisecond timeout, connecting with a time limit per
 * address, and name resolution. Exported from signage_client for the box's
 * middleware libraries.
 *
 * Progress and errors go to standard output (system errors through perror
 * and herror to standard error). Results are plain integers, -1 for failure
 * unless said otherwise. Ports are in host byte order. */
#ifndef IX_SOCKET_H
#define IX_SOCKET_H

#include "box_abi.h"

#ifdef __cplusplus
extern "C" {
#endif
BOX_ABI_BEGIN

/* A non-blocking IPv4 datagram socket. With port 0 it is left unbound;
 * otherwise it is bound to the wildcard address and port with SO_REUSEADDR
 * and a 256 KiB receive buffer (a failed bind is reported and the socket is
 * returned all the same). Descriptor or -1. */
int ix_UDPOpenSocket(unsigned short port);

/* Sends one datagram to the dotted address and port; the result of sendto. */
int ix_UDPSend(int sock, const char *address, unsigned short port, const void *data, int len);

/* 1 when sock is readable within timeout_ms milliseconds, else 0 (timeouts
 * and errors alike). A timeout of 0 polls once. */
int ix_ReadySocket(int sock, int timeout_ms);

/* Receives one datagram when one arrives within timeout_ms (else 0). The
 * result is the datagram's full length even when it was cut to size. */
int ix_UDPRecv(int sock, void *buf, int size, int timeout_ms);

/* Connects to the host's IPv4 addresses in turn, waiting up to 2 seconds
 * for each. The connected socket is blocking, with TCP_NODELAY and a linger
 * time of 0 (closing it resets the connection). Descriptor or -1.
 * Name resolution uses gethostbyname: callers serialise concurrent calls. */
int ix_TCPConnectSocket(const char *host, unsigned short port);

/* One send of len bytes: 0 when send accepted them, -1 otherwise. A partial
 * send is not continued. */
int ix_TCPSend(int sock, const void *data, int len);

/* Closes sock and prints a line about it: -1 for -1, else the number of
 * characters printed. */
int ix_CloseSocket(int sock);

/* The host's first IPv4 address in dotted form, into dst: at most size - 1
 * characters and a terminator (a dst of 16 characters always holds it).
 * 0, or -1 when the name does not resolve. */
int ix_GetIP(const char *host, char *dst, int size);

BOX_ABI_END
#ifdef __cplusplus
}
#endif

#endif
