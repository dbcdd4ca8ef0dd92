/* Resource access to the SoC's hardware modules: numbered modules with
 * numbered properties, events, DMA buffer pools and the SoC's own memory.
 *
 * Declarations written for this project from what its programs call. On the
 * box the vendor's library provides them; on a PC platform/soc does.
 * A module identifier is a 32-bit number whose low byte selects the kind of
 * block; times are in microseconds. */
#ifndef SOC_RUA_H
#define SOC_RUA_H

#include <stdint.h>

#include "soc_base.h"

#ifdef __cplusplus
extern "C" {
#endif

struct RUA;             /* an instance of the resource-access library */
struct RUABufferPool;   /* a pool of DMA buffers */

/* Event descriptor: a module and a mask of its event bits. Fixed layout. */
struct RUAEvent {
    uint32_t module_id;
    uint32_t mask;
};

/* Pool kinds of RUAOpenPool. */
enum { RUA_POOL_SEND = 54, RUA_POOL_RECEIVE = 55 };

RMstatus RUACreateInstance(struct RUA **instance, uint32_t chip);
RMstatus RUADestroyInstance(struct RUA *instance);

/* Properties. A property without payload is set with a null value and size
 * 0; the last argument of RUASetProperty is always 0. 7 from a set means the
 * module is busy: wait for its event and try again. */
RMstatus RUASetProperty(struct RUA *instance, uint32_t module, uint32_t property,
                        void *value, uint32_t size, uint32_t timeout);
RMstatus RUAGetProperty(struct RUA *instance, uint32_t module, uint32_t property,
                        void *value, uint32_t size);
RMstatus RUAExchangeProperty(struct RUA *instance, uint32_t module, uint32_t property,
                             void *in, uint32_t in_size, void *out, uint32_t out_size);

/* Events. The wait does not clear what it finds: reset before the action
 * whose completion the event signals. 6 with *index (when not null) naming
 * the first signalled entry of the list, 7 when the time-out ran out. */
RMstatus RUAResetEvent(struct RUA *instance, struct RUAEvent *event);
RMstatus RUAWaitForMultipleEvents(struct RUA *instance, struct RUAEvent *list, uint32_t count,
                                  uint32_t timeout_us, uint32_t *index);

/* Memory of the SoC (not mapped into the process): 0 when none is left. */
uint32_t RUAMalloc(struct RUA *instance, uint32_t dram, uint32_t kind, uint32_t size);
RMstatus RUAFree(struct RUA *instance, uint32_t address);

/* Buffer pools: count buffers of 2^log2_size bytes for sending to (kind
 * RUA_POOL_SEND) or receiving from (RUA_POOL_RECEIVE) a module. */
RMstatus RUAOpenPool(struct RUA *instance, uint32_t module, uint32_t count, uint32_t log2_size,
                     uint32_t kind, struct RUABufferPool **pool);
RMstatus RUAClosePool(struct RUABufferPool *pool);
/* 7 when no buffer became free within the time-out. */
RMstatus RUAGetBuffer(struct RUABufferPool *pool, uint8_t **buffer, uint32_t timeout_us);
/* Gives a buffer back; any address inside the buffer, or just past its
 * end, names it. A buffer that was sent returns to the pool once the module
 * has consumed it. */
RMstatus RUAReleaseBuffer(struct RUABufferPool *pool, uint8_t *buffer);
/* Queues size bytes of a pool buffer to a module; 7 (or another refusal)
 * when the module cannot take them now. info: an optional record that goes
 * with the data (a presentation time), flags: how to take it. */
RMstatus RUASendData(struct RUA *instance, uint32_t module, struct RUABufferPool *pool,
                     uint8_t *data, uint32_t size, void *info, uint32_t flags);
/* Hands over the next buffer a module filled into a receive pool; 7 when
 * none is ready. Give it back with RUAReleaseBuffer. */
RMstatus RUAReceiveData(struct RUA *instance, uint32_t module, struct RUABufferPool *pool,
                        uint8_t **data, uint32_t *size, void *info, uint32_t *info_size);
/* Makes a pool ready for a new run after its module was stopped: buffers
 * the module still held come back. */
RMstatus RUAPreparePoolForReceiveData(struct RUABufferPool *pool);

#ifdef __cplusplus
}
#endif

#endif
